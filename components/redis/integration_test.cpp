// The client against Debian's redis-server: logins (ACL users, the default user), TLS with PEM
// material from memory, replies of every data type in RESP3, pipelines, and many requests in
// flight at once from several threads, each answered with its own reply.
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <future>
#include <set>

#include "co_assert.hpp"
#include "core/runtime.hpp"
#include "redis/client.hpp"
#include "test_server.hpp"
#include "testsupport/servers.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::redis {
namespace {

using namespace std::chrono_literals;

RedisOptions admin_options() {
  RedisOptions o;
  o.host = "127.0.0.1";
  o.port = testing::server().port();
  o.username = "admin";
  o.password = testing::admin_password;
  return o;
}

Result<RedisClient, RedisError> connect(core::Runtime& runtime, RedisOptions o) {
  return core::block_on(runtime, RedisClient::connect(runtime.executor(), std::move(o)));
}

// `tasks` tasks at once, each sending `rounds` pipelines of two ECHOs of its own on `client`;
// `wrong` counts the replies that are not their own request's.
std::vector<std::future<void>> echo_pipelines(core::Runtime& runtime, const RedisClient& client, int tasks, int rounds,
                                              std::atomic<int>& wrong) {
  std::vector<std::future<void>> done;
  for (int t = 0; t < tasks; ++t) {
    done.push_back(boost::asio::co_spawn(
        runtime.executor(),
        [](RedisClient c, int t, int rounds, std::atomic<int>* wrong) -> Task<void> {
          for (int i = 0; i < rounds; ++i) {
            const std::string a = std::to_string(t) + ":" + std::to_string(i);
            std::vector<Command> echoes{{"ECHO", a}, {"ECHO", a + "!"}};
            auto r = co_await c.pipeline(std::move(echoes));
            if (!r || (*r)[0].text != a || (*r)[1].text != a + "!") ++*wrong;
          }
        }(client, t, rounds, &wrong),
        boost::asio::use_future));
  }
  return done;
}

TEST(RedisClientIntegration, LoginsByUserAndPassword) {
  core::Runtime runtime(2);
  struct Case {
    std::optional<std::string> user, password;
    std::string error;  // empty: the login works
  };
  const std::vector<Case> cases{
      {"admin", testing::admin_password, ""},
      {"reader", testing::reader_password, ""},
      {"admin", "wrong", "Handshake refused: WRONGPASS invalid username-password pair or user is disabled."},
      {"nobody", "wrong", "Handshake refused: WRONGPASS invalid username-password pair or user is disabled."},
      {std::nullopt, std::nullopt, ""},  // the default user has no password on this server
  };
  for (const auto& c : cases) {
    auto o = admin_options();
    o.username = c.user;
    o.password = c.password;
    auto client = connect(runtime, o);
    if (c.error.empty()) {
      ASSERT_TRUE(client) << client.error().display();
      auto who = core::block_on(runtime, client->command({"ACL", "WHOAMI"}));
      ASSERT_TRUE(who);
      EXPECT_EQ(who->text, c.user.value_or("default"));
    } else {
      ASSERT_FALSE(client) << c.user.value_or("-") << " " << c.password.value_or("-");
      EXPECT_EQ(client.error().display(), c.error);
    }
  }
}

TEST(RedisClientIntegration, AnUnreachableServerFailsAtOnce) {
  core::Runtime runtime(1);
  auto o = admin_options();
  o.port = testsupport::free_port();
  auto client = connect(runtime, o);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind(), RedisErrorKind::Io);
  EXPECT_EQ(client.error().display(), "I/O error: Connection refused");
}

