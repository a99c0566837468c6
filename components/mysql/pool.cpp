/*
 * Turns one set of options into any number of separately opened connections. mysql_pool_new
 * refuses texts the library cannot carry and puts the PEM material into memory files; nothing in
 * the pool changes after that until it is destroyed. MySqlPool::open then sets up a handle, logs
 * in and runs the session statements, blocking throughout: mysql_pool_open moves it to the
 * blocking pool, while mysql_kill_blocking stays on the caller's thread. The pool keeps no list of
 * what it opened; a connection closes when its last handle goes. mysql_read_only_begin and
 * mysql_read_only_end are a pair joined by the transaction id that the first returns.
 */
#include "mysql/pool.hpp"

#include <fcntl.h>
#include <mysql.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/blocking.hpp"
#include "mysql/connection.hpp"
#include "mysql/tls_probe.hpp"

namespace tessalune::mysql {

namespace {

// A PEM text held in an anonymous in-memory file, sealed against change; the library reads it
// through its /proc path, so the material never touches a disk.
class MemoryFile {
 public:
  MemoryFile() = default;
  // The source is left with -1, so only one of the two objects closes the descriptor.
  MemoryFile(MemoryFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  MemoryFile& operator=(MemoryFile&&) = delete;
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  static Result<MemoryFile, MySqlError> holding(const char* name, std::string_view contents) {
    MemoryFile f;
    f.fd_ = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (f.fd_ < 0) return Unexpected(MySqlError::io(fmt::format("memfd_create: {}", std::strerror(errno))));
    std::size_t done = 0;
    while (done < contents.size()) {
      const ssize_t n = ::write(f.fd_, contents.data() + done, contents.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A write of zero bytes counts as a failure, since retrying it could loop for ever. The
      // early return closes the descriptor through `f`.
      if (n <= 0) return Unexpected(MySqlError::io(fmt::format("memfd write: {}", std::strerror(errno))));
      done += static_cast<std::size_t>(n);
    }
    ::fcntl(f.fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return f;
  }

  // The path names a descriptor of this process, so it works only here and only while this object
  // lives. Each open through it starts reading at offset 0, whatever position the writes above
  // left behind.
  [[nodiscard]] std::string path() const { return fmt::format("/proc/self/fd/{}", fd_); }

 private:
  int fd_ = -1;
};

// OPENSSL_cleanse is used because a plain memset just before the string is freed may be optimised
// away.
void wipe(std::optional<std::string>& s) {
  if (s && !s->empty()) OPENSSL_cleanse(s->data(), s->size());
}

// mysql_library_init must not run in two threads at once; call_once makes later callers wait until
// the first has finished.
void library_init() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// These texts reach the library as C strings, which end at the first NUL: a user of "ab", NUL, "c"
// would log in as "ab".
bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

class MySqlPool {
 public:
  explicit MySqlPool(MySqlOptions options) : options_(std::move(options)) {}
  ~MySqlPool() {
    wipe(options_.password);
    wipe(options_.tls_key);
  }
  MySqlPool(const MySqlPool&) = delete;
  MySqlPool& operator=(const MySqlPool&) = delete;

  MySqlOptions options_;
  // Either both `cert_` and `key_` are set or neither is. They live as long as the pool because
  // every open hands their paths to the library again.
  std::optional<MemoryFile> cert_, key_, ca_;

  // Opens one connection; blocks.
  Result<MySqlConnHandle, MySqlError> open() const;
};

MySqlConn::~MySqlConn() {
  if (handle_) mysql_close(handle_);
}

namespace {

// Ends the socket's exchange (both directions shut, so a read or write waiting on it fails at
// once) when the watch is still running after `limit`; ending the watch first leaves the
// socket alone.
class LoginWatch {
 public:
  // A limit of 0 or a missing socket means no watch at all. The thread starts in the body, once
  // the mutex, condition and flag it uses exist.
  LoginWatch(int fd, std::chrono::seconds limit) {
    if (fd < 0 || limit.count() == 0) return;
    thread_ = std::thread([this, fd, limit] {
      std::unique_lock lock(mutex_);
      // wait_for returns false only when the limit passed with `done_` still unset. The socket is
      // shut down but not closed, because the descriptor still belongs to the library.
      if (!ended_.wait_for(lock, limit, [this] { return done_; })) ::shutdown(fd, SHUT_RDWR);
    });
  }
  LoginWatch(const LoginWatch&) = delete;
  LoginWatch& operator=(const LoginWatch&) = delete;
  ~LoginWatch() {
    if (!thread_.joinable()) return;
    {
      // Setting the flag under the lock keeps the notification from falling between the thread's
      // check of it and its wait.
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

// Read this straight after the failing call: the handle keeps only its latest error, and closing
// the handle frees the text.
MySqlError mysql_last_error(st_mysql* handle) {
  return mysql_error_from_library(mysql_errno(handle), mysql_sqlstate(handle), mysql_error(handle));
}

// `conn` owns the library handle from the start, so each early return below closes it.
Result<MySqlConnHandle, MySqlError> MySqlPool::open() const {
  MYSQL* m = mysql_init(nullptr);
  if (!m) return Unexpected(MySqlError::driver("out of memory"));
  auto conn = std::make_shared<MySqlConn>(m);

  // TCP even for "localhost", where the library would otherwise pick a local socket.
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  // A server must not be able to ask for the user's files.
  unsigned int local_infile = 0;
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  // A silent reconnect would start a new session without the read-only setting, the init
  // statements or an open transaction.
  my_bool reconnect = 0;
  mysql_options(m, MYSQL_OPT_RECONNECT, &reconnect);
  const unsigned int limit = options_.connect_timeout_seconds;
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &limit);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (options_.compress) mysql_options(m, MYSQL_OPT_COMPRESS, nullptr);
  if (options_.tls_mode != MySqlTlsMode::Disabled) {
    my_bool enforce = 1;
    mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &enforce);
    // Required gives enforce 1 and verify 0; RequiredVerify gives 1 and 1, unless `tls_name` is
    // set, where the pinned fingerprint takes the place of the library's own check.
    my_bool verify = options_.tls_mode == MySqlTlsMode::RequiredVerify;
    if (verify && options_.tls_name) {
      // The library would check the forwarder's address; the probe checks the real name
      // and the connection accepts only the certificate the probe accepted.
      auto fingerprint =
          mysql_tls_probe(options_.host, options_.port, *options_.tls_name, options_.tls_ca, options_.connect_timeout_seconds);
      if (!fingerprint) return Unexpected(fingerprint.error());
      verify = 0;
      mysql_options(m, MARIADB_OPT_TLS_PEER_FP, fingerprint->c_str());
    }
    mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    if (cert_ && key_) {
      const std::string cert = cert_->path(), key = key_->path();
      mysql_options(m, MYSQL_OPT_SSL_CERT, cert.c_str());
      mysql_options(m, MYSQL_OPT_SSL_KEY, key.c_str());
    }
    if (ca_) {
      const std::string ca = ca_->path();
      mysql_options(m, MYSQL_OPT_SSL_CA, ca.c_str());
    }
  }

  const char* password = options_.password ? options_.password->c_str() : nullptr;
  const char* database = options_.database ? options_.database->c_str() : nullptr;
  // Several statements per text must be allowed here, because mysql_read_only_begin and
  // mysql_read_only_end each send more than one in a single text.
  if (!mysql_real_connect(m, options_.host.c_str(), options_.user.c_str(), password, database, options_.port, nullptr,
                          CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS))
    return Unexpected(mysql_last_error(m));
  // The library bounds the connect and the handshake only, and a read or write limit of its
  // own would stay for the connection's life and cut long queries short. The session
  // statements that finish the login get the connect's limit from a watch of their own.
  const LoginWatch watch(mysql_get_socket(m), std::chrono::seconds(options_.connect_timeout_seconds));
  // The watch times all the statements below together: with a limit of 30 seconds, three init
  // statements of 11 seconds each are cut off during the third. Declared after `conn`, it is
  // destroyed first, so its thread has ended before the socket can be closed.
  if (options_.read_only)
    if (auto done = conn->run(read_only_session_statement, false); !done) return Unexpected(done.error());
  auto init = [&]() -> Result<bool, MySqlError> {
    for (const std::string& statement : options_.init)
      if (auto done = conn->run(statement, false); !done) return Unexpected(done.error());
    return true;
  };
  // The guard is asked for only when there are init statements to run in it. Session variables
  // they set outlast its rollback, which undoes data changes only.
  if (auto done = mysql_within_read_only<bool>(*conn, options_.read_only && !options_.init.empty(), init); !done)
    return Unexpected(done.error());
  return conn;
}

// The id is 16 random bytes as 32 hex digits, so it needs no escaping inside the quotes and
// sessions do not collide on it. Each byte is padded to two digits: 10 becomes "0a".
Result<std::string, MySqlError> mysql_read_only_begin(MySqlConn& conn) {
  std::array<unsigned char, 16> random{};
  // Nothing has been sent yet at this point, so this failure, unlike the one below, is not marked
  // as breaking.
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
    return Unexpected(MySqlError::other("no random bytes for the read-only transaction"));
  std::string id;
  for (unsigned char b : random) id += fmt::format("{:02x}", b);
  // The session setting is repeated each time because an earlier statement may have switched it
  // back, and XA START takes its access mode from it.
  const std::string begin = fmt::format("{}; XA START '{}'", read_only_session_statement, id);
  // Even a plain refusal is marked as breaking: the text holds two statements, and the caller
  // cannot tell how far the session got.
  if (auto done = conn.run(begin, false); !done) return Unexpected(MySqlError(done.error()).breaking());
  return id;
}

Result<void, MySqlError> mysql_read_only_end(MySqlConn& conn, std::string_view id) {
  // The order is fixed: the server accepts XA ROLLBACK only after XA END. If XA END fails, the
  // rest of the text is not run and the transaction may still be open, hence the breaking mark
  // below.
  const std::string end = fmt::format("XA END '{0}'; XA ROLLBACK '{0}'", id);
  if (auto done = conn.run(end, false); !done) return Unexpected(MySqlError(done.error()).breaking());
  return {};
}

void mysql_library_load() { library_init(); }

// A null handle counts as not read-only.
bool mysql_pool_read_only(const MySqlPoolHandle& pool) { return pool && pool->options_.read_only; }

Result<MySqlPoolHandle, MySqlError> mysql_pool_new(MySqlOptions options) {
  library_init();
  auto refuse = [](std::string_view what) {
    return Unexpected(MySqlError::url(fmt::format("{} contains a NUL character", what)));
  };
  // The PEM texts need no such check, as they are written to their files by length.
  if (holds_nul(options.host)) return refuse("host");
  if (holds_nul(options.user)) return refuse("user");
  if (options.tls_name && holds_nul(*options.tls_name)) return refuse("TLS host name");
  if (options.password && holds_nul(*options.password)) return refuse("password");
  if (options.database && holds_nul(*options.database)) return refuse("database");

  auto pool = std::make_shared<MySqlPool>(std::move(options));
  // `options` has been moved from, so everything below reads the pool's own copy.
  const MySqlOptions& o = pool->options_;
  if (o.tls_mode != MySqlTlsMode::Disabled) {
    if (o.tls_cert && o.tls_key) {
      auto cert = MemoryFile::holding("tls-cert", *o.tls_cert);
      if (!cert) return Unexpected(cert.error());
      auto key = MemoryFile::holding("tls-key", *o.tls_key);
      if (!key) return Unexpected(key.error());
      // emplace is needed because MemoryFile has no move assignment.
      pool->cert_.emplace(std::move(*cert));
      pool->key_.emplace(std::move(*key));
    }
    if (o.tls_ca) {
      auto ca = MemoryFile::holding("tls-ca", *o.tls_ca);
      if (!ca) return Unexpected(ca.error());
      pool->ca_.emplace(std::move(*ca));
    }
  }
  return pool;
}

// The statement travels over a second session because the one to be ended is busy. That session
// goes through the full login, init statements included, and closes on return; for id 42 with
// `whole` off it sends "KILL QUERY 42".
Result<void, MySqlError> mysql_kill_blocking(const MySqlPoolHandle& pool, std::uint64_t id, bool whole) {
  auto conn = pool->open();
  if (!conn) return Unexpected(std::move(conn.error()));
  const std::string statement = fmt::format("KILL {} {}", whole ? "CONNECTION" : "QUERY", id);
  auto killed = (*conn)->run(statement, false);
  if (!killed) return Unexpected(std::move(killed.error()));
  return {};
}

Task<Result<MySqlConnHandle, MySqlError>> mysql_pool_open(MySqlPoolHandle pool) {
  // The job holds a handle of its own, so the pool outlives the blocking call whoever else lets go
  // of theirs.
  auto job = [pool] { return pool->open(); };
  auto opened = co_await core::run_blocking(std::move(job));
  if (!opened) co_return Unexpected(MySqlError::other(opened.error().display()));
  co_return std::move(*opened);
}

}  // namespace tessalune::mysql
