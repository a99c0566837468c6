// The streamed relay against the scripted server writing its body piece by piece: pieces
// reach the reader while the server still holds the rest back, Stop closes the upstream
// connection at once, and a body that breaks off or grows too large is reported after what
// did arrive.
#include "app/relay/stream.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/io_context.hpp>

#include "httptest/server.hpp"
#include "testsupport/run.hpp"

namespace tessalune::relay {
namespace {

using namespace std::chrono_literals;
using httptest::Reply;
using httptest::ScriptedServer;
using ::testing::Contains;
using ::testing::Key;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;

class Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
  }
  // Runs one awaited step of the reader on the test's own run time.
  testsupport::Runner run{io};
  std::shared_ptr<FetchStream> start(std::string path, FetchLimits limits = {}) {
    FetchRequest request;
    request.method = FetchMethod::POST;
    request.url = server.url(path);
    request.headers = {{"x-api-key", "sk-secret"}, {"Content-Type", "application/json"}};
    request.body = R"({"stream":true})";
    return FetchStream::start(io.get_executor(), std::move(request), std::move(limits));
  }
  // Everything up to the end or the failure.
  std::pair<std::string, std::optional<std::string>> drain(FetchStream& stream) {
    std::string body;
    for (;;) {
      auto piece = run(stream.next());
      if (!piece) return {body, piece.error()};
      if (piece->empty()) return {body, std::nullopt};
      body += *piece;
    }
  }

  boost::asio::io_context io;
  ScriptedServer server;
};

Reply pieces(std::vector<std::string> parts) {
  Reply reply;
  reply.headers = {{"Content-Type", "text/event-stream"}, {"Set-Cookie", "s=1"}};
  reply.pieces = std::move(parts);
  return reply;
}

// The server writes each event only once the reader has taken the one before: a relay that
// held the body back until its end would leave the server waiting, and the test sees that.
TEST_F(Stream, EachPieceReachesTheReaderBeforeTheServerWritesTheNext) {
  constexpr std::size_t count = 4;
  std::array<std::promise<void>, count> taken;
  std::atomic<int> waited_out{0};
  Reply reply = pieces({"event: a\ndata: 1\n\n", "event: b\ndata: 2\n\n", "event: c\ndata: 3\n\n", "event: d\ndata: 4\n\n"});
  reply.before_piece = [&](std::size_t i) {
    if (taken[i - 1].get_future().wait_for(10s) != std::future_status::ready) ++waited_out;
  };
  server.enqueue(reply);

  auto stream = start("/v1/messages");
  auto head = run(stream->head());
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  EXPECT_THAT(head->headers, Contains(Pair("Content-Type", "text/event-stream")));
  EXPECT_THAT(head->headers, Not(Contains(Key("Set-Cookie"))));
  EXPECT_THAT(head->headers, Not(Contains(Key("Transfer-Encoding"))));
  for (std::size_t i = 0; i < count; ++i) {
    auto piece = run(stream->next());
    ASSERT_TRUE(piece) << piece.error();
    EXPECT_EQ(*piece, reply.pieces[i]);
    taken[i].set_value();
  }
  auto end = run(stream->next());
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(*end, "") << "an empty piece marks the end";
  EXPECT_EQ(waited_out, 0) << "a piece was held back until the server went on by itself";
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, R"({"stream":true})");
  EXPECT_EQ(received[0].header("x-api-key"), "sk-secret");
}

TEST_F(Stream, CancellingClosesTheUpstreamConnectionAtOnce) {
  Reply slow = pieces({"data: 1\n\n", "data: never\n\n"});
  slow.piece_pause = 60s;
  server.enqueue(slow);
  auto stream = start("/slow");
  ASSERT_TRUE(run(stream->head()));
  auto first = run(stream->next());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "data: 1\n\n");
  stream->cancel();
  EXPECT_TRUE(stream->cancelled());
  auto after = run(stream->next());
  ASSERT_FALSE(after) << "nothing more comes after a cancel";
  EXPECT_THAT(after.error(), StartsWith("HTTP request failed: "));
  EXPECT_TRUE(server.wait_for_idle(5s)) << "the upstream connection stayed open";

  // Dropping the stream's last handle cancels it too, also before the head arrived.
  Reply late = pieces({"data: 1\n\n"});
  late.delay_before_head = 60s;
  server.enqueue(late);
  {
    auto dropped = start("/late");
    for (int i = 0; i < 250 && !server.wait_for_requests(2, 0ms); ++i) io.run_for(20ms);
    ASSERT_EQ(server.requests().size(), 2u);
  }
  for (int i = 0; i < 50; ++i) io.run_for(20ms);
  EXPECT_TRUE(server.wait_for_idle(5s)) << "a dropped stream left its request running";
}

TEST_F(Stream, ABodyThatBreaksOffOrGrowsTooLargeFailsAfterWhatArrived) {
  Reply cut = pieces({"data: 1\n\n", "data: 2\n\n"});
  cut.close_mid_body = true;
  server.enqueue(cut);
  auto broken = start("/cut");
  ASSERT_TRUE(run(broken->head()));
  auto [body, failure] = drain(*broken);
  EXPECT_EQ(body, "data: 1\n\ndata: 2\n\n");
  ASSERT_TRUE(failure);
  EXPECT_THAT(*failure, StartsWith("Failed to read HTTP response: "));
  EXPECT_THAT(*failure, Not(::testing::HasSubstr("sk-secret")));

  server.enqueue(pieces({"abcdef", "ghijkl"}));
  FetchLimits small;
  small.max_body_bytes = 8;
  auto large = start("/large", small);
  ASSERT_TRUE(run(large->head()));
  auto [prefix, too_large] = drain(*large);
  EXPECT_EQ(prefix, "abcdef");
  ASSERT_TRUE(too_large);
  EXPECT_THAT(*too_large, StartsWith("Failed to read HTTP response: "));
  EXPECT_THAT(*too_large, ::testing::HasSubstr("larger than 8 bytes"));

  // No answer at all fails the head, as the whole-body relay does.
  Reply dropped;
  dropped.drop_connection = true;
  server.enqueue(dropped);
  auto none = start("/none");
  auto head = run(none->head());
  ASSERT_FALSE(head);
  EXPECT_THAT(head.error(), StartsWith("HTTP request failed: "));
}

// A redirect's own body is not part of the stream, and its hop follows the same rules as
// the whole-body relay's.
TEST_F(Stream, ARedirectHopsBodyStaysOutOfTheStream) {
  Reply moved = Reply::redirect(307, server.url("/moved"));
  moved.body = "see /moved";
  server.enqueue(moved);
  server.enqueue(pieces({"data: here\n\n"}));
  auto stream = start("/old");
  auto head = run(stream->head());
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  auto [body, failure] = drain(*stream);
  EXPECT_FALSE(failure) << *failure;
  EXPECT_EQ(body, "data: here\n\n");
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].path, "/moved");
  EXPECT_EQ(received[1].body, R"({"stream":true})") << "a 307 repeats the request with its body";
}

}  // namespace
}  // namespace tessalune::relay
