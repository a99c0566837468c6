// The Redis store against Debian's redis-server: databases (also on servers that refuse
// CONFIG), key listing page by page, key detail of every data type and of keys too large for one
// reply or for the answer memory limit, deletion, the console with its refusals, its slow and
// blocking commands and Stop, and the opening of a store from a connection's settings (ACL
// login, TLS from PEM texts, the client's name).
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "core/runtime.hpp"
#include "json/record.hpp"
#include "kvdb/lib.hpp"
#include "proxy/known_hosts.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "testsupport/run.hpp"
#include "testsupport/servers.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::kvdb {
namespace {

constexpr const char* password = "store-secret";

// The binary's redis-server, plain on port() and TLS on tls_port().
const testsupport::RedisServer& server() {
  static auto s = [] {
    auto started = testsupport::RedisServer::start(
        {.config_lines = {std::string("user admin on >") + password + " ~* &* +@all",
                          std::string("user noconfig on >") + password + " ~* &* +@all -config",
                          // a reader of the keys under app: alone, as a team gives one
                          std::string("user appreader on >") + password + " ~app:* +@read +@connection -@write -config"},
         .tls = true});
    if (!started) {
      std::cerr << started.error() << "\n";
      std::abort();
    }
    return std::make_unique<testsupport::RedisServer>(std::move(*started));
  }();
  return *s;
}

config::RedisConfig settings() {
  config::RedisConfig c;
  c.host = "127.0.0.1";
  c.port = server().port();
  c.username = "admin";
  c.password = password;
  return c;
}

std::string cli(std::vector<std::string> args) {
  std::vector<std::string> all = {"--user", "admin", "--pass", password, "--no-auth-warning"};
  all.insert(all.end(), args.begin(), args.end());
  auto r = server().cli(all);
  return r.output;
}

class RedisStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = core::block_on(runtime_, kv_connect(KvConfig(settings())));
    ASSERT_TRUE(opened) << opened.error().display();
    store_ = std::shared_ptr<KvStore>(std::move(*opened));
    cli({"-n", "5", "FLUSHDB"});
  }
  testsupport::Runner run{runtime_};
  // The JSON the page would get, or the error's text.
  template <class T>
  std::string answer(Task<Result<T, KvError>> task) {
    auto r = run(std::move(task));
    if (!r) return "error: " + r.error().display();
    if constexpr (std::is_void_v<T>)
      return "null";
    else
      return json::to_json(*r);
  }
  std::string console(std::string line, bool readonly = false, std::string ns = "5") {
    return answer(store_->run_command(std::move(ns), std::move(line), readonly));
  }
  std::string detail(std::string key) { return answer(store_->get("5", key_from_bytes(key))); }

  core::Runtime runtime_{2};
  std::shared_ptr<KvStore> store_;
};

TEST_F(RedisStoreTest, DatabasesAreTheNamespaces) {
  auto spaces = run(store_->namespaces());
  ASSERT_TRUE(spaces);
  ASSERT_EQ(spaces->size(), 16u);
  EXPECT_EQ(json::to_json(spaces->back()), R"x({"id":"15","title":null})x");
}

TEST_F(RedisStoreTest, ListingPagesThroughEveryKeyOnce) {
  std::vector<std::string> args = {"-n", "5", "MSET"};
  for (int i = 0; i < 250; ++i) {
    args.push_back("k:" + std::to_string(i));
    args.push_back("v");
  }
  cli(args);
  cli({"-n", "5", "SET", std::string("\xff"), "raw"});
  cli({"-n", "6", "SET", "elsewhere", "x"});
  std::set<std::string> seen;
  std::optional<Cursor> cursor;
  int pages = 0;
  do {
    auto page = run(store_->keys("5", cursor, 100, std::nullopt));
    ASSERT_TRUE(page) << page.error().display();
    for (const auto& k : page->keys) seen.insert(json::to_json(k));
    cursor = page->cursor;
    ++pages;
  } while (cursor && pages < 1000);
  EXPECT_EQ(seen.size(), 251u);
  EXPECT_TRUE(seen.count(R"x({"type":"bytes","value":"0xff"})x"));
  EXPECT_FALSE(seen.count(R"x({"type":"string","value":"elsewhere"})x"));
  EXPECT_GT(pages, 1);

  auto matched = run(store_->keys("5", std::nullopt, 100, std::string("k:24?")));
  ASSERT_TRUE(matched);
  EXPECT_EQ(matched->keys.size(), 10u) << "a search asks for 1000 keys at a time, so one page finds k:240 to k:249";

  EXPECT_EQ(answer(store_->keys("5", Cursor(TokenCursor{"abc"}), 100, std::nullopt)),
            "error: Error: 'Cursor' should be a 'Number', NOTE: this error should not occur.");
}

// A search that matches one key among many used to answer one SCAN step of 1000 keys per page,
// so the list stayed empty while the scan had only begun: a page now scans on until it has its
// keys or the scan ends, and says how far it got.
TEST_F(RedisStoreTest, ASearchScansOnUntilItFindsAndSaysHowFar) {
  cli({"-n", "7", "FLUSHDB"});
  cli({"-n", "7", "EVAL", "for i = 1, 30000 do redis.call('SET', 'filler:' .. i, 'v') end", "0"});
  cli({"-n", "7", "SET", "needle", "found"});
  std::vector<std::string> found;
  std::optional<Cursor> cursor;
  std::uint64_t scanned = 0;
  for (int pages = 0; pages < 100; ++pages) {
    auto page = run(store_->keys("7", cursor, 100, std::string("needle")));
    ASSERT_TRUE(page) << page.error().display();
    for (const auto& k : page->keys) found.push_back(json::to_json(k));
    ASSERT_TRUE(page->scanned && page->total);
    EXPECT_EQ(*page->total, 30001u);
    scanned += *page->scanned;
    cursor = page->cursor;
    if (!found.empty() || !cursor) break;
  }
  EXPECT_EQ(found, std::vector<std::string>{R"({"type":"string","value":"needle"})"});
  EXPECT_GE(scanned, 1000u);

  // Not found at all: the scan runs to its end and the listing is complete.
  cursor.reset();
  int pages = 0;
  do {
    auto page = run(store_->keys("7", cursor, 100, std::string("nowhere")));
    ASSERT_TRUE(page) << page.error().display();
    EXPECT_TRUE(page->keys.empty());
    cursor = page->cursor;
  } while (cursor && ++pages < 100);
  EXPECT_FALSE(cursor);
  EXPECT_LE(pages, 5) << "30,000 keys are scanned in a few pages, not 30";
}

// SCAN calls the server has answered since its statistics were reset.
std::uint64_t scans_answered() {
  const auto info = cli({"INFO", "commandstats"});
  const auto at = info.find("cmdstat_scan:calls=");
  return at == std::string::npos ? 0 : std::stoull(info.substr(at + 19));
}

// Polls until the server has answered `n` SCAN calls.
bool scans_reach(std::uint64_t n) {
  return testsupport::eventually([n] { return scans_answered() >= n; });
}

