// The client against a scripted RESP3 server: the FIFO of pending replies stays in step through
// timeouts, a broken connection is re-made once on the next request, and the time limits hold.
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <future>
#include <mutex>

#include "core/runtime.hpp"
#include "redis/client.hpp"
#include "co_assert.hpp"
#include "scripted_server.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::redis {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedAnswer;
using testing::ScriptedRedis;

// Leaves the time limits at their defaults; tests that depend on one set it on the result.
RedisOptions options_for(std::uint16_t port) {
  RedisOptions o;
  o.host = "127.0.0.1";
  o.port = port;
  return o;
}

// Runs `body(client)` on a fresh client of `server`.
template <class Body>
void with_client(RedisOptions options, Body body) {
  core::Runtime runtime(2);
  // Options and body are passed as parameters and not captured, because a coroutine keeps its
  // parameters in its own frame while captures stay in the lambda object.
  core::block_on(runtime, [](RedisOptions o, Body b) -> Task<void> {
    auto client = co_await RedisClient::connect(co_await boost::asio::this_coro::executor, o);
    // The ASSERT macros use a plain return, which a coroutine may not contain, so the failure is
    // recorded and the body skipped.
    if (!client) ADD_FAILURE() << client.error().display();
    if (client) co_await b(*client);
  }(std::move(options), std::move(body)));
}

// Picks the answer by command name. HELLO must get a map, since the client refuses a plain +OK
// there as not speaking RESP3.
ScriptedAnswer echo_script(const std::vector<std::string>& cmd) {
  if (cmd[0] == "HELLO") return {testing::hello_map};
  // 800 ms is well past the 300 ms reply limit the timeout tests set. The server answers a
  // connection's commands in turn, so this sleep also holds back whatever was sent behind it.
  if (cmd[0] == "SLOW") return {"+slow\r\n", 800ms};
  if (cmd[0] == "QUIET") return {};
  if (cmd[0] == "DRIP") return {"+still-arriving\r\n", 0ms, false, 60ms};
  // Reads cmd[1], so ECHO has to be sent with an argument.
  if (cmd[0] == "ECHO") return {"$" + std::to_string(cmd[1].size()) + "\r\n" + cmd[1] + "\r\n"};
  if (cmd[0] == "BYE") return {"", 0ms, true};
  if (cmd[0] == "HALF") return {"+OK\r\n*2\r\n$1\r\n7\r\n"};  // a reply and the start of the next
  // One command gets two replies here, a push and then the status that really answers it.
  if (cmd[0] == "PUSHY") return {">2\r\n+message\r\n+x\r\n+after-push\r\n"};
  return {"-ERR unknown command\r\n"};
}

TEST(RedisClientScripted, ATimedOutRequestKeepsItsSlotSoLaterRepliesStayInStep) {
  ScriptedRedis server(echo_script);
  auto o = options_for(server.port());
  // Must stay below the 800 ms of SLOW, or the first request would not time out.
  o.response_timeout = 300ms;
  with_client(o, [](RedisClient client) -> Task<void> {
    Command req1{"SLOW"};

    auto slow = co_await client.command(std::move(req1));
    CO_ASSERT(!(slow));
    EXPECT_EQ(slow.error().kind(), RedisErrorKind::ResponseTimeout);
    const std::size_t waiting = co_await client.pending_slots();
    EXPECT_EQ(waiting, 1u) << "the timed-out request still waits for its reply";
    // Sent behind the slow one: its answer comes after the slow reply, which is thrown away.
    RedisClient copy = client;
    std::vector<Command> req2{{"ECHO", "a"}, {"ECHO", "b"}};

    // SLOW was sent at 0 ms and given up at about 300 ms, so its reply is still some 500 ms away,
    // longer than this pipeline's own limit.
    auto pipe = co_await copy.pipeline(std::move(req2));
    if (!pipe) {
      // The slow reply holds the line for 800 ms; the pipeline may time out behind it too.
      EXPECT_EQ(pipe.error().kind(), RedisErrorKind::ResponseTimeout);
      // Past 800 ms the slow reply has come, so the second attempt finds the line free.
      co_await core::sleep_for(900ms);
      std::vector<Command> req3{{"ECHO", "a"}, {"ECHO", "b"}};

      pipe = co_await copy.pipeline(std::move(req3));
    }
    CO_ASSERT(pipe);
    CO_ASSERT((pipe->size()) == (2u));
    // Had the slow reply been matched to the wrong request, this text would be "slow".
    EXPECT_EQ((*pipe)[0].text, "a");
    EXPECT_EQ((*pipe)[1].text, "b");
    // The slots of the timed-out requests are gone as well, not just those of the last pipeline.
    const std::size_t left = co_await client.pending_slots();
    EXPECT_EQ(left, 0u);
  });
}

