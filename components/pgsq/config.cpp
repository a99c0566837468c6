/*
 * Supplies session settings: the defaults are PgConfig's own member initialisers, and PEM texts
 * are parsed into a config taken by value, so a caller that passed a copy keeps its settings on
 * failure.
 */
#include "pgsq/config.hpp"

namespace tessalune::pgsq {

PgConfig pg_config_default() { return PgConfig{}; }

Result<PgConfig, PgError> pg_config_with_pem(PgConfig config, const std::optional<std::string>& cert,
                                             const std::optional<std::string>& key, const std::optional<std::string>& ca) {
  // Absent texts leave material already in `config` as it was.
  if (cert && key) {
    auto identity = PgIdentity::from_pem(*cert, *key);
    if (!identity) return Unexpected(pg_error_new("invalid client certificate", identity.error()));
    config.identity = std::move(*identity);
  }
  if (ca) {
    auto root = PgCertificate::from_pem(*ca);
    if (!root) return Unexpected(pg_error_new("invalid root certificate", root.error()));
    config.root_certificate = std::move(*root);
  }
  return config;
}

}  // namespace tessalune::pgsq