// Puts `n` keys k:0, k:1, ... in database 5.
void fill_keys(int n) {
  std::vector<std::string> args = {"-n", "5", "MSET"};
  for (int i = 0; i < n; ++i) {
    args.push_back("k:" + std::to_string(i));
    args.push_back("v");
  }
  cli(args);
}

// Database 5's keys in the server's own pages of 100, as redis-cli reads them (each key in its
// JSON form), and how many pages that takes.
struct ServerOrder {
  std::vector<std::string> keys;
  std::uint64_t pages = 0;
};
ServerOrder server_order() {
  ServerOrder order;
  for (std::string at = "0";;) {
    std::istringstream lines(cli({"-n", "5", "SCAN", at, "COUNT", "100"}));
    std::getline(lines, at);
    for (std::string k; std::getline(lines, k);)
      if (!k.empty()) order.keys.push_back(json::to_json(string_key(k)));
    ++order.pages;
    if (at == "0") return order;
  }
}

// A listing read to its end asks for each next page as soon as it answers one, so the key list
// finds it read; the page read ahead is never shown once a write through the store may have
// changed it.
TEST_F(RedisStoreTest, TheNextPageIsReadAheadAndDroppedByAWrite) {
  auto fill = [] { fill_keys(250); };
  auto keys_of = [](const KeysPage& page) {
    std::set<std::string> out;
    for (const auto& k : page.keys) out.insert(json::to_json(k));
    return out;
  };
  // The store is new: no page of it is on its way, so the server's SCAN count is exact.
  fill();
  cli({"CONFIG", "RESETSTAT"});
  auto first = run(store_->keys("5", std::nullopt, 100, std::nullopt));
  ASSERT_TRUE(first && first->cursor);
  EXPECT_TRUE(scans_reach(2)) << "the second page's SCAN goes out when the first page is answered";
  auto second = run(store_->keys("5", first->cursor, 100, std::nullopt));
  ASSERT_TRUE(second && second->keys.size() >= 2) << (second ? "" : second.error().display());
  EXPECT_EQ(second->total, std::optional<std::uint64_t>(250));
  // The second page came from the page read ahead (no SCAN of its own), and asked for the third.
  const std::uint64_t asked = second->cursor ? 3 : 2;
  EXPECT_TRUE(scans_reach(asked));
  EXPECT_EQ(scans_answered(), asked);

  // A deletion and a console line after the first page, once its next page was read ahead:
  // they delete every key the first page did not list, so the second page lists none of them.
  using Write = std::function<void(const std::vector<std::string>&)>;
  const std::vector<std::pair<const char*, Write>> writes{
      {"deletion",
       [this](const std::vector<std::string>& keys) {
         for (const auto& k : keys) EXPECT_TRUE(run(store_->delete_key("5", string_key(k))));
       }},
      {"console line",
       [this](const std::vector<std::string>& keys) {
         std::string line = "del";
         for (const auto& k : keys) line += " " + k;
         EXPECT_THAT(console(line), ::testing::HasSubstr(fmt::format("Int({})", keys.size())));
       }},
  };
  // The console's own connection is opened now, so that the line comes while the page read
  // ahead is fresh.
  EXPECT_THAT(console("ping"), ::testing::HasSubstr("PONG"));
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    cli({"-n", "5", "FLUSHDB"});
    fill();
    cli({"CONFIG", "RESETSTAT"});  // every page asked for before has been answered (below)
    auto page1 = run(store_->keys("5", std::nullopt, 100, std::nullopt));
    ASSERT_TRUE(page1 && page1->cursor);
    ASSERT_TRUE(scans_reach(2));
    const auto listed = keys_of(*page1);
    std::vector<std::string> rest;
    for (int i = 0; i < 250; ++i)
      if (!listed.count(json::to_json(string_key("k:" + std::to_string(i))))) rest.push_back("k:" + std::to_string(i));
    write(rest);
    auto page2 = run(store_->keys("5", page1->cursor, 100, std::nullopt));
    ASSERT_TRUE(page2) << page2.error().display();
    std::size_t deleted_listed = 0;
    for (const auto& k : rest) deleted_listed += keys_of(*page2).count(json::to_json(string_key(k)));
    EXPECT_EQ(deleted_listed, 0u) << "the page read before the write was shown";
    EXPECT_EQ(page2->total, std::optional<std::uint64_t>(250 - rest.size()));
    // Read again (the page read ahead was dropped), and it asked for the next.
    EXPECT_TRUE(scans_reach(page2->cursor ? 4 : 3));
  }
}

// A listing read to its end has several pages read ahead of it, each page read once and
// listed in the server's own order; a search or the listing begun again drops them, so a page
// asked for after that is read anew.
TEST_F(RedisStoreTest, PagesAreReadAheadSeveralAtATimeEachOnceInTheServersOrder) {
  fill_keys(2000);
  const std::vector<std::string> expected = server_order().keys;
  cli({"CONFIG", "RESETSTAT"});
  auto first = run(store_->keys("5", std::nullopt, 100, std::nullopt));
  ASSERT_TRUE(first && first->cursor);
  EXPECT_TRUE(scans_reach(5)) << "pages are read ahead of the first: " << scans_answered();
  std::vector<std::string> listed;
  for (const auto& k : first->keys) listed.push_back(json::to_json(k));
  int pages = 1;
  for (auto cursor = first->cursor; cursor; ++pages) {
    auto page = run(store_->keys("5", cursor, 100, std::nullopt));
    ASSERT_TRUE(page) << page.error().display();
    for (const auto& k : page->keys) listed.push_back(json::to_json(k));
    cursor = page->cursor;
  }
  EXPECT_EQ(listed, expected) << "the pages read ahead are listed as the server gives them, in its order";
  EXPECT_TRUE(scans_reach(pages));
  EXPECT_EQ(scans_answered(), static_cast<std::uint64_t>(pages)) << "a page was read twice";

  // A search after the first page: the second page is read anew, with pages read ahead of
  // it; taken from the pages read before, it would cost one SCAN (the page one further).
  const auto server_pages = static_cast<std::uint64_t>(pages);
  cli({"CONFIG", "RESETSTAT"});
  auto page1 = run(store_->keys("5", std::nullopt, 100, std::nullopt));
  ASSERT_TRUE(page1 && page1->cursor);
  ASSERT_TRUE(scans_reach(server_pages));  // every page ahead is read: nothing more is on its way
  ASSERT_TRUE(run(store_->keys("5", std::nullopt, 100, std::string("k:1*"))));
  cli({"CONFIG", "RESETSTAT"});
  auto page2 = run(store_->keys("5", page1->cursor, 100, std::nullopt));
  ASSERT_TRUE(page2) << page2.error().display();
  EXPECT_TRUE(scans_reach(5)) << "pages read ahead before a search were used after it: " << scans_answered();

  // The listing begun again (Refresh): its pages ahead are read anew.
  cli({"CONFIG", "RESETSTAT"});
  ASSERT_TRUE(run(store_->keys("5", std::nullopt, 100, std::nullopt)));
  EXPECT_TRUE(scans_reach(5)) << "pages read ahead before the listing began again were kept: " << scans_answered();
}

