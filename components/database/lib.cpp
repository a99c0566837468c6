/*
 * Reads the client family from the table of kinds, given either a bare kind or a configuration.
 */
#include "database/lib.hpp"

namespace tessalune::database {

ConnectionVariant connection_variant(config::DatabaseKind kind) noexcept { return config::kind_row(kind).family; }

ConnectionVariant connection_variant(const config::ConnectionConfig& config) noexcept { return config::kind_row(config).family; }

}  // namespace tessalune::database
