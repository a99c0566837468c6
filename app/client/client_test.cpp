/*
 * Runs the local store against a real SQLite file in a fresh temporary folder and checks both what
 * its calls answer and what they leave on disk. Tests go in through the public calls and, where
 * those hide a detail, look at the tables with raw SQL through the same client's locked
 * connection. Persistence is tested by closing one client and opening another on the same file,
 * usually with a block scope. The sealing key comes from an environment variable, so a test
 * changes keys by setting it before a client first needs one. An Access holds the store's lock, so
 * it has to end before the next call on that client.
 */
#include "app/client/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <set>
#include <thread>

#include "app/client/crypto.hpp"
#include "app/client/store_checks.hpp"
#include "app/client/test_support.hpp"

namespace tessalune::client {
namespace {

using namespace tessalune::client::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A configuration as the connection reader takes it; a fixture that does not read stops the test.
config::ConnectionConfig record(std::string_view text) {
  // The streamed c.error() is evaluated only when the check fails, so it is never asked of a good
  // result. EXPECT_TRUE records the failure without returning, and the caller then goes on with a
  // default configuration.
  auto c = config::read_connection_config_from_text(text);
  EXPECT_TRUE(c) << text << ": " << c.error().display();
  return c ? std::move(*c) : config::ConnectionConfig{};
}

// Shared by the tests and never changed, so a configuration read back from the store can be
// compared with it directly.
const config::ConnectionConfig pg_config = pg_record();

// Binary mode keeps CRLF and zero bytes as they are, so results compare byte for byte. A file that
// does not open gives an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces whatever the file held. The stream closes on return, so the bytes are written out
// before the caller opens the file again.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every object the schema made, as "type name" lines in name order.
std::string schema_objects(Client& client) {
  // Holds the store's lock until the function returns. The query leaves out SQLite's own objects,
  // such as the automatic indexes of primary keys and the AUTOINCREMENT bookkeeping table, so only
  // names from the schema are compared.
  auto access = client.access();
  auto statement =
      access.connection().prepare("SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
  std::string out;
  while (statement && statement->step().value_or(false)) out += statement->column_text(0) + "\n";
  return out;
}

// Gives each test its own folder and a known sealing key in the environment. Clients are locals of
// the test body, so they are closed before these members are destroyed and the folder goes away.
class StoreTest : public ::testing::Test {
 protected:
  TempFolder folder;
  ScopedEnv key{sealing_key_variable, test_key};
};

// --- Opening and the schema ------------------------------------------------------------------

TEST_F(StoreTest, FirstStartCreatesEveryTableAndTheChatIndex) {
  Client client = open_store(folder);
  EXPECT_TRUE(std::filesystem::exists(folder.store()));
  // sealing_check is not among the tables: opening a store does not ask for the sealing key, and
  // that table appears only once a key has been accepted, as the key tests below show.
  EXPECT_EQ(schema_objects(client),
            "table agent\ntable chat\nindex chat_idx\ntable connection\ntable dashboard\ntable history\n"
            "index history_qid_idx\ntable provider\ntable query\ntable storage\n");
  for (const char* table : {"connection", "query", "history", "dashboard", "storage", "provider", "chat", "agent"}) {
    EXPECT_EQ(scalar(client, fmt::format("SELECT COUNT(*) FROM \"{}\"", table)), "0") << table;
  }
}

// An older file is imitated with a bare Connection, which does not run the schema script. It has
// three of the eight tables and no index on history; opening it through Client must add the rest
// around the existing rows.
TEST_F(StoreTest, OlderFileGainsTheLaterGroupsAndKeepsItsRows) {
  {
    auto connection = Connection::open(folder.store().string());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute_batch(
        "CREATE TABLE \"connection\" (cid TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL, config BLOB NOT NULL, sort "
        "INTEGER NOT NULL);"
        "CREATE TABLE \"query\" (qid TEXT NOT NULL PRIMARY KEY, cid TEXT NOT NULL, name TEXT NOT NULL, content TEXT "
        "NOT NULL, created_at INTEGER NOT NULL);"
        "CREATE TABLE \"history\" (hid TEXT NOT NULL PRIMARY KEY, cid TEXT NOT NULL, qid TEXT NOT NULL, content TEXT "
        "NOT NULL, error TEXT, created_at INTEGER NOT NULL);"
        "INSERT INTO query VALUES ('q1', 'c1', 'old', 'SELECT 1', 5);"));
  }
  // The block above has closed the bare connection by now, so the schema script meets the old
  // tables as a finished file.
  Client client = open_store(folder);
  EXPECT_THAT(schema_objects(client), HasSubstr("index chat_idx\n"));
  EXPECT_THAT(schema_objects(client), HasSubstr("table storage\n"));
  // The row keeps even its created_at of 5, which shows that the existing table was left in place
  // and not rebuilt with new values.
  EXPECT_EQ(scalar(client, "SELECT name || '|' || content || '|' || created_at FROM query"), "old|SELECT 1|5");
}

TEST_F(StoreTest, ReopeningChangesNothingAndKeepsEveryRow) {
  std::string qid;
  {
    Client client = open_store(folder);
    qid = client.insert_query("c1", "kept", "SELECT 2").value();
    ASSERT_TRUE(client.set_storage("c1", "theme", R"({"dark":true})"));
    ASSERT_TRUE(client.create_query_history("c1", qid, "SELECT 2", std::nullopt));
  }
  // The lambda closes this second client before the third one opens. Both schema readings
  // therefore follow a run of the script on a file that already had every object.
  const std::string before = [&] {
    Client client = open_store(folder);
    return schema_objects(client);
  }();
  Client client = open_store(folder);
  EXPECT_EQ(schema_objects(client), before);
  EXPECT_EQ(client.read_query_content(qid).value(), "SELECT 2");
  EXPECT_EQ(client.get_storage("c1", "theme").value(), R"({"dark":true})");
  EXPECT_EQ(client.query_history_list(qid, 1, 10).value().size(), 1u);
}

TEST_F(StoreTest, OpenFailuresAreDatabaseErrorsAndLeaveTheFileAlone) {
  write_file(folder.store(), "this is not a database, just some text that is long enough");
  auto client = Client::open(folder.path());
  ASSERT_FALSE(client);
  // SQLite reads the file's header only when the first statement needs it, so foreign bytes are
  // reported as a statement failure. The missing folder below already fails while connecting,
  // hence its different text.
  EXPECT_EQ(client.error().display(), "Local data database: SQLite failure: `file is not a database`");
  EXPECT_EQ(read_file(folder.store()), "this is not a database, just some text that is long enough");

  // The folder must exist beforehand: open creates data.db but none of the directories above it.
  auto missing = Client::open(folder.path() / "no" / "such" / "folder");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Local data database: Failed to connect to database: `unable to open database file`");
}

TEST_F(StoreTest, TableConstraintsHold) {
  Client client = open_store(folder);
  // The engine fills a chat's times from its own clock, in milliseconds.
  const std::int64_t before = now_millis();
  exec(client, "INSERT INTO chat (cid, name, config, messages) VALUES ('c', 'n', '{}', '[]')");
  const std::int64_t after = now_millis();
  const std::int64_t stamped = std::stoll(scalar(client, "SELECT last_message_at FROM chat"));
  // One millisecond of slack on each side allows for the engine and now_millis() rounding the same
  // instant differently.
  EXPECT_GE(stamped, before - 1);
  EXPECT_LE(stamped, after + 1);
  // SQLite keeps its current time constant within one step of a statement, so the two defaults of
  // one row agree exactly.
  EXPECT_EQ(scalar(client, "SELECT last_accessed_at = last_message_at FROM chat"), "1");

  // NULL only in history.error.
  exec(client, "INSERT INTO history VALUES ('h1', 'c', 'q', 'x', NULL, 1)");
  {
    // The inner block ends the Access, and with it the lock, before the next statement on this
    // client asks for the same lock.
    auto access = client.access();
    auto refused = access.connection().execute("INSERT INTO history VALUES ('h2', 'c', 'q', NULL, NULL, 1)");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "SQLite failure: `NOT NULL constraint failed: history.content`");
  }
  // AUTOINCREMENT: a deleted id is never handed out again.
  exec(client, "INSERT INTO provider (name, config, models) VALUES ('a', '{}', '[]')");
  exec(client, "INSERT INTO provider (name, config, models) VALUES ('b', '{}', '[]')");
  exec(client, "DELETE FROM provider");
  exec(client, "INSERT INTO provider (name, config, models) VALUES ('c', '{}', '[]')");
  // a and b took ids 1 and 2 and were deleted, so c gets 3. Without AUTOINCREMENT the emptied
  // table would start again at 1.
  EXPECT_EQ(scalar(client, "SELECT id FROM provider"), "3");
}

// --- Row readers, ids, times -----------------------------------------------------------------

TEST_F(StoreTest, RowReaderMatchesColumnsByNameAndNamesTheFault) {
  Client client = open_store(folder);
  // Each SELECT builds one row from literals, so names, types and repeats of columns can be set
  // without a table. The first row reads although it has a column the record does not know; each
  // of the others has a single fault, and the expected text names it by field or by type.
  struct Case {
    const char* sql;
    const char* error;  // nullptr: reads fine
  } cases[] = {
      {"SELECT 7 AS id, 'n' AS name, 1 AS last_message_at, 2 AS last_accessed_at, 'x' AS extra", nullptr},
      {"SELECT 7 AS id, 'n' AS name, 1 AS last_message_at", "Local data Deserialize: missing field `last_accessed_at`"},
      {"SELECT 7 AS id, 'n' AS name, 1 AS last_message_at, 2 AS last_accessed_at, 3 AS id",
       "Local data Deserialize: duplicate field `id`"},
      {"SELECT 7 AS id, NULL AS name, 1 AS last_message_at, 2 AS last_accessed_at",
       "Local data Deserialize: invalid type: null, expected a string"},
      {"SELECT 'seven' AS id, 'n' AS name, 1 AS last_message_at, 2 AS last_accessed_at",
       "Local data Deserialize: invalid type: string \"seven\", expected i64"},
      {"SELECT 7 AS id, X'00' AS name, 1 AS last_message_at, 2 AS last_accessed_at",
       "Local data Deserialize: invalid type: byte array, expected a string"},
  };
  for (const Case& c : cases) {
    // Taken anew in each round: the lock lasts for this round only, and the statement, declared
    // after it, is gone before the lock is released.
    auto access = client.access();
    auto statement = access.connection().prepare(c.sql);
    ASSERT_TRUE(statement) << c.sql;
    auto items = read_chat_row(*statement);
    if (c.error == nullptr) {
      ASSERT_TRUE(items) << items.error().display();
      EXPECT_THAT(*items, ElementsAre(ChatItem{7, "n", 1, 2}));
    } else {
      ASSERT_FALSE(items) << c.sql;
      EXPECT_EQ(items.error().display(), c.error);
    }
  }
}

TEST_F(StoreTest, RowReaderDropsEveryRecordWhenOneRowIsBad) {
  Client client = open_store(folder);
  auto access = client.access();
  // A UNION ALL takes its column names from the first SELECT, so the NULL of the second row stands
  // under name. The first row alone would read, yet the answer is the error and not a partial
  // list.
  auto statement = access.connection().prepare(
      "SELECT 1 AS id, 'a' AS name, 1 AS last_message_at, 1 AS last_accessed_at UNION ALL "
      "SELECT 2, NULL, 1, 1");
  ASSERT_TRUE(statement);
  auto items = read_chat_row(*statement);
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().kind, LocalDataError::Kind::Deserialize);
}

