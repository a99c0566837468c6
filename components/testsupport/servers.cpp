#include "testsupport/servers.hpp"

#include <chrono>
#include <fstream>
#include <thread>

namespace tessalune::testsupport {

namespace fs = std::filesystem;

tessalune::Result<PostgresServer, std::string> PostgresServer::start(PostgresOptions options) {
  for (const char* tool : {"initdb", "postgres", "psql", "pg_isready"})
    if (auto found = require_program(tool, {postgres_bin}); !found) return tessalune::Unexpected(found.error());
  TempDir dir(options.prefix);
  if (auto owned = dir.chown_to("postgres"); !owned) return tessalune::Unexpected(owned.error());
  const fs::path data = dir / "data";
  std::vector<std::string> argv = {"initdb", "-D", data.string(), "-U", "postgres", "-A", "trust"};
  argv.insert(argv.end(), options.initdb_args.begin(), options.initdb_args.end());
  auto init = run_command({.argv = std::move(argv), .user = "postgres", .search_dirs = {postgres_bin}});
  if (init.exit_code != 0) return tessalune::Unexpected("initdb failed: " + init.output);

  const std::uint16_t port = free_port();
  {
    std::ofstream conf(data / "postgresql.conf", std::ios::app);
    conf << "listen_addresses = '127.0.0.1'\nport = " << port << "\nunix_socket_directories = '" << dir.path().string()
         << "'\nfsync = off\n";
    for (const auto& line : options.conf_lines) conf << line << '\n';
    if (!conf) return tessalune::Unexpected(std::string("could not write postgresql.conf"));
  }
  if (!options.hba_lines.empty()) {
    std::ofstream hba(data / "pg_hba.conf", std::ios::trunc);
    hba << "local all all trust\n";
    for (const auto& line : options.hba_lines) hba << line << '\n';
    if (!hba) return tessalune::Unexpected(std::string("could not write pg_hba.conf"));
  }
  auto started =
      ServerProcess::start({.argv = {"postgres", "-D", data.string()}, .user = "postgres", .search_dirs = {postgres_bin}});
  if (!started) return tessalune::Unexpected(started.error());
  if (auto up = started->wait_for_port(port, std::chrono::seconds(60)); !up) return tessalune::Unexpected(up.error());
  // The port opens before recovery ends; until then logins are refused with "starting up".
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    auto ready =
        run_command({.argv = {"pg_isready", "-q", "-h", "127.0.0.1", "-p", std::to_string(port)}, .search_dirs = {postgres_bin}});
    if (ready.exit_code == 0) break;
    if (!started->running()) return tessalune::Unexpected("postgres ended while starting: " + started->output());
    if (std::chrono::steady_clock::now() > limit)
      return tessalune::Unexpected("postgres did not accept logins within 60 s: " + started->output());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return PostgresServer(std::move(dir), std::move(*started), port);
}

CommandResult PostgresServer::psql(std::vector<std::string> args) const {
  std::vector<std::string> argv = {"psql",     "-X", "-q",       "-h", "127.0.0.1",      "-p", std::to_string(port_), "-U",
                                   "postgres", "-d", "postgres", "-v", "ON_ERROR_STOP=1"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command({.argv = std::move(argv), .search_dirs = {postgres_bin}});
}

tessalune::Result<MariaDbServer, std::string> MariaDbServer::start(MariaDbOptions options) {
  for (const char* tool : {"mariadb-install-db", "mariadbd", "mariadb"})
    if (auto found = require_program(tool, {"/usr/sbin"}); !found) return tessalune::Unexpected(found.error());
  TempDir dir(options.prefix);
  const fs::path d = dir.path();
  // A private temporary folder: servers started side by side by parallel tests must not share
  // /tmp, where one bootstrap trips over another's temporary tables.
  fs::create_directories(d / "tmp");
  if (auto owned = dir.chown_to("mysql"); !owned) return tessalune::Unexpected(owned.error());
  auto installed =
      run_command({.argv = {"mariadb-install-db", "--no-defaults", "--datadir=" + (d / "data").string(),
                            "--tmpdir=" + (d / "tmp").string(), "--auth-root-authentication-method=normal", "--skip-test-db"},
                   .user = "mysql"});
  if (installed.exit_code != 0) return tessalune::Unexpected("mariadb-install-db failed: " + installed.output);

  const std::uint16_t port = free_port();
  std::vector<std::string> argv = {"mariadbd",
                                   "--no-defaults",
                                   "--datadir=" + (d / "data").string(),
                                   "--tmpdir=" + (d / "tmp").string(),
                                   "--socket=" + (d / "sock").string(),
                                   "--pid-file=" + (d / "pid").string(),
                                   "--port=" + std::to_string(port),
                                   "--bind-address=127.0.0.1",
                                   "--skip-name-resolve",
                                   "--innodb-buffer-pool-size=32M"};
  argv.insert(argv.end(), options.server_args.begin(), options.server_args.end());
  auto started = ServerProcess::start({.argv = std::move(argv), .user = "mysql", .search_dirs = {"/usr/sbin"}});
  if (!started) return tessalune::Unexpected(started.error());
  if (auto up = started->wait_for_port(port, std::chrono::seconds(60)); !up) return tessalune::Unexpected(up.error());
  return MariaDbServer(std::move(dir), std::move(*started), port);
}

CommandResult MariaDbServer::client(std::vector<std::string> args) const {
  std::vector<std::string> argv = {"mariadb", "--no-defaults", "-S", socket().string(), "-u", "root"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command({.argv = std::move(argv)});
}

}  // namespace tessalune::testsupport
