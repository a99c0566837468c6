// Key-value connections end to end through the engine layer and the command bodies: a Redis
// connection's Test, the commands on a connected window (and on one that is not), a read-only
// connection's refusals, Stop and the window's close ending a console's blocking command, and
// Redis reached through a private sshd by a local forward.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <sstream>
#include <thread>

#include "core/runtime.hpp"
#include "database/commands.hpp"
#include "json/value.hpp"
#include "proxy/known_hosts.hpp"
#include "testsupport/run.hpp"
#include "testsupport/servers.hpp"

namespace tessalune::database {
namespace {

namespace ts = tessalune::testsupport;

// One Redis server and one sshd shared by the whole test process, started by the first call of
// get(). A step that fails leaves its message in `error`, and the constructor goes no further when
// a later step needs its result. The directories are declared before the servers, so they are
// removed only after the servers are gone.
struct Servers {
  static Servers& get() {
    static Servers s;
    return s;
  }
  ts::TempDir known_hosts{"kv-known-hosts"};
  ts::TempDir keys{"kv-keys"};
  std::optional<ts::RedisServer> redis;
  std::optional<ts::SshServer> ssh;
  std::string private_key;
  std::string error;

 private:
  Servers() {
    // Host keys are looked up in this private file, the same one the sshd's key is added to below,
    // so the tests neither read nor change the user's own known hosts.
    proxy::KnownHostStore::set_process_file(known_hosts.path() / "ssh_known_hosts");
    // The ACL line makes a user "admin" with password "pw" who may use all keys (~*), all channels
    // (&*) and all commands (+@all).
    auto r = ts::RedisServer::start({.prefix = "kv-redis", .config_lines = {"user admin on >pw ~* &* +@all"}});
    if (!r) {
      error = r.error();
      return;
    }
    redis.emplace(std::move(*r));
    auto s = ts::SshServer::start();
    if (!s) {
      error = s.error();
      return;
    }
    ssh.emplace(std::move(*s));
    // The tunnel test connects without anyone to confirm a host key, so the key has to be known
    // beforehand.
    if (auto trusted = ssh->trust_host_key_in(known_hosts.path() / "ssh_known_hosts"); !trusted) {
      error = trusted.error();
      return;
    }
    auto key = ts::make_ssh_key(keys, "id", "ed25519");
    if (!key) {
      error = key.error();
      return;
    }
    if (auto ok = ssh->authorize(key->public_key); !ok) error = ok.error();
    private_key = key->private_key;
  }
};

// Needs the shared Redis to be running, because its port is read through the optional; the
// fixture's SetUp makes sure of that.
config::ConnectionConfig redis_config(bool readonly = false, std::optional<config::ProxyConfig> proxy = std::nullopt) {
  config::RedisConfig c;
  c.host = "127.0.0.1";
  c.port = Servers::get().redis->port();
  c.username = "admin";
  c.password = "pw";
  c.readonly = readonly;
  c.proxy = std::move(proxy);
  return config::ConnectionConfig(std::in_place_index<config::kind_index(config::StoreKind::Redis)>, std::move(c));
}

std::string text(const CommandAnswer& a) { return a ? *a : "error: " + a.error(); }

// The S3 tests use this fixture too, so they also need Redis and the sshd to have started.
class KvCommands : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the bodies may use `redis` and
  // `ssh` without checking them.
  void SetUp() override { ASSERT_EQ(Servers::get().error, ""); }
  testsupport::Runner run{runtime_};
  core::Runtime runtime_{2};
  ConnectionStore store_;
};

TEST_F(KvCommands, TestOfARedisConnectionAnswersForReal) {
  EXPECT_EQ(text(run(test_command(redis_config()))), "null");
  // Only the password differs from the settings that just passed, so the error must come from the
  // login, and it carries the server's own WRONGPASS text.
  auto wrong = redis_config();
  std::get<config::RedisConfig>(wrong).password = "nope";
  EXPECT_EQ(text(run(test_command(wrong))),
            "error: \"Error: Handshake refused: WRONGPASS invalid username-password pair or user is disabled.\"");
}

// Follows one window from before its connection to after its close; at both ends a command answers
// "Database not connected".
TEST_F(KvCommands, CommandsOnAConnectedWindow) {
  EXPECT_EQ(text(run(kv_namespaces_command(store_, "w"))), "error: \"Database not connected\"");
  ASSERT_EQ(text(run(connect_command(store_, "w", redis_config()))), "null");
  // The key is written by a separate client into database 2, which the commands below name as
  // namespace "2". The tests keep to different databases (2, 3 and 6), so the counts of one are
  // not disturbed by the keys of another.
  Servers::get().redis->cli({"--user", "admin", "--pass", "pw", "--no-auth-warning", "-n", "2", "SET", "k", "v"});
  EXPECT_EQ(text(run(kv_keys_command(store_, "w", "2", std::nullopt, std::nullopt))),
            R"({"keys":[{"type":"string","value":"k"}],"cursor":null,"scanned":1,"total":1})");
  const std::string entry = text(run(kv_get_command(store_, "w", "2", kvdb::string_key("k"))));
  // Only the start is compared, because the memory usage that follows is the server's own figure.
  EXPECT_TRUE(entry.starts_with(
      R"({"value":{"type":"redis","value":{"type":"string","value":"v"}},"cloudflare":null,"redis":{"ttl":null,"type":"string","memory_usage":)"))
      << entry;
  // The console stores j and the next command deletes it.
  EXPECT_EQ(text(run(kv_run_command_command(store_, "w", "2", "set j 1", false))), R"({"type":"done"})");
  EXPECT_EQ(text(run(kv_delete_command(store_, "w", "2", kvdb::string_key("j")))), "null");
  EXPECT_EQ(text(run(kv_download_content_command(store_, "w", "2", kvdb::string_key("k"), "/tmp/never"))),
            "error: \"Error: 'download_content' is not supported by this database, NOTE: this error should not occur.\"");
  const std::string spaces = text(run(kv_namespaces_command(store_, "w")));
  // Compares the first two databases only, as how many there are depends on the server's
  // configuration.
  EXPECT_TRUE(spaces.starts_with(R"([{"id":"0","title":null},{"id":"1","title":null})")) << spaces;
  EXPECT_EQ(text(run(close_command(store_, "w"))), "null");
  EXPECT_EQ(text(run(kv_get_command(store_, "w", "2", kvdb::string_key("k")))), "error: \"Database not connected\"");
}

// A listing read to its end travels in few calls: an answer brings the pages read ahead after
// it, each as its own call would answer it, and the list reads every key once, in the server's
// order. A search's answer brings none.
TEST_F(KvCommands, AListingsAnswerBringsThePagesReadAheadAfterIt) {
  ASSERT_EQ(text(run(connect_command(store_, "l", redis_config()))), "null");
  // Runs redis-cli as a second client on database 6, so what it writes and reads does not pass
  // through the code under test.
  auto cli = [](std::vector<std::string> args) {
    std::vector<std::string> all{"--user", "admin", "--pass", "pw", "--no-auth-warning", "-n", "6"};
    all.insert(all.end(), args.begin(), args.end());
    return Servers::get().redis->cli(all).output;
  };
  std::vector<std::string> mset{"MSET"};
  // The remainder 7 occurs at 7, 507 and so on up to 2507, which gives the six bytes keys counted
  // at the end; the remainder 11 likewise gives six keys with wide characters. "t:é😀11" is 10
  // bytes in UTF-8 but 7 UTF-16 units (2 + 1 + 2 + 2), so a length counted in bytes or in
  // characters would cut it wrongly.
  for (int i = 0; i < 3000; ++i) {
    // A few keys that are not text travel as bytes among the others, and a few of characters
    // the page counts as one unit (é) or two (😀) as texts.
    mset.push_back(i % 500 == 7    ? "b:\xff" + std::to_string(i)
                   : i % 500 == 11 ? "t:\u00e9\U0001F600" + std::to_string(i)
                                   : "p:" + std::to_string(i));
    mset.push_back("v");
  }
  cli(mset);
  // Walks the database with redis-cli to learn the server's order. Each reply has the next cursor
  // on its first line and the keys after it, and a cursor of "0" ends the walk. The keys must not
  // change between this walk and the listing, or the two could not be compared in order.
  std::vector<std::string> expected;
  for (std::string at = "0";;) {
    std::istringstream lines(cli({"SCAN", at, "COUNT", "100"}));
    std::getline(lines, at);
    for (std::string k; std::getline(lines, k);)
      if (!k.empty()) expected.push_back(k);
    if (at == "0") break;
  }
  // Reads how many SCAN calls the server has counted. The offset 19 is the length of
  // "cmdstat_scan:calls=", and stoi stops at the comma after the number. The entry is missing
  // until a SCAN has run since the last reset, which counts as 0.
  auto scans = [&] {
    const auto info = cli({"INFO", "commandstats"});
    const auto at = info.find("cmdstat_scan:calls=");
    return at == std::string::npos ? 0 : std::stoi(info.substr(at + 19));
  };
  // A bytes key's raw bytes, from its hex form.
  auto unhex = [](const std::string& hex) {
    auto raw = kvdb::hex_to_bytes(kvdb::hex_key(hex));
    // A key that fails to decode goes into the list with a mark, so the final comparison shows it
    // instead of the test stopping here.
    return raw ? *raw : "not hex: " + hex;
  };
  // The first `units` UTF-16 units of `text` (UTF-8), cut from its front: as the page cuts a key
  // from its page's text by the key's length.
  auto cut = [](std::string_view& text, std::uint64_t units) {
    // Counts units at the first byte of each character: 2 for a four-byte character (0xF0 and up),
    // 1 for any other. For "é😀" and 3 units, n is 1 after byte 0 and 3 after byte 2, so the loop
    // leaves with `at` at 3, inside the emoji.
    std::size_t at = 0;
    for (std::uint64_t n = 0; n < units && at < text.size(); ++at) {
      const auto b = static_cast<unsigned char>(text[at]);
      if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
    }
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    std::string key(text.substr(0, at));
    text.remove_prefix(at);
    return key;
  };
  std::vector<std::string> listed;
  int bytes_keys = 0;
  // An answer's own page holds its keys as records; the pages it brought, as one text a page
  // with each key's length and the places of the bytes keys beside them.
  auto list = [&](const json::Value& page) {
    const auto* bytes = page.find("bytes");
    std::vector<std::uint64_t> places;
    if (bytes)
      for (const auto& at : bytes->as_array()) places.push_back(at.as_u64());
    if (!bytes) {
      for (const auto& k : page.find("keys")->as_array()) {
        const bool hex = k.find("type")->as_string() == "bytes";
        bytes_keys += hex;
        listed.push_back(hex ? unhex(k.find("value")->as_string()) : k.find("value")->as_string());
      }
    } else {
      EXPECT_EQ(page.find("keys"), nullptr);
      // The view points into `page` and shrinks with each cut, so the lengths have to be taken in
      // order.
      std::string_view text = page.find("text")->as_string();
      std::size_t i = 0;
      for (const auto& length : page.find("lengths")->as_array()) {
        // A bytes key stands in the text in its hex form, so it is cut by length like the others
        // and decoded only afterwards.
        const bool hex = std::find(places.begin(), places.end(), i) != places.end();
        bytes_keys += hex;
        auto key = cut(text, length.as_u64());
        listed.push_back(hex ? unhex(key) : key);
        ++i;
      }
      EXPECT_TRUE(text.empty()) << "a page's text is its keys' and no more: " << text;
    }
    const auto* c = page.find("cursor");
    return c->is_null() ? std::optional<kvdb::Cursor>() : kvdb::Cursor(kvdb::NumberCursor{c->find("value")->as_u64()});
  };
  // Clears the count of the SCANs made by redis-cli above, so that only the listing's own reads
  // are counted from here on.
  cli({"CONFIG", "RESETSTAT"});
  std::optional<kvdb::Cursor> cursor;
  int calls = 0, brought = 0;
  do {
    auto got = run(kv_keys_command(store_, "l", "6", cursor, std::nullopt));
    ASSERT_TRUE(got) << got.error();
    auto answer = json::parse_value(*got);
    ASSERT_TRUE(answer);
    ++calls;
    // Each page brought along moves the cursor further, so the next call starts after the last of
    // them. Keeping the answer's own cursor would list those pages twice.
    cursor = list(*answer);
    if (const auto* ahead = answer->find("ahead")) {
      for (const auto& page : ahead->as_array()) {
        ++brought;
        // A page brought ahead still carries the full total, as it would if it had been asked for
        // by itself.
        EXPECT_EQ(page.find("total")->as_u64(), 3000u);
        ASSERT_NE(page.find("bytes"), nullptr) << "a page brought carries its keys as texts";
        cursor = list(page);
      }
    }
    // The pages ahead are read while an answer travels back to the page.
    const int asked = scans();
    ASSERT_TRUE(testsupport::eventually([&] { return scans() >= std::min<int>(asked + 5, expected.size() / 100); }));
  } while (cursor);
  // Comparing whole lists in order catches a key that is lost, repeated or out of place at the
  // border between two pages.
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(bytes_keys, 6);
  // More pages brought than calls made means that an answer carried, on average, over one page
  // besides its own.
  EXPECT_GT(brought, calls) << calls << " calls brought " << brought << " pages";

  // The pattern matches over a thousand keys, so the missing "ahead" is not due to a list that
  // fits in one page.
  const std::string searched = text(run(kv_keys_command(store_, "l", "6", std::nullopt, std::string("p:1*"))));
  EXPECT_EQ(searched.find("ahead"), std::string::npos) << searched;
  EXPECT_EQ(text(run(close_command(store_, "l"))), "null");
}

// All three ways to write are refused: the set command, the delete command and a writing console
// line. A reading console line still runs, so the setting does not close the console itself.
TEST_F(KvCommands, AReadOnlyConnectionRefusesWrites) {
  ASSERT_EQ(text(run(connect_command(store_, "ro", redis_config(true)))), "null");
  const std::string refused = "error: \"Error: The current connection is 'Read-only' mode\"";
  kvdb::KvInput input{kvdb::InputValue(kvdb::FileValue{"/tmp/x"}), std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(text(run(kv_set_command(store_, "ro", "0", kvdb::string_key("k"), input))), refused);
  EXPECT_EQ(text(run(kv_delete_command(store_, "ro", "0", kvdb::string_key("k")))), refused);
  EXPECT_EQ(text(run(kv_run_command_command(store_, "ro", "0", "set k v", false))), refused) << "the connection's setting holds";
  EXPECT_TRUE(text(run(kv_run_command_command(store_, "ro", "0", "get k", false))).starts_with(R"({"type":"redisresponse")"));
}

// Takes one window through three ways of ending a blocked BLPOP: Stop, close and Reconnect. After
// Stop and Reconnect a value is pushed to the list the command waited on, because a BLPOP left
// behind on the server would take it.
TEST_F(KvCommands, StopAndCloseEndABlockingConsoleCommand) {
  auto cli = [](std::vector<std::string> args) {
    std::vector<std::string> all = {"--user", "admin", "--pass", "pw", "--no-auth-warning"};
    all.insert(all.end(), args.begin(), args.end());
    return Servers::get().redis->cli(all).output;
  };
  // Looks through the server's client list for a connection whose last command is BLPOP. The
  // polling helpers below are needed because the server sees a new command, or a closed
  // connection, only some time after the test has caused it.
  auto blocking = [&] { return cli({"CLIENT", "LIST"}).find("cmd=blpop") != std::string::npos; };
  auto blocked_on_the_server = [&] { return ts::eventually(blocking); };
  auto unblocked_on_the_server = [&] { return ts::eventually([&] { return !blocking(); }); };
  // The list must be empty, or BLPOP would return an element at once instead of blocking.
  cli({"-n", "3", "DEL", "jobs"});
  ASSERT_EQ(text(run(connect_command(store_, "c", redis_config()))), "null");
  // With no console line running there is nothing to stop, so the answer is "idle" and not an
  // error.
  EXPECT_EQ(text(run(sql_cancel_command(store_, "c"))), R"("idle")");

  // The line has to run on the runtime's threads while this thread sends the Stop, hence a future
  // and not `run`. The timeout 0 means that BLPOP waits for ever, so it cannot end by itself
  // during the test.
  auto line = boost::asio::co_spawn(runtime_.executor(), kv_run_command_command(store_, "c", "3", "blpop jobs 0", false),
                                    boost::asio::use_future);
  // Stop is sent only once the server shows the command as blocked; sent earlier, it could find no
  // line running and answer "idle".
  ASSERT_TRUE(blocked_on_the_server());
  EXPECT_EQ(text(run(sql_cancel_command(store_, "c"))), R"("sent")");
  // The wait is bounded, so a line that does not end fails the test here and never reaches the
  // blocking get().
  ASSERT_EQ(line.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(text(line.get()), "error: \"Error: Stopped: the command was given up and its connection closed\"");
  // The push has to wait until the server has dropped the connection: a BLPOP still blocked would
  // take "one" and leave the length at 0.
  ASSERT_TRUE(unblocked_on_the_server());
  cli({"-n", "3", "RPUSH", "jobs", "one"});
  EXPECT_EQ(cli({"-n", "3", "LLEN", "jobs"}), "1\n") << "the stopped BLPOP took nothing";

  // Closing the window gives up on a line that still waits, the same way.
  auto again = boost::asio::co_spawn(runtime_.executor(), kv_run_command_command(store_, "c", "3", "blpop other 0", false),
                                     boost::asio::use_future);
  ASSERT_TRUE(blocked_on_the_server());
  EXPECT_EQ(text(run(close_command(store_, "c"))), "null");
  // Only the end of the line is checked here, not the text it answers.
  ASSERT_EQ(again.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_TRUE(unblocked_on_the_server());

  // Reconnect used to leave the old connection's BLPOP waiting on the server, where it took the
  // next push to its list; it lets go of the old connection as closing does.
  ASSERT_EQ(text(run(connect_command(store_, "c", redis_config()))), "null");
  auto third = boost::asio::co_spawn(runtime_.executor(), kv_run_command_command(store_, "c", "3", "blpop late 0", false),
                                     boost::asio::use_future);
  ASSERT_TRUE(blocked_on_the_server());
  // Connecting under an id already in use replaces the old connection, which must end its waiting
  // line just as a close does.
  ASSERT_EQ(text(run(connect_command(store_, "c", redis_config()))), "null");
  ASSERT_EQ(third.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_TRUE(unblocked_on_the_server());
  cli({"-n", "3", "RPUSH", "late", "kept"});
  EXPECT_EQ(cli({"-n", "3", "LLEN", "late"}), "1\n") << "no BLPOP of the old connection took the push";
}

// Redis listens on this machine, so it could be reached without the tunnel too, and a passing
// connection alone does not prove that the tunnel was used. The test with a wrong SSH port at the
// end settles that.
TEST_F(KvCommands, RedisThroughAnSshTunnel) {
  auto proxy = config::ProxyConfig(config::SshProxyConfig{"127.0.0.1", Servers::get().ssh->port(), "root",
                                                          config::SshKeyAuth{Servers::get().private_key, std::nullopt}});
  EXPECT_EQ(text(run(test_command(redis_config(false, proxy)))), "null");
  ASSERT_EQ(text(run(connect_command(store_, "t", redis_config(false, proxy)))), "null");
  EXPECT_EQ(text(run(kv_run_command_command(store_, "t", "0", "client setname through-ssh", false))), R"({"type":"done"})");
  // A separate client that connects directly sees the name, so the console's command did arrive at
  // this Redis server.
  auto clients = Servers::get().redis->cli({"--user", "admin", "--pass", "pw", "--no-auth-warning", "CLIENT", "LIST"});
  EXPECT_NE(clients.output.find("name=through-ssh"), std::string::npos) << clients.output;
  // Only the SSH port changes, to one where nothing is expected to listen. Redis itself can still
  // be reached, so a proxy setting that was ignored would let this test succeed.
  auto bad = proxy;
  std::get<config::SshProxyConfig>(bad).port = ts::free_port();
  const std::string failed = text(run(test_command(redis_config(false, bad))));
  EXPECT_TRUE(failed.starts_with("error: ")) << failed;
  EXPECT_EQ(text(run(close_command(store_, "t"))), "null");
}

// ---- S3, against s3rver ------------------------------------------------------------------

const ts::S3rverServer& s3rver() {
  static auto s = [] {
    auto started = ts::S3rverServer::start("kv-s3rver", {"files"});
    if (!started) {
      std::cerr << started.error() << "\n";
      std::abort();
    }
    return std::make_unique<ts::S3rverServer>(std::move(*started));
  }();
  return *s;
}

// The default endpoint is evaluated only in calls that leave it out, so a call with its own
// endpoint does not start s3rver.
config::ConnectionConfig s3_config(bool readonly = false, std::string endpoint = s3rver().endpoint()) {
  config::S3Config c;
  c.access_key = ts::S3rverServer::access_key;
  c.secret_key = ts::S3rverServer::secret_key;
  c.endpoint = std::move(endpoint);
  c.default_bucket = "files";
  c.list_all_buckets = true;
  c.readonly = readonly;
  return config::ConnectionConfig(std::in_place_index<config::kind_index(config::StoreKind::S3)>, std::move(c));
}

TEST_F(KvCommands, TestOfAnS3Connection) {
  EXPECT_EQ(text(run(test_command(s3_config()))), "null");
  // A default configuration has an empty endpoint, which is refused with a message of its own
  // rather than as a failed connection.
  config::S3Config empty;
  EXPECT_EQ(
      text(run(test_command(config::ConnectionConfig(std::in_place_index<config::kind_index(config::StoreKind::S3)>, empty)))),
      "error: \"Error: S3 endpoint URL cannot be empty\"");
  // Nobody answers on a free port, so there is no HTTP status to report ("Status: None"). The text
  // after the prefix is left out of the comparison.
  const std::string unreachable =
      text(run(test_command(s3_config(false, "http://127.0.0.1:" + std::to_string(ts::free_port())))));
  EXPECT_TRUE(unreachable.starts_with("error: \"Error: Status: None, Source: DispatchFailure")) << unreachable;
}

// Takes one object through upload, listing, reading, download, search and deletion, checking the
// content at each reading step.
TEST_F(KvCommands, S3BucketsAndObjectsThroughTheCommands) {
  ASSERT_EQ(text(run(connect_command(store_, "s", s3_config()))), "null");
  EXPECT_EQ(text(run(kv_namespaces_command(store_, "s"))), R"([{"id":"files","title":null}])");
  ts::TempDir dir("kv-s3-files");
  // The two lines are 4 bytes each with their newlines, which gives the "content_length":8
  // expected from kv_get below.
  const auto upload = dir.write("report.csv", "a,b\n1,2\n");
  kvdb::KvInput input{kvdb::InputValue(kvdb::FileValue{upload.string()}), std::nullopt, std::nullopt,
                      kvdb::S3Data{std::nullopt, "text/csv", {{"source", "test"}}, {}}};
  EXPECT_EQ(text(run(kv_set_command(store_, "s", "files", kvdb::string_key("r/report.csv"), input))), "null");
  // The last argument is the search text, used here as the prefix "r/". The cursor is null because
  // the one object fits in a single page.
  EXPECT_EQ(text(run(kv_keys_command(store_, "s", "files", std::nullopt, std::string("r/")))),
            R"({"keys":[{"type":"string","value":"r/report.csv"}],"cursor":null,"scanned":null,"total":null})");
  const std::string entry = text(run(kv_get_command(store_, "s", "files", kvdb::string_key("r/report.csv"))));
  // The comparison stops at "raw", whose fields are the server's own reply.
  EXPECT_TRUE(entry.starts_with(
      R"({"value":{"type":"string","value":"a,b\n1,2\n"},"cloudflare":null,"redis":null,"s3":{"content_length":8,"content_type":"text/csv","metadata":{"source":"test"},"raw":{"accept_ranges":)"))
      << entry;
  EXPECT_EQ(text(run(kv_get_content_command(store_, "s", "files", kvdb::string_key("r/report.csv")))),
            R"({"type":"string","value":"a,b\n1,2\n"})");
  const auto saved = dir / "saved.csv";
  // The content goes to the file and the answer is only null, so the file has to be read to check
  // it.
  EXPECT_EQ(text(run(kv_download_content_command(store_, "s", "files", kvdb::string_key("r/report.csv"), saved.string()))),
            "null");
  EXPECT_EQ(ts::read_file(saved), "a,b\n1,2\n");
  // Fetches the object with the AWS command line as well, so an upload that only this program's
  // own reader understands would not pass.
  const auto fetched = s3rver().aws({"s3", "cp", "s3://files/r/report.csv", (dir / "aws.csv").string()});
  EXPECT_EQ(fetched.exit_code, 0) << fetched.output;
  EXPECT_EQ(ts::read_file(dir / "aws.csv"), "a,b\n1,2\n");
  // The listing has no further page, so no "..." follows the key.
  EXPECT_EQ(text(run(kv_run_command_command(store_, "s", "files", "search r/", false))),
            R"({"type":"keys","value":["r/report.csv"]})");
  EXPECT_EQ(text(run(kv_delete_command(store_, "s", "files", kvdb::string_key("r/report.csv")))), "null");
  // A missing object answers this plain text, without the "Error: " that starts the other
  // messages.
  EXPECT_EQ(text(run(kv_get_command(store_, "s", "files", kvdb::string_key("r/report.csv")))), "error: \"Key does not exist\"");
  EXPECT_EQ(text(run(close_command(store_, "s"))), "null");
}

// The writes name a key that no other test uses, and nothing creates it beforehand.
TEST_F(KvCommands, AReadOnlyS3ConnectionRefusesWritesBeforeSending) {
  ASSERT_EQ(text(run(connect_command(store_, "sro", s3_config(true)))), "null");
  const std::string refused = "error: \"Error: The current connection is 'Read-only' mode\"";
  kvdb::KvInput input{kvdb::InputValue(kvdb::GenericValue(kvdb::TextValue{"x"})), std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(text(run(kv_set_command(store_, "sro", "files", kvdb::string_key("ro"), input))), refused);
  EXPECT_EQ(text(run(kv_delete_command(store_, "sro", "files", kvdb::string_key("ro")))), refused);
  EXPECT_EQ(text(run(kv_run_command_command(store_, "sro", "files", "set ro v", false))), refused);
  // Reading is still allowed, and the key's absence shows that neither refused write reached the
  // server.
  EXPECT_EQ(text(run(kv_get_command(store_, "sro", "files", kvdb::string_key("ro")))), "error: \"Key does not exist\"");
}

}  // namespace
}  // namespace tessalune::database
