// The file engines' arms: each driver call a job on the blocking pool, its error carried into
// the layer's.
#include "database/file_arms.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <mutex>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/async_mutex.hpp"
#include "core/blocking.hpp"
#include "core/c_text.hpp"
#include "core/runtime.hpp"

namespace tessalune::database {
namespace {

constexpr std::size_t sqlite_index = config::kind_index(config::DatabaseKind::Sqlite);
constexpr std::size_t sqlcipher_index = config::kind_index(config::DatabaseKind::SqlCipher);
constexpr std::size_t duckdb_index = config::kind_index(config::DatabaseKind::DuckDb);

// A driver that stopped at the answer memory limit fails as every engine does there.
DatabaseError wrap(sqlite::SqliteError error) {
  if (error.kind() == sqlite::SqliteErrorKind::AnswerTooLarge) return DatabaseError::answer_too_large(error.display());
  return DatabaseError::sqlite(std::move(error));
}
DatabaseError wrap(duckdb::DuckDbError error) {
  if (error.kind() == duckdb::DuckDbErrorKind::AnswerTooLarge) return DatabaseError::answer_too_large(error.display());
  return DatabaseError::duckdb(std::move(error));
}

// Runs a blocking driver operation on the pool and carries its error into the layer's.
// `job` is built by the caller before the co_await (g++ 12 and lambdas inside one).
template <class T, class Job>
Task<Result<T, DatabaseError>> on_pool(Job job) {
  auto done = co_await core::run_blocking(std::move(job));
  if (!done) co_return Unexpected(DatabaseError::task_join(done.error().display()));
  if (!*done) co_return Unexpected(wrap(std::move(done->error())));
  if constexpr (std::is_void_v<T>) {
    co_return Result<void, DatabaseError>{};
  } else {
    co_return std::move(**done);
  }
}

// The arms draw a batch's statements through a copyable callable; the batch itself is shared by
// its copies and each statement is still written just before it runs.
file_engines::StatementSource statement_source(batch_insert::BatchInsertStatements statements) {
  auto shared = std::make_shared<batch_insert::BatchInsertStatements>(std::move(statements));
  return [shared] { return shared->next_insert_batch(); };
}

// Rows past the answer memory limit fail the operation with the limit's text; what they held is
// already freed.
Result<Rows, DatabaseError> within_limit(Result<Rows, DatabaseError> rows) {
  if (rows && rows->dropped()) return Unexpected(DatabaseError::answer_too_large(*rows->failure()));
  return rows;
}
Result<SqlQueryResult, DatabaseError> within_limit(Result<SqlQueryResult, DatabaseError> result) {
  if (result && result->rows.dropped()) return Unexpected(DatabaseError::answer_too_large(*result->rows.failure()));
  return result;
}

template <class T>
Result<std::optional<T>, DatabaseError> optional_answer(Result<T, DatabaseError> answer) {
  if (!answer) return Unexpected(std::move(answer.error()));
  return std::optional<T>(std::move(*answer));
}

Task<Result<sqlite::DriverConnection, DatabaseError>> sqlite_open(std::string path, bool readonly, std::optional<std::string> key,
                                                                  std::optional<std::string> initial,
                                                                  dylib::DriverSource source) {
  auto opened = co_await sqlite::sqlite_open(std::move(path), readonly, std::move(key), std::move(initial), std::move(source));
  if (!opened) co_return Unexpected(wrap(std::move(opened.error())));
  co_return std::move(*opened);
}

Task<Result<Rows, DatabaseError>> sqlite_rows(sqlite::DriverConnection connection, std::string sql) {
  auto job = [connection, sql] { return sqlite::sqlite_driver_rows(connection, sql); };
  co_return co_await on_pool<Rows>(std::move(job));
}

Task<Result<void, DatabaseError>> duckdb_execute(duckdb::DuckDbConnection connection, std::string sql) {
  auto job = [connection, sql] { return duckdb::duckdb_driver_execute(connection, sql); };
  co_return co_await on_pool<void>(std::move(job));
}

// The first statement on a file reads and parses its whole schema, which for a file of thousands
// of tables takes tens of milliseconds. A window's connect starts that read on the pool as it
// answers, so it runs while the answer travels to the page and the window's first read comes
// back, and that read finds the schema in place.
void read_schema_ahead(boost::asio::any_io_executor executor, sqlite::DriverConnection connection) {
  auto read = [](sqlite::DriverConnection c) -> Task<void> {
    auto job = [c] { sqlite::sqlite_driver_read_schema(c); };
    (void)co_await core::run_blocking(std::move(job));
  };
  core::spawn(std::move(executor), read(std::move(connection)));
}

// Whether the file at `path` begins as an unencrypted SQLite database does.
bool plain_sqlite_file(const std::string& path) {
  static constexpr char header[16] = "SQLite format 3";
  char first[sizeof header] = {};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  const std::size_t got = std::fread(first, 1, sizeof first, file);
  std::fclose(file);
  return got == sizeof first && std::memcmp(first, header, sizeof header) == 0;
}

// A SQLite file's open begun as its window opens (sqlite_prepare), for that window's connect to
// take: the same open the connect makes (no key, no initial statements), of the file that is at
// the path when the connect comes, as writable as it then is. One no connect takes goes after a
// while.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool writable = false;  // an open for writing finds the file read-only where it is not
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identity_at(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, ::access(path.c_str(), W_OK) == 0};
}

struct PreparedOpen {
  PreparedOpen(std::string path, bool readonly) : path(std::move(path)), readonly(readonly) {}
  const std::string path;
  const bool readonly;
  core::AsyncMutex done;             // held until `file` and `opened` are set
  std::optional<FileIdentity> file;  // as it was before the open
  std::optional<Result<sqlite::DriverConnection, DatabaseError>> opened;
};

constexpr auto prepared_open_life = std::chrono::seconds(10);

struct PreparedOpens {
  std::mutex lock;
  std::vector<std::shared_ptr<PreparedOpen>> waiting;