// The pages read ahead while a call travels go back with its answer: each once, in the
// server's order, none that a write, a search or the listing begun again made another's, and
// the page after them read ahead on.
TEST_F(RedisStoreTest, PagesReadAheadAreHandedOverOnceInOrder) {
  fill_keys(5000);
  const auto [expected, server_pages] = server_order();
  auto listed_of = [](std::vector<std::string>& listed, const KeysPage& page) {
    for (const auto& k : page.keys) listed.push_back(json::to_json(k));
  };
  cli({"CONFIG", "RESETSTAT"});
  auto first = run(store_->keys("5", std::nullopt, 100, std::nullopt));
  ASSERT_TRUE(first && first->cursor);
  std::vector<std::string> listed;
  listed_of(listed, *first);
  std::uint64_t calls = 0, handed = 0;
  for (auto cursor = first->cursor; cursor;) {
    // As a call's answer does: the page, then the pages read ahead after it by then.
    auto page = run(store_->keys("5", cursor, 100, std::nullopt));
    ASSERT_TRUE(page) << page.error().display();
    ++calls;
    listed_of(listed, *page);
    cursor = page->cursor;
    if (!cursor) break;
    // Let the pages ahead be read, as they are while an answer travels to the page and back.
    const auto listed_pages = calls + handed + 1;
    ASSERT_TRUE(testsupport::eventually([&] { return scans_answered() >= std::min(listed_pages + 8, server_pages); }))
        << scans_answered() << " of " << server_pages << " pages read, " << listed_pages << " listed";
    for (const auto& ahead : store_->pages_read_ahead("5", *cursor, 100)) {
      ++handed;
      listed_of(listed, ahead);
      EXPECT_EQ(ahead.total, std::optional<std::uint64_t>(5000));
      cursor = ahead.cursor;
    }
  }
  EXPECT_EQ(listed, expected) << "every key once, in the server's order";
  EXPECT_GT(handed, calls) << "most pages went with an answer: " << handed << " of " << handed + calls;
  EXPECT_EQ(handed + calls + 1, server_pages);
  EXPECT_EQ(scans_answered(), server_pages) << "a page was read twice";

  // Once handed over, a page is not handed over again; its own call reads it anew.
  cli({"CONFIG", "RESETSTAT"});
  auto again = run(store_->keys("5", std::nullopt, 100, std::nullopt));
  ASSERT_TRUE(again && again->cursor);
  ASSERT_TRUE(scans_reach(10));
  auto ahead = store_->pages_read_ahead("5", *again->cursor, 100);
  ASSERT_FALSE(ahead.empty());
  EXPECT_TRUE(store_->pages_read_ahead("5", *again->cursor, 100).empty());
  // Another namespace's or another page size's listing is not given them either.
  EXPECT_TRUE(store_->pages_read_ahead("4", *ahead.back().cursor, 100).empty());
  EXPECT_TRUE(store_->pages_read_ahead("5", *ahead.back().cursor, 50).empty());

  // A write through the store, a search or the listing begun again: nothing is handed over.
  const std::vector<std::pair<const char*, std::function<void()>>> drops{
      {"deletion", [this] { EXPECT_TRUE(run(store_->delete_key("5", string_key("k:1")))); }},
      {"search", [this] { EXPECT_TRUE(run(store_->keys("5", std::nullopt, 100, std::string("k:2*")))); }},
  };
  for (const auto& [name, drop] : drops) {
    SCOPED_TRACE(name);
    cli({"CONFIG", "RESETSTAT"});
    auto p1 = run(store_->keys("5", std::nullopt, 100, std::nullopt));
    ASSERT_TRUE(p1 && p1->cursor);
    auto p2 = run(store_->keys("5", p1->cursor, 100, std::nullopt));  // read ahead
    ASSERT_TRUE(p2 && p2->cursor);
    ASSERT_TRUE(scans_reach(8));  // pages after p2 are read ahead
    drop();
    EXPECT_TRUE(store_->pages_read_ahead("5", *p2->cursor, 100).empty());
  }
}

// While the page is busy (drawing, or reading an answer) and takes no page, the listing is read
// on for a good stretch, so that the page finds its next pages read when it comes back; and no
// further, so a page that stops taking them holds a bounded number.
TEST_F(RedisStoreTest, TheListingIsReadFarAheadOfABusyPageAndNoFurther) {
  fill_keys(60000);
  const auto [expected, server_pages] = server_order();
  ASSERT_GT(server_pages, 540u);
  cli({"CONFIG", "RESETSTAT"});
  auto first = run(store_->keys("5", std::nullopt, 100, std::nullopt));
  ASSERT_TRUE(first && first->cursor);
  // The first page and the pages read ahead after it, none of them taken.
  ASSERT_TRUE(scans_reach(1 + 512)) << scans_answered() << " pages read";
  EXPECT_EQ(scans_answered(), 1u + 512u) << "read on past its depth";
  // Taken now, they are the server's next pages in order (the last may still be on its way).
  std::vector<std::string> listed;
  for (const auto& k : first->keys) listed.push_back(json::to_json(k));
  std::size_t taken = 0;
  auto cursor = *first->cursor;
  ASSERT_TRUE(testsupport::eventually([&] {
    for (const auto& page : store_->pages_read_ahead("5", cursor, 100)) {
      ++taken;
      for (const auto& k : page.keys) listed.push_back(json::to_json(k));
      if (page.cursor) cursor = *page.cursor;
    }
    return taken >= 512;
  })) << taken
      << " pages taken";
  const std::vector<std::string> head(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(listed.size()));
  EXPECT_EQ(listed, head) << "the pages read ahead are the server's next pages, in order";
}