TEST_F(StoreTest, FirstRowOfAnEmptyResultIsNoRows) {
  Client client = open_store(folder);
  auto access = client.access();
  // The statement is valid but its condition is false, so the first step already reports the end.
  // That has to come back as an error, because the caller asked for a row.
  auto statement = access.connection().prepare("SELECT 1 WHERE 0");
  ASSERT_TRUE(statement);
  auto row = query_local_rows(*statement);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().display(), "Local data database: Query returned no rows");
}

TEST(Ids, AreVersion4UuidsInLowerCase) {
  std::set<std::string> seen;
  // The text form is 8-4-4-4-12 hex digits, which puts the dashes at 8, 13, 18 and 23. Index 14 is
  // the version digit, and index 19 carries the variant, whose top bits 10 leave only 8, 9, a or
  // b. The set collapses repeats, so a size of 200 proves that all ids differ.
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_id();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t pos : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[pos], '-') << id;
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Times, AreUnixMilliseconds) {
  // The reference is taken in whole seconds just before the call, and the check allows one second
  // on either side. A value in seconds or microseconds would be wrong by a factor of 1000 and
  // fail.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t millis = now_millis();
  EXPECT_GE(millis / 1000, seconds - 1);
  EXPECT_LE(millis / 1000, seconds + 1);
}

TEST(ChatItems, AreWrittenWithCamelCaseMembersInOrder) {
  std::string out;
  // The braces fill id, name, last_message_at and last_accessed_at in that order. The -1 shows
  // that a negative time is written as a plain number.
  write_chat_item({42, "a \"quoted\" chat", 1735689600000, -1}, out);
  EXPECT_EQ(out, R"({"id":42,"name":"a \"quoted\" chat","lastMessageAt":1735689600000,"lastAccessedAt":-1})");
}