  void drop(const std::shared_ptr<PreparedOpen>& open) {
    std::shared_ptr<PreparedOpen> gone;  // closed after the lock
    std::lock_guard hold(lock);
    if (auto at = std::find(waiting.begin(), waiting.end(), open); at != waiting.end()) {
      gone = std::move(*at);
      waiting.erase(at);
    }
  }
  std::shared_ptr<PreparedOpen> take(const std::string& path, bool readonly) {
    std::lock_guard hold(lock);
    for (auto at = waiting.begin(); at != waiting.end(); ++at) {
      if ((*at)->path != path || (*at)->readonly != readonly) continue;
      auto open = std::move(*at);
      waiting.erase(at);
      return open;
    }
    return nullptr;
  }
};

// The thread a window's file is opened ahead on (open_in_one_job), one of its own whose heap is
// grown ahead (ready_schema_reader). A schema of thousands of tables is read into some megabytes
// of small blocks; on a thread that has not allocated before, its heap grows a page at a time as
// the read asks, each new page mapped and first touched then (for 5,000 tables a fifth of the
// read's time).
class SchemaReader final : public core::detail::BlockingPool {
 public:
  using key_type = SchemaReader;
  static inline boost::asio::execution_context::id id;

  explicit SchemaReader(boost::asio::execution_context& context) : BlockingPool(context) { set_max_threads(1); }
  static SchemaReader& of(boost::asio::execution_context& context) { return boost::asio::use_service<SchemaReader>(context); }