TEST(RedisClientIntegration, RepliesOfEveryDataType) {
  core::Runtime runtime(2);
  auto client = connect(runtime, admin_options());
  ASSERT_TRUE(client) << client.error().display();
  auto replies = core::block_on(runtime, client->pipeline({
                                             {"SELECT", "3"},
                                             {"FLUSHDB"},
                                             {"SET", "s", std::string("a\0b", 3)},
                                             {"RPUSH", "l", "x", "y"},
                                             {"SADD", "st", "m"},
                                             {"ZADD", "z", "2.5", "m"},
                                             {"HSET", "h", "f", "v"},
                                             {"XADD", "x", "1-1", "k", "v"},
                                             {"GET", "s"},
                                             {"LRANGE", "l", "0", "-1"},
                                             {"SMEMBERS", "st"},
                                             {"ZRANGE", "z", "0", "-1", "WITHSCORES"},
                                             {"HGETALL", "h"},
                                             {"XRANGE", "x", "-", "+"},
                                             {"GET", "missing"},
                                             {"INCRBYFLOAT", "n", "1.5"},
                                             {"EXISTS", "s", "l"},
                                             {"TYPE", "x"},
                                             {"NOSUCH"},
                                         }));
  ASSERT_TRUE(replies) << replies.error().display();
  std::vector<std::string> got;
  for (const auto& r : *replies) got.push_back(debug_render(r));
  const std::vector<std::string> want{
      "status(\"OK\")",
      "status(\"OK\")",
      "status(\"OK\")",
      "int(2)",
      "int(1)",
      "int(1)",
      "int(1)",
      "blob(\"1-1\")",
      "blob(\"a\\x00b\")",
      "array[blob(\"x\"), blob(\"y\")]",
      "set[blob(\"m\")]",
      "array[array[blob(\"m\"), double(2.5)]]",
      "map[blob(\"f\"), blob(\"v\")]",
      "array[array[blob(\"1-1\"), array[blob(\"k\"), blob(\"v\")]]]",
      "null",
      "blob(\"1.5\")",
      "int(2)",
      "status(\"stream\")",
      "error(\"ERR unknown command 'NOSUCH', with args beginning with: \")",
  };
  EXPECT_EQ(got, want);
}

