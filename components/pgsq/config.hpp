#pragma once
// The settings of one PostgreSQL session (PgConfig) and how PEM texts become its TLS
// material. Settings are plain values: copying one shares only immutable parsed
// certificates, so a failed session can be re-opened, or a second one opened, from a copy.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "core/result.hpp"
#include "core/task.hpp"
#include "pgsq/error.hpp"
#include "pgsq/stream.hpp"
#include "pgsq/tls.hpp"

namespace tessalune::pgsq {

// Same numbering as the saved connection record's TLS mode.
enum class PostgresTlsMode : std::uint8_t { Disabled = 0, Allow = 1, Preferred = 2, Required = 3, VerifyCa = 4, VerifyFull = 5 };

// Opens the stream of a session through an SSH tunnel. The engine layer supplies one built
// from the connection's SSH proxy settings; a failure is the tunnel's own error text.
class PgTunnel {
 public:
  virtual ~PgTunnel() = default;
  // A new channel to `host` (unchanged, no brackets) and `port`; each call its own session.
  virtual Task<Result<std::unique_ptr<PgStream>, PgError>> open_stream(boost::asio::any_io_executor executor, std::string host,
                                                                       std::uint16_t port) const = 0;
};

struct PgConfig {
  std::shared_ptr<const PgCertificate> root_certificate;  // trusted beside the system roots
  std::shared_ptr<const PgIdentity> identity;             // presented when TLS is used
  std::string host = "localhost";
  std::string user = "postgres";
  std::string database;
  std::optional<std::string> password;
  std::optional<std::string> application_name;
  std::optional<std::string> extra_float_digits = "2";
  std::optional<std::string> initial;  // run once right after start-up
  // Every transaction of the session starts read-only: "default_transaction_read_only" goes
  // with the start-up parameters, so a session re-opened after a cut-off is read-only again. A
  // write the page cannot see (a function that deletes, a DO block) is refused by the server.
  bool read_only = false;
  // With `read_only`, on a PostgreSQL server: each statement runs in a read-only transaction of
  // its own that is rolled back when it wrote anyway (pg_read_results), so changing the
  // read-only settings lifts nothing. It asks the server whether the transaction took an id,
  // which servers that only speak the protocol may not answer.
  bool guard_each_statement = false;
  std::shared_ptr<const PgTunnel> proxy;  // present: connect through the tunnel
  std::uint16_t port = 5432;
  PostgresTlsMode tls_mode = PostgresTlsMode::Preferred;
};

// The defaults: no application name, extra_float_digits "2", Preferred TLS.
[[nodiscard]] PgConfig pg_config_default();

// The TLS material of a saved record: a client identity when both `cert` (PEM chain) and
// `key` (PEM PKCS#8) are present — one alone sets nothing — then a root from `ca`.
// Errors (TLS kind): "invalid client certificate, {}" (checked first), "invalid root
// certificate, {}". `config` is returned with the material set.
[[nodiscard]] Result<PgConfig, PgError> pg_config_with_pem(PgConfig config, const std::optional<std::string>& cert,
                                                           const std::optional<std::string>& key,
                                                           const std::optional<std::string>& ca);

}  // namespace tessalune::pgsq
