#pragma once
// Opening a key-value store from a connection's settings.
//
// Redis: the target is `host` (default "localhost") and `port` (default 6379); with an SSH
// proxy the client connects to the tunnel's local address on 127.0.0.1, which the store keeps
// open for as long as it lives. TLS takes the PEM texts of the settings (certificate and key
// both or neither); HELLO 3 authenticates as `username` (or "default") when a password is set;
// the client names itself "Tessalune" with CLIENT SETNAME. Limits: 30 s to connect, 500 ms for
// each reply (the console's own connection, opened with the same settings at its first line,
// waits for its replies without a limit). A failure leaves nothing open.
//
// Workers KV: a store with a fresh HTTP client and the settings unchanged; nothing is checked
// or sent until the first operation.
//
// S3: the client is built from the settings (region "us-east-1" when empty) and nothing is
// sent until the first operation; an empty endpoint fails with "S3 endpoint URL cannot be
// empty".
#include <memory>
#include <type_traits>
#include <variant>

#include "config/records.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "kvdb/error.hpp"
#include "kvdb/store.hpp"

namespace tessalune::kvdb {

// The settings of each store kind; a new kind is one more record here and its own connect_store
// in lib.cpp.
using KvConfig = std::variant<config::CloudflareKvConfig, config::RedisConfig, config::S3Config>;

namespace detail {
template <class C, class V>
struct settings_of;
template <class C, class... Kinds>
struct settings_of<C, std::variant<Kinds...>> : std::bool_constant<(std::is_same_v<C, Kinds> || ...)> {};
}  // namespace detail
// Whether `C` is the settings record of a store kind (one that kv_connect opens).
template <class C>
inline constexpr bool is_store_settings = detail::settings_of<C, KvConfig>::value;

[[nodiscard]] Task<Result<std::unique_ptr<KvStore>, KvError>> kv_connect(KvConfig config);
// The connection test: opens the store, lists its namespaces and ten keys of the first, then
// closes everything again.
[[nodiscard]] Task<Result<void, KvError>> kv_open(KvConfig config);

}  // namespace tessalune::kvdb