// Every reply type as redis-server itself writes it (DEBUG PROTOCOL, after HELLO 3): the reader
// agrees with the server on each, the attribute and the push that come before a reply included.
TEST(RedisClientIntegration, EachResp3TypeAsTheServerWritesIt) {
  core::Runtime runtime(2);
  auto client = connect(runtime, admin_options());
  ASSERT_TRUE(client) << client.error().display();
  const std::vector<std::pair<std::string, std::string>> cases{
      {"string", "blob(\"Hello World\")"},
      {"integer", "int(12345)"},
      {"double", "double(3.141)"},
      {"bignum", "big(1234567999999999999999999999999999999)"},
      {"null", "null"},
      {"array", "array[int(0), int(1), int(2)]"},
      {"set", "set[int(0), int(1), int(2)]"},
      {"map", "map[int(0), false, int(1), true, int(2), false]"},
      {"attrib",
       "attribute[blob(\"key-popularity\"), array[blob(\"key:123\"), int(90)]](blob(\"Some real reply following "
       "the attribute\"))"},
      // The push takes no slot: the reply after it answers the command.
      {"push", "blob(\"Some real reply following the push reply\")"},
      {"verbatim", "verbatim(txt, \"This is a verbatim\\nstring\")"},
      {"true", "true"},
      {"false", "false"},
  };
  std::vector<Command> commands;
  for (const auto& [type, _] : cases) commands.push_back({"DEBUG", "PROTOCOL", type});
  auto replies = core::block_on(runtime, client->pipeline(commands));
  ASSERT_TRUE(replies) << replies.error().display();
  ASSERT_EQ(replies->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(debug_render((*replies)[i]), cases[i].second) << cases[i].first;
}

TEST(RedisClientIntegration, ManyRequestsInFlightFromSeveralThreadsEachGetTheirOwnReply) {
  core::Runtime runtime(4);
  auto client = connect(runtime, admin_options());
  ASSERT_TRUE(client);
  auto o = admin_options();
  const int tasks = 64;
  std::atomic<int> wrong{0};
  for (auto& f : echo_pipelines(runtime, *client, tasks, 50, wrong)) f.get();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(RedisClientIntegration, ALargePipelineIsAnsweredWhole) {
  core::Runtime runtime(2);
  auto client = connect(runtime, admin_options());
  ASSERT_TRUE(client);
  std::vector<Command> commands;
  for (int i = 0; i < 20000; ++i) commands.push_back({"ECHO", std::to_string(i)});
  auto o = admin_options();
  auto replies = core::block_on(runtime, client->pipeline(std::move(commands)));
  ASSERT_TRUE(replies) << replies.error().display();
  ASSERT_EQ(replies->size(), 20000u);
  EXPECT_EQ(replies->back().text, "19999");
}

RedisOptions tls_options() {
  RedisOptions o;
  o.host = "127.0.0.1";
  o.port = testing::server().tls_port();
  o.tls = RedisTlsOptions{};
  o.tls->ca = testing::server().ca_pem();
  return o;
}

TEST(RedisClientIntegration, TlsWithPemMaterialFromMemory) {
  core::Runtime runtime(2);
  struct Case {
    std::string name;
    RedisOptions options;
    std::string error;  // empty: connects
  };
  auto with_client_cert = tls_options();
  with_client_cert.tls->cert = testing::server().client_cert_pem();
  with_client_cert.tls->key = testing::server().client_key_pem();
  auto by_name = tls_options();
  by_name.host = "localhost";
  auto no_ca = tls_options();
  no_ca.tls->ca.reset();
  auto insecure = no_ca;
  insecure.tls->insecure = true;
  auto bad_pem = tls_options();
  bad_pem.tls->ca = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
  auto bad_key = with_client_cert;
  bad_key.tls->key = with_client_cert.tls->cert;
  std::vector<Case> cases{
      {"root from memory", tls_options(), ""},
      {"client certificate", with_client_cert, ""},
      {"host name checked", by_name, ""},
      {"insecure skips the check", insecure, ""},
  };
  for (auto& c : cases) {
    auto client = connect(runtime, c.options);
    ASSERT_TRUE(client) << c.name << ": " << client.error().display();
    auto pong = core::block_on(runtime, client->command({"PING"}));
    ASSERT_TRUE(pong) << c.name;
    EXPECT_EQ(pong->text, "PONG") << c.name;
  }
  // Refusals name their TLS cause.
  for (auto* o : {&bad_pem, &bad_key}) {
    auto client = connect(runtime, *o);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind(), RedisErrorKind::Tls) << client.error().display();
  }
  auto plain_to_tls = tls_options();
  plain_to_tls.tls.reset();
  plain_to_tls.connect_timeout = 2s;
  auto client = connect(runtime, plain_to_tls);
  EXPECT_FALSE(client) << "a plain HELLO to a TLS port gets no RESP3 answer";
}

// A CA certificate that did not sign the server's, none chosen, and a certificate made out to
// another host all read "certificate verify failed (SSL routines)": the refusal names the check
// that failed, in OpenSSL's words, and what it means for the connection's settings.
TEST(RedisClientIntegration, ACertificateRefusalSaysWhichCheckFailed) {
  testsupport::TempDir dir("redis-tls-refusals");
  auto openssl = [&](std::vector<std::string> argv) {
    auto done = testsupport::run_command({.argv = std::move(argv), .cwd = dir.path()});
    ASSERT_EQ(done.exit_code, 0) << done.output;
  };
  // Another CA, and a server certificate of it made out to another host only.
  const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto with_key = [&](std::vector<std::string> a) {
    a.insert(a.end(), key.begin(), key.end());
    return a;
  };
  openssl(with_key(
      {"openssl", "req", "-x509", "-days", "2", "-subj", "/CN=Another CA", "-keyout", "other-ca.key", "-out", "other-ca.crt"}));
  dir.write("elsewhere.ext", "subjectAltName=DNS:db.example.internal\nextendedKeyUsage=serverAuth\n");
  openssl(with_key({"openssl", "req", "-subj", "/CN=elsewhere", "-keyout", "elsewhere.key", "-out", "elsewhere.csr"}));
  openssl({"openssl", "x509", "-req", "-days", "2", "-in", "elsewhere.csr", "-CA", "other-ca.crt", "-CAkey", "other-ca.key",
           "-CAcreateserial", "-extfile", "elsewhere.ext", "-out", "elsewhere.crt"});
  const std::string other_ca = testsupport::read_file(dir.path() / "other-ca.crt");
  // The same server software, its certificate the one made out to db.example.internal.
  auto elsewhere = testsupport::RedisServer::start({.prefix = "redis-elsewhere",
                                                    .config_lines = {"tls-cert-file " + (dir.path() / "elsewhere.crt").string(),
                                                                     "tls-key-file " + (dir.path() / "elsewhere.key").string()},
                                                    .tls = true});
  ASSERT_TRUE(elsewhere) << elsewhere.error();

  core::Runtime runtime(2);
  auto wrong_ca = tls_options();
  wrong_ca.tls->ca = other_ca;
  auto no_ca = tls_options();
  no_ca.tls->ca.reset();
  auto by_ip = tls_options();
  by_ip.port = elsewhere->tls_port();
  by_ip.tls->ca = other_ca;
  auto by_name = by_ip;
  by_name.host = "localhost";
  const std::string refused = "TLS error: certificate verify failed (SSL routines): the server's certificate was refused: ";
  struct Case {
    const char* name;
    RedisOptions options;
    std::string error;
  };
  const std::vector<Case> cases{
      {"a CA that did not sign it", wrong_ca,
       refused + "self-signed certificate in certificate chain (it is not signed by the CA certificate this connection names)"},
      {"no CA chosen", no_ca,
       refused + "self-signed certificate in certificate chain (no CA certificate is chosen, and none of the system's signed it: "
                 "choose the CA that signed the server's certificate)"},
      {"made out to another address", by_ip,
       refused + "IP address mismatch (it is not made out to '127.0.0.1', the host this connection names)"},
      {"made out to another name", by_name,
       refused + "hostname mismatch (it is not made out to 'localhost', the host this connection names)"},
  };
  for (const auto& c : cases) {
    auto client = connect(runtime, c.options);
    ASSERT_FALSE(client) << c.name;
    EXPECT_EQ(client.error().display(), c.error) << c.name;
  }
}

// A server whose default user is off answered a connection without a login with its raw
// "NOAUTH HELLO must be called ..." alone: the server's words stay first, and the text says what
// to do.
TEST(RedisClientIntegration, ALoginTheServerAsksForIsNamed) {
  auto locked = testsupport::RedisServer::start({.prefix = "redis-locked", .config_lines = {"user default off"}});
  ASSERT_TRUE(locked) << locked.error();
  core::Runtime runtime(2);
  RedisOptions o;
  o.host = "127.0.0.1";
  o.port = locked->port();
  auto client = connect(runtime, o);
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().display().starts_with(
      "Handshake refused: NOAUTH HELLO must be called with the client already authenticated"))
      << client.error().display();
  EXPECT_TRUE(client.error().display().ends_with(" (the server asks for a login: give this connection a user name and password)"))
      << client.error().display();
}

