// The AI assistant's records against a real data.db in a temporary folder.
#include "app/ai/records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/client/client.hpp"
#include "app/client/crypto.hpp"
#include "app/client/test_support.hpp"
#include "core/base64.hpp"

namespace tessalune::ai {
namespace {

using client::Param;
using client::testing::exec;
using client::testing::scalar;
using client::testing::TempFolder;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Only for well-formed literals in the tests, as the result is unwrapped without a check.
json::Value parse(std::string_view text) { return json::parse_value(text).value(); }

// A stored provider config opened as the store opens it: "" when it is not sealed under the
// test key.
std::string opened_config(std::string_view stored) {
  // Undoes the steps of sealed_config in reverse: JSON string, base64, then opening with the key.
  // An empty result cannot be mistaken for a config, since even an empty config opens as {}.
  auto text = json::parse_value(stored);
  if (!text || text->type() != json::Type::string) return "";
  auto blob = core::base64_decode(text->as_string());
  if (!blob) return "";
  auto key = client::SealingKey::from_text(client::testing::test_key, "the test");
  auto opened = client::open_text(*key, std::move(*blob));
  return opened ? *opened : "";
}

// Gives each test a store of its own in a new folder, with a fixed sealing key. The helpers add a
// failure to the test when a call goes wrong but let it run on.
class RecordsTest : public ::testing::Test {
 protected:
  TempFolder folder;
  // Stands before the store because members are built in the order of their declaration: the key
  // variable must be set by the time the store is opened.
  client::testing::ScopedEnv key{client::sealing_key_variable, client::testing::test_key};
  client::Client store = client::testing::open_store(folder);