// The store's connection lost while the listing is read ahead: the list is told the failure at
// the page that was not read, having been given every page read before it once and in order,
// and reads on from that very page once the server lets it in again.
TEST_F(RedisStoreTest, AConnectionLostWhileReadingAheadIsToldAndLosesNothingListed) {
  fill_keys(60000);
  const auto [expected, server_pages] = server_order();
  cli({"ACL", "SETUSER", "lister", "on", ">lister-secret", "~*", "&*", "+@all"});
  auto c = settings();
  c.username = "lister";
  c.password = "lister-secret";
  auto opened = core::block_on(runtime_, kv_connect(KvConfig(c)));
  ASSERT_TRUE(opened) << opened.error().display();
  std::shared_ptr<KvStore> store(std::move(*opened));
  std::vector<std::string> listed;
  std::optional<Cursor> cursor;
  // The listing as the page reads it: a page's call, then the pages read ahead that go with it.
  auto list_on = [&]() -> std::string {
    for (;;) {
      auto page = run(store->keys("5", cursor, 100, std::nullopt));
      if (!page) return page.error().display();
      for (const auto& k : page->keys) listed.push_back(json::to_json(k));
      cursor = page->cursor;
      if (!cursor) return "";
      for (const auto& ahead : store->pages_read_ahead("5", *cursor, 100)) {
        for (const auto& k : ahead.keys) listed.push_back(json::to_json(k));
        cursor = ahead.cursor;
      }
      if (!cursor) return "";
    }
  };
  cli({"CONFIG", "RESETSTAT"});
  auto first = run(store->keys("5", std::nullopt, 100, std::nullopt));
  ASSERT_TRUE(first && first->cursor);
  for (const auto& k : first->keys) listed.push_back(json::to_json(k));
  cursor = first->cursor;
  ASSERT_TRUE(scans_reach(40));
  cli({"ACL", "SETUSER", "lister", "off"});
  cli({"CLIENT", "KILL", "USER", "lister"});
  const std::string failed = list_on();
  EXPECT_FALSE(failed.empty()) << "the listing went on without its connection";
  ASSERT_LT(listed.size(), expected.size());
  EXPECT_EQ(listed, std::vector<std::string>(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(listed.size())))
      << "the pages before the failure, once each and in the server's order";
  cli({"ACL", "SETUSER", "lister", "on"});
  EXPECT_EQ(list_on(), "");
  EXPECT_EQ(listed, expected) << "every key once, in the server's order";
  cli({"ACL", "DELUSER", "lister"});
}