  // Held by the job on the thread: claimed before it is handed there, let go as it ends.
  static std::atomic<bool>& busy() {
    static std::atomic<bool> taken{false};
    return taken;
  }
};

// Runs `job` on the schema reader's thread, which the caller claimed, and lets the thread go.
Task<Result<bool, core::JoinError>> on_claimed_reader(std::move_only_function<bool()> job) {
  auto done = co_await core::run_blocking_on<SchemaReader>(std::move(job));
  SchemaReader::busy().store(false);
  co_return done;
}

PreparedOpens& prepared_opens() {
  static auto* const opens = new PreparedOpens;  // outlives the run time's last task
  return *opens;
}

// The open's steps follow one another on the pool in one job, with no trip back to the run time
// between them: what is at the path looked at, the driver loaded, the file opened and handed to
// the connect that waits for it, then its schema read. The connect has the file the moment it is
// open; the schema read goes on in the same job. True when an open was made, whatever its outcome
// (`opened` holds it).
bool open_in_one_job(PreparedOpen& open, core::AsyncMutexGuard& opening, dylib::LocalDriverLoad load) {
  // What is at the path is read before the open: a file put there after it is never taken for
  // the one opened. Only a plain SQLite file is opened ahead; an encrypted one, an empty one or
  // something else is left to the connect, and nothing is loaded for it.
  auto file = identity_at(open.path);
  if (!file || !plain_sqlite_file(open.path)) return false;
  open.file = *file;
  auto library = load.run();
  if (!library) {
    open.opened = Unexpected(wrap(sqlite::SqliteError(sqlite::SqliteErrorKind::Driver, {library.error().display()})));
    return true;
  }
  auto connected = sqlite::sqlite_connect(std::move(*library), open.path, open.readonly, std::nullopt, std::nullopt);
  if (!connected) {
    open.opened = Unexpected(wrap(std::move(connected.error())));
    return true;
  }
  const sqlite::DriverConnection connection = *connected;
  open.opened = std::move(*connected);
  opening.unlock();
  sqlite::sqlite_driver_read_schema(connection);
  return true;
}

Task<void> run_prepared_open(std::shared_ptr<PreparedOpen> open, core::AsyncMutexGuard opening, dylib::DriverSource source) {
  auto executor = co_await boost::asio::this_coro::executor;
  // A path the open would refuse is left to the connect, which says why.
  if (core::nul_refusal("the path", open->path)) {
    opening.unlock();
    prepared_opens().drop(open);
    co_return;
  }
  bool opened = false;
  auto load = co_await dylib::local_known_driver_load(std::string(sqlite::sqlite_driver_name), source);
  if (load && *load) {
    // (The job is made before the co_await: g++ 12 frees a co_await expression's temporaries twice.)
    auto job = [open, opening = std::move(opening), load = std::move(**load)]() mutable {
      const bool done = open_in_one_job(*open, opening, std::move(load));
      opening.unlock();
      return done;
    };
    auto done = co_await file_engines::on_schema_reader(std::move(job));
    opened = done && *done;
  } else {
    // A driver fetched from a server (or one that cannot be loaded, whose failure the open meets
    // again): the steps as the connect makes them.
    auto look = [path = open->path]() -> std::optional<FileIdentity> {
      auto file = identity_at(path);
      if (!file || !plain_sqlite_file(path)) return std::nullopt;
      return file;
    };
    auto looked = co_await core::run_blocking(std::move(look));
    if (looked && *looked) {
      open->file = **looked;
      auto connection = co_await sqlite_open(open->path, open->readonly, std::nullopt, std::nullopt, std::move(source));
      if (connection) read_schema_ahead(executor, *connection);
      open->opened = std::move(connection);
      opened = true;
    }
    opening.unlock();
  }
  // One never opened (not a plain SQLite file) is let go at once; one opened waits a while for
  // its connect.
  if (!opened) {
    prepared_opens().drop(open);
    co_return;
  }
  boost::asio::steady_timer life(executor, prepared_open_life);
  (void)co_await life.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  prepared_opens().drop(open);
}

// The prepared open of this file for the connect, if one was begun and the file at the path is
// still the one it opened, as writable as it was; none otherwise (the connect opens the file
// itself).
Task<std::optional<sqlite::DriverConnection>> take_prepared_open(const config::SqliteConfig& config) {
  if (config.initial) co_return std::nullopt;
  auto open = prepared_opens().take(config.path, config.readonly);
  if (!open) co_return std::nullopt;
  auto done = co_await open->done.lock();
  // Taken, used or not: one not used is closed here, not when its wait ends.
  auto opened = std::exchange(open->opened, std::nullopt);
  if (!opened || !*opened || !open->file) co_return std::nullopt;
  auto look = [path = config.path] { return identity_at(path); };
  auto now = co_await core::run_blocking(std::move(look));
  if (!now || *now != open->file) co_return std::nullopt;
  co_return std::move(**opened);
}

// A file path with nothing at it, as the SQLite variant's error; nothing for the engine's own
// names (in memory, a temporary database) and for paths that hold something.
std::optional<DatabaseError> absent_file(const std::string& path) {
  if (path.empty() || path == ":memory:") return std::nullopt;
  std::error_code error;
  if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found) return std::nullopt;
  return DatabaseError::sqlite(sqlite::SqliteError(
      sqlite::SqliteErrorKind::Message, {fmt::format("There is no file at {}: Test opens only an existing database", path)}));
}

constexpr std::string_view no_key_text = "The file is encrypted, or is not a database: enter its key to open it";

}  // namespace