  std::int64_t new_provider(std::string_view name, std::string_view config = "{}", std::string_view models = "[]") {
    auto id = create_provider(store, name, parse(config), parse(models));
    EXPECT_TRUE(id) << id.error().display();
    // After a failure the test goes on with -1, an id that matches no row, rather than reading a
    // result that is not there.
    return id.value_or(-1);
  }
  std::int64_t new_chat(std::string_view cid) {
    auto id = create_chat(store, cid);
    EXPECT_TRUE(id) << id.error().display();
    return id.value_or(-1);
  }
  std::int64_t new_agent(std::string_view name, std::string_view instructions = "") {
    auto id = create_agent(store, name, instructions);
    EXPECT_TRUE(id) << id.error().display();
    return id.value_or(-1);
  }
  // For queries that take the id as ?1 and give one value; the tests use it to see what a column
  // really holds, past the functions under test.
  std::string column(std::string_view sql, std::int64_t id) {
    const Param params[] = {id};
    return scalar(store, sql, params);
  }
  // The provider's config as the column holds it, opened.
  std::string config_of(std::int64_t id) { return opened_config(column("SELECT config FROM provider WHERE id = ?1", id)); }
  // More than a read: listing also seals the rows found in the clear, and some tests rely on that.
  std::string providers_json() {
    auto list = provider_list(store);
    EXPECT_TRUE(list) << list.error().display();
    return list ? write_provider_list(*list) : "";
  }
  std::string chats_json(std::string_view cid) {
    auto list = chat_list(store, cid);
    EXPECT_TRUE(list) << list.error().display();
    return list ? write_chat_list(*list) : "";
  }
  // Goes through get_chat_detail and so stamps the chat as opened. Several tests call it for that
  // effect alone and ignore the text.
  std::string detail_json(std::int64_t id) {
    auto detail = get_chat_detail(store, id);
    EXPECT_TRUE(detail) << detail.error().display();
    return detail ? write_chat_detail(*detail) : "";
  }
};

// --- Providers ---------------------------------------------------------------------------------

TEST_F(RecordsTest, ProvidersAreStoredCompactAndSortedAndListedById) {
  EXPECT_EQ(providers_json(), "[]");
  const auto empty = new_provider("");
  // The bar marks where the empty name ends, so that the value can only be read as no name
  // followed by an empty model list.
  EXPECT_EQ(column("SELECT name || '|' || models FROM provider WHERE id = ?1", empty), "|[]");
  EXPECT_EQ(config_of(empty), "{}");

  // Members arrive b, a (with a's own d, c): stored and answered a, b and c, d, without blanks.
  const auto sorted = new_provider("OpenAI", R"({ "b" : 1, "a" : { "d" : "x", "c" : [ 2, 1 ] } })", R"([ "m2", "m1" ])");
  EXPECT_EQ(config_of(sorted), R"({"a":{"c":[2,1],"d":"x"},"b":1})");
  // Sorting touches object members only; the order of an array has a meaning and stays, m2 before
  // m1.
  EXPECT_EQ(column("SELECT models FROM provider WHERE id = ?1", sorted), R"(["m2","m1"])");
  // A second provider of the same name is accepted and gets its own id, so a name does not
  // identify a provider.
  const auto twin = new_provider("OpenAI");
  EXPECT_LT(empty, sorted);
  EXPECT_LT(sorted, twin);
  EXPECT_EQ(providers_json(), "[{\"id\":" + std::to_string(empty) + R"(,"name":"","config":{},"models":[]},)" +
                                  "{\"id\":" + std::to_string(sorted) +
                                  R"(,"name":"OpenAI","config":{"a":{"c":[2,1],"d":"x"},"b":1},"models":["m2","m1"]},)" +
                                  "{\"id\":" + std::to_string(twin) + R"(,"name":"OpenAI","config":{},"models":[]}])");
}

TEST_F(RecordsTest, ProviderUpdateReplacesEverythingAndUnknownIdsChangeNothing) {
  const auto id = new_provider("a", R"({"apiKey":"k1"})", R"(["x"])");
  ASSERT_TRUE(update_provider(store, id, "b", parse(R"({"baseUrl":"u"})"), parse("[]")));
  // The new name and the new list in one value: b, then [].
  EXPECT_EQ(column("SELECT name || models FROM provider WHERE id = ?1", id), R"(b[])");
  EXPECT_EQ(config_of(id), R"({"baseUrl":"u"})");

  const std::string before = providers_json();
  // Three ids that name no row: the one after the last, a negative one, and the largest that an
  // integer column can hold.
  for (std::int64_t other : {id + 1, std::int64_t{-1}, std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_TRUE(update_provider(store, other, "z", parse("{}"), parse("[]")));
    EXPECT_TRUE(delete_provider(store, other));
  }
  // Success alone would not show that nothing happened, so the whole listing is compared with the
  // one taken before.
  EXPECT_EQ(providers_json(), before);
  ASSERT_TRUE(delete_provider(store, id));
  EXPECT_EQ(providers_json(), "[]");
}

TEST_F(RecordsTest, IdsAreNeverHandedOutTwice) {
  const auto provider = new_provider("p");
  // Deletes the row with the highest id, the case that matters: SQLite by default numbers from the
  // highest id present, so an emptied table would start again at the same number.
  ASSERT_TRUE(delete_provider(store, provider));
  EXPECT_GT(new_provider("p"), provider);

  const auto chat = new_chat("c");
  ASSERT_TRUE(delete_chat(store, chat));
  EXPECT_GT(new_chat("c"), chat);

  const auto agent = new_agent("a");
  ASSERT_TRUE(delete_agent(store, agent));
  EXPECT_GT(new_agent("a"), agent);
}

// A row another program left with valid JSON of the wrong kind fails every list until it is
// mended or deleted; the text names the kind but never the stored string (it may be a key).
TEST_F(RecordsTest, StoredJsonOfTheWrongKindFailsTheWholeList) {
  // A sound row stands beside the bad one, so the test shows that one bad row fails the list for
  // both.
  new_provider("good");
  const auto bad = new_provider("bad");
  struct Case {
    std::string_view column;
    std::string_view stored;
    std::string_view message;
  };
  // Each case spoils a single column. The two string cases fail at different steps: the first is
  // no base64 text, the second decodes but does not open under the key.
  const Case cases[] = {
      {"config", "[]", "Local data Deserialize JSON: invalid type: sequence, expected a map"},
      {"config", "1", "Local data Deserialize JSON: invalid type: integer `1`, expected a map"},
      // A string is a sealed config: one that is not base64 of a sealed text does not open.
      {"config", R"("sk-live-123")", "Local data Crypto: Invalid encrypted data"},
      {"config", R"("c2stbGl2ZS0xMjM0NTY3ODkwMTIzNDU2Nzg5MDEyMzQ1Njc4OTA=")", "Local data Crypto: Decrypt failed"},
      {"models", "{}", "Local data Deserialize JSON: invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    const Param params[] = {std::string_view(c.stored), bad};
    // Puts both rows back into a readable state first, so that each case fails through its own
    // column and not through what the case before it left behind.
    exec(store, "UPDATE provider SET config = '{}', models = '[]'");
    // A column name cannot be a bound parameter, so it is joined into the statement; the names
    // come from the table above. The stored text is bound.
    exec(store, "UPDATE provider SET " + std::string(c.column) + " = ?1 WHERE id = ?2", params);
    auto list = provider_list(store);
    ASSERT_FALSE(list) << c.stored;
    EXPECT_EQ(list.error().display(), c.message);
    EXPECT_THAT(list.error().display(), Not(HasSubstr("sk-live")));
  }
  // The bad row can still be deleted, since deleting does not read its config or models, and the
  // list works again afterwards.
  ASSERT_TRUE(delete_provider(store, bad));
  auto list = provider_list(store);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
}

std::string file_bytes(const std::filesystem::path& path) {
  // Opened in binary mode, so the bytes are those on disk with no translation of line ends.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// API keys were stored in the clear in data.db while saved connections were sealed: a key is
// sealed on every write, and the rows an earlier build stored in the clear are read as they
// were and sealed, their keys gone from the file.
TEST_F(RecordsTest, ApiKeysAreSealedAndClearRowsOfEarlierBuildsAreSealedNeverLost) {
  const auto fresh = new_provider("new", R"({"apiKey":"sk-new-1234","type":"OpenAI"})");
  EXPECT_EQ(config_of(fresh), R"({"apiKey":"sk-new-1234","type":"OpenAI"})");
  // Written by plain SQL to get past the sealing. The blanks and the unsorted members show that
  // the answer is made from the parsed value, not from the stored text.
  exec(
      store,
      R"(INSERT INTO provider (name, config, models) VALUES ('old', '{ "type" : "Groq", "apiKey" : "sk-clear-4711" }', '["m"]'))");
  exec(store, R"(INSERT INTO provider (name, config, models) VALUES ('older', '{"apiKey":"sk-clear-0815"}', '[]'))");
  // Guards the search used further down: if a clear key could not be found in the file even now,
  // not finding it later would prove nothing.
  ASSERT_NE(file_bytes(folder.store()).find("sk-clear-4711"), std::string::npos) << "the planted row is in the file";

  const std::string listed = providers_json();
  EXPECT_THAT(listed, HasSubstr(R"("name":"old","config":{"apiKey":"sk-clear-4711","type":"Groq"},"models":["m"])"));
  EXPECT_THAT(listed, HasSubstr(R"("name":"older","config":{"apiKey":"sk-clear-0815"},"models":[])"));
  // A sealed config is a JSON string, of type 'text'. Listing the providers above is what sealed
  // the two planted rows.
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM provider WHERE json_type(config) <> 'text'"), "0") << "every row sealed";
  // The first listing took the two old configs as clear objects, this one has to open them, so
  // equal answers show that sealing lost nothing.
  EXPECT_EQ(providers_json(), listed) << "sealed rows read back the same";
  // Looks at the file and not just at the column, because SQLite may leave the bytes of a replaced
  // value in free space within its pages.
  const std::string bytes = file_bytes(folder.store());
  for (const char* secret : {"sk-new-1234", "sk-clear-4711", "sk-clear-0815"})
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " is still in data.db";

  // A clear row's next update seals it too, and start-up seals those left.
  exec(store, R"(INSERT INTO provider (name, config, models) VALUES ('u', '{"apiKey":"sk-clear-1"}', '[]'))");
  // The planted row has the highest id, as ids only grow; the plain insert does not hand it back.
  const auto updated = std::stoll(scalar(store, "SELECT MAX(id) FROM provider"));
  ASSERT_TRUE(update_provider(store, updated, "u", parse(R"({"apiKey":"sk-clear-2"})"), parse("[]")));
  EXPECT_EQ(config_of(updated), R"({"apiKey":"sk-clear-2"})");
  exec(store, R"(INSERT INTO provider (name, config, models) VALUES ('s', '{"apiKey":"sk-clear-3"}', '[]'))");
  // No listing runs between the insert and this call, so it is this call that seals the row.
  ASSERT_TRUE(seal_clear_providers(store));
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM provider WHERE json_type(config) <> 'text'"), "0");
  // The shared beginning covers all the keys planted in the clear, including the one given to
  // update_provider.
  EXPECT_EQ(file_bytes(folder.store()).find("sk-clear-"), std::string::npos);
}

// Without a sealing key a clear row is still read, and stays, until a key can seal it; no new
// key is ever stored in the clear.
TEST_F(RecordsTest, WithoutASealingKeyClearRowsStayReadableAndNothingIsStoredInTheClear) {
  exec(store, R"(INSERT INTO provider (name, config, models) VALUES ('old', '{"apiKey":"sk-clear-4711"}', '[]'))");
  {
    // The unusable key is in force only inside this block. A second client is opened on the same
    // folder so that it meets that setting, while the fixture's own store was opened with the good
    // one.
    client::testing::ScopedEnv broken{client::sealing_key_variable, "not a key"};
    client::Client keyless = client::testing::open_store(folder);
    auto list = provider_list(keyless);
    // The listing tried to seal the row and could not, and still succeeds, since it drops that
    // failure.
    ASSERT_TRUE(list) << list.error().display();
    EXPECT_EQ(write_provider_list(*list), R"([{"id":1,"name":"old","config":{"apiKey":"sk-clear-4711"},"models":[]}])");
    // The same attempt made directly does report it, with a message that names the variable.
    auto sealed = seal_clear_providers(keyless);
    ASSERT_FALSE(sealed);
    EXPECT_THAT(sealed.error().display(), StartsWith("Local data Crypto: The sealing key in TESSALUNE_SEALING_KEY"));
    auto created = create_provider(keyless, "n", parse(R"({"apiKey":"sk-never"})"), parse("[]"));
    ASSERT_FALSE(created);
    EXPECT_THAT(created.error().display(), StartsWith("Local data Crypto: "));
    // The row exists, so the refusal comes from sealing and not from the id.
    EXPECT_FALSE(update_provider(keyless, 1, "n", parse(R"({"apiKey":"sk-never"})"), parse("[]")));
  }
  // Still the planted text, character for character: neither the listing nor the refused update
  // has touched it.
  EXPECT_EQ(column("SELECT config FROM provider WHERE id = ?1", 1), R"({"apiKey":"sk-clear-4711"})");
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM provider"), "1");
  EXPECT_EQ(file_bytes(folder.store()).find("sk-never"), std::string::npos);
  EXPECT_THAT(providers_json(), HasSubstr(R"("config":{"apiKey":"sk-clear-4711"})"));
  // config_of gives an empty string for a clear row, so this passes only because the listing just
  // before, made with the good key, sealed it.
  EXPECT_EQ(config_of(1), R"({"apiKey":"sk-clear-4711"})");
}

// Without a Secret Service and without a key setting no provider could be saved: its key is then
// sealed under the key file the store makes, and opens again on the next start.
TEST_F(RecordsTest, WithoutASecretServiceAProviderIsSealedUnderTheKeyFile) {
  // A folder apart from the fixture's, so that a key file made here belongs to this test alone.
  TempFolder bare;
  client::testing::ScopedEnv no_setting{client::sealing_key_variable, std::nullopt};
  // Points the session bus at a socket path inside the new folder where nothing listens, so the
  // test does not depend on the desktop it runs on.
  client::testing::ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (bare.path() / "no-bus").string()};
  std::int64_t id = 0;
  {
    // This client is gone at the end of the block. The one opened below must therefore find the
    // key again by itself, as after a restart.
    client::Client keyless = client::testing::open_store(bare);
    auto created = create_provider(keyless, "p", parse(R"({"apiKey":"sk-file-key"})"), parse("[]"));
    ASSERT_TRUE(created) << created.error().display();
    id = *created;
  }
  EXPECT_TRUE(std::filesystem::exists(bare.path() / client::sealing_key_file_name));
  EXPECT_EQ(file_bytes(bare.store()).find("sk-file-key"), std::string::npos);
  client::Client again = client::testing::open_store(bare);
  auto list = provider_list(again);
  ASSERT_TRUE(list) << list.error().display();
  // The doubled braces are fmt's way to write one literal brace; only the single pair after "id"
  // is filled in.
  EXPECT_EQ(write_provider_list(*list),
            fmt::format(R"([{{"id":{},"name":"p","config":{{"apiKey":"sk-file-key"}},"models":[]}}])", id));
}

TEST_F(RecordsTest, RefusedStatementsAreDatabaseErrors) {
  // A row that breaks the table's rules is refused by the engine; nothing is stored.
  exec(store, "CREATE TEMP TRIGGER refuse BEFORE INSERT ON provider BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  // Sealing works here, so the failure can only come from the insert. The expected message holds
  // the trigger's text and nothing of the config.
  auto id = create_provider(store, "p", parse(R"({"apiKey":"sk-live-123"})"), parse("[]"));
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().display(), "Local data database: SQLite failure: `refused by test`");
  EXPECT_EQ(providers_json(), "[]");
}

// --- Chats -------------------------------------------------------------------------------------

TEST_F(RecordsTest, NewChatsInheritTheConfigOfTheLastOpenedChatOfTheirConnection) {
  EXPECT_EQ(chats_json("c1"), "[]");
  const auto a = new_chat("c1");
  // An empty name, then {} and []: the three columns of a chat that had no other to copy from.
  EXPECT_EQ(column("SELECT name || config || messages FROM chat WHERE id = ?1", a), "{}[]");
  EXPECT_EQ(detail_json(a), R"({"config":{},"messages":[]})");

  const auto b = new_chat("c1");
  ASSERT_TRUE(update_chat_config(store, a, parse(R"({"provider":1})")));
  ASSERT_TRUE(update_chat_config(store, b, parse(R"({"provider":2})")));
  // A chat of another connection with a config of its own, to show that it is not picked for c1.
  ASSERT_TRUE(update_chat_config(store, new_chat("c2"), parse(R"({"provider":3})")));
  // Opening stamps the time in milliseconds: set the stamps apart so the order is certain.
  exec(store, "UPDATE chat SET last_accessed_at = 1");
  // Opens a, which now has the only stamp above 1 and so must be the source of the next chat's
  // config.
  detail_json(a);
  EXPECT_EQ(column("SELECT config FROM chat WHERE id = ?1", new_chat("c1")), R"({"provider":1})");
  // Levels the stamps again, so that after the next opening b alone stands out, whatever stamps a
  // and the chat just made had.
  exec(store, "UPDATE chat SET last_accessed_at = 1");
  detail_json(b);
  EXPECT_EQ(column("SELECT config FROM chat WHERE id = ?1", new_chat("c1")), R"({"provider":2})");
  // Other connections' chats are never copied.
  EXPECT_EQ(column("SELECT config FROM chat WHERE id = ?1", new_chat("c3")), "{}");
}

TEST_F(RecordsTest, EachCommandStampsOnlyItsOwnTime) {
  const auto id = new_chat("c");
  auto stamps = [&] { return column("SELECT last_message_at || '/' || last_accessed_at FROM chat WHERE id = ?1", id); };
  // Two different small numbers, so that a changed stamp shows and the two columns cannot be mixed
  // up.
  auto reset = [&] { exec(store, "UPDATE chat SET last_message_at = 1, last_accessed_at = 2"); };
  // Tells milliseconds from seconds as well: a time in seconds is about a thousand times smaller
  // and falls below the limit.
  auto is_now = [](std::string_view stamp) { return std::stoll(std::string(stamp)) > 1'700'000'000'000; };

  reset();
  ASSERT_TRUE(update_chat_name(store, id, "n"));
  ASSERT_TRUE(update_chat_config(store, id, parse(R"({"x":1})")));
  ASSERT_TRUE(chat_list(store, "c"));
  // Renaming, changing the config and listing leave both stamps at their markers.
  EXPECT_EQ(stamps(), "1/2");

  ASSERT_TRUE(update_chat_messages(store, id, parse(R"([{"role":"user"}])")));
  auto after_messages = stamps();
  // Takes the part before the slash, the message time; the check after it wants the access time
  // still at 2.
  EXPECT_TRUE(is_now(after_messages.substr(0, after_messages.find('/')))) << after_messages;
  EXPECT_TRUE(after_messages.ends_with("/2")) << after_messages;

  reset();
  EXPECT_EQ(detail_json(id), R"({"config":{"x":1},"messages":[{"role":"user"}]})");
  auto after_open = stamps();
  EXPECT_TRUE(after_open.starts_with("1/")) << after_open;
  // Skips the two characters of "1/", so that only the access time is converted.
  EXPECT_TRUE(is_now(after_open.substr(2))) << after_open;
}

TEST_F(RecordsTest, ChatListShowsTheNewestThousand) {
  // The recursive query makes the numbers 1 to 1001, one more than the list shows, in a single
  // statement.
  exec(store,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
       "INSERT INTO chat (cid, name, config, messages) SELECT 'c', 'chat ' || i, '{}', '[]' FROM n");
  // The newest chat of all, but under another cid: it must not take up one of the thousand places.
  new_chat("other");
  auto list = chat_list(store, "c");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1000u);
  EXPECT_EQ(list->front().name, "chat 1001");
  // Of 1001 chats, newest first, the list ends at the second oldest; "chat 1" is the one left out.
  EXPECT_EQ(list->back().name, "chat 2");
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM chat WHERE cid = 'c'"), "1001");  // the oldest stays stored
}

TEST_F(RecordsTest, DeleteAllChatsLeavesOneFreshChatWithTheLastOpenedConfig) {
  const auto a = new_chat("c");
  const auto b = new_chat("c");
  // Made after both chats of c, so it has the highest id so far and the new chat's id must exceed
  // it.
  const auto other = new_chat("d");
  ASSERT_TRUE(update_chat_config(store, a, parse(R"({"model":"m1"})")));
  ASSERT_TRUE(update_chat_messages(store, a, parse(R"(["hi"])")));
  ASSERT_TRUE(update_chat_config(store, b, parse(R"({"model":"m2"})")));
  exec(store, "UPDATE chat SET last_accessed_at = 1");
  // Opening a, the older of the two, shows that the config is chosen by access time and not by the
  // newest id.
  detail_json(a);

  auto fresh = delete_all_chats(store, "c");
  ASSERT_TRUE(fresh) << fresh.error().display();
  EXPECT_GT(fresh->id, other);
  EXPECT_EQ(fresh->name, "");
  EXPECT_EQ(fresh->last_message_at, fresh->last_accessed_at);
  auto list = chat_list(store, "c");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // Compared before the chat is opened: detail_json below changes its access time, and the two
  // items would no longer be equal.
  EXPECT_EQ(list->front(), *fresh);
  EXPECT_EQ(detail_json(fresh->id), R"({"config":{"model":"m1"},"messages":[]})");
  auto untouched = chat_list(store, "d");  // other connections keep their chats
  ASSERT_TRUE(untouched);
  ASSERT_EQ(untouched->size(), 1u);
  EXPECT_EQ(untouched->front().id, other);

  // A connection without chats gets one with empty settings.
  auto first = delete_all_chats(store, "new");
  ASSERT_TRUE(first);
  EXPECT_EQ(detail_json(first->id), R"({"config":{},"messages":[]})");
}

// Deleting and re-creating are one step: when the new chat cannot be made, the old ones stay.
TEST_F(RecordsTest, DeleteAllChatsThatFailsHalfWayLosesNothing) {
  const auto a = new_chat("c");
  ASSERT_TRUE(update_chat_messages(store, a, parse(R"(["keep me"])")));
  new_chat("c");
  // Refuses the insert but not the delete before it, so the call fails exactly between its two
  // halves.
  exec(store, "CREATE TEMP TRIGGER refuse BEFORE INSERT ON chat BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto failed = delete_all_chats(store, "c");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Local data database: SQLite failure: `disk full`");
  // Both chats are back, so the deletion that had already run was undone.
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM chat WHERE cid = 'c'"), "2");
  EXPECT_EQ(column("SELECT messages FROM chat WHERE id = ?1", a), R"(["keep me"])");

  // The store is usable afterwards: no transaction was left open.
  exec(store, "DROP TRIGGER refuse");
  auto fresh = delete_all_chats(store, "c");
  ASSERT_TRUE(fresh) << fresh.error().display();
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM chat WHERE cid = 'c'"), "1");
}

TEST_F(RecordsTest, MissingChatsAndAgentsAreNoError) {
  auto detail = get_chat_detail(store, 42);
  ASSERT_FALSE(detail);
  // The update that stamps the time matches no row and passes; this message comes from the query
  // after it.
  EXPECT_EQ(detail.error().display(), "Local data database: Query returned no rows");
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM chat"), "0");  // no row is made
  EXPECT_TRUE(update_chat_name(store, 42, "n"));
  EXPECT_TRUE(update_chat_config(store, 42, parse("{}")));
  EXPECT_TRUE(update_chat_messages(store, 42, parse("[]")));
  EXPECT_TRUE(delete_chat(store, 42));
  EXPECT_TRUE(update_agent(store, 42, "n", "i"));
  EXPECT_TRUE(delete_agent(store, 42));
  // The counts are texts, so the plus sign joins them: two empty tables give "00".
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM chat") + scalar(store, "SELECT count(*) FROM agent"), "00");
}

TEST_F(RecordsTest, TextsComeBackAsTheyWereStored) {
  // Mixes characters that JSON must escape with text beyond ASCII. The blank after \x01 also ends
  // the escape, which would otherwise take in any hex digits that follow.
  const std::string odd = "q\"uote \\ back\nline\ttab \x01 é 漢字 😀";
  // The same text serves as cid, so the quote and the control character also go through a bound
  // parameter in the insert and in the list's condition.
  const auto chat = new_chat(odd);
  ASSERT_TRUE(update_chat_name(store, chat, odd));
  json::Value::Array messages{json::Value(odd)};
  ASSERT_TRUE(update_chat_messages(store, chat, json::Value(messages)));
  auto list = chat_list(store, odd);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().name, odd);
  auto detail = get_chat_detail(store, chat);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->messages.as_array().at(0).as_string(), odd);