TEST(RedisClientScripted, AReplyStillArrivingIsNotCutOffByTheReplyLimit) {
  ScriptedRedis server(echo_script);
  auto o = options_for(server.port());
  // The limit lies between the 60 ms gap and the total of about 1020 ms, so the request passes
  // only if arriving bytes extend the wait.
  o.response_timeout = 300ms;
  with_client(o, [](RedisClient client) -> Task<void> {
    // 17 bytes 60 ms apart: about a second in all, never 300 ms without a byte.
    Command drip{"DRIP"};
    auto r = co_await client.command(std::move(drip));
    if (!r) ADD_FAILURE() << r.error().display();
    CO_ASSERT(r);
    EXPECT_EQ(r->text, "still-arriving");
    // A server that sends nothing still fails within the limit.
    Command quiet{"QUIET"};
    auto silent = co_await client.command(std::move(quiet));
    CO_ASSERT(!silent);
    EXPECT_EQ(silent.error().kind(), RedisErrorKind::ResponseTimeout);
  });
}

TEST(RedisClientScripted, PushMessagesTakeNoSlot) {
  ScriptedRedis server(echo_script);
  with_client(options_for(server.port()), [](RedisClient client) -> Task<void> {
    Command req4{"PUSHY"};

    auto r = co_await client.command(std::move(req4));
    CO_ASSERT(r);
    // A push given to this request would show an empty text, because a push keeps its content in
    // elements.
    EXPECT_EQ(r->text, "after-push");
  });
}

TEST(RedisClientScripted, ABrokenConnectionIsMadeAgainOnceOnTheNextRequest) {
  ScriptedRedis server(echo_script);
  // The captured reference lives in the lambda object, which with_client holds as its parameter
  // until the awaited body ends.
  with_client(options_for(server.port()), [&server](RedisClient client) -> Task<void> {
    Command req5{"BYE"};

    auto bye = co_await client.command(std::move(req5));
    CO_ASSERT(!(bye));
    // The request that met the hang-up fails and reports it to the caller; the reconnect is left
    // to the next one.
    EXPECT_EQ(bye.error().kind(), RedisErrorKind::Closed);
    Command req6{"ECHO", "back"};

    auto again = co_await client.command(std::move(req6));
    CO_ASSERT(again);
    EXPECT_EQ(again->text, "back");
    // One connection from the first connect and one from the ECHO; a third would mean a needless
    // retry.
    EXPECT_EQ(server.connections(), 2);
  });
}

