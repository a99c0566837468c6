#pragma once
// Real database servers for integration tests, one per server kind: each gets a private
// temporary folder owned by the server's own user, listens on a free loopback port and is
// stopped (and its folder removed) when the object goes. Callers add their own settings:
// authentication lines, configuration lines, server flags, certificate paths.
#include "testsupport/testsupport.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessalune::testsupport {

// When the variable TESSALUNE_SERVER_SETUPS names a file, each starter below adds a line
// "KIND PROGRAM" to it (postgres, mariadb, sshd, redis or s3rver, and the test binary's name)
// as it sets a server up: bench/server-setups counts them over a run.
void note_server_setup(std::string_view kind);

// Each starter below starts its server on a port free at the time, and again on a new one when
// another process took that port before the server bound it. Their own test hands them ports
// with `chooser` (a taken one first); an empty one restores the choice of free_port.
void choose_ports_with(std::function<std::uint16_t()> chooser);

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

// ---- OpenSSH ------------------------------------------------------------------------------

struct SshOptions {
  std::string prefix = "sshd-test";
  // Lines added to sshd_config before the test's own (PermitOpen, ...): sshd takes the first
  // value of each keyword.
  std::vector<std::string> config_lines{};
  // ssh-keygen's -t for the host key.
  std::string host_key_type = "ed25519";
  // sshd's LogLevel (DEBUG1 shows each forwarding request with its originator).
  std::string log_level = "VERBOSE";
};

// OpenSSH's sshd on 127.0.0.1 with a private configuration: its own host key, pid file and
// authorized-keys file in the folder, no PAM, root allowed to log in (by key or password),
// TCP forwarding allowed. Keys are authorized with authorize().
class SshServer {
 public:
  static tessalune::Result<SshServer, std::string> start(SshOptions options = {});

  std::uint16_t port() const noexcept { return port_; }
  const std::filesystem::path& dir() const noexcept { return dir_.path(); }
  // The server's host public key, as a .pub line.
  std::string host_public_key() const;
  // Records the server's host key for `host` and its port in a known-hosts file of the
  // program's SSH tunnel, as a user's trust does: sessions to it are then accepted.
  tessalune::Result<void, std::string> trust_host_key_in(const std::filesystem::path& known_hosts,
                                                         const std::string& host = "127.0.0.1") const;
  // Lets the holder of `public_key` (a .pub line) log in as any user.
  tessalune::Result<void, std::string> authorize(const std::string& public_key) const;
  // Stops the server, makes a new host key and starts again on the same port.
  tessalune::Result<void, std::string> restart_with_new_host_key();
  // Kills every session the server is serving (the listener stays): what a client sees when
  // the server or the network drops its connection.
  void drop_sessions() const;
  // Stops the server and its sessions; the folder stays until the object goes.
  void stop();
  // What the server logged so far.
  std::string log() const;

 private:
  SshServer(TempDir dir, ServerProcess process, std::uint16_t port, SshOptions options)
      : dir_(std::move(dir)), process_(std::move(process)), port_(port), options_(std::move(options)) {}

 public:
  SshServer(SshServer&&) = default;
  ~SshServer() { stop(); }

 private:
  static tessalune::Result<ServerProcess, std::string> launch(const std::filesystem::path& dir, std::uint16_t port);
  TempDir dir_;
  std::optional<ServerProcess> process_;
  std::uint16_t port_;
  SshOptions options_;
};

// A key pair made by ssh-keygen: the private key file's text and the public key's .pub line.
struct SshKeyPair {
  std::string private_key;
  std::string public_key;
  std::filesystem::path private_file;
};
// ssh-keygen -t `type` in `dir` under `name`, with `passphrase` (empty: none) and extra
// arguments (for example {"-m", "PEM"} or {"-b", "2048"}).
tessalune::Result<SshKeyPair, std::string> make_ssh_key(const TempDir& dir, const std::string& name, const std::string& type,
                                                        const std::string& passphrase = {},
                                                        std::vector<std::string> extra_args = {});

// A local account for password logins over SSH (no home folder, shell /usr/sbin/nologin), made
// if absent, and its password: drawn once for this machine and shared by every run, so that test
// runs at once never change it under each other.
tessalune::Result<std::string, std::string> password_user(const std::string& name);

// An ssh-agent of its own, listening on a socket in a private folder.
class SshAgentProcess {
 public:
  static tessalune::Result<SshAgentProcess, std::string> start();
  const std::filesystem::path& socket() const noexcept { return socket_; }
  // ssh-add of a private key file (unencrypted).
  tessalune::Result<void, std::string> add(const std::filesystem::path& private_file) const;

