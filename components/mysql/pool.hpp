#pragma once
// The connection pool of the MySQL client: the settings every connection is opened with, and
// the connections themselves over the client library.
//
// Every connection is opened the same way: TCP always (a host of "localhost" never falls
// back to a local socket), UTF-8 (utf8mb4) text, several statements per text allowed,
// protocol compression requested when `compress` is set (the server may decline), LOCAL
// INFILE refused, no automatic reconnect, then the init statements, each drained to its
// end. PEM material is handed to the library through anonymous in-memory files, never
// through files on disk.
//
// Copies of a MySqlPoolHandle share one pool. A connection taken from it is not shared: one
// holder uses it at a time. Released connections are closed rather than kept idle, so no
// borrower ever sees the transaction, variables or database choice another one left behind.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/task.hpp"
#include "mysql/error.hpp"

namespace tessalune::mysql {

enum class MySqlTlsMode : std::uint8_t {
  Disabled,        // plain TCP
  Required,        // encrypted; the server's certificate and name are not checked
  RequiredVerify,  // encrypted; certificate chain and host name checked
};

struct MySqlOptions {
  std::string host;
  std::uint16_t port = 3306;
  std::string user;
  std::optional<std::string> password;
  std::optional<std::string> database;
  MySqlTlsMode tls_mode = MySqlTlsMode::Disabled;
  // PEM texts. The client identity is sent only when both `tls_cert` and `tls_key` are set;
  // `tls_ca` is the one extra trusted root.
  std::optional<std::string> tls_cert;
  std::optional<std::string> tls_key;
  std::optional<std::string> tls_ca;
  // RequiredVerify only: the name the certificate must carry when it is not `host` (a server
  // reached through a local forwarder). The certificate is then checked by a probe before
  // any credential is sent, and pinned on the connection.
  std::optional<std::string> tls_name;
  // Run in order on every new connection; a failure fails the connection.
  std::vector<std::string> init;
  // Nothing any connection runs changes data: `read_only_session_statement` runs first, so a
  // replacement connection is read-only too, and every call (the init statements included)
  // runs inside a read-only XA transaction of its own that is always rolled back (see
  // mysql_read_only_begin). The server refuses a write the page cannot see (a procedure or
  // function that writes), and statements that would end or replace that transaction
  // (COMMIT, START TRANSACTION READ WRITE, DDL, a procedure that commits) are refused too.
  bool read_only = false;
  bool compress = true;
  // The longest a connect waits to reach the server and for its greeting (and each read and
  // write of the certificate probe). A server that accepts and then says nothing fails the
  // connect with the library's lost-connection text instead of holding a thread for ever.
  unsigned int connect_timeout_seconds = 30;
};

inline constexpr std::string_view read_only_session_statement = "SET SESSION TRANSACTION READ ONLY";

class MySqlPool;
class MySqlConn;
using MySqlPoolHandle = std::shared_ptr<MySqlPool>;
using MySqlConnHandle = std::shared_ptr<MySqlConn>;

// Loads the client library and sets it up (the first pool does so too); blocks.
void mysql_library_load();

// Builds a pool; no connection is made yet. Fails with a URL error when a text setting holds
// a NUL byte (the library cannot carry it), or an I/O error when the in-memory PEM files
// cannot be made.
[[nodiscard]] Result<MySqlPoolHandle, MySqlError> mysql_pool_new(MySqlOptions options);

// KILL QUERY `id` (or KILL CONNECTION with `whole`) over a connection of its own from `pool`;
// blocks.
[[nodiscard]] Result<void, MySqlError> mysql_kill_blocking(const MySqlPoolHandle& pool, std::uint64_t id, bool whole);

// Whether the pool's connections are read-only (MySqlOptions::read_only).
[[nodiscard]] bool mysql_pool_read_only(const MySqlPoolHandle& pool);

// Opens one connection with the pool's settings, on the blocking pool. Name resolution, TCP,
// TLS, authentication and the init statements fail here.
[[nodiscard]] Task<Result<MySqlConnHandle, MySqlError>> mysql_pool_open(MySqlPoolHandle pool);

}  // namespace tessalune::mysql