// --- Saved connections -----------------------------------------------------------------------

std::vector<std::string> names(const std::vector<ConnectionItemResult>& items) {
  // Keeps the order of the list, so comparing names also checks the positions the store gave.
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.name);
  return out;
}

TEST_F(StoreTest, ConnectionsPersistAcrossReopenWithTheirSecretsInTheClear) {
  std::string cid;
  {
    Client client = open_store(folder);
    cid = client.insert_connection("prod", pg_config).value();
  }
  // A new client has nothing in memory from the insert: the row comes from the file, and the key
  // is fetched again from the environment.
  Client client = open_store(folder);
  auto items = client.list_connections();
  ASSERT_TRUE(items) << items.error().display();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0], (ConnectionItemResult{cid, "prod", pg_config}));
  // Nothing of the configuration is stored in the clear.
  EXPECT_EQ(read_file(folder.store()).find("s3cret"), std::string::npos);

  std::string out;
  write_connection_item((*items)[0], out);
  // Building the expected text from connection_config_text shows that the configuration is
  // embedded as a JSON object and not as a quoted string.
  EXPECT_EQ(out, "{\"cid\":\"" + cid + "\",\"name\":\"prod\",\"config\":" + config::connection_config_text(pg_config) + "}");
  EXPECT_THAT(out, HasSubstr(R"("config":{"type":"PostgreSQL","options":{"host":"db",)"));
}

TEST_F(StoreTest, NewConnectionsGoOneAboveTheLargestPosition) {
  Client client = open_store(folder);
  auto sort_of = [&](const std::string& cid) {
    // The parameter only views cid. Calls below pass a temporary string, which lives until the
    // whole expression ends and so outlasts the query.
    const Param params[] = {std::string_view(cid)};
    return scalar(client, "SELECT sort FROM connection WHERE cid = ?1", params);
  };
  const std::string a = client.insert_connection("a", pg_config).value();
  const std::string b = client.insert_connection("b", pg_config).value();
  const std::string c = client.insert_connection("c", pg_config).value();
  EXPECT_EQ(sort_of(a), "1");
  EXPECT_EQ(sort_of(c), "3");
  // Without c the largest position is b's 2, so d gets 3 again. Deleting a then leaves a gap at 1
  // that is not refilled: the largest is d's 3, so e gets 4 and the order is b, d, e.
  ASSERT_TRUE(client.delete_connection(c));
  EXPECT_EQ(sort_of(client.insert_connection("d", pg_config).value()), "3");
  ASSERT_TRUE(client.delete_connection(a));
  EXPECT_EQ(sort_of(client.insert_connection("e", pg_config).value()), "4");
  EXPECT_THAT(names(client.list_connections().value()), ElementsAre("b", "d", "e"));
  (void)b;
}

TEST_F(StoreTest, UpdateReplacesNameAndConfigAndKeepsThePosition) {
  Client client = open_store(folder);
  const std::string a = client.insert_connection("a", pg_config).value();
  client.insert_connection("b", pg_config).value();
  const auto redis =
      record(R"({"type":"Redis","options":{"readonly":false,"tls":{"enabled":false,"insecure":false,"config":{}}}})");
  ASSERT_TRUE(client.update_connection(a, "renamed", redis));
  auto items = client.list_connections().value();
  EXPECT_THAT(names(items), ElementsAre("renamed", "b"));
  EXPECT_EQ(items[0].config, redis);
  // Equality above already proves the value; this pins the place of the Redis alternative in the
  // configuration type, so adding or moving an alternative before it shows up here.
  EXPECT_EQ(items[0].config.index(), 23u);

  // An update that matches no row is a success, not an error, and must not add the connection
  // either.
  ASSERT_TRUE(client.update_connection("no-such-id", "x", pg_config));
  EXPECT_THAT(names(client.list_connections().value()), ElementsAre("renamed", "b"));
}

// A row sealed before its configuration read as a full record (here a PostgreSQL one with only
// a password), or one whose bytes were damaged, stays in the list as unreadable with the reason,
// which never quotes a value of the row; its stored bytes are left exactly as they were.
TEST_F(StoreTest, ARowThatNoLongerOpensIsListedAsUnreadableWithoutItsSecrets) {
  Client client = open_store(folder);
  const std::string kept = client.insert_connection("kept", pg_config).value();
  struct Case {
    std::string_view cid;
    std::vector<std::uint8_t> blob;  // what the row's config holds
    std::string_view reason;
  };
  // One flipped bit is enough: opening then fails as a whole instead of giving slightly altered
  // text.
  auto flipped = seal_raw(test_key, pg_text);
  flipped[3] ^= 0x01;
  // The first three blobs open under the right key but their text is no full configuration, so the
  // reason comes from the JSON reader. The last two fail before there is any text. The word s3cret
  // is put in a value, in the engine's name and in broken JSON to show that no such reason quotes
  // the text.
  const Case cases[] = {
      {"old", seal_raw(test_key, R"({"type":"PostgreSQL","options":{"password":"s3cret"}})"), "JSON: missing field `user`"},
      {"odd", seal_raw(test_key, R"({"type":"s3cret-engine","options":{}})"), "JSON: unknown variant"},
      {"cut", seal_raw(test_key, R"({"type":"PostgreSQL","options":{"password":"s3cret",})"), "JSON: trailing comma"},
      {"flip", flipped, "Decrypt failed"},
      {"short", {1, 2, 3}, "Invalid encrypted data"},
  };
  // The saved connection kept already has position 1, so the increment gives these rows 2 to 6.
  // They are listed in the order of the cases, which the comparison by index below relies on.
  int sort = 1;
  for (auto& c : cases) {
    const Param params[] = {c.cid, std::span<const std::uint8_t>(c.blob), std::int64_t{++sort}};
    exec(client, "INSERT INTO connection (cid, name, config, sort) VALUES (?1, 'name of ' || ?1, ?2, ?3)", params);
  }
  auto saved = client.saved_connections();
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_THAT(names(saved->items), ElementsAre("kept"));
  ASSERT_EQ(saved->unreadable.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& got = saved->unreadable[i];
    EXPECT_EQ(got.cid, cases[i].cid);
    EXPECT_EQ(got.name, "name of " + std::string(cases[i].cid));
    EXPECT_THAT(got.reason, HasSubstr(std::string(cases[i].reason)));
    EXPECT_THAT(got.reason, Not(HasSubstr("s3cret")));
    const Param params[] = {cases[i].cid};
    auto stmt = client.access().connection().prepare("SELECT config FROM connection WHERE cid = ?1", params);
    ASSERT_TRUE(stmt && stmt->step().value_or(false));
    EXPECT_EQ(stmt->column_blob(0), cases[i].blob) << cases[i].cid;
  }
  // The page's entry of one: its name and reason where a configuration would be.
  std::string entry;
  // Index 3 is flip, the fourth case, as the unreadable rows keep their list order.
  write_unreadable_connection(saved->unreadable[3], entry);
  EXPECT_EQ(entry, R"({"cid":"flip","name":"name of flip","unreadable":"Decrypt failed"})");
  // Opening connections alone still serves start-up's file matching.
  EXPECT_THAT(names(client.list_connections().value()), ElementsAre("kept"));

  // Saved anew from the form, it opens again in its place; deleted, it is gone.
  ASSERT_TRUE(client.update_connection("flip", "mended", pg_config));
  ASSERT_TRUE(client.delete_connection("short"));
  saved = client.saved_connections();
  ASSERT_TRUE(saved);
  EXPECT_THAT(names(saved->items), ElementsAre("kept", "mended"));
  // Five rows were unreadable; one was mended and one deleted, which leaves three.
  EXPECT_EQ(saved->unreadable.size(), 3u);
  (void)kept;
}

