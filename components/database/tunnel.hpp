#pragma once
// How the engine layer reaches servers through a connection's SSH proxy: the PostgreSQL and
// Quenbase clients' tunnels (a tunnelled stream per session) and the local forward of the clients that
// dial a host and port themselves (MySQL family, SQL Server).
#include <cstdint>
#include <memory>
#include <string>

#include "config/records.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/error.hpp"
#include "pgsq/config.hpp"
#include "proxy/lib.hpp"
#include "quenbase/connection.hpp"

namespace tessalune::database {

// The PostgreSQL client's way through `proxy`: every session (the window's, a re-open, a batch
// insert's) opens a channel of its own to the configured host and port, so TLS inside it
// checks the configured host's name.
[[nodiscard]] std::shared_ptr<const pgsq::PgTunnel> postgres_tunnel(config::ProxyConfig proxy);

// The Quenbase client's way through `proxy`: like PostgreSQL's, a channel of its own per
// connection (the window's and each reconnect's).
[[nodiscard]] std::shared_ptr<const quenbase::QuenbaseTunnel> quenbase_tunnel(config::ProxyConfig proxy);

// A local forward to `host`:`port` through `proxy`, kept open as long as `stop` (or a copy) is.
struct LocalForward {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  proxy::TunnelStop stop;
};
[[nodiscard]] Task<Result<LocalForward, DatabaseError>> open_local_forward(config::ProxyConfig proxy, std::string host,
                                                                           std::uint16_t port);

}  // namespace tessalune::database
