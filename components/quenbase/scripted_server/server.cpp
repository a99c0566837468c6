/*
 * Answers the Quenbase protocol with a SQLite connection of its own for each client. The acceptor
 * thread starts one serve() worker per connection; serve() runs the handshake, which opens the
 * database, and then reads a request, runs its SQL and writes the reply, until the client leaves
 * or sends something it cannot use. Workers note what happened in their session's record under the
 * shared mutex, and the public accessors return copies made under the same mutex. The options are
 * set before the acceptor starts and are read without the lock.
 */
#include "quenbase/scripted_server/server.hpp"

#include <argon2.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <random>

#include "quenbase/scripted_server/socket_io.hpp"
#include "quenbase/wire.hpp"

namespace tessalune::quenbase::testing {

struct ScriptedQuenbase::Shared {
  ScriptedQuenbaseOptions options;
  int listener = -1;
  mutable std::mutex mutex;
  // Only appended to, so a session's index stays good while a reference could dangle when the
  // vector grows. Workers therefore carry the index.
  std::vector<SessionRecord> sessions;
  std::vector<int> open_fds;
  std::vector<std::thread> workers;
  bool stopping = false;
};

namespace {

using Bytes = std::vector<std::uint8_t>;

// The leading 1 marks a failure; successful replies start with 0, so the first byte tells the
// client how to read the rest.
void append_status_failure(Bytes& out, std::string_view message) {
  out.push_back(1);
  append_bytes(out, message);
}

void append_value(Bytes& out, sqlite3_stmt* statement, int column) {
  // The type is asked for each value and not once per column, since SQLite lets rows of one column
  // hold different types. Each value starts with a tag byte that says what follows.
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: {
      const std::int64_t v = sqlite3_column_int64(statement, column);
      // Negative integers go zigzagged, the others plain: both forms are in use.
      if (v < 0) {
        // With the usual zigzag mapping -3 is sent as tag 2 and 5, while 3 is sent as tag 1 and 3.
        out.push_back(2);
        append_varint(out, zigzag_encode(v));
      } else {
        out.push_back(1);
        append_varint(out, static_cast<std::uint64_t>(v));
      }
      break;
    }
    case SQLITE_FLOAT: {
      out.push_back(3);
      std::uint64_t bits = 0;
      const double d = sqlite3_column_double(statement, column);
      std::memcpy(&bits, &d, 8);
      // The most significant byte goes first: 1.0 has the bits 3FF0000000000000 and is sent as 3,
      // 3F, F0 and six zero bytes.
      for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
      break;
    }
    case SQLITE_TEXT: {
      // The text is fetched before its size, so that the size counts the bytes of the UTF-8 form.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      const int n = sqlite3_column_bytes(statement, column);
      // Empty text has a tag of its own and carries no length; empty blobs are treated the same
      // way below.
      if (n == 0) {
        out.push_back(6);
      } else {
        out.push_back(7);
        append_bytes(out, std::string_view(text, static_cast<std::size_t>(n)));
      }
      break;
    }
    case SQLITE_BLOB: {
      const int n = sqlite3_column_bytes(statement, column);
      if (n == 0) {
        out.push_back(4);
      } else {
        out.push_back(5);
        append_bytes(
            out, std::string_view(static_cast<const char*>(sqlite3_column_blob(statement, column)), static_cast<std::size_t>(n)));
      }
      break;
    }
    // Only SQL NULL is left here, and its tag has no payload.
    default: out.push_back(0);
  }
}

struct Outcome {
  std::optional<std::string> error;
  std::vector<QuenbaseColumn> columns;
  // Values already encoded, row after row with no mark between rows. The row count follows from
  // value_count and the columns: 6 values over 3 columns are 2 rows.
  Bytes values;
  std::uint64_t value_count = 0;
  std::uint64_t changes = 0;
};

// Runs every statement of `sql`; the first one with columns gives the result.
Outcome run_sql(sqlite3* db, const std::string& sql) {
  Outcome out;
  const char* tail = sql.c_str();
  const char* end = tail + sql.size();
  bool have_result = false;
  while (tail < end) {
    sqlite3_stmt* statement = nullptr;
    // Compiles one statement and moves tail past it, which is what advances the loop. After a
    // failure there is no statement to finalize, but those before it have already run.
    if (sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &statement, &tail) != SQLITE_OK) {
      out.error = sqlite3_errmsg(db);
      return out;
    }
    if (!statement) continue;  // white space or a comment
    const int columns = sqlite3_column_count(statement);
    // The first statement with columns claims the result even if it yields no rows, so a later
    // SELECT cannot replace it.
    const bool collect = columns > 0 && !have_result;
    if (collect) {
      have_result = true;
      for (int c = 0; c < columns; ++c) {
        // SQLite gives no declared type for an expression such as count(*), and the type is then
        // sent as an empty string.
        const char* declared = sqlite3_column_decltype(statement, c);
        out.columns.push_back({sqlite3_column_name(statement, c), declared ? declared : ""});
      }
    }
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      // Rows that are not collected are still stepped through, so that the statement runs to its
      // end.
      if (!collect) continue;
      for (int c = 0; c < columns; ++c) {
        append_value(out.values, statement, c);
        ++out.value_count;
      }
    }
    if (rc != SQLITE_DONE) out.error = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    if (out.error) return out;
    // Overwritten and not summed: an INSERT of 2 rows followed by an UPDATE of 1 reports 1. A
    // SELECT leaves SQLite's counter alone, so INSERT of 2 rows and then SELECT still reports 2.
    out.changes = static_cast<std::uint64_t>(sqlite3_changes64(db));
  }
  return out;
}