// With a key that fits none of the store, listing and saving are refused with a text that says
// what to do, and nothing is written; the right key finds every row as it was.
TEST_F(StoreTest, AKeyThatFitsNoneOfTheStoreIsRefusedAndWritesNothing) {
  std::string cid;
  {
    Client client = open_store(folder);
    cid = client.insert_connection("prod", pg_config).value();
  }
  {
    // Overrides the fixture's key until the block ends. It has to be set before the client below
    // first uses its key, because the key is looked up on first use.
    ScopedEnv wrong(sealing_key_variable, other_key);
    Client client = open_store(folder);
    auto listed = client.list_connections();
    // The list fails as a whole. Reporting each row as unreadable instead would suggest damaged
    // rows where only the key is wrong.
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().display(), std::string("Local data Crypto: ") + foreign_key_text);
    auto saved = client.insert_connection("new", pg_config);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), listed.error().display());
    EXPECT_FALSE(client.update_connection(cid, "renamed", pg_config));
    // The count shows that the insert added nothing, and the name that the update did not rename.
    // Reading these columns needs no key, since only the configuration is sealed.
    EXPECT_EQ(scalar(client, "SELECT COUNT(*) || ' ' || MIN(name) FROM connection"), "1 prod");
  }
  Client client = open_store(folder);
  auto items = client.list_connections();
  ASSERT_TRUE(items) << items.error().display();
  EXPECT_EQ(*items, (std::vector<ConnectionItemResult>{{cid, "prod", pg_config}}));
}

// A store written before the key check existed still opens with its key, which then gains the
// check; another key is refused before and after, and writes nothing.
TEST_F(StoreTest, AStoreWithoutAKeyCheckGainsItFromTheKeyThatOpensItsRows) {
  {
    // The row goes in with raw SQL because insert_connection would go through the sealing key and
    // could leave the check behind, which this store must not have yet.
    Client client = open_store(folder);
    auto blob = seal_raw(test_key, pg_text);
    const Param params[] = {std::span<const std::uint8_t>(blob)};
    exec(client, "INSERT INTO connection (cid, name, config, sort) VALUES ('old', 'older', ?1, 1)", params);
  }
  // The check is kept in a table of its own, so its presence in the schema tells whether the store
  // has recorded a key.
  const auto has_check = [](Client& client) {
    return scalar(client, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'sealing_check'") == "1";
  };
  {
    ScopedEnv wrong(sealing_key_variable, other_key);
    Client client = open_store(folder);
    ASSERT_FALSE(client.list_connections());
    EXPECT_FALSE(client.insert_connection("new", pg_config));
    // A refused key must leave no check: one recorded for the wrong key would shut out the right
    // one from then on.
    EXPECT_FALSE(has_check(client));
  }
  {
    Client client = open_store(folder);
    auto items = client.list_connections();
    ASSERT_TRUE(items) << items.error().display();
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].name, "older");
    EXPECT_TRUE(has_check(client));
  }
  // The check now answers on its own, also once the old row is gone.
  {
    Client client = open_store(folder);
    // With its only sealed row gone, the store has nothing left to try a key on except the check.
    // The refusal below can therefore come only from there.
    exec(client, "DELETE FROM connection");
  }
  ScopedEnv wrong(sealing_key_variable, other_key);
  Client client = open_store(folder);
  auto saved = client.insert_connection("new", pg_config);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), std::string("Local data Crypto: ") + foreign_key_text);
  EXPECT_EQ(scalar(client, "SELECT COUNT(*) FROM connection"), "0");
}

// One row sealed under another key, beside rows of the store's own key, is listed as unreadable.
TEST_F(StoreTest, OneRowUnderAnotherKeyIsListedAsUnreadable) {
  Client client = open_store(folder);
  // Saving a connection first ties the store to its own key. The key then fits as a whole, so the
  // foreign row is a fault of that row alone, and the list succeeds where a wrong key would fail
  // it.
  ASSERT_TRUE(client.insert_connection("mine", pg_config));
  auto blob = seal_raw(other_key, pg_text);
  const Param params[] = {std::span<const std::uint8_t>(blob)};
  exec(client, "INSERT INTO connection (cid, name, config, sort) VALUES ('alien', 'alien', ?1, 9)", params);
  auto saved = client.saved_connections();
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_THAT(names(saved->items), ElementsAre("mine"));
  EXPECT_EQ(saved->unreadable, (std::vector<UnreadableConnection>{{"alien", "alien", "Decrypt failed"}}));
}

// A file whose pages are damaged in the middle is refused at start and left as it is.
TEST_F(StoreTest, AStoreDamagedMidFileIsRefusedAtStart) {
  {
    Client client = open_store(folder);
    // 400 rows of 200 characters are 80,000 bytes of content before ids and indexes, enough to
    // pass the 20 × 4096 = 81,920 bytes required below.
    for (int k = 0; k < 400; ++k) ASSERT_TRUE(client.insert_query("c1", "q", std::string(200, 'x')));
  }
  const std::string before = read_file(folder.store());
  ASSERT_GT(before.size(), 20u * 4096);
  std::string damaged = before;
  // Overwrites bytes 40,960 to 49,151 and leaves the header at the start intact. The file still
  // looks like a database, so opening must examine its contents to notice the damage.
  for (std::size_t at = 10 * 4096; at < 12 * 4096; ++at) damaged[at] = static_cast<char>(at * 31);
  write_file(folder.store(), damaged);
  auto client = Client::open(folder.path());
  ASSERT_FALSE(client);
  EXPECT_THAT(client.error().display(), StartsWith("Local data database: The local store file is damaged ("));
  EXPECT_THAT(client.error().display(), HasSubstr("Restore data.db from a backup"));
  EXPECT_EQ(read_file(folder.store()), damaged);
}