  // The added mark makes the two columns differ, so swapped name and instructions would be
  // noticed.
  const auto agent = new_agent(odd, odd + "!");
  auto agents = agent_list(store);
  ASSERT_TRUE(agents);
  ASSERT_EQ(agents->size(), 1u);
  EXPECT_EQ(agents->front().id, agent);
  EXPECT_EQ(agents->front().name, odd);
  EXPECT_EQ(agents->front().instructions, odd + "!");
}

// --- Agents ------------------------------------------------------------------------------------

TEST_F(RecordsTest, AgentsListInIdOrderAndKeepTheirConfig) {
  auto empty = agent_list(store);
  ASSERT_TRUE(empty);
  EXPECT_EQ(write_agent_list(*empty), "[]");
  const auto a = new_agent("", "");
  const auto b = new_agent("same", "one");
  const auto c = new_agent("same", "two");
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // Set by plain SQL, since create_agent always stores {} and update_agent does not touch the
  // column.
  exec(store, R"(UPDATE agent SET config = '{"kept":true}' WHERE id = )" + std::to_string(a));
  ASSERT_TRUE(update_agent(store, a, "renamed", "new text"));
  auto list = agent_list(store);
  ASSERT_TRUE(list);
  // The two agents of the same name keep the order in which they were made, told apart by their
  // instructions.
  EXPECT_EQ(write_agent_list(*list), "[{\"id\":" + std::to_string(a) + R"(,"name":"renamed","instructions":"new text"},)" +
                                         "{\"id\":" + std::to_string(b) + R"(,"name":"same","instructions":"one"},)" +
                                         "{\"id\":" + std::to_string(c) + R"(,"name":"same","instructions":"two"}])");
  EXPECT_EQ(column("SELECT config FROM agent WHERE id = ?1", a), R"({"kept":true})");
  EXPECT_EQ(column("SELECT config FROM agent WHERE id = ?1", b), "{}");
}

}  // namespace
}  // namespace tessalune::ai