Bytes query_reply(const Outcome& outcome, std::uint64_t elapsed_ms) {
  Bytes out;
  // An error replaces the whole reply, even when an earlier statement of the same text had
  // produced rows.
  if (outcome.error) {
    append_status_failure(out, *outcome.error);
    return out;
  }
  out.push_back(0);
  append_varint(out, outcome.columns.size());
  for (const auto& column : outcome.columns) {
    append_bytes(out, column.name);
    append_bytes(out, column.type);
  }
  append_varint(out, outcome.value_count);
  out.insert(out.end(), outcome.values.begin(), outcome.values.end());
  append_varint(out, outcome.changes);
  append_varint(out, elapsed_ms);
  return out;
}

Bytes status_reply(const std::optional<std::string>& error) {
  Bytes out;
  if (error)
    append_status_failure(out, *error);
  else
    out.push_back(0);
  return out;
}

// Looks the session up under the lock on every call, as the acceptor may have moved the records by
// growing the vector. The callback must not take the mutex again.
void record(ScriptedQuenbase::Shared& shared, std::size_t session, auto&& update) {
  std::lock_guard lock(shared.mutex);
  update(shared.sessions[session]);
}

// Returns false when the connection should end. *db may be set even then, because SQLite usually
// hands back a handle when opening fails, so serve() closes it in either case.
bool handshake(ScriptedQuenbase::Shared& shared, int fd, std::size_t session, sqlite3** db) {
  const auto& o = shared.options;
  if (!io::write_all(fd, {o.major, o.minor})) return false;
  // The first 16 bytes are the client's nonce and the last 16 the server's. Both sides must join
  // them in this order to compute the same proof.
  std::array<std::uint8_t, 32> salt{};
  if (!io::read_exact(fd, salt.data(), 16)) return false;
  record(shared, session, [&](SessionRecord& s) { std::memcpy(s.client_nonce.data(), salt.data(), 16); });
  std::random_device random;
  for (std::size_t i = 16; i < 32; ++i) salt[i] = static_cast<std::uint8_t>(random());
  Bytes hello(salt.begin() + 16, salt.end());
  append_varint(hello, o.memory_kib);
  append_varint(hello, o.passes);
  append_varint(hello, o.lanes);
  if (!io::write_all(fd, hello)) return false;
  std::array<std::uint8_t, 32> proof{};
  if (!io::read_exact(fd, proof.data(), proof.size())) return false;
  std::array<std::uint8_t, 32> expected{};
  // Argon2 takes passes before memory, the reverse of the order in which the hello sends them.
  const int rc = argon2id_hash_raw(static_cast<std::uint32_t>(o.passes), static_cast<std::uint32_t>(o.memory_kib),
                                   static_cast<std::uint32_t>(o.lanes), o.password.data(), o.password.size(), salt.data(),
                                   salt.size(), expected.data(), expected.size());
  // A hash that cannot be computed, for instance because Argon2 rejects the costs, is answered
  // like a wrong proof.
  const bool accepted = rc == ARGON2_OK && proof == expected;
  record(shared, session, [&](SessionRecord& s) { s.proof_accepted = accepted; });
  if (!accepted) {
    Bytes refusal;
    append_status_failure(refusal, "invalid password");
    (void)io::write_all(fd, refusal);
    return false;
  }
  if (!io::write_all(fd, {0})) return false;
  auto path = io::read_text(fd);
  if (!path) return false;
  std::uint8_t flag_bytes[4];
  if (!io::read_exact(fd, flag_bytes, 4)) return false;
  // Big-endian: the bytes 0, 0, 0, 6 give 6, which is SQLite's read-write flag 2 plus its create
  // flag 4.
  const std::uint32_t flags = (std::uint32_t{flag_bytes[0]} << 24) | (std::uint32_t{flag_bytes[1]} << 16) |
                              (std::uint32_t{flag_bytes[2]} << 8) | flag_bytes[3];
  // The path is recorded as sent, before the directory is put in front and whether or not the open
  // succeeds.
  record(shared, session, [&](SessionRecord& s) {
    s.path = *path;
    s.open_flags = flags;
  });
  std::string file = *path;
  // With directory /tmp/t the path a.db becomes /tmp/t/a.db; empty paths, absolute paths and
  // :memory: stay as they are.
  if (!o.directory.empty() && !file.empty() && file.front() != '/' && file != ":memory:") file = o.directory + "/" + file;
  if (sqlite3_open_v2(file.c_str(), db, static_cast<int>(flags), nullptr) != SQLITE_OK) {
    Bytes refusal;
    append_status_failure(refusal, sqlite3_errmsg(*db));
    (void)io::write_all(fd, refusal);
    return false;
  }
  return io::write_all(fd, {0});
}