TEST_F(RedisStoreTest, KeyDetailOfEveryType) {
  cli({"-n", "5", "SET", "s", "hello"});
  cli({"-n", "5", "EXPIRE", "s", "3600"});
  cli({"-n", "5", "RPUSH", "l", "a", "b"});
  cli({"-n", "5", "SADD", "st", "m"});
  cli({"-n", "5", "ZADD", "z", "2.5", "m"});
  cli({"-n", "5", "HSET", "h", "a", "1", "b", "2"});
  cli({"-n", "5", "XADD", "x", "1-1", "k", "v"});
  cli({"-n", "5", "XADD", "x", "2-1", "bad",
       std::string("a\xff"
                   "b")});
  const std::vector<std::pair<std::string, std::string>> cases{
      {"l", R"x({"type":"list","value":["a","b"]})x"},
      {"st", R"x({"type":"set","value":["m"]})x"},
      {"z", R"x({"type":"zset","value":[{"key":"m","score":"2.5"}]})x"},
      {"h", R"x({"type":"hash","value":[{"key":"a","value":"1"},{"key":"b","value":"2"}]})x"},
      // A field value that is not UTF-8 shows its byte escaped, as the console shows it; the
      // other texts of that value are in the same form (a line feed as \n).
      {"x", R"x({"type":"stream","value":[{"id":"1-1","fields":[{"key":"k","value":"v"}]},{"id":"2-1","fields":)x"
            R"x([{"key":"bad","value":"a\\xffb"}]}]})x"},
  };
  for (const auto& [key, value] : cases) {
    const std::string got = detail(key);
    EXPECT_NE(got.find(R"x({"value":{"type":"redis","value":)x" + value + "}"), std::string::npos) << key << ": " << got;
    EXPECT_NE(got.find(R"x("redis":{"ttl":null,)x"), std::string::npos) << key << ": " << got;
  }
  const std::string s = detail("s");
  EXPECT_NE(s.find(R"x({"value":{"type":"redis","value":{"type":"string","value":"hello"}},"cloudflare":null,"redis":{"ttl":)x"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find(R"x("ttl":null)x"), std::string::npos) << "a key with an expiry shows its seconds";
  EXPECT_NE(s.find(R"x("type":"string","memory_usage":)x"), std::string::npos) << s;
  EXPECT_EQ(detail("missing"), "error: Key does not exist");
  EXPECT_EQ(answer(store_->get("5", hex_key("0xabc"))),
            "error: Error: Data type mismatch, expected 'Hex Bytes' but received 'Invalid Hex String', NOTE: this error should "
            "not occur.");
}

// A value with one text that is not UTF-8 once failed to open ("Incompatible type - the reply is
// not valid UTF-8"), and a HyperLogLog with it: such a value opens with every text escaped as
// the console writes a binary reply (each bad byte \xNN, a backslash doubled, control bytes
// escaped), marked "escaped", so each byte can be read back exactly. A value that is all UTF-8
// stays as it is, backslashes and line feeds too.
TEST_F(RedisStoreTest, ValuesThatAreNotUtf8OpenEscapedWithEveryByte) {
  cli({"-n", "5", "EVAL",
       "redis.call('SET', 'bin', '\\195\\040\\000z') "
       "redis.call('RPUSH', 'l', 'a\\\\b\\nc', '\\255') "
       "redis.call('SADD', 'st', '\\254') "
       "redis.call('ZADD', 'z', 1, '\\128m') "
       "redis.call('HSET', 'h', '\\254f', 'v\\tw', 'ok', 'caf\\195\\169') "
       "redis.call('RPUSH', 'text', 'a\\\\b\\nc', 'caf\\195\\169') "
       "redis.call('PFADD', 'visitors', 'a', 'b', 'c')",
       "0"});
  const std::vector<std::pair<std::string, std::string>> cases{
      {"bin", R"x({"type":"string","value":"\\xc3(\\x00z"})x"},
      {"l", R"x({"type":"list","value":["a\\\\b\\nc","\\xff"]})x"},
      {"st", R"x({"type":"set","value":["\\xfe"]})x"},
      {"z", R"x({"type":"zset","value":[{"key":"\\x80m","score":"1"}]})x"},
      {"h", R"x({"type":"hash","value":[{"key":"\\xfef","value":"v\\tw"},{"key":"ok","value":"café"}]})x"},
  };
  for (const auto& [key, value] : cases) {
    const std::string got = detail(key);
    EXPECT_NE(got.find(R"x({"value":{"type":"redis","value":)x" + value + "}"), std::string::npos) << key << ": " << got;
    EXPECT_NE(got.find(R"x("escaped":true)x"), std::string::npos) << key << ": " << got;
  }
  const std::string text = detail("text");
  EXPECT_NE(text.find(R"x({"type":"list","value":["a\\b\nc","café"]})x"), std::string::npos) << text;
  EXPECT_NE(text.find(R"x("escaped":false)x"), std::string::npos) << text;
  // A HyperLogLog is a string of bytes: it opens as one, never as an error.
  const std::string hll = detail("visitors");
  EXPECT_NE(hll.find(R"x({"value":{"type":"redis","value":{"type":"string","value":"HYLL)x"), std::string::npos) << hll;
  EXPECT_NE(hll.find(R"x("type":"string","memory_usage":)x"), std::string::npos) << hll;
  EXPECT_NE(hll.find(R"x("escaped":true)x"), std::string::npos) << hll;
}

// A console line that deleted or wrote over data ran without a question (RENAME onto a key,
// FLUSHDB, DEL of many): the server's command table tells which keys a line removes or writes
// over, and those that exist are named, so the console can ask before it sends the line.
TEST_F(RedisStoreTest, ConsoleDropsNameWhatALineWouldDeleteOrWriteOver) {
  cli({"-n", "5", "MSET", "a", "1", "b", "2", "c", "3"});
  auto drops = [&](std::string line) { return answer(store_->console_drops("5", std::move(line))); };
  const std::vector<std::pair<std::string, std::string>> cases{
      {"RENAME a b",
       R"x({"command":"RENAME","removes":[],"overwrites":[{"type":"string","value":"b"}],"flushes":null,"keys":null,"dangerous":false})x"},
      {"rename a fresh", "null"},  // nothing is lost: the key moves
      {"DEL a c missing a",
       R"x({"command":"DEL","removes":[{"type":"string","value":"a"},{"type":"string","value":"c"}],"overwrites":[],"flushes":null,"keys":null,"dangerous":false})x"},
      {"unlink missing", "null"},
      {"copy a b replace",
       R"x({"command":"COPY","removes":[],"overwrites":[{"type":"string","value":"b"}],"flushes":null,"keys":null,"dangerous":false})x"},
      {"FLUSHDB", R"x({"command":"FLUSHDB","removes":[],"overwrites":[],"flushes":"database","keys":3,"dangerous":false})x"},
      {"GET a", "null"},
      {"SET a 9",
       R"x({"command":"SET","removes":[],"overwrites":[{"type":"string","value":"a"}],"flushes":null,"keys":null,"dangerous":false})x"},
      {"SET new 9", "null"},
      {"nosuchcommand x", "null"},
      {"select 1", "null"},  // refused before anything is sent
      {"", "null"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(drops(line), expected) << line;
  const std::string all = drops("flushall");
  EXPECT_NE(all.find(R"x("flushes":"server","keys":)x"), std::string::npos) << all;
  EXPECT_EQ(drops("SWAPDB 5 6"),
            R"x({"command":"SWAPDB","removes":[],"overwrites":[],"flushes":null,"keys":null,"dangerous":true})x");
  // Asking sends none of the line itself.
  EXPECT_EQ(cli({"-n", "5", "DBSIZE"}), "3\n");
  cli({"-n", "6", "FLUSHDB"});
  EXPECT_EQ(answer(store_->console_drops("6", "FLUSHDB")), "null");  // an empty database loses nothing
}

TEST_F(RedisStoreTest, DeletionAndTheRefusedOperations) {
  cli({"-n", "5", "SET", std::string("\xff"), "raw"});
  cli({"-n", "5", "SET", "plain", "v"});
  EXPECT_EQ(answer(store_->delete_key("5", hex_key("0xff"))), "null");
  EXPECT_EQ(answer(store_->delete_key("5", string_key("plain"))), "null");
  EXPECT_EQ(answer(store_->delete_key("5", string_key("never-there"))), "null");
  EXPECT_EQ(cli({"-n", "5", "DBSIZE"}), "0\n");
  EXPECT_EQ(answer(store_->delete_key("5", hex_key("0xf"))),
            "error: Error: Data type mismatch, expected 'Hex Bytes' but received 'Invalid Hex String', NOTE: this error should "
            "not occur.");
  // A string's content is its bytes, so a value that is not UTF-8 can still be saved; other
  // types have none of their own.
  cli({"-n", "5", "EVAL", "redis.call('SET', 'binary', '\\255\\000a') redis.call('RPUSH', 'list', 'x')", "0"});
  EXPECT_EQ(answer(store_->get_content("5", string_key("binary"))), R"({"type":"bytes","value":[255,0,97]})");
  EXPECT_EQ(answer(store_->get_content("5", string_key("list"))),
            "error: Error: 'get_content' is not supported by this database, NOTE: this error should not occur.");
  EXPECT_EQ(answer(store_->get_content("5", string_key("k"))), "error: Key does not exist");
  cli({"-n", "5", "DEL", "binary", "list"});
  EXPECT_EQ(answer(store_->download_content("5", string_key("k"), "/nonexistent/x")),
            "error: Error: 'download_content' is not supported by this database, NOTE: this error should not occur.");
  KvInput input{InputValue(FileValue{"/tmp/x"}), std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(answer(store_->set("5", string_key("k"), input)),
            "error: Error: 'set' is not supported by this database: write Redis values with the console");
  EXPECT_EQ(cli({"-n", "5", "EXISTS", "k"}), "0\n");
}

TEST_F(RedisStoreTest, ConsoleLines) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"set k v", R"x({"type":"done"})x"},
      {"get k", R"x({"type":"redisresponse","value":{"response":{"type":"string","value":"v"},"debug":"String(\"v\")"}})x"},
      {"get missing", R"x({"type":"redisresponse","value":{"response":{"type":"string","value":"(NIL)"},"debug":"Nil"}})x"},
      {"incr n", R"x({"type":"redisresponse","value":{"response":{"type":"string","value":"1"},"debug":"Int(1)"}})x"},
      {"ping", R"x({"type":"redisresponse","value":{"response":{"type":"string","value":"PONG"},"debug":"String(\"PONG\")"}})x"},
      // An array with a nil (MGET of a missing key) is a reply to show, not a failure.
      {"mget k missing",
       R"x({"type":"redisresponse","value":{"response":{"type":"list","value":["v","(NIL)"]},"debug":"List([\r\n    /*[0]*/ String(\"v\"),\r\n    /*[1]*/ Nil,\r\n])"}})x"},
      {"nosuch 1",
       "error: Error: Pipeline failure: [(Index 1, error: ResponseError: unknown command 'nosuch', with args beginning with: '1' "
       ")]"},
      {"  ", "error: Empty Command"},
      {"\"select\" 1", "error: Error: The 'SELECT' command has been disabled, please select directly from the database list."},
      {"Select 2", "error: Error: The 'SELECT' command has been disabled, please select directly from the database list."},
      {"multi",
       "error: Error: The 'MULTI' command changes the state of the shared connection and has been disabled in the console."},
      {"subscribe ch",
       "error: Error: The 'SUBSCRIBE' command changes the state of the shared connection and has been disabled in the console."},
      {"client reply off",
       "error: Error: The 'CLIENT REPLY' command changes the state of the shared connection and has been disabled in the "
       "console."},
      {"hello 2",
       "error: Error: The 'HELLO' command changes the state of the shared connection and has been disabled in the console."},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(console(line), want) << line;
  // After every refusal the connection is still in step.
  EXPECT_EQ(console("echo still"),
            R"x({"type":"redisresponse","value":{"response":{"type":"string","value":"still"},"debug":"String(\"still\")"}})x");
}

TEST_F(RedisStoreTest, AnUnknownDatabaseRunsNothingAnywhere) {
  // Database 5 was selected last on the shared connection; a line for database 99 must not
  // run there (nor anywhere).
  EXPECT_EQ(console("set before 1"), R"x({"type":"done"})x");
  EXPECT_EQ(console("set victim 1", false, "99"),
            "error: Error: The database '99' does not exist on this server, which has databases 0 to 15");
  EXPECT_EQ(answer(store_->delete_key("abc", string_key("before"))),
            "error: Error: The database 'abc' does not exist on this server, which has databases 0 to 15");
  EXPECT_EQ(cli({"-n", "5", "EXISTS", "victim", "before"}), "1\n");
}

TEST_F(RedisStoreTest, AReadOnlyConsoleRefusesWrites) {
  cli({"-n", "5", "SET", "k", "v"});
  const std::vector<std::pair<std::string, std::string>> cases{
      {"set k w", "error: Error: The current connection is 'Read-only' mode"},
      {"DEL k", "error: Error: The current connection is 'Read-only' mode"},
      {"flushall", "error: Error: The current connection is 'Read-only' mode"},
      {"eval \"return redis.call('set','k','x')\" 0", "error: Error: The current connection is 'Read-only' mode"},
      {"get k", R"x({"type":"redisresponse","value":{"response":{"type":"string","value":"v"},"debug":"String(\"v\")"}})x"},
      {"object encoding k",
       R"x({"type":"redisresponse","value":{"response":{"type":"string","value":"embstr"},"debug":"String(\"embstr\")"}})x"},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(console(line, true), want) << line;
  EXPECT_EQ(cli({"-n", "5", "GET", "k"}), "v\n");
}

using tessalune::testsupport::eventually;

TEST_F(RedisStoreTest, LargeKeysOpenInBoundedSteps) {
  // A million fields: HGETALL needs about a second before its first byte, twice the reply limit.
  cli({"-n", "5", "EVAL", "for i = 1, 1000000 do redis.call('HSET', KEYS[1], 'f' .. i, i) end", "1", "big:hash"});
  cli({"-n", "5", "EVAL",
       "for i = 1, 1000000, 1000 do local b = {} for j = i, i + 999 do b[#b + 1] = 'e' .. j end "
       "redis.call('RPUSH', KEYS[1], unpack(b)) end",
       "1", "big:list"});
  cli({"-n", "5", "EVAL",
       "for i = 1, 25000 do redis.call('SADD', KEYS[1], 'm' .. i) redis.call('ZADD', KEYS[2], i, 'z' .. i) "
       "redis.call('XADD', KEYS[3], '1-' .. i, 'n', i) end",
       "3", "big:set", "big:zset", "big:stream"});
  auto value = [&](const char* key) -> std::optional<RedisValue> {
    auto entry = run(store_->get("5", string_key(key)));
    EXPECT_TRUE(entry) << key << ": " << entry.error().display();
    if (!entry) return std::nullopt;
    return std::get<RedisValue>(*entry->value);
  };
  if (auto hash = value("big:hash")) {
    const auto& fields = std::get<RedisHashValue>(*hash).items;
    std::set<std::string> names;
    for (const auto& f : fields) names.insert(f.key);
    EXPECT_EQ(fields.size(), 1000000u);
    EXPECT_EQ(names.size(), 1000000u) << "every field once";
  }
  if (auto list = value("big:list")) {
    const auto& items = std::get<RedisListValue>(*list).items;
    ASSERT_EQ(items.size(), 1000000u);
    EXPECT_EQ(items.front(), "e1");
    EXPECT_EQ(items[10000], "e10001") << "the steps join in list order";
    EXPECT_EQ(items.back(), "e1000000");
  }
  if (auto set = value("big:set")) {
    const auto& members = std::get<RedisSetValue>(*set).items;
    EXPECT_EQ(members.size(), 25000u);
    EXPECT_EQ(std::set<std::string>(members.begin(), members.end()).size(), 25000u) << "every member once";
  }
  if (auto zset = value("big:zset")) {
    const auto& entries = std::get<RedisZsetValue>(*zset).items;
    ASSERT_EQ(entries.size(), 25000u);
    EXPECT_EQ(entries[19999].key, "z20000") << "in score order across the steps";
    EXPECT_EQ(entries.back().score, "25000");
  }
  if (auto stream = value("big:stream")) {
    const auto& entries = std::get<RedisStreamValue>(*stream).items;
    ASSERT_EQ(entries.size(), 25000u);
    EXPECT_EQ(entries[10000].id, "1-10001") << "each step starts after the last id of the one before";
    EXPECT_EQ(entries.back().id, "1-25000");
  }
}

// The detail opens a large collection with its first elements and reads the rest a part at a
// time as the list is scrolled: each part is bounded, and the parts join to the whole value.
TEST_F(RedisStoreTest, ACollectionIsReadInBoundedPartsThatJoinToTheWhole) {
  cli({"-n", "5", "EVAL",
       "for i = 1, 25000 do redis.call('SADD', KEYS[1], 'm' .. i) redis.call('ZADD', KEYS[2], i, 'z' .. i) "
       "redis.call('XADD', KEYS[3], '1-' .. i, 'n', i) redis.call('HSET', KEYS[4], 'f' .. i, i) redis.call('RPUSH', KEYS[5], 'e' "
       ".. i) end",
       "5", "p:set", "p:zset", "p:stream", "p:hash", "p:list"});
  cli({"-n", "5", "RPUSH", "p:short", "a", "b"});
  cli({"-n", "5", "SET", "p:string", "whole"});
  // Every part of a key, read to its end: the names in order, the parts' sizes and lengths.
  struct Parts {
    std::vector<std::string> names;
    std::vector<std::size_t> sizes;
    std::set<std::uint64_t> lengths;
    std::string first_type;
  };
  auto read_all = [&](const char* key, std::uint64_t count) {
    Parts out;
    std::optional<std::string> from;
    for (int i = 0; i < 1000; ++i) {
      auto entry = run(store_->get_part("5", string_key(key), from, count));
      EXPECT_TRUE(entry) << key << ": " << entry.error().display();
      if (!entry) break;
      const auto& value = std::get<RedisValue>(*entry->value);
      std::size_t before = out.names.size();
      std::visit(
          [&](const auto& v) {
            if constexpr (requires { v.items; })
              for (const auto& item : v.items) {
                if constexpr (std::is_same_v<std::decay_t<decltype(item)>, std::string>)
                  out.names.push_back(item);
                else if constexpr (requires { item.id; })
                  out.names.push_back(item.id);
                else
                  out.names.push_back(item.key);
              }
          },
          value);
      out.sizes.push_back(out.names.size() - before);
      if (entry->redis->length) out.lengths.insert(*entry->redis->length);
      from = entry->redis->next;
      if (!from) break;
    }
    return out;
  };
  for (const char* key : {"p:list", "p:zset", "p:stream"}) {
    auto parts = read_all(key, 1000);
    ASSERT_EQ(parts.names.size(), 25000u) << key;
    EXPECT_EQ(parts.sizes.size(), 25u) << key << ": a thousand a part";
    EXPECT_EQ(*std::max_element(parts.sizes.begin(), parts.sizes.end()), 1000u) << key;
    EXPECT_EQ(parts.lengths, std::set<std::uint64_t>{25000}) << key;
    EXPECT_EQ(parts.names[1000], std::string(key) == "p:stream" ? "1-1001"
                                 : std::string(key) == "p:zset" ? "z1001"
                                                                : "e1001")
        << key << ": the parts join in the value's order";
  }
  for (const char* key : {"p:set", "p:hash"}) {
    auto parts = read_all(key, 1000);
    EXPECT_EQ(std::set<std::string>(parts.names.begin(), parts.names.end()).size(), 25000u) << key << ": every element";
    EXPECT_GT(parts.sizes.size(), 10u) << key << ": in parts";
    EXPECT_LE(*std::max_element(parts.sizes.begin(), parts.sizes.end()), 2000u) << key << ": each bounded";
    EXPECT_EQ(parts.lengths, std::set<std::uint64_t>{25000}) << key;
  }
  // A value that fits one part, and a string, come whole without a next part.
  auto part = [&](const char* key) { return answer(store_->get_part("5", string_key(key), std::nullopt, 1000)); };
  EXPECT_THAT(part("p:short"),
              ::testing::MatchesRegex(R"(\{"value":\{"type":"redis","value":\{"type":"list","value":\["a","b"\]\}\},.*)"
                                      R"("length":2\}.*)"));
  EXPECT_THAT(part("p:short"), ::testing::HasSubstr(R"("next":null)"));
  EXPECT_THAT(part("p:string"), ::testing::HasSubstr(R"({"type":"string","value":"whole"})"));
  EXPECT_THAT(part("p:string"), ::testing::HasSubstr(R"("next":null,"length":null)"));
  EXPECT_EQ(answer(store_->get_part("5", string_key("p:list"), std::string("x"), 10)),
            "error: Error: The value's next part is not an index: x");
}

TEST_F(RedisStoreTest, AValuePastTheAnswerMemoryLimitIsRefusedWithItsText) {
  cli({"-n", "5", "EVAL",
       "for i = 1, 100000, 1000 do local b = {} for j = i, i + 999 do b[#b + 1] = 'element-' .. j end "
       "redis.call('RPUSH', KEYS[1], unpack(b)) redis.call('HSET', KEYS[2], 'f' .. i, string.rep('x', 1000)) end "
       "redis.call('SET', KEYS[3], string.rep('s', 2 * 1024 * 1024))",
       "3", "l", "h", "s"});
  cli({"-n", "5", "RPUSH", "small", "a"});
  const tessalune::testsupport::AnswerLimit answer_limit(std::uint64_t{1} << 20);
  const std::string refused =
      "error: Error: The value of this key is larger than the answer memory limit of 1 MiB and was not read; read a part of "
      "it in the console (LRANGE, ZRANGE, SSCAN, HSCAN or XRANGE with COUNT), or raise the limit in the settings.";
  EXPECT_EQ(detail("l"), refused);
  EXPECT_EQ(detail("s"), refused);
  EXPECT_NE(detail("h").find(R"x("type":"hash")x"), std::string::npos) << "100 fields of 1000 bytes stay within 1 MiB";
  EXPECT_NE(detail("small").find(R"x({"type":"list","value":["a"]})x"), std::string::npos);
}

TEST_F(RedisStoreTest, ConsoleLinesWaitForTheirOwnReplies) {
  // Past the browser's 500 ms reply limit, each on purpose: a blocking read that ends with nil,
  // and a write that a script makes after a busy second.
  EXPECT_EQ(console("blpop nothing:here 1"),
            R"x({"type":"redisresponse","value":{"response":{"type":"string","value":"(NIL)"},"debug":"Nil"}})x");
  EXPECT_EQ(console("eval \"local t = redis.call('TIME') repeat local n = redis.call('TIME') until (n[1] - t[1]) * 1000000 + "
                    "n[2] - t[2] > 800000 return redis.call('SET', KEYS[1], 'ran')\" 1 slow"),
            R"x({"type":"done"})x");
  EXPECT_EQ(cli({"-n", "5", "GET", "slow"}), "ran\n");
  // The browser's own reads are not held up by the console.
  EXPECT_EQ(detail("slow").find("error"), std::string::npos);
}

TEST_F(RedisStoreTest, StopEndsABlockingCommandSoNoLaterWriteIsLost) {
  auto store = store_;
  auto blocked =
      boost::asio::co_spawn(runtime_.executor(), store->run_command("5", "blpop queue 0", false), boost::asio::use_future);
  auto waiting = [&] { return cli({"CLIENT", "LIST"}).find("cmd=blpop") != std::string::npos; };
  ASSERT_TRUE(eventually(waiting)) << "the console's BLPOP blocks on the server";
  EXPECT_EQ(blocked.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the line still waits for its reply";
  EXPECT_TRUE(run(store_->stop_console()));
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto stopped = blocked.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), "Error: Stopped: the command was given up and its connection closed");
  ASSERT_TRUE(eventually([&] { return !waiting(); })) << "the server ended the BLPOP with its connection";
  cli({"-n", "5", "RPUSH", "queue", "v"});
  EXPECT_EQ(cli({"-n", "5", "LLEN", "queue"}), "1\n") << "no late BLPOP took the element";
  EXPECT_FALSE(run(store_->stop_console())) << "nothing runs now";
  EXPECT_EQ(console("lpop queue"),
            R"x({"type":"redisresponse","value":{"response":{"type":"string","value":"v"},"debug":"String(\"v\")"}})x")
      << "the next line opens a new connection";
}