TEST(RedisClientScripted, AServerThatStaysSilentFailsTheConnectWithinItsLimit) {
  // Even HELLO gets no bytes, so the connection is accepted but the handshake cannot finish.
  ScriptedRedis server([](const std::vector<std::string>&) { return ScriptedAnswer{}; });
  auto o = options_for(server.port());
  o.connect_timeout = 300ms;
  core::Runtime runtime(1);
  const auto started = std::chrono::steady_clock::now();
  auto client = core::block_on(runtime, RedisClient::connect(runtime.executor(), o));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().display(), "Connection timed out");
  // Far looser than the 300 ms limit, so a slow machine does not fail the test while an unbounded
  // wait still would.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(RedisClientScripted, AHandshakeRefusalAndAnOldServerAreHandshakeErrors) {
  // The first answer is an error, whose text comes back without its leading minus. The second is a
  // success of the wrong kind, as HELLO has to be answered by a map.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"-WRONGPASS invalid username-password pair\r\n", "Handshake refused: WRONGPASS invalid username-password pair"},
      {"+OK\r\n", "Handshake refused: the server does not speak RESP3"},
  };
  for (const auto& [answer, text] : cases) {
    // Captured by value, because the script runs on the server's threads.
    ScriptedRedis server([answer](const std::vector<std::string>&) { return ScriptedAnswer{answer}; });
    auto o = options_for(server.port());
    o.password = "secret";
    core::Runtime runtime(1);
    auto client = core::block_on(runtime, RedisClient::connect(runtime.executor(), o));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().display(), text);
    auto got = server.received();
    // A single command shows that a refused handshake is not tried again.
    ASSERT_EQ(got.size(), 1u);
    // No user name was set, and the password then goes out under "default".
    EXPECT_EQ(got[0], (std::vector<std::string>{"HELLO", "3", "AUTH", "default", "secret"}));
  }
}

TEST(RedisClientScripted, RepliesRedisDoesNotSendReachTheCaller) {
  std::string deep;
  // Builds 100 arrays of one element around the integer 7, below the parser's max_depth of 512.
  for (int i = 0; i < 100; ++i) deep += "*1\r\n";
  deep += ":7\r\n";
  ScriptedRedis server([deep](const std::vector<std::string>& cmd) -> ScriptedAnswer {
    if (cmd[0] == "HELLO") return {testing::hello_map};
    if (cmd[0] == "ATTR") return {"|1\r\n+ttl\r\n:3\r\n$1\r\nv\r\n"};
    if (cmd[0] == "VERB") return {"=8\r\nmkd:# hi\r\n"};
    if (cmd[0] == "BIG") return {"(-3492890328409238509324850943850943825024385\r\n"};
    // DEEP has no branch of its own and falls through to here.
    return {deep};
  });
  with_client(options_for(server.port()), [](RedisClient client) -> Task<void> {
    std::vector<Command> req7{{"ATTR"}, {"VERB"}, {"BIG"}, {"DEEP"}};

    auto replies = co_await client.pipeline(std::move(req7));
    CO_ASSERT(replies);
    EXPECT_EQ(debug_render((*replies)[0]), "attribute[status(\"ttl\"), int(3)](blob(\"v\"))");
    EXPECT_EQ(debug_render((*replies)[1]), "verbatim(mkd, \"# hi\")");
    // The number is far beyond 64 bits, so it is compared as text with its sign.
    EXPECT_EQ((*replies)[2].text, "-3492890328409238509324850943850943825024385");
    const Reply* r = &(*replies)[3];
    int depth = 0;
    // Follows the single element of each array until the integer ends the chain, counting the
    // levels passed.
    while (r->kind == ReplyKind::Array) {
      r = &r->elements[0];
      ++depth;
    }
    EXPECT_EQ(depth, 100);
    EXPECT_EQ(r->integer, 7);
  });
}

TEST(RedisClientScripted, AnErrorReplyInsideAPipelineIsAReply) {
  ScriptedRedis server(echo_script);
  with_client(options_for(server.port()), [](RedisClient client) -> Task<void> {
    // NOPE matches no branch of echo_script and so gets the -ERR reply. The pipeline as a whole
    // succeeds, and the error sits in its own position.
    std::vector<Command> req8{{"ECHO", "1"}, {"NOPE"}, {"ECHO", "3"}};

    auto r = co_await client.pipeline(std::move(req8));
    CO_ASSERT(r);
    EXPECT_EQ((*r)[0].text, "1");
    EXPECT_TRUE((*r)[1].is_error()) << "an error reply is a reply";
    EXPECT_EQ((*r)[2].text, "3");
  });
}

