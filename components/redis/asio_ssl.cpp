// Boost.Asio's TLS streams, compiled once (the build compiles Asio separately, see
// cmake/Dependencies.cmake); the Redis client is their one user.
#include <boost/asio/ssl/impl/src.hpp>
