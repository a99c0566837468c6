/*
 * Turns connection settings into a store, choosing the connect_store overload by the type of the
 * settings record. The Redis overload does its network work up front: an optional SSH tunnel, then
 * the connection, then naming the client. The S3 and Cloudflare overloads build their store from
 * the settings. Failures of lower layers are turned into KvError where they occur, and kv_open
 * passes them on unchanged.
 */
#include "kvdb/lib.hpp"

#include <boost/asio/this_coro.hpp>

#include "kvdb/cloudflare_kv.hpp"
#include "kvdb/raw_value.hpp"
#include "kvdb/redis_store.hpp"
#include "kvdb/s3_store.hpp"
#include "proxy/error.hpp"
#include "proxy/lib.hpp"

namespace tessalune::kvdb {

namespace {

using Opened = Result<std::unique_ptr<KvStore>, KvError>;

Task<Opened> connect_store(config::RedisConfig c) {
  // The real target is kept apart from `o`, whose host and port are replaced when a tunnel is
  // used; the tunnel still needs the original pair.
  const std::string target_host = c.host.value_or("localhost");
  const std::uint16_t target_port = c.port.value_or(6379);
  redis::RedisOptions o;
  o.host = target_host;
  o.port = target_port;
  // Stays null without a proxy. Being a local, it is released by every early co_return below, so a
  // failed connect does not keep the tunnel's handle.
  std::shared_ptr<const proxy::TunnelStop> tunnel;
  if (c.proxy) {
    auto started = co_await proxy::start_ssh_tunnel(std::get<config::SshProxyConfig>(*c.proxy), target_host, target_port);
    if (!started) co_return Unexpected(KvError(KvErrorKind::Proxy, {started.error().display()}));
    // From here the client dials the tunnel's local end, which forwards to the real target.
    o.host = started->local_address.address().to_string();
    o.port = started->local_address.port();
    tunnel = std::make_shared<proxy::TunnelStop>(std::move(started->stop));
  }
  o.username = c.username;
  o.password = c.password;
  if (c.tls.enabled) {
    const auto& t = c.tls.config;
    // True when exactly one of the two is present. Both or neither pass, and `ca` is independent
    // of them.
    if (t.cert.has_value() != t.key.has_value())
      co_return Unexpected(KvError::message("TLS certificate and key must be provided at the same time"));
    o.tls = redis::RedisTlsOptions{c.tls.insecure, t.cert, t.key, t.ca};
  }
  auto client = co_await redis::RedisClient::connect(co_await boost::asio::this_coro::executor, std::move(o));
  if (!client) co_return Unexpected(KvError::redis(client.error().display()));
  redis::Command name{"CLIENT", "SETNAME", "Tessalune"};
  auto named = co_await client->command(std::move(name));
  if (!named) co_return Unexpected(KvError::redis(named.error().display()));
  // A refusal by the server arrives as a successful reply of an error kind, so it needs its own
  // test besides the transport failure above.
  if (named->is_error()) co_return Unexpected(KvError::redis(describe_error_line(named->text)));
  // Client and tunnel move into the store together, which ties the tunnel's life to that of the
  // connection using it.
  co_return std::unique_ptr<KvStore>(std::make_unique<RedisStore>(std::move(*client), std::move(tunnel)));
}

// Builds the client and the store; nothing is sent until the first operation.
Task<Opened> connect_store(config::S3Config c) {
  if (c.endpoint.empty()) co_return Unexpected(KvError::message("S3 endpoint URL cannot be empty"));
  // With no bucket named and none listed, every object request would go to the endpoint's root,
  // which answers with the account's bucket list: say what to set instead.
  if (c.default_bucket.empty() && !c.list_all_buckets)
    co_return Unexpected(KvError::message("No bucket to open: set the default bucket, or turn on \"List all buckets\""));
  s3::S3ClientConfig settings;
  settings.credentials = s3::Credentials{std::move(c.access_key), std::move(c.secret_key)};
  // The default applies to an empty region only; a given one is passed on as it stands.
  settings.region = c.region.empty() ? std::string("us-east-1") : std::move(c.region);
  settings.endpoint = std::move(c.endpoint);
  auto executor = co_await boost::asio::this_coro::executor;
  auto client = s3::S3Client::create(std::move(executor), std::move(settings));
  if (!client) co_return Unexpected(KvError::message(client.error().display()));
  co_return std::unique_ptr<KvStore>(
      std::make_unique<S3Store>(std::move(*client), c.list_all_buckets, std::move(c.default_bucket)));
}

Task<Opened> connect_store(config::CloudflareKvConfig c) {
  co_return connect_cloudflare_kv(std::move(c), co_await boost::asio::this_coro::executor);
}

}  // namespace

// The one place the store kinds part: each settings record has its own connect_store.
Task<Opened> kv_connect(KvConfig config) {
  // std::visit needs one return type, which every overload shares. The settings are moved into the
  // coroutine's own by-value parameter, so it does not depend on the reference the lambda
  // received.
  co_return co_await std::visit([](auto& settings) { return connect_store(std::move(settings)); }, config);
}

// The store is a local of this coroutine, so it is destroyed on success and failure alike.
Task<Result<void, KvError>> kv_open(KvConfig config) {
  auto store = co_await kv_connect(std::move(config));
  if (!store) co_return Unexpected(std::move(store.error()));
  auto spaces = co_await (*store)->namespaces();
  if (!spaces) co_return Unexpected(std::move(spaces.error()));
  // Must precede front(), which is undefined on an empty list.
  if (spaces->empty()) co_return Unexpected(KvError::message("No namespaces found"));
  // Reading keys proves more than listing namespaces does. The page's content is not looked at, so
  // an empty first namespace passes the test.
  auto page = co_await (*store)->keys(spaces->front().id, std::nullopt, 10, std::nullopt);
  if (!page) co_return Unexpected(std::move(page.error()));
  co_return Result<void, KvError>();
}

}  // namespace tessalune::kvdb
