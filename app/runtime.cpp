#include "app/runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include "core/runtime.hpp"

namespace tessalune::app {

namespace {

// Set while spawn_here starts its task on the calling thread.
thread_local bool starting_here = false;

// The run time's executor, except that while its task is being started here, what would run
// at once where it may (a dispatch: the task's start, a wait that is already over) runs on the
// starting thread. A post still goes to the run time, and so does everything after the start.
template <class Inner>
class StartHereExecutor {
 public:
  explicit StartHereExecutor(Inner inner) noexcept : inner_(std::move(inner)) {}

  template <class F>
  void execute(F&& f) const {
    if (starting_here && boost::asio::query(inner_, boost::asio::execution::blocking) != boost::asio::execution::blocking.never) {
      std::forward<F>(f)();
      return;
    }
    inner_.execute(std::forward<F>(f));
  }

  template <class Property>
  decltype(auto) query(const Property& p) const noexcept requires boost::asio::can_query<const Inner&, Property>::value {
    return boost::asio::query(inner_, p);
  }
  template <class Property>
  auto require(const Property& p) const requires boost::asio::can_require<const Inner&, Property>::value {
    return StartHereExecutor<std::decay_t<decltype(boost::asio::require(inner_, p))>>(boost::asio::require(inner_, p));
  }
  template <class Property>
  auto prefer(const Property& p) const requires boost::asio::can_prefer<const Inner&, Property>::value {
    return StartHereExecutor<std::decay_t<decltype(boost::asio::prefer(inner_, p))>>(boost::asio::prefer(inner_, p));
  }

  friend bool operator==(const StartHereExecutor& a, const StartHereExecutor& b) noexcept { return a.inner_ == b.inner_; }
  friend bool operator!=(const StartHereExecutor& a, const StartHereExecutor& b) noexcept { return !(a == b); }

 private:
  Inner inner_;
};

core::Runtime& runtime() {
  // The process's one run time, started on first use; it lives until the program exits.
  static core::Runtime runtime;
  return runtime;
}

}  // namespace

boost::asio::any_io_executor async_executor() { return runtime().executor(); }

bool on_async_runtime() {
  const auto executor = async_executor();
  const auto* io = executor.target<boost::asio::io_context::executor_type>();
  return io != nullptr && io->running_in_this_thread();
}

void spawn_here(Task<void> task) {
  const boost::asio::any_io_executor here(StartHereExecutor(runtime().context().get_executor()));
  const bool outer = std::exchange(starting_here, true);
  core::spawn(here, std::move(task));
  starting_here = outer;
}

void end_async_runtime(int exit_code, std::chrono::steady_clock::duration bound) {
  if (runtime().end(bound)) return;
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

}  // namespace tessalune::app
