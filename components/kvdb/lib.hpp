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
#include <variant>

#include "config/records.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "kvdb/error.hpp"
#include "kvdb/store.hpp"

namespace tessalune::kvdb {

using KvConfig = std::variant<config::CloudflareKvConfig, config::RedisConfig, config::S3Config>;

[[nodiscard]] Task<Result<std::unique_ptr<KvStore>, KvError>> kv_connect(KvConfig config);
// The connection test: opens the store, lists its namespaces and ten keys of the first, then
// closes everything again.
[[nodiscard]] Task<Result<void, KvError>> kv_open(KvConfig config);

}  // namespace tessalune::kvdb