TEST_F(StoreTest, ConnectionSortPositionsTheListedIds) {
  Client client = open_store(folder);
  const std::string a = client.insert_connection("a", pg_config).value();
  const std::string b = client.insert_connection("b", pg_config).value();
  const std::string c = client.insert_connection("c", pg_config).value();
  const std::string d = client.insert_connection("d", pg_config).value();
  const std::string quoted = "x' OR '1'='1";
  // Gives name and position together in name order: "a3 b2 c1 d4" means that c comes first in the
  // list and d last.
  auto sorts = [&] {
    return scalar(client, "SELECT group_concat(name || sort, ' ') FROM (SELECT name, sort FROM connection ORDER BY name)");
  };

  struct Case {
    std::vector<std::string> cids;
    const char* sorts;
  } cases[] = {
      {{c, b, a}, "a3 b2 c1 d4"},       // reverse; d keeps its old position
      {{"unknown", b}, "a3 b2 c1 d4"},  // an unknown id still takes position 1
      {{a, b, a}, "a1 b2 c1 d4"},       // a repeated id keeps its first position
      {{quoted, d}, "a1 b2 c1 d2"},     // a quote is plain text
      {{}, "a1 b2 c1 d2"},              // an empty list changes nothing
  };
  // The cases run on one store and build on each other. The third moves a to 1 while c, not
  // listed, keeps the 1 from the first case, so two rows may share a position; the last expects
  // exactly what the fourth left.
  for (const Case& test : cases) {
    auto done = client.connection_sort(test.cids);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(sorts(), test.sorts);
  }
}

TEST_F(StoreTest, ConnectionSortTakesListsLongerThanOneStatementCarries) {
  Client client = open_store(folder);
  const std::string a = client.insert_connection("a", pg_config).value();
  const std::string b = client.insert_connection("b", pg_config).value();
  std::vector<std::string> cids;
  // 40,000 unknown ids exceed the 32,766 parameters SQLite allows in one statement by default, so
  // numbering has to go on across statements. Unknown ids use up positions too: b gets 40001 and a
  // 40002, and the repeated b at the end does not move it to 40003.
  for (int i = 0; i < 40000; ++i) cids.push_back("unknown-" + std::to_string(i));
  cids.push_back(b);
  cids.push_back(a);
  cids.push_back(b);
  ASSERT_TRUE(client.connection_sort(cids));
  const Param pa[] = {std::string_view(a)}, pb[] = {std::string_view(b)};
  EXPECT_EQ(scalar(client, "SELECT sort FROM connection WHERE cid = ?1", pb), "40001");
  EXPECT_EQ(scalar(client, "SELECT sort FROM connection WHERE cid = ?1", pa), "40002");
}

TEST_F(StoreTest, DeleteConnectionRemovesEverythingOfThatConnectionOnly) {
  Client client = open_store(folder);
  const std::string gone = client.insert_connection("gone", pg_config).value();
  const std::string kept = client.insert_connection("kept", pg_config).value();
  // Both connections get the same set of rows, so a delete that ignored the cid would show in the
  // counts of the one that is kept.
  for (const std::string& cid : {gone, kept}) {
    const std::string qid = client.insert_query(cid, "q", "SELECT 1").value();
    client.insert_query(cid, "q2", "SELECT 2").value();
    ASSERT_TRUE(client.create_query_history(cid, qid, "SELECT 1", std::nullopt));
    ASSERT_TRUE(client.set_storage(cid, "a", "1"));
    ASSERT_TRUE(client.set_storage(cid, "b", "2"));
    const Param params[] = {std::string_view(cid)};
    // The random id keeps the primary key distinct between the two rounds of the loop.
    exec(client, "INSERT INTO dashboard VALUES (lower(hex(randomblob(8))), ?1, 1, 1, 0, 0, '{}')", params);
    exec(client, "INSERT INTO chat (cid, name, config, messages) VALUES (?1, 'c', '{}', '[]')", params);
  }
  ASSERT_TRUE(client.delete_connection(gone));
  for (const char* table : {"connection", "query", "history", "dashboard", "chat", "storage"}) {
    const Param params[] = {std::string_view(gone)};
    EXPECT_EQ(scalar(client, fmt::format("SELECT COUNT(*) FROM \"{}\" WHERE cid = ?1", table), params), "0") << table;
  }
  // Each connection had two queries and two settings, so two of each remain and they belong to
  // kept.
  EXPECT_EQ(scalar(client, "SELECT COUNT(*) FROM query"), "2");
  EXPECT_EQ(scalar(client, "SELECT COUNT(*) FROM storage"), "2");
  EXPECT_EQ(client.get_storage(gone, "a").value(), "null");
  // An unknown cid deletes nothing and still succeeds.
  EXPECT_TRUE(client.delete_connection("matches-nothing"));
}

// A failing statement inside delete_connection rolls back the ones before it.
TEST_F(StoreTest, DeleteConnectionIsAllOrNothing) {
  Client client = open_store(folder);
  const std::string cid = client.insert_connection("c", pg_config).value();
  const std::string qid = client.insert_query(cid, "q", "SELECT 1").value();
  ASSERT_TRUE(client.create_query_history(cid, qid, "SELECT 1", std::nullopt));
  exec(client, "DROP TABLE chat");  // the fourth statement now fails

  auto failed = client.delete_connection(cid);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Local data database: SQLite failure: `no such table: chat`");
  // One row in each of history, query and connection shows that whatever the transaction had
  // removed before the failing statement is back.
  EXPECT_EQ(scalar(client, "SELECT COUNT(*) FROM history"), "1");
  EXPECT_EQ(scalar(client, "SELECT COUNT(*) FROM query"), "1");
  EXPECT_EQ(client.list_connections().value().size(), 1u);
}

// Regression guard: with one shared connection, another command's insert that ran while a
// delete_connection transaction was open used to be rolled back with it.
TEST_F(StoreTest, AFailedDeleteNeverRollsBackAnotherCommandsWrites) {
  Client client = open_store(folder);
  // Without the chat table every delete_connection opens its transaction, fails and rolls back,
  // which is the moment another thread's insert could be lost.
  exec(client, "DROP TABLE chat");
  constexpr int rounds = 300;
  // Both threads wait for this flag, so neither finishes its rounds before the other has started
  // and their calls overlap.
  std::atomic<bool> go{false};
  std::thread deleter([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < rounds; ++i) (void)client.delete_connection("doomed");
  });
  std::thread writer([&] {
    while (!go) std::this_thread::yield();
    // A failed ASSERT_TRUE leaves only this lambda, so the thread still ends and can be joined.
    for (int i = 0; i < rounds; ++i) ASSERT_TRUE(client.insert_query("other", "q", "SELECT 1"));
  });
  go = true;
  deleter.join();
  writer.join();
  // Each of the 300 inserts was reported as done, so a lower count would mean that some were
  // rolled back with a delete.
  EXPECT_EQ(scalar(client, "SELECT COUNT(*) FROM query WHERE cid = 'other'"), std::to_string(rounds));
}

