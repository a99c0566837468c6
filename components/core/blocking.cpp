#include "core/blocking.hpp"

#include <fmt/format.h>

namespace tessalune::core {

std::string JoinError::display() const {
  if (kind_ == Kind::Cancelled) return "task was cancelled";
  if (message_.empty()) return "task panicked";
  return fmt::format("task panicked with message \"{}\"", message_);
}

void set_blocking_threads(boost::asio::execution_context& context, std::size_t max_threads) {
  detail::BlockingPool::of(context).set_max_threads(max_threads);
}

namespace detail {

BlockingPool::BlockingPool(boost::asio::execution_context& context) : boost::asio::execution_context::service(context) {}

BlockingPool::~BlockingPool() { shutdown(); }

BlockingPool& BlockingPool::of(boost::asio::execution_context& context) {
  return boost::asio::use_service<BlockingPool>(context);
}

void BlockingPool::set_max_threads(std::size_t max_threads) {
  std::lock_guard lock(mutex_);
  max_threads_ = max_threads == 0 ? 1 : max_threads;
}

void BlockingPool::submit(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      jobs_.push_back(std::move(job));
      if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { worker(); });
      } else {
        wake_.notify_one();
      }
      return;
    }
  }
  // Shut down: the job (and the caller's handler inside it) is dropped outside the lock.
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

// Jobs not yet started are dropped; jobs already running are waited for, since they may still
// hold the caller's data.
void BlockingPool::shutdown() {
  std::deque<std::move_only_function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

}  // namespace detail
}  // namespace tessalune::core