namespace file_engines {

Task<Result<bool, core::JoinError>> on_schema_reader(std::move_only_function<bool()> job) {
  if (SchemaReader::busy().exchange(true)) co_return co_await core::run_blocking(std::move(job));
  co_return co_await on_claimed_reader(std::move(job));
}

void ready_schema_reader(boost::asio::any_io_executor executor) {
  // Grown anywhere but on the reader's own thread, the memory would serve no read: with the
  // reader busy (a read there, or a growth already) nothing is done.
  if (SchemaReader::busy().exchange(true)) return;
  // Blocks this small, once freed, stay in the thread's heap as they are, where the read's own
  // small allocations find them (larger ones would merge and go back to the system). About 5 MB:
  // what a schema of 5,000 tables takes.
  auto grow = [] {
    constexpr std::size_t blocks = 50'000;
    constexpr std::size_t block_bytes = 80;
    std::vector<void*> held(blocks);
    for (auto& block : held) block = std::malloc(block_bytes);
    for (auto* block : held) std::free(block);
    return true;
  };
  core::spawn(std::move(executor), on_claimed_reader(std::move(grow)));
}

Task<Result<std::string, DatabaseError>> sqlite_test(config::SqliteConfig config, dylib::DriverSource source) {
  auto connection = co_await sqlite_open(config.path, config.readonly, std::nullopt, config.initial, std::move(source));
  if (!connection) co_return Unexpected(std::move(connection.error()));
  auto probe = co_await sqlite_rows(*connection, "SELECT * FROM sqlite_master LIMIT 0;");
  if (!probe) co_return Unexpected(std::move(probe.error()));
  auto version = co_await sqlite_rows(*connection, "SELECT concat('SQLite version: ', sqlite_version());");
  if (!version) co_return Unexpected(std::move(version.error()));
  co_return first_cell_text(std::move(*version));
}

Task<Result<std::string, DatabaseError>> sqlcipher_test(config::SqlCipherConfig config, dylib::DriverSource source) {
  // Opening a path with no file makes one, keyed with a key the user may have mistyped: a Test
  // only looks, so it refuses instead (connecting makes the new database).
  if (auto absent = absent_file(config.path)) co_return Unexpected(std::move(*absent));
  auto connection = co_await sqlite_open(config.path, config.readonly, config.key, config.initial, std::move(source));
  if (!connection) co_return Unexpected(std::move(connection.error()));
  auto probe = co_await sqlite_rows(*connection, "SELECT * FROM sqlite_master LIMIT 0;");
  if (!probe) {
    // Without a key an encrypted file reads as no database at all: say which it likely is.
    if (config.key.empty() && probe.error().display() == "file is not a database" && !plain_sqlite_file(config.path))
      co_return Unexpected(
          DatabaseError::sqlite(sqlite::SqliteError(sqlite::SqliteErrorKind::Message, {std::string(no_key_text)})));
    co_return Unexpected(std::move(probe.error()));
  }
  auto sqlite_version_rows = co_await sqlite_rows(*connection, "SELECT sqlite_version();");
  if (!sqlite_version_rows) co_return Unexpected(std::move(sqlite_version_rows.error()));
  auto sqlite_version = first_cell_text(std::move(*sqlite_version_rows));
  if (!sqlite_version) co_return Unexpected(std::move(sqlite_version.error()));
  auto cipher_rows = co_await sqlite_rows(*connection, "PRAGMA cipher_version;");
  if (!cipher_rows) co_return Unexpected(std::move(cipher_rows.error()));
  auto cipher_version = first_cell_text(std::move(*cipher_rows));
  if (!cipher_version) co_return Unexpected(std::move(cipher_version.error()));
  co_return fmt::format("SQLite: {}\nSQLCipher: {}", *sqlite_version, *cipher_version);
}

void sqlite_prepare(boost::asio::any_io_executor executor, const config::SqliteConfig& config, dylib::DriverSource source) {
  if (config.initial) return;
  auto open = std::make_shared<PreparedOpen>(config.path, config.readonly);
  auto opening = open->done.try_lock();
  if (!opening) return;
  {
    std::lock_guard hold(prepared_opens().lock);
    prepared_opens().waiting.push_back(open);
  }
  core::spawn(std::move(executor), run_prepared_open(std::move(open), std::move(*opening), std::move(source)));
}

Task<Result<sqlite::DriverConnection, DatabaseError>> sqlite_connect(config::SqliteConfig config, dylib::DriverSource source) {
  if (auto prepared = co_await take_prepared_open(config)) co_return std::move(*prepared);
  auto connection = co_await sqlite_open(config.path, config.readonly, std::nullopt, config.initial, std::move(source));
  if (connection) read_schema_ahead(co_await boost::asio::this_coro::executor, *connection);
  co_return connection;
}

Task<Result<sqlite::DriverConnection, DatabaseError>> sqlcipher_connect(config::SqlCipherConfig config,
                                                                        dylib::DriverSource source) {
  auto connection = co_await sqlite_open(config.path, config.readonly, config.key, config.initial, std::move(source));
  if (connection) read_schema_ahead(co_await boost::asio::this_coro::executor, *connection);
  co_return connection;
}

Task<Result<void, DatabaseError>> sqlite_batch_insert(sqlite::DriverConnection connection, StatementSource statements) {
  // Each statement takes and releases the connection's lock on its own.
  for (;;) {
    std::optional<std::string> next = statements();
    if (!next) co_return Result<void, DatabaseError>{};
    auto job = [connection, sql = std::move(*next)] { return sqlite::sqlite_driver_execute(connection, sql); };
    auto done = co_await on_pool<void>(std::move(job));
    if (!done) co_return Unexpected(std::move(done.error()));
  }
}

Task<Result<duckdb::DuckDbConnection, DatabaseError>> duckdb_connect(config::DuckDbConfig config, dylib::DriverSource source) {
  auto opened = co_await duckdb::duckdb_open(config.path, config.readonly, config.initial, std::move(source));
  if (!opened) co_return Unexpected(wrap(std::move(opened.error())));
  co_return std::move(*opened);
}

Task<Result<std::string, DatabaseError>> duckdb_test(config::DuckDbConfig config, dylib::DriverSource source) {
  auto connection = co_await duckdb_connect(std::move(config), std::move(source));
  if (!connection) co_return Unexpected(std::move(connection.error()));
  auto version = co_await DuckDbArm::select(*connection, "SELECT concat('DuckDB version: ', version());");
  if (!version) co_return Unexpected(std::move(version.error()));
  co_return first_cell_text(std::move(*version));
}

Task<Result<void, DatabaseError>> duckdb_batch_insert(duckdb::DuckDbConnection connection, StatementSource statements) {
  auto clone_job = [connection] { return duckdb::duckdb_driver_clone(connection); };
  auto clone = co_await on_pool<duckdb::DuckDbConnection>(std::move(clone_job));
  if (!clone) co_return Unexpected(std::move(clone.error()));
  // The whole sequence is one task on the pool; the clone goes with it.
  auto run = [clone = std::move(*clone), statements = std::move(statements)]() mutable -> Result<void, duckdb::DuckDbError> {
    auto own = std::move(clone);
    for (;;) {
      std::optional<std::string> next = statements();
      if (!next) return {};
      if (auto done = duckdb::duckdb_driver_execute(own, *next); !done) return done;
    }
  };
  co_return co_await on_pool<void>(std::move(run));
}

}  // namespace file_engines