// --- Saved queries ---------------------------------------------------------------------------

TEST_F(StoreTest, QueriesAreListedNewestFirstAndRenamingKeepsTheirPlace) {
  Client client = open_store(folder);
  const std::string first = client.insert_query("c1", "first", "SELECT 1").value();
  const std::string second = client.insert_query("c1", "second", "").value();
  client.insert_query("c2", "elsewhere", "SELECT 3").value();
  // The times are set by hand because two inserts can fall in the same millisecond and would then
  // have no defined order.
  exec(client, "UPDATE query SET created_at = 1000 WHERE name = 'first'");
  exec(client, "UPDATE query SET created_at = 2000 WHERE name = 'second'");

  ASSERT_TRUE(client.rename_query(first, "renamed"));
  ASSERT_TRUE(client.rename_query("no-such-qid", "x"));
  // second stands before first by its time of 2000 against 1000. The renamed query stays behind
  // it, so renaming does not touch the time.
  EXPECT_THAT(client.query_list("c1").value(), ElementsAre(QueryItemResult{second, "second"}, QueryItemResult{first, "renamed"}));
  EXPECT_TRUE(client.query_list("none").value().empty());
  // A query saved with empty text reads as an empty string; only a missing query is an error.
  EXPECT_EQ(client.read_query_content(second).value(), "");

  std::vector<QueryItemResult> list = client.query_list("c1").value();
  EXPECT_EQ(write_json_array<QueryItemResult>(list, write_query_item),
            "[{\"qid\":\"" + second + "\",\"name\":\"second\"},{\"qid\":\"" + first + "\",\"name\":\"renamed\"}]");
}

TEST_F(StoreTest, UnknownQueryContentIsNoRows) {
  Client client = open_store(folder);
  auto missing = client.read_query_content("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Local data database: Query returned no rows");
}

TEST_F(StoreTest, DuplicateAppendsCopyAndUnknownIdsChangeNothing) {
  Client client = open_store(folder);
  const std::string qid = client.insert_query("c1", "Report", "SELECT 1").value();
  ASSERT_TRUE(client.duplicate_query(qid));
  // Read while there is just one row of that name; the duplicate of qid further down makes a
  // second one.
  const std::string copy = scalar(client, "SELECT qid FROM query WHERE name = 'Report Copy'");
  ASSERT_EQ(copy.size(), 36u);
  // Copying the copy appends the suffix once more, giving "Report Copy Copy". Copying the original
  // again gives a second "Report Copy", since names need not be unique.
  ASSERT_TRUE(client.duplicate_query(copy));
  ASSERT_TRUE(client.duplicate_query(qid));
  EXPECT_EQ(scalar(client, "SELECT group_concat(name, '|') FROM (SELECT name FROM query ORDER BY name)"),
            "Report|Report Copy|Report Copy|Report Copy Copy");
  EXPECT_EQ(scalar(client, "SELECT COUNT(DISTINCT qid) FROM query WHERE cid = 'c1' AND content = 'SELECT 1'"), "4");

  // Copying, changing or deleting an unknown query succeeds without effect, unlike reading one,
  // which fails for want of a row.
  ASSERT_TRUE(client.duplicate_query("no-such-qid"));
  ASSERT_TRUE(client.update_query("no-such-qid", "x"));
  ASSERT_TRUE(client.delete_query("no-such-qid"));
  EXPECT_EQ(scalar(client, "SELECT COUNT(*) FROM query"), "4");

  ASSERT_TRUE(client.update_query(qid, "SELECT 42"));
  EXPECT_EQ(client.read_query_content(qid).value(), "SELECT 42");
}

TEST_F(StoreTest, DeleteQueryTakesItsHistoryWithIt) {
  Client client = open_store(folder);
  const std::string qid = client.insert_query("c1", "q", "SELECT 1").value();
  // Same connection, name and text as the first query, so only the qid can decide which rows go.
  const std::string other = client.insert_query("c1", "q", "SELECT 1").value();
  ASSERT_TRUE(client.create_query_history("c1", qid, "SELECT 1", std::nullopt));
  ASSERT_TRUE(client.create_query_history("c1", other, "SELECT 1", std::nullopt));
  ASSERT_TRUE(client.delete_query(qid));
  EXPECT_EQ(scalar(client, "SELECT qid FROM history"), other);
  EXPECT_EQ(scalar(client, "SELECT qid FROM query"), other);
}

TEST_F(StoreTest, ImportStoresTheFileByteForByteUnderItsName) {
  Client client = open_store(folder);
  // A byte order mark, a non-ASCII letter and CRLF line ends are what a text conversion would most
  // likely alter; all must come back unchanged.
  const std::string text = "\xEF\xBB\xBFSELECT 'é'\r\nFROM t;\r\n";
  write_file(folder.path() / "daily report.sql", text);
  write_file(folder.path() / "empty.sql", "");
  ASSERT_TRUE(client.import_query("c1", folder.path() / "daily report.sql"));
  ASSERT_TRUE(client.import_query("c1", folder.path() / "empty.sql"));
  EXPECT_EQ(scalar(client, "SELECT content FROM query WHERE name = 'daily report.sql' AND cid = 'c1'"), text);
  EXPECT_EQ(scalar(client, "SELECT COUNT(*) FROM query WHERE name = 'empty.sql' AND content = ''"), "1");
}

TEST_F(StoreTest, ImportFailuresAreIoErrorsAndStoreNothing) {
  Client client = open_store(folder);
  // The length is given because the text contains zero bytes, at the first of which a string made
  // from the pointer alone would end. The byte FF occurs nowhere in valid UTF-8, so the file is
  // refused.
  write_file(folder.path() / "utf16.sql", std::string("\xFF\xFES\0E\0L\0", 8));
  auto invalid = client.import_query("c1", folder.path() / "utf16.sql");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().display(), "Local data IO: stream did not contain valid UTF-8");

  auto missing = client.import_query("c1", folder.path() / "missing.sql");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Local data IO: No such file or directory");

  // On Linux a directory can be opened for reading and fails only when it is read, so the read's
  // error must be reported too and not taken for an empty file.
  auto folder_itself = client.import_query("c1", folder.path());
  ASSERT_FALSE(folder_itself);
  EXPECT_EQ(folder_itself.error().display(), "Local data IO: Is a directory");
  EXPECT_EQ(scalar(client, "SELECT COUNT(*) FROM query"), "0");
}