const testsupport::RedisServer& no_config_server() {
  static auto s = [] {
    auto started = testsupport::RedisServer::start(
        {.prefix = "redis-store-noconfig", .config_lines = {"rename-command CONFIG \"\"", "databases 5"}});
    if (!started) {
      std::cerr << started.error() << "\n";
      std::abort();
    }
    return std::make_unique<testsupport::RedisServer>(std::move(*started));
  }();
  return *s;
}

TEST(RedisWithoutConfig, DatabasesAreFoundWithSelect) {
  core::Runtime runtime(2);
  config::RedisConfig renamed;
  renamed.host = "127.0.0.1";
  renamed.port = no_config_server().port();
  auto denied = settings();
  denied.username = "noconfig";
  struct Case {
    const char* name;
    config::RedisConfig settings;
    std::uint64_t databases;
  };
  for (const auto& c : {Case{"CONFIG renamed away", renamed, 5}, Case{"CONFIG denied to the user", denied, 16}}) {
    auto opened = core::block_on(runtime, kv_connect(KvConfig(c.settings)));
    ASSERT_TRUE(opened) << c.name << ": " << opened.error().display();
    std::shared_ptr<KvStore> store(std::move(*opened));
    auto spaces = core::block_on(runtime, store->namespaces());
    ASSERT_TRUE(spaces) << c.name << ": " << spaces.error().display();
    ASSERT_EQ(spaces->size(), c.databases) << c.name;
    EXPECT_EQ(json::to_json(spaces->front()),
              R"x({"id":"0","title":"0 (the server refuses CONFIG: the databases were found with SELECT)"})x")
        << c.name;
    EXPECT_EQ(json::to_json(spaces->back()), fmt::format(R"x({{"id":"{}","title":null}})x", c.databases - 1)) << c.name;
    const std::string last = std::to_string(c.databases - 1);
    auto set = core::block_on(runtime, store->run_command(last, "set here 1", false));
    ASSERT_TRUE(set) << c.name << ": " << set.error().display();
    auto page = core::block_on(runtime, store->keys(last, std::nullopt, 100, std::string("here")));
    ASSERT_TRUE(page) << c.name << ": " << page.error().display();
    EXPECT_EQ(page->keys.size(), 1u) << c.name;
    auto beyond = core::block_on(runtime, store->run_command(std::to_string(c.databases), "set there 1", false));
    ASSERT_FALSE(beyond) << c.name;
    EXPECT_EQ(beyond.error().display(),
              fmt::format("Error: The database '{}' does not exist on this server, which has databases 0 to {}", c.databases,
                          c.databases - 1))
        << c.name;
  }
}