// Waits for one pipeline_then's replies (a test's own wait: the request's `then` hands them over).
Result<std::vector<Reply>, RedisError> replies_then(const RedisClient& client, std::vector<Command> commands) {
  auto done = std::make_shared<std::promise<Result<std::vector<Reply>, RedisError>>>();
  auto got = done->get_future();
  client.pipeline_then(std::move(commands), [done](Result<std::vector<Reply>, RedisError> r) { done->set_value(std::move(r)); });
  return got.get();
}

// A key list read as the store reads it ahead: each SCAN page asked for from the `then` of the
// one before (its SELECT and DBSIZE beside it), while other requests of every size share the
// connection from other threads. Plain and over TLS, whose writes take the other path.
TEST(RedisClientIntegration, RequestsMadeFromTheRepliesBeforeThemGoOutInStepBesideOthers) {
  core::Runtime runtime(4);
  auto tls = tls_options();
  tls.username = "admin";
  tls.password = testing::admin_password;
  for (const auto& [name, options, early] :
       std::vector<std::tuple<const char*, RedisOptions, bool>>{{"plain", admin_options(), false},
                                                                {"plain, asked early", admin_options(), true},
                                                                {"tls", tls, false},
                                                                {"tls, asked early", tls, true}}) {
    SCOPED_TRACE(name);
    auto client = connect(runtime, options);
    ASSERT_TRUE(client) << client.error().display();
    std::vector<Command> fill{{"SELECT", "9"}, {"FLUSHDB"}};
    for (int i = 0; i < 3000; ++i) fill.push_back({"SET", "chain:" + std::to_string(i), "v"});
    ASSERT_TRUE(core::block_on(runtime, client->pipeline(std::move(fill))));
    // The server's own order, page by page, as pipeline() reads it.
    std::vector<std::string> expected;
    for (std::string cursor = "0";;) {
      auto page = core::block_on(runtime, client->pipeline({{"SELECT", "9"}, {"SCAN", cursor, "COUNT", "100"}}));
      ASSERT_TRUE(page && page->size() == 2u);
      for (const auto& k : (*page)[1].elements[1].elements) expected.push_back(k.text);
      cursor = (*page)[1].elements[0].text;
      if (cursor == "0") break;
    }

    // Each page asked for from the replies before it: from their `then`, or (`early`) from their
    // first bytes where those hold the cursor, as the store's reading ahead does.
    struct Chain {
      RedisClient client;
      bool early = false;
      std::vector<std::string> keys;
      std::promise<std::string> ended;  // empty, or what went wrong
      void page(const std::string& cursor) {
        auto asked = std::make_shared<std::string>();  // the cursor the next page was asked from early
        RepliesBegin begin;
        if (early)
          begin = [this, asked](std::string_view bytes) {
            constexpr std::string_view head = "+OK\r\n*2\r\n$";
            if (!bytes.starts_with(head)) return;
            bytes.remove_prefix(head.size());
            const auto eol = bytes.find("\r\n");
            if (eol == std::string_view::npos) return;
            const auto length = std::stoul(std::string(bytes.substr(0, eol)));
            if (bytes.size() < eol + 2 + length + 2) return;
            *asked = std::string(bytes.substr(eol + 2, length));
            if (*asked != "0") page(*asked);
          };
        client.pipeline_then(
            {{"SELECT", "9"}, {"SCAN", cursor, "COUNT", "100"}, {"DBSIZE"}},
            [this, asked](Result<std::vector<Reply>, RedisError> r) {
              if (!r) return ended.set_value(r.error().display());
              if (r->size() != 3 || !(*r)[0].is_status_ok() || (*r)[2].integer != 3000)
                return ended.set_value("replies out of step");
              for (const auto& k : (*r)[1].elements[1].elements) keys.push_back(k.text);
              const std::string next = (*r)[1].elements[0].text;
              if (!asked->empty() && *asked != next) return ended.set_value("the first bytes said another cursor");
              if (next == "0") return ended.set_value("");
              if (asked->empty()) page(next);
            },
            std::move(begin));
      }
    } chain{*client, early, {}, {}};
    auto ended = chain.ended.get_future();
    // Beside it: small pipelines from several threads, and a value too large for one write.
    std::atomic<int> wrong{0};
    auto others = echo_pipelines(runtime, *client, 8, 100, wrong);
    const std::string big(24 << 20, 'b');
    auto large = boost::asio::co_spawn(
        runtime.executor(),
        [](RedisClient c, const std::string* big) -> Task<Result<std::vector<Reply>, RedisError>> {
          std::vector<Command> stored{{"SELECT", "8"}, {"SET", "big", *big}, {"STRLEN", "big"}, {"DEL", "big"}};
          co_return co_await c.pipeline(std::move(stored));
        }(*client, &big),
        boost::asio::use_future);
    chain.page("0");
    EXPECT_EQ(ended.get(), "");
    EXPECT_EQ(chain.keys, expected) << "every key once, in the server's order";
    for (auto& f : others) f.get();
    EXPECT_EQ(wrong.load(), 0);
    auto stored = large.get();
    ASSERT_TRUE(stored) << stored.error().display();
    EXPECT_EQ((*stored)[2].integer, 24 << 20);
    // A request made from a `then` inside a `then`'s own request still goes to the one server.
    auto after = replies_then(*client, {{"ECHO", "after"}});
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)[0].text, "after");
    EXPECT_EQ(core::block_on(runtime, client->pending_slots()), 0u);
  }
}