 private:
  SshAgentProcess(TempDir dir, ServerProcess process, std::filesystem::path socket)
      : dir_(std::move(dir)), process_(std::move(process)), socket_(std::move(socket)) {}
  TempDir dir_;
  ServerProcess process_;
  std::filesystem::path socket_;
};

// ---- Redis --------------------------------------------------------------------------------

struct RedisServerOptions {
  std::string prefix = "redis-test";
  // Lines added to redis.conf (ACL users, requirepass, ...).
  std::vector<std::string> config_lines{};
  // When set, the server also speaks TLS, on a port of its own (tls_port()), with a certificate
  // for 127.0.0.1 and localhost signed by a CA made for the run; clients may show the client
  // certificate made beside it. One server then serves a binary's plain and TLS cases alike.
  bool tls = false;
};

// Debian's redis-server 7 on 127.0.0.1 with its configuration, data and log in the folder;
// nothing is saved to disk.
class RedisServer {
 public:
  static tessalune::Result<RedisServer, std::string> start(RedisServerOptions options = {});

  // The plain port.
  std::uint16_t port() const noexcept { return port_; }
  // The TLS port (servers started with `tls` only; 0 otherwise).
  std::uint16_t tls_port() const noexcept { return tls_port_; }
  const std::filesystem::path& dir() const noexcept { return dir_.path(); }
  // PEM texts of the run's CA, the client certificate and its key (TLS servers only).
  std::string ca_pem() const { return read_file(dir_.path() / "ca.crt"); }
  std::string client_cert_pem() const { return read_file(dir_.path() / "client.crt"); }
  std::string client_key_pem() const { return read_file(dir_.path() / "client.key"); }
  // Runs redis-cli against the server's plain port (as the default user); `args` follow the
  // connection arguments.
  CommandResult cli(std::vector<std::string> args) const;

 private:
  RedisServer(TempDir dir, ServerProcess process, std::uint16_t port, std::uint16_t tls_port)
      : dir_(std::move(dir)), process_(std::move(process)), port_(port), tls_port_(tls_port) {}
  TempDir dir_;
  ServerProcess process_;
  std::uint16_t port_;
  std::uint16_t tls_port_;
};

// ---- S3 (npm s3rver) ---------------------------------------------------------------------

// The s3rver object store (tests/js, installed by scripts/setup) on 127.0.0.1, its objects in
// the folder, behind a front (tests/js/s3-verifying-server.js) that checks every request's
// Signature Version 4 as the service does: the path and query re-encoded canonically, the
// signed fields as named, the payload hash against the body, the region us-east-1. It knows
// one account (S3RVER / S3RVER); a wrong signature gets 403 SignatureDoesNotMatch, an unknown
// access key 403 InvalidAccessKeyId, and every refusal a line in `output()`.
class S3rverServer {
 public:
  static constexpr const char* access_key = "S3RVER";
  static constexpr const char* secret_key = "S3RVER";

  // `buckets` exist, empty, once the server answers (made by s3rver as it starts, at no cost of
  // a client's requests).
  // `front_options` go to the verifying front as they are ("--flaky", "--upload-rate", "N").
  static tessalune::Result<S3rverServer, std::string> start(std::string prefix = "s3rver-test",
                                                            std::vector<std::string> buckets = {},
                                                            std::vector<std::string> front_options = {});

  std::uint16_t port() const noexcept { return port_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& dir() const noexcept { return dir_.path(); }
  // Runs the aws command-line client against the server with the account's keys (and no
  // configuration of the machine's user); `args` follow "aws --endpoint-url URL".
  CommandResult aws(std::vector<std::string> args) const { return aws_program("aws", std::move(args)); }
  // The same with a given aws program (another installation of the client); `env` replaces
  // the account's variables it names (AWS_SECRET_ACCESS_KEY, ...).
  CommandResult aws_program(std::string program, std::vector<std::string> args,
                            std::vector<std::pair<std::string, std::string>> env = {}) const;
  // What the server has written: one "s3 verifier refused METHOD TARGET: CODE" line per refusal.
  std::string output() const { return process_.output(); }

 private:
  S3rverServer(TempDir dir, ServerProcess process, std::uint16_t port)
      : dir_(std::move(dir)), process_(std::move(process)), port_(port) {}
  TempDir dir_;
  ServerProcess process_;
  std::uint16_t port_;
};

// Makes a CA (ca.crt, ca.key), a server certificate for 127.0.0.1 and localhost (server.crt,
// server.key) and a client certificate (client.crt, client.key) in `dir`.
tessalune::Result<void, std::string> make_test_certificates(const std::filesystem::path& dir);

}  // namespace tessalune::testsupport