// A key or command the server's ACL refuses read "Pipeline failures: [(Index 1, error: NoPerm:
// ...), (Index 2, ...), (Index 3, ...)]": the refusal is told in the server's words, then which
// commands it refused and of which key.
TEST(RedisRefusals, AKeyOrCommandTheAclRefusesIsNamedWithTheServersWords) {
  core::Runtime runtime(2);
  cli({"-n", "5", "SET", "secret:1", "s"});
  cli({"-n", "5", "SET", "app:1", "a"});
  auto reader = settings();
  reader.username = "appreader";
  auto opened = core::block_on(runtime, kv_connect(KvConfig(reader)));
  ASSERT_TRUE(opened) << opened.error().display();
  std::shared_ptr<KvStore> store(std::move(*opened));
  auto text = [&](auto task) {
    auto r = core::block_on(runtime, std::move(task));
    return r ? std::string("ok") : r.error().display();
  };
  EXPECT_EQ(text(store->get("5", string_key("app:1"))), "ok");
  EXPECT_EQ(
      text(store->get("5", string_key("secret:1"))),
      "Error: NOPERM this user has no permissions to access one of the keys used as arguments (the server refused TYPE, TTL "
      "and MEMORY USAGE of the key 'secret:1' to this user)");
  EXPECT_EQ(text(store->delete_key("5", string_key("app:1"))),
            "Error: NOPERM this user has no permissions to run the 'del' command (the server refused DEL of the key 'app:1' to "
            "this user)");
  EXPECT_EQ(text(store->run_command("5", "FLUSHDB", false)),
            "Error: NOPERM this user has no permissions to run the 'flushdb' command (the server refused FLUSHDB to this user)");
  EXPECT_EQ(cli({"-n", "5", "EXISTS", "app:1"}), "1\n");
  cli({"-n", "5", "DEL", "secret:1", "app:1"});
}

