/*
 * Decides whether a store may be used, by scanning its file for damage and by testing a sealing
 * key against what it already holds. For the key, the stored check is asked first and its yes or
 * no is final; the saved connections are tried only when there is no check. The one write here is
 * that of a missing check, after the key has proved to fit.
 */
#include "app/client/store_checks.hpp"

#include <string>
#include <vector>

namespace tessalune::client {

Result<void, LocalDataError> check_store_intact(Connection& connection) {
  auto check = connection.prepare("PRAGMA quick_check");
  if (!check) return Unexpected(LocalDataError::database(check.error()));
  std::string faults;
  for (;;) {
    auto row = check->step();
    if (!row) {
      // Damage can stop the check itself; the engine's own text then names it.
      faults = row.error().text;
      break;
    }
    if (!*row) break;
    std::string line = check->column_text(0);
    // A sound file yields the single row "ok", which leaves faults empty; otherwise each row
    // describes a fault.
    if (line == "ok") continue;
    if (!faults.empty()) faults += "; ";
    faults += line;
    // Tested after appending, so the last line is kept whole: 390 characters plus "; " and a line
    // of 60 make 452, and the scan stops there.
    if (faults.size() > 400) break;
  }
  if (faults.empty()) return {};
  return Unexpected(LocalDataError::database(SqliteError{
      "The local store file is damaged (" + faults +
      "); it was left as it is. Restore data.db from a backup, or move it out of the configuration folder to start over"}));
}

namespace {

Result<void, LocalDataError> write_key_check(Connection& connection, const SealingKey& key) {
  // Sealed before any SQL runs, so a failure here leaves the database untouched.
  auto check = seal_key_check(key);
  if (!check) return Unexpected(LocalDataError::from(std::move(check.error())));
  auto made = connection.execute(
      R"(CREATE TABLE IF NOT EXISTS "sealing_check" ("id" INTEGER NOT NULL PRIMARY KEY CHECK ("id" = 1), "check" BLOB NOT NULL))");
  if (!made) return Unexpected(LocalDataError::database(made.error()));
  // The span only views the sealed bytes; check stays in scope until the insert has run.
  const Param params[] = {std::span<const std::uint8_t>(*check)};
  auto written = connection.execute(R"(INSERT OR REPLACE INTO "sealing_check" ("id", "check") VALUES (1, ?1))", params);
  if (!written) return Unexpected(LocalDataError::database(written.error()));
  return {};
}

}  // namespace

namespace {

enum class KeyFit { Fits, Foreign, Unknown };

// What the stored key check says of `key`; Unknown when the store keeps none yet.
Result<KeyFit, LocalDataError> stored_check_says(Connection& connection, const SealingKey& key) {
  // Looked up first because preparing a SELECT on a missing table is an error, and a store without
  // the table must give Unknown instead.
  auto table = connection.prepare(R"(SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'sealing_check')");
  if (!table) return Unexpected(LocalDataError::database(table.error()));
  auto has_table = table->step();
  if (!has_table) return Unexpected(LocalDataError::database(has_table.error()));
  if (!*has_table) return KeyFit::Unknown;
  auto stored = connection.prepare(R"(SELECT "check" FROM "sealing_check" WHERE "id" = 1)");
  if (!stored) return Unexpected(LocalDataError::database(stored.error()));
  auto row = stored->step();
  if (!row) return Unexpected(LocalDataError::database(row.error()));
  // A table without its row counts as no check, as when the table was created but the insert
  // failed.
  if (!*row) return KeyFit::Unknown;
  return key_check_fits(key, stored->column_blob(0)) ? KeyFit::Fits : KeyFit::Foreign;
}

// Without a check: the key fits when the store has no saved connection or one of them opens.
Result<KeyFit, LocalDataError> saved_connections_say(Connection& connection, const SealingKey& key) {
  auto configs = connection.prepare("SELECT config FROM connection");
  if (!configs) return Unexpected(LocalDataError::database(configs.error()));
  bool any = false;
  for (;;) {
    auto row = configs->step();
    if (!row) return Unexpected(LocalDataError::database(row.error()));
    if (!*row) break;
    any = true;
    // One row that opens settles it. With three rows of which only the second opens the answer is
    // Fits; with none opening it is Foreign. A value that is not a blob still counts as a saved
    // connection but can never prove the key.
    if (configs->column_class(0) == ValueClass::Blob && sealed_under(key, configs->column_blob(0))) return KeyFit::Fits;
  }
  return any ? KeyFit::Foreign : KeyFit::Fits;
}

}  // namespace

Result<void, LocalDataError> confirm_sealing_key(Connection& connection, const SealingKey& key) {
  auto said = stored_check_says(connection, key);
  if (!said) return Unexpected(said.error());
  if (*said == KeyFit::Fits) return {};
  if (*said == KeyFit::Unknown) {
    said = saved_connections_say(connection, key);
    if (!said) return Unexpected(said.error());
    // The scan's statement is already finalised when the check is written, so no read is left open
    // under the write.
    if (*said == KeyFit::Fits) return write_key_check(connection, key);
  }
  return Unexpected(LocalDataError::from(CryptoError::key(foreign_key_text)));
}

}  // namespace tessalune::client