void serve(std::shared_ptr<ScriptedQuenbase::Shared> shared, int fd, std::size_t session) {
  sqlite3* db = nullptr;
  if (handshake(*shared, fd, session, &db)) {
    for (;;) {
      std::uint8_t kind = 0;
      if (!io::read_exact(fd, &kind, 1)) break;
      RecordedRequest request{kind, {}};
      Bytes reply;
      bool ok = true;
      // The clock starts once the kind byte is in, so the elapsed time includes waiting for the
      // SQL text.
      const auto started = std::chrono::steady_clock::now();
      if (kind == 1) {
        // Kind 1 ends the session without a reply, but is still recorded.
        record(*shared, session, [&](SessionRecord& s) { s.requests.push_back(request); });
        break;
      } else if (kind == 2 || kind == 3) {
        auto sql = io::read_text(fd);
        if (!sql) break;
        request.texts.push_back(*sql);
        // Kinds 2 and 3 run alike and differ only in the reply: kind 2 drops the rows and sends
        // just the status.
        const Outcome outcome = run_sql(db, *sql);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        reply = kind == 2 ? status_reply(outcome.error) : query_reply(outcome, static_cast<std::uint64_t>(elapsed));
      } else if (kind == 4) {
        auto count = io::read_varint(fd);
        if (!count) break;
        // All texts are read before the first one runs, so a batch that breaks off on the way
        // changes nothing and is not recorded.
        for (std::uint64_t i = 0; i < *count && ok; ++i) {
          auto sql = io::read_text(fd);
          if (!sql)
            ok = false;
          else
            request.texts.push_back(*sql);
        }
        if (!ok) break;
        // The batch is one unit: every statement or none.
        std::optional<std::string> error = run_sql(db, "BEGIN").error;
        for (const auto& sql : request.texts) {
          if (error) break;
          error = run_sql(db, sql).error;
        }
        (void)run_sql(db, error ? "ROLLBACK" : "COMMIT");
        reply = status_reply(error);
      } else {
        break;  // unknown request: the connection ends
      }
      // Recorded before the reply goes out, so a test that has its answer already finds the
      // request in requests().
      record(*shared, session, [&](SessionRecord& s) { s.requests.push_back(request); });
      if (!io::write_all(fd, reply)) break;
    }
  }
  // Closed before the session is marked as ended, so whoever sees ended knows that this session's
  // database handle has been closed.
  if (db) sqlite3_close(db);
  std::lock_guard lock(shared->mutex);
  shared->sessions[session].ended = true;
  std::erase(shared->open_fds, fd);
  ::close(fd);
}

}  // namespace

ScriptedQuenbase::ScriptedQuenbase(ScriptedQuenbaseOptions options) : shared_(std::make_shared<Shared>()) {
  shared_->options = std::move(options);
  shared_->listener = io::listen_loopback(port_);
  // The thread uses this for refusing_, so it must be joined before the object goes away; the
  // destructor does so through stop().
  acceptor_ = std::thread([this, shared = shared_] {
    for (;;) {
      const int fd = ::accept4(shared->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(shared->mutex);
      if (shared->stopping) {
        ::close(fd);
        return;
      }
      // A refused connection gets no session record, so sessions() does not show it.
      if (refusing_) {
        ::close(fd);
        continue;
      }
      shared->sessions.emplace_back();
      shared->open_fds.push_back(fd);
      shared->workers.emplace_back(serve, shared, fd, shared->sessions.size() - 1);
    }
  });
}

ScriptedQuenbase::~ScriptedQuenbase() { stop(); }

void ScriptedQuenbase::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return;
    shared_->stopping = true;
    ::shutdown(shared_->listener, SHUT_RDWR);
    // A worker blocked on its socket wakes at once, while one that is running SQL finishes that
    // first, and stop() waits for it.
    for (int fd : shared_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(shared_->mutex);
    workers.swap(shared_->workers);
  }
  for (auto& worker : workers) worker.join();
  ::close(shared_->listener);
}

std::vector<SessionRecord> ScriptedQuenbase::sessions() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->sessions;
}

std::vector<RecordedRequest> ScriptedQuenbase::requests() const {
  std::lock_guard lock(shared_->mutex);
  std::vector<RecordedRequest> all;
  for (const auto& s : shared_->sessions) all.insert(all.end(), s.requests.begin(), s.requests.end());
  return all;
}

void ScriptedQuenbase::drop_connections() {
  std::lock_guard lock(shared_->mutex);
  // Only shuts the sockets down; the workers close them and set ended a little later, so a test
  // may have to wait for that. New connections are still accepted.
  for (int fd : shared_->open_fds) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace tessalune::quenbase::testing