TEST(RedisOpening, SettingsTlsAndTheClientName) {
  core::Runtime runtime(2);
  auto open = [&](config::RedisConfig c) {
    auto r = core::block_on(runtime, kv_open(KvConfig(std::move(c))));
    return r ? std::string("ok") : r.error().display();
  };
  EXPECT_EQ(open(settings()), "ok");
  auto wrong = settings();
  wrong.password = "nope";
  EXPECT_EQ(open(wrong), "Error: Handshake refused: WRONGPASS invalid username-password pair or user is disabled.");
  auto away = settings();
  away.port = testsupport::free_port();
  EXPECT_EQ(open(away), "Error: I/O error: Connection refused");

  config::RedisConfig tls;
  tls.host = "127.0.0.1";
  tls.port = server().tls_port();
  tls.tls.enabled = true;
  tls.tls.config.ca = server().ca_pem();
  EXPECT_EQ(open(tls), "ok");
  tls.tls.config.cert = server().client_cert_pem();
  EXPECT_EQ(open(tls), "Error: TLS certificate and key must be provided at the same time");
  tls.tls.config.key = server().client_key_pem();
  EXPECT_EQ(open(tls), "ok");
  auto plain = tls;
  plain.tls.enabled = false;
  plain.tls.config.key.reset();  // TLS settings are ignored when TLS is off
  EXPECT_NE(open(plain), "Error: TLS certificate and key must be provided at the same time");

  auto kept = core::block_on(runtime, kv_connect(KvConfig(settings())));
  ASSERT_TRUE(kept);
  EXPECT_NE(cli({"CLIENT", "LIST"}).find("name=Tessalune"), std::string::npos);
}

// A dropped SSH tunnel read as the server closing the connection, and the next operation went
// on through a new session as if nothing had happened while the user had been told it failed:
// once the tunnel's session drops, every operation says the tunnel dropped until the window
// connects again, and a new store through the same SSH server works.
TEST(RedisThroughATunnel, ADroppedSessionIsReportedAsTheTunnelsDrop) {
  testsupport::TempDir known_hosts("kv-store-known-hosts");
  testsupport::TempDir keys("kv-store-keys");
  proxy::KnownHostStore::set_process_file(known_hosts.path() / "ssh_known_hosts");
  auto ssh = testsupport::SshServer::start({.prefix = "kv-store-sshd"});
  ASSERT_TRUE(ssh) << ssh.error();
  ASSERT_TRUE(ssh->trust_host_key_in(known_hosts.path() / "ssh_known_hosts"));
  auto key = testsupport::make_ssh_key(keys, "id", "ed25519");
  ASSERT_TRUE(key) << key.error();
  ASSERT_TRUE(ssh->authorize(key->public_key));
  config::SshProxyConfig tunnel;
  tunnel.host = "127.0.0.1";
  tunnel.port = ssh->port();
  tunnel.user = "root";
  tunnel.auth = config::SshKeyAuth{key->private_key, std::nullopt};
  auto through = settings();
  through.proxy = config::ProxyConfig(tunnel);

  core::Runtime runtime(2);
  auto opened = core::block_on(runtime, kv_connect(KvConfig(through)));
  ASSERT_TRUE(opened) << opened.error().display();
  std::shared_ptr<KvStore> store(std::move(*opened));
  auto listing = [&] {
    auto page = core::block_on(runtime, store->keys("0", std::nullopt, 10, std::nullopt));
    return page ? std::string("ok") : page.error().display();
  };
  auto line = [&] {
    auto reply = core::block_on(runtime, store->run_command("0", "PING", false));
    return reply ? std::string("ok") : reply.error().display();
  };
  ASSERT_EQ(listing(), "ok");
  ASSERT_EQ(line(), "ok");

  ssh->drop_sessions();
  const std::string dropped = "SSH proxy error: The tunnel's SSH connection dropped";
  EXPECT_EQ(listing(), dropped);
  EXPECT_EQ(listing(), dropped) << "a later operation went on as if the connection stood";
  EXPECT_EQ(line(), dropped);

  auto again = core::block_on(runtime, kv_connect(KvConfig(through)));
  ASSERT_TRUE(again) << again.error().display();
  auto page = core::block_on(runtime, (*again)->keys("0", std::nullopt, 10, std::nullopt));
  EXPECT_TRUE(page) << page.error().display();
}

}  // namespace
}  // namespace tessalune::kvdb
