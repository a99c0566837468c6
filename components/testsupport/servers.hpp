#pragma once
// Real database servers for integration tests, one per server kind: each gets a private
// temporary folder owned by the server's own user, listens on a free loopback port and is
// stopped (and its folder removed) when the object goes. Callers add their own settings:
// authentication lines, configuration lines, server flags, certificate paths.
#include "testsupport/testsupport.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessalune::testsupport {

// Where Debian puts the PostgreSQL 15 programs.
inline const std::filesystem::path postgres_bin = "/usr/lib/postgresql/15/bin";

struct PostgresOptions {
  // Name prefix of the temporary folder.
  std::string prefix = "postgres-test";
  // Arguments added to initdb (for example "-E", "UTF8").
  std::vector<std::string> initdb_args{};
  // When not empty, these lines make up pg_hba.conf after "local all all trust"; otherwise
  // every login is trusted.
  std::vector<std::string> hba_lines{};
  // Lines added to postgresql.conf after the address, port and socket settings.
  std::vector<std::string> conf_lines{};
};

// PostgreSQL 15: initdb as the postgres user, the server on 127.0.0.1 with its socket in the
// folder, superuser "postgres".
class PostgresServer {
 public:
  static tessalune::Result<PostgresServer, std::string> start(PostgresOptions options = {});

  std::uint16_t port() const noexcept { return port_; }
  const std::filesystem::path& dir() const noexcept { return dir_.path(); }
  // Runs psql as the superuser over TCP on the server's port, stopping at the first error;
  // `args` follow the connection arguments.
  CommandResult psql(std::vector<std::string> args) const;

 private:
  PostgresServer(TempDir dir, ServerProcess process, std::uint16_t port)
      : dir_(std::move(dir)), process_(std::move(process)), port_(port) {}
  // Declared before the process so that the process stops before the folder goes.
  TempDir dir_;
  ServerProcess process_;
  std::uint16_t port_;
};

struct MariaDbOptions {
  std::string prefix = "mariadb-test";
  // Flags added to mariadbd (TLS files, plugins, ...).
  std::vector<std::string> server_args{};
};

// MariaDB 10.11: mariadb-install-db as the mysql user with a private --tmpdir, mariadbd on
// 127.0.0.1 with its socket in the folder; root logs in over the socket.
class MariaDbServer {
 public:
  static tessalune::Result<MariaDbServer, std::string> start(MariaDbOptions options = {});

  std::uint16_t port() const noexcept { return port_; }
  const std::filesystem::path& dir() const noexcept { return dir_.path(); }
  std::filesystem::path socket() const { return dir_.path() / "sock"; }
  // Runs the mariadb client as root over the socket; `args` follow the connection arguments.
  CommandResult client(std::vector<std::string> args) const;

 private:
  MariaDbServer(TempDir dir, ServerProcess process, std::uint16_t port)
      : dir_(std::move(dir)), process_(std::move(process)), port_(port) {}
  TempDir dir_;
  ServerProcess process_;
  std::uint16_t port_;
};

}  // namespace tessalune::testsupport
