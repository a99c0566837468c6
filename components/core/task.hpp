#pragma once
// The asynchronous unit of work: a Boost.Asio coroutine. Rules that keep g++ 12 sound:
// coroutine parameters by value, no reference captures in coroutine lambdas, and no
// co_await inside ?: or braced initialisers.
#include <boost/asio/awaitable.hpp>

namespace tessalune {

template <class T = void>
using Task = boost::asio::awaitable<T>;

}  // namespace tessalune
