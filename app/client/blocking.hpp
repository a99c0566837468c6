#pragma once
// Store operations from command bodies: every Client call blocks on SQLite, file I/O or the
// Secret Service, so a command runs it on the store's own pool and awaits the result there.
// The store's pool is not the shared blocking pool: engine work there (a connect to a server
// that never answers, a long driver call) can hold every shared thread, and the connection
// and query lists must still answer.
//
//   auto cid = co_await client::on_blocking_pool([client, name, config] {
//     return client->insert_connection(name, config);
//   });
//
// Capture the shared Client by pointer and the arguments by value: the job runs on another
// thread after the command's frame may have moved on.
#include <type_traits>
#include <utility>

#include "app/client/error.hpp"
#include "core/blocking.hpp"
#include "core/task.hpp"

namespace tessalune::client {

// The local store's threads, one set per execution context. The store serialises its SQLite
// work behind one lock, so a few threads are enough to keep a slow keyring call from holding
// up the rest.
class StorePool final : public core::detail::BlockingPool {
 public:
  using key_type = StorePool;
  static inline boost::asio::execution_context::id id;
  static constexpr std::size_t threads = 8;

  explicit StorePool(boost::asio::execution_context& context) : BlockingPool(context) { set_max_threads(threads); }
  static StorePool& of(boost::asio::execution_context& context) { return boost::asio::use_service<StorePool>(context); }
};

// Runs `job` (giving Result<T, LocalDataError>) on the store's pool. A job that cannot run to
// its end gives the IO error "background task failed".
template <class F>
requires std::is_same_v<typename std::invoke_result_t<F&>::error_type, LocalDataError> Task<std::invoke_result_t<F&>>
on_blocking_pool(F job) {
  auto out = co_await core::run_blocking_on<StorePool>(std::move(job));
  if (!out) co_return Unexpected(LocalDataError::io("background task failed"));
  co_return std::move(*out);
}

}  // namespace tessalune::client