// The driver source is a named local: g++ 12 frees a defaulted coroutine argument's strings wrongly.
template <>
Task<Result<std::optional<std::string>, DatabaseError>> SqliteArm::test(config::ConnectionConfig config) {
  dylib::DriverSource source;
  if (auto* keyed = std::get_if<sqlcipher_index>(&config))
    co_return optional_answer(co_await file_engines::sqlcipher_test(std::move(*keyed), std::move(source)));
  co_return optional_answer(co_await file_engines::sqlite_test(std::move(std::get<sqlite_index>(config)), std::move(source)));
}

template <>
Task<Result<SqliteArm::Connection, DatabaseError>> SqliteArm::connect(config::ConnectionConfig config) {
  dylib::DriverSource source;
  if (auto* keyed = std::get_if<sqlcipher_index>(&config))
    co_return co_await file_engines::sqlcipher_connect(std::move(*keyed), std::move(source));
  co_return co_await file_engines::sqlite_connect(std::move(std::get<sqlite_index>(config)), std::move(source));
}

template <>
Task<Result<Rows, DatabaseError>> SqliteArm::select(Connection connection, std::string sql) {
  co_return within_limit(co_await sqlite_rows(std::move(connection), std::move(sql)));
}

template <>
Task<Result<SqlQueryResult, DatabaseError>> SqliteArm::query(Connection connection, std::string sql) {
  auto job = [connection, sql] { return sqlite::sqlite_driver_query(connection, sql); };
  co_return within_limit(co_await on_pool<SqlQueryResult>(std::move(job)));
}

template <>
Task<Result<void, DatabaseError>> SqliteArm::execute(Connection connection, std::string sql) {
  auto job = [connection, sql] { return sqlite::sqlite_driver_execute(connection, sql); };
  co_return co_await on_pool<void>(std::move(job));
}