TEST(ImportedQueryName, IsTheLastComponent) {
  // The folder path ends in a slash, where std::filesystem sees an empty last component; the name
  // is then the component before it. Paths that offer no usable name fall back to the fixed text.
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/u/daily report.sql", "daily report.sql"},
      {"relative/q.sql", "q.sql"},
      {"/home/u/folder/", "folder"},
      {"noext", "noext"},
      {"/", "Unknown file name"},
      {"/home/u/..", "Unknown file name"},
      {".", "Unknown file name"},
      {"", "Unknown file name"},
  };
  for (const Case& c : cases) EXPECT_EQ(imported_query_name(c.path), c.name) << c.path;
}

TEST_F(StoreTest, ExportWritesExactlyTheSavedText) {
  Client client = open_store(folder);
  const std::string text = "SELECT 'ü'\r\nFROM t";
  const std::string qid = client.insert_query("c1", "q", text).value();
  const std::string empty = client.insert_query("c1", "e", "").value();
  const auto target = folder.path() / "out.sql";
  write_file(target, std::string(200, 'x'));  // longer than the text: no tail may remain

  ASSERT_TRUE(client.export_query(qid, target));
  EXPECT_EQ(read_file(target), text);
  // Empty text must still replace the file, leaving it with zero bytes instead of its earlier
  // content.
  ASSERT_TRUE(client.export_query(empty, target));
  EXPECT_EQ(std::filesystem::file_size(target), 0u);
}

// The export opened its target with O_TRUNC: a write that failed (or a kill) midway left a
// half-written file under the name and the user's previous file was gone.
TEST_F(StoreTest, AnExportThatFailsMidwayLeavesThePreviousFileWhole) {
  // The text is 1,048,576 bytes against a limit of 65,536 in the child, so the write is sure to
  // fail part way.
  Client client = open_store(folder);
  const std::string qid = client.insert_query("c1", "q", std::string(1 << 20, 'n')).value();
  const auto target = folder.path() / "out.sql";
  write_file(target, "the previous export");
  ::chmod(target.c_str(), 0640);
  // A resource limit holds for a whole process, so the export runs in a child and the parent can
  // go on writing. With SIGXFSZ ignored the write returns an error instead of killing the child.
  // _exit skips destructors and exit handlers, so the child does not remove the folder the parent
  // still uses.
  const pid_t child = ::fork();
  if (child == 0) {
    // A file-size limit stops the write after its first 64 KiB, as a full disk would.
    const rlimit limit{64 * 1024, 64 * 1024};
    ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto written = client.export_query(qid, target);
    ::_exit(!written && written.error().display() == "Local data IO: File too large" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the export must fail with the system's text";
  EXPECT_EQ(read_file(target), "the previous export");
  // The part file lies beside the target, so a failed export has to remove it as well as leave the
  // target alone.
  for (auto& entry : std::filesystem::directory_iterator(folder.path()))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path() << " was left behind";

  // A complete export replaces the file and keeps what the user set on it.
  ASSERT_TRUE(client.export_query(qid, target));
  EXPECT_EQ(read_file(target), std::string(1 << 20, 'n'));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode. The part file is a new file, so 0640 survives
  // only because the export carries the old mode over to it.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(StoreTest, ExportFailuresTouchNoFile) {
  Client client = open_store(folder);
  const auto target = folder.path() / "never.sql";
  // The text is read before anything is created on disk, so an unknown query leaves no empty file
  // at the target.
  auto unknown = client.export_query("no-such-qid", target);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "Local data database: Query returned no rows");
  EXPECT_FALSE(std::filesystem::exists(target));

  const std::string qid = client.insert_query("c1", "q", "x").value();
  auto no_folder = client.export_query(qid, folder.path() / "missing" / "out.sql");
  ASSERT_FALSE(no_folder);
  EXPECT_THAT(no_folder.error().display(), StartsWith("Local data IO: "));
}

// --- Query history ---------------------------------------------------------------------------

// A negative limit read a query's whole history in one answer, and every page was a full scan
// of all runs: a page holds at most 500 runs, none for a limit below 1, read through the index.
TEST_F(StoreTest, HistoryPagesNewestFirstAreBoundedAndIndexed) {
  Client client = open_store(folder);
  // Times run from 1001 to 1025 with the number in the id, so h25 is the newest and page 3 of 10
  // begins after 20 runs, at h5.
  for (int i = 1; i <= 25; ++i) {
    const std::string hid = "h" + std::to_string(i);
    const Param params[] = {std::string_view(hid), static_cast<std::int64_t>(1000 + i)};
    exec(client, "INSERT INTO history VALUES (?1, 'c', 'q', 'SELECT 1', NULL, ?2)", params);
  }
  exec(client, "INSERT INTO history VALUES ('other', 'c', 'q2', 'SELECT 2', NULL, 1)");
  exec(client,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
       "INSERT INTO history SELECT 'm' || i, 'c', 'many', 'SELECT 1', NULL, i FROM n");

  // The limit is cut to 500 before the offset is worked out: page 2 with INT32_MAX skips 500 of
  // the 1200 runs and starts at m700, and page 3 of 500 skips 1000 and finds the last 200. Limits
  // below 1 give an empty page, not an error, and pages below 1 are read as page 1.
  struct Case {
    std::string_view qid;
    std::int32_t page, limit;
    std::size_t count;
    const char* first;  // hid of the first entry
  } cases[] = {
      {"q", 1, 10, 10, "h25"},
      {"q", 3, 10, 5, "h5"},
      {"q", 4, 10, 0, nullptr},
      {"q", 0, 10, 10, "h25"},
      {"q", -3, 10, 10, "h25"},
      {"q", 1, 0, 0, nullptr},
      {"q", 7, 0, 0, nullptr},
      {"q", 1, -1, 0, nullptr},
      {"q", 1, INT32_MIN, 0, nullptr},
      {"q", 3, 1500000000, 0, nullptr},
      {"many", 1, -1, 0, nullptr},
      {"many", 1, 1200, 500, "m1200"},
      {"many", 2, INT32_MAX, 500, "m700"},
      {"many", 3, 500, 200, "m200"},
  };
  for (const Case& c : cases) {
    auto page = client.query_history_list(c.qid, c.page, c.limit);
    ASSERT_TRUE(page) << page.error().display();
    EXPECT_EQ(page->size(), c.count) << c.qid << " page " << c.page << " limit " << c.limit;
    // The size check above does not stop the test, so the list may be empty here despite an
    // expected first entry, and front() must not be called on it.
    if (c.first && !page->empty()) {
      EXPECT_EQ(page->front().hid, c.first) << "page " << c.page;
    }
  }
  EXPECT_TRUE(client.query_history_list("none", 1, 10).value().empty());
  // Holds the lock to the end of the test, so no other call on the client may follow.
  auto access = client.access();
  auto plan = access.connection().prepare(
      "EXPLAIN QUERY PLAN SELECT hid, content, error, created_at FROM history WHERE qid = 'q' ORDER BY created_at DESC");
  ASSERT_TRUE(plan);
  // The fourth column of EXPLAIN QUERY PLAN is the readable description of each step.
  std::string details;
  while (plan->step().value_or(false)) details += plan->column_text(3) + "\n";
  EXPECT_THAT(details, HasSubstr("USING INDEX history_qid_idx"));
  EXPECT_THAT(details, Not(HasSubstr("TEMP B-TREE"))) << "the page is sorted by the index, not after reading";
}

TEST_F(StoreTest, HistoryKeepsErrorsAndFullTimes) {
  Client client = open_store(folder);
  ASSERT_TRUE(client.create_query_history("c", "q", "SELECT 1", std::nullopt));
  ASSERT_TRUE(client.create_query_history("c", "q", "SELECT 2", std::string_view("")));
  ASSERT_TRUE(client.create_query_history("c", "q", "SELECT 3", std::string_view("boom")));
  // quote() writes a stored empty text as two quote marks, which keeps it apart from NULL. A run
  // with an empty error text is thus not the same as a run without error.
  EXPECT_EQ(scalar(client,
                   "SELECT group_concat(coalesce(quote(error), 'NULL'), ',') FROM "
                   "(SELECT error FROM history ORDER BY content)"),
            "NULL,'','boom'");
  // The value does not fit in 32 bits, so a narrowing anywhere on the way would show. It also
  // makes this run the newest, which is why a page of one returns it.
  exec(client, "UPDATE history SET created_at = 4102444800000 WHERE content = 'SELECT 1'");
  auto page = client.query_history_list("q", 1, 1).value();
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].created_at, 4102444800000);
  EXPECT_EQ(page[0].error, std::nullopt);

  std::string out;
  // Both records are appended to the same string without a separator, so the expected text is the
  // two objects side by side. A missing error becomes null, and a line break is escaped.
  write_history_item({"h", "SELECT \"x\"", std::nullopt, 1735689600000}, out);
  write_history_item({"h", "c", std::string("bad\nthing"), 1}, out);
  EXPECT_EQ(out, R"({"hid":"h","content":"SELECT \"x\"","error":null,"createdAt":1735689600000})"
                 R"({"hid":"h","content":"c","error":"bad\nthing","createdAt":1})");
}

