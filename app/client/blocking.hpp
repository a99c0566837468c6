#pragma once
// Store operations from command bodies: every Client call blocks on SQLite, file I/O or the
// Secret Service, so a command runs it on the blocking pool and awaits the result there.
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

// Runs `job` (giving Result<T, LocalDataError>) on the blocking pool. A job that cannot run to
// its end gives the IO error "background task failed".
template <class F>
requires std::is_same_v<typename std::invoke_result_t<F&>::error_type, LocalDataError> Task<std::invoke_result_t<F&>>
on_blocking_pool(F job) {
  auto out = co_await core::run_blocking(std::move(job));
  if (!out) co_return Unexpected(LocalDataError::io("background task failed"));
  co_return std::move(*out);
}

}  // namespace tessalune::client