template <>
Task<Result<void, DatabaseError>> SqliteArm::transaction(Connection connection, std::vector<std::string> statements) {
  // The driver's BEGIN fails inside the user's open transaction; the refusal says what to do.
  auto refused = std::make_shared<bool>(false);
  auto job = [connection, statements, refused] {
    return sqlite::sqlite_driver_transaction(connection, statements, refused.get());
  };
  auto done = co_await on_pool<void>(std::move(job));
  if (*refused) co_return Unexpected(DatabaseError::transaction_open());
  co_return done;
}

template <>
Task<Result<void, DatabaseError>> SqliteArm::batch_insert(Connection connection, batch_insert::BatchInsertStatements statements) {
  return file_engines::sqlite_batch_insert(std::move(connection), statement_source(std::move(statements)));
}

template <>
Task<Result<std::optional<std::string>, DatabaseError>> DuckDbArm::test(config::ConnectionConfig config) {
  dylib::DriverSource source;
  co_return optional_answer(co_await file_engines::duckdb_test(std::move(std::get<duckdb_index>(config)), std::move(source)));
}

template <>
Task<Result<DuckDbArm::Connection, DatabaseError>> DuckDbArm::connect(config::ConnectionConfig config) {
  dylib::DriverSource source;
  co_return co_await file_engines::duckdb_connect(std::move(std::get<duckdb_index>(config)), std::move(source));
}

template <>
Task<Result<Rows, DatabaseError>> DuckDbArm::select(Connection connection, std::string sql) {
  auto job = [connection, sql]() -> Result<Rows, duckdb::DuckDbError> {
    auto result = duckdb::duckdb_driver_query(connection, sql);
    if (!result) return Unexpected(std::move(result.error()));
    return std::move(result->rows);
  };
  co_return within_limit(co_await on_pool<Rows>(std::move(job)));
}

template <>
Task<Result<SqlQueryResult, DatabaseError>> DuckDbArm::query(Connection connection, std::string sql) {
  auto job = [connection, sql] { return duckdb::duckdb_driver_query(connection, sql); };
  co_return within_limit(co_await on_pool<SqlQueryResult>(std::move(job)));
}

template <>
Task<Result<void, DatabaseError>> DuckDbArm::execute(Connection connection, std::string sql) {
  co_return co_await duckdb_execute(std::move(connection), std::move(sql));
}

template <>
Task<Result<void, DatabaseError>> DuckDbArm::transaction(Connection connection, std::vector<std::string> statements) {
  auto begun = co_await duckdb_execute(connection, "BEGIN TRANSACTION;");
  if (!begun) co_return begun;
  for (auto& statement : statements) {
    auto done = co_await duckdb_execute(connection, std::move(statement));
    if (done) continue;
    // One rollback attempt; its own failure is the one reported.
    auto rolled_back = co_await duckdb_execute(connection, "ROLLBACK;");
    if (!rolled_back) co_return rolled_back;
    co_return done;
  }
  co_return co_await duckdb_execute(connection, "COMMIT;");
}

template <>
Task<Result<void, DatabaseError>> DuckDbArm::batch_insert(Connection connection, batch_insert::BatchInsertStatements statements) {
  return file_engines::duckdb_batch_insert(std::move(connection), statement_source(std::move(statements)));
}

// A file engine's statement runs on a blocking-pool thread; the interrupt reaches it from here
// without its lock.
Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const sqlite::DriverConnection& connection) {
  auto interrupted = sqlite::sqlite_driver_interrupt(connection);
  if (!interrupted) co_return CancelOutcome::Unsupported;  // a driver without the interrupt
  co_return *interrupted ? CancelOutcome::Sent : CancelOutcome::Idle;
}

std::optional<bool> in_user_transaction(const sqlite::DriverConnection& connection) {
  return sqlite::sqlite_driver_in_transaction(connection);
}

Task<void> abandon_statement(const sqlite::DriverConnection& connection) {
  (void)sqlite::sqlite_driver_interrupt(connection);
  co_return;
}

Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const duckdb::DuckDbConnection& connection) {
  auto interrupted = duckdb::duckdb_driver_interrupt(connection);
  if (!interrupted) co_return CancelOutcome::Unsupported;
  co_return *interrupted ? CancelOutcome::Sent : CancelOutcome::Idle;
}

Task<void> abandon_statement(const duckdb::DuckDbConnection& connection) {
  (void)duckdb::duckdb_driver_interrupt(connection);
  co_return;
}

}  // namespace tessalune::database