// A request of pipeline_then that passes the reply limit is told so and keeps its slot: its late
// reply is read and dropped, and the next request's `then` gets its own reply.
TEST(RedisClientScripted, ARequestsThenHearsOfItsTimeoutAndLaterRepliesStayInStep) {
  ScriptedRedis server(echo_script);
  auto o = options_for(server.port());
  o.response_timeout = 300ms;
  core::Runtime runtime(2);
  auto client = core::block_on(runtime, RedisClient::connect(runtime.executor(), o));
  ASSERT_TRUE(client) << client.error().display();
  // Turns the callback into a blocking call. The promise is shared because a std::promise cannot
  // be copied, and the callback must keep it alive until it fires.
  auto replies_then = [&](std::vector<Command> commands) {
    auto done = std::make_shared<std::promise<Result<std::vector<Reply>, RedisError>>>();
    auto got = done->get_future();
    client->pipeline_then(std::move(commands),
                          [done](Result<std::vector<Reply>, RedisError> r) { done->set_value(std::move(r)); });
    return got.get();
  };
  auto slow = replies_then({{"SLOW"}});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), RedisErrorKind::ResponseTimeout);
  EXPECT_EQ(core::block_on(runtime, client->pending_slots()), 1u) << "the timed-out request still waits for its reply";
  // Waits for the late slow reply to be read and dropped, about 500 ms after the timeout, so the
  // next request does not spend its own limit waiting behind it.
  ASSERT_TRUE(testsupport::eventually([&] { return core::block_on(runtime, client->pending_slots()) == 0; }));
  auto mine = replies_then({{"ECHO", "a"}, {"ECHO", "b"}});
  ASSERT_TRUE(mine) << mine.error().display();
  ASSERT_EQ(mine->size(), 2u);
  EXPECT_EQ((*mine)[0].text, "a");
  EXPECT_EQ((*mine)[1].text, "b");
}

// The bytes that begin a request's replies are shown to its `begin` before they are read, and a
// connection lost before the replies are whole still fails the request's `then` after it.
TEST(RedisClientScripted, ARequestsBeginSeesItsFirstBytesAndItsThenStillHearsTheirEnd) {
  ScriptedRedis server(echo_script);
  core::Runtime runtime(2);
  auto client = core::block_on(runtime, RedisClient::connect(runtime.executor(), options_for(server.port())));
  ASSERT_TRUE(client) << client.error().display();
  struct Seen {
    std::mutex guard;
    std::vector<std::string> events;
  };
  // Shared ownership keeps the record alive for as long as either callback exists.
  auto seen = std::make_shared<Seen>();
  auto ended = std::make_shared<std::promise<void>>();
  // Three commands need three replies. HALF completes +OK and opens an array of two, ECHO's blob
  // becomes that array's second element, and BYE hangs up with the third reply still missing.
  client->pipeline_then(
      {{"HALF"}, {"ECHO", "x"}, {"BYE"}},
      [seen, ended](Result<std::vector<Reply>, RedisError> r) {
        std::lock_guard held(seen->guard);
        seen->events.push_back(r ? "replies" : "failed: " + r.error().display());
        // Set after the event is stored, so the waiting test finds the entry in the list.
        ended->set_value();
      },
      [seen](std::string_view bytes) {
        std::lock_guard held(seen->guard);
        // Nine bytes are "+OK" with its CR LF (5) and "*2" with its own (4). Cutting there keeps
        // the result independent of how much more the same read brought.
        seen->events.push_back("begin: " + std::string(bytes.substr(0, 9)));
      });
  ended->get_future().get();
  EXPECT_EQ(seen->events, (std::vector<std::string>{"begin: +OK\r\n*2\r\n", "failed: The server closed the connection"}));
  // A request made after it connects again and hears its own replies whole.
  auto again = core::block_on(runtime, client->command({"ECHO", "back"}));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->text, "back");
}

}  // namespace
}  // namespace tessalune::redis