TEST_F(StoreTest, ClearingHistoryLeavesOtherQueries) {
  Client client = open_store(folder);
  ASSERT_TRUE(client.create_query_history("c", "q1", "x", std::nullopt));
  ASSERT_TRUE(client.create_query_history("c", "q2", "x", std::nullopt));
  ASSERT_TRUE(client.delete_query_history("q1"));
  // Clearing a query that has no runs is a success.
  ASSERT_TRUE(client.delete_query_history("q-without-runs"));
  EXPECT_TRUE(client.query_history_list("q1", 1, 10).value().empty());
  EXPECT_EQ(client.query_history_list("q2", 1, 10).value().size(), 1u);
}

TEST_F(StoreTest, HistoryRowWithATextTimeFailsTheListing) {
  Client client = open_store(folder);
  // An SQLite INTEGER column keeps text that is not a number as text, so the table takes this row
  // and the fault appears only on reading. The whole page fails; the row is not skipped.
  exec(client, "INSERT INTO history VALUES ('h', 'c', 'q', 'x', NULL, 'yesterday')");
  auto page = client.query_history_list("q", 1, 10);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().display(), "Local data Deserialize: invalid type: string \"yesterday\", expected i64");
}

// --- Per-connection settings -----------------------------------------------------------------

TEST_F(StoreTest, SettingsKeepTheLastValidValuePerConnectionAndKey) {
  Client client = open_store(folder);
  ASSERT_TRUE(client.set_storage("c1", "theme", R"({"a":1})"));
  ASSERT_TRUE(client.set_storage("c1", "theme", R"( {"a": 2} )"));
  EXPECT_EQ(client.get_storage("c1", "theme").value(), R"( {"a": 2} )");  // stored as it came
  // The second write replaced the first: there is one row for each pair of connection and key.
  EXPECT_EQ(scalar(client, "SELECT COUNT(*) FROM storage"), "1");

  // Empty text is not JSON either. The table's own CHECK refuses all three, and the earlier value
  // stays in place.
  for (const char* bad : {"", "{not json", "[1,"}) {
    auto refused = client.set_storage("c1", "theme", bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().display(), "Local data database: SQLite failure: `CHECK constraint failed: JSON_VALID(value)`");
  }
  EXPECT_EQ(client.get_storage("c1", "theme").value(), R"( {"a": 2} )");

  // The value is JSON text, so a string keeps its quotes both in the table and in the answer.
  ASSERT_TRUE(client.set_storage("c1", "word", R"("quoted")"));
  EXPECT_EQ(client.get_storage("c1", "word").value(), R"("quoted")");
  // A stored null and a key never written both read as "null"; only the query on the table can
  // tell that this row exists.
  ASSERT_TRUE(client.set_storage("c1", "nothing", "null"));
  EXPECT_EQ(scalar(client, "SELECT value FROM storage WHERE key = 'nothing'"), "null");
  EXPECT_EQ(client.get_storage("c1", "never").value(), "null");
  EXPECT_EQ(client.get_storage("c1", "Theme").value(), "null");  // keys compare exactly
}

TEST_F(StoreTest, SettingsOfTwoConnectionsAreApart) {
  Client client = open_store(folder);
  ASSERT_TRUE(client.set_storage("c1", "k", "1"));
  ASSERT_TRUE(client.set_storage("c2", "k", "2"));
  // The same key under two connections makes two rows, so deleting one below leaves the other's
  // value alone.
  EXPECT_EQ(scalar(client, "SELECT COUNT(*) FROM storage"), "2");
  ASSERT_TRUE(client.delete_storage("c1", "k"));
  // Deleting a setting that was never written is a success.
  ASSERT_TRUE(client.delete_storage("c1", "never-written"));
  EXPECT_EQ(client.get_storage("c1", "k").value(), "null");
  EXPECT_EQ(client.get_storage("c2", "k").value(), "2");
}

}  // namespace
}  // namespace tessalune::client