// A request of pipeline_then whose connection is lost while it waits is told so; the next request
// makes the connection again, as a coroutine's does.
TEST(RedisClientIntegration, ARequestsThenHearsOfItsLostConnectionAndTheNextConnectsAgain) {
  core::Runtime runtime(2);
  auto o = admin_options();
  o.response_timeout = std::chrono::milliseconds(0);
  auto client = connect(runtime, o);
  ASSERT_TRUE(client);
  auto id = replies_then(*client, {{"CLIENT", "ID"}});
  ASSERT_TRUE(id);
  const std::string own = std::to_string((*id)[0].integer);
  auto waited = std::make_shared<std::promise<Result<std::vector<Reply>, RedisError>>>();
  auto lost = waited->get_future();
  client->pipeline_then({{"BLPOP", "chain:never", "0"}},
                        [waited](Result<std::vector<Reply>, RedisError> r) { waited->set_value(std::move(r)); });
  auto admin = [](std::vector<std::string> args) {
    std::vector<std::string> all = {"--user", "admin", "--pass", testing::admin_password, "--no-auth-warning"};
    all.insert(all.end(), args.begin(), args.end());
    return testing::server().cli(all).output;
  };
  ASSERT_TRUE(testsupport::eventually([&] {
    return admin({"CLIENT", "LIST", "ID", own}).find("cmd=blpop") != std::string::npos;
  }));
  admin({"CLIENT", "KILL", "ID", own});
  auto r = lost.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), RedisErrorKind::Closed) << r.error().display();
  auto again = replies_then(*client, {{"ECHO", "again"}});
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ((*again)[0].text, "again");
}

}  // namespace
}  // namespace tessalune::redis
