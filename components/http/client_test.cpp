// The client against the scripted server: what goes on the wire, bodies in and out, codings,
// redirects, time limits, failures and their kinds, connection reuse and cancellation.
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gmock/gmock.h>

#include "http/test_support.hpp"
#include "httptest/server.hpp"

namespace tessalune::http {
namespace {

using httptest::Coding;
using httptest::Reply;
using httptest::ScriptedServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Tests of the client run against a local scripted server. A test tells the server what to answer,
// by queued replies or by a handler that sees the request, and sends through a client built by the
// fixture. It then checks both sides: the response or error the caller gets, and the requests and
// connections the server recorded. A queued reply goes out ahead of the handler's answer, so
// replies have to be queued before their request and in sending order. Each test has its own
// server, so its counts start from nothing.
class Client_ : public testing::ClientFixture {
 protected:
  // Creates the directory but not the file, because the client opens its download file with
  // O_CREAT, which makes no missing parents. The process id in the path keeps test processes
  // running side by side out of each other's files.
  std::filesystem::path temp_file(std::string_view name) {
    auto dir = std::filesystem::temp_directory_path() / ("tessalune-http-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir / name;
  }
  // Runs after each test, also after those that never called temp_file: remove_all treats a
  // missing directory as nothing to do. The error_code overload keeps a failed clean-up from
  // throwing out of the tear-down.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("tessalune-http-" + std::to_string(::getpid())),
                                ignored);
  }
  ScriptedServer server;
};

// Reads in binary so that no byte is translated. A file that cannot be opened gives an empty
// string, so comparing with non-empty content also catches a missing file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(Client_, SendsMethodTargetAndMergedHeaders) {
  server.enqueue(Reply::text(200, "hello"));
  ClientOptions options;
  options.default_headers = {{"X-ClickHouse-User", "default"},
                             {"X-ClickHouse-Key", ""},  // an empty credential is still sent
                             {"X-Replaced", "default"}};
  options.user_agent = "Tessalune";
  Client client = make_client(options);
  Request request;
  request.url = server.url("/v1/query?session_id=s1&x=%20y");
  // X-Replaced displaces the default of that name, while X-A and x-a both go out:
  // build_header_list checks only the defaults against the request and never merges the request's
  // own fields.
  request.headers = {{"X-Replaced", "mine"}, {"X-A", "1"}, {"x-a", "2"}};
  auto response = send(client, request);
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello");
  EXPECT_EQ(find_header(response->headers, "content-type"), "text/plain; charset=utf-8");

  const auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  const auto& r = received[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/v1/query");
  EXPECT_EQ(r.query, "session_id=s1&x=%20y");
  EXPECT_EQ(r.header("x-clickhouse-user"), "default");
  // The empty value survives because build_header_list writes the line as "x-clickhouse-key;".
  // Written with a colon and nothing after it, libcurl would drop the field.
  EXPECT_EQ(r.header("x-clickhouse-key"), "");
  EXPECT_THAT(r.header_values("x-replaced"), ElementsAre("mine"));
  EXPECT_THAT(r.header_values("x-a"), ElementsAre("1", "2"));
  EXPECT_EQ(r.header("user-agent"), "Tessalune");
  // No option or header here asks for Accept; libcurl adds this one by itself.
  EXPECT_EQ(r.header("accept"), "*/*");
  EXPECT_EQ(r.header("accept-encoding"), "gzip");
}

TEST_F(Client_, HeaderNamesGoOutInLowerCaseAndNoUserAgentByDefault) {
  server.enqueue(Reply::text(200, ""));
  Request request;
  request.url = server.url("/");
  request.headers = {{"X-Mixed-Case", "v"}};
  ASSERT_TRUE(send(make_client(), request));
  const auto r = server.requests().at(0);
  bool seen = false;
  // Walks the recorded names and compares them exactly, so that the letter case itself is tested
  // and not just the presence of the field.
  for (const auto& [name, value] : r.headers)
    if (name == "x-mixed-case") seen = true;
  EXPECT_TRUE(seen);
  EXPECT_FALSE(r.header("user-agent"));
}

// A signed path must arrive as signed: with `path_as_is` no dot segment is resolved away
// (without it "x/../victim" would reach "victim"); by default the path is resolved as a
// browser resolves it.
TEST_F(Client_, DotSegmentsAreSentAsWrittenOnlyWhenAsked) {
  // The path written, and the path sent by default.
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"/b/x/../victim", "/b/victim"}, {"/b/a/./b", "/b/a/b"}, {"/b/./a", "/b/a"}, {"/b/..", "/"}, {"/b/.", "/b/"},
      {"/b/a//b/", "/b/a//b/"}};
  ClientOptions as_is;
  as_is.path_as_is = true;
  const Client kept = make_client(as_is);
  const Client resolved = make_client();
  // The as-is client sends first and the resolving one second for each path, and the index
  // arithmetic below relies on that order. For i = 1, received[2] is "/b/a/./b?q=1" and
  // received[3] is "/b/a/b". The as-is setting has to reach both check_url and the transfer's own
  // options, since either one would otherwise resolve the path.
  for (const auto& [path, sent] : paths) {
    server.enqueue(Reply::text(200, ""));
    server.enqueue(Reply::text(200, ""));
    ASSERT_TRUE(get(kept, server.url(path) + "?q=1"));
    ASSERT_TRUE(get(resolved, server.url(path)));
  }
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 2 * paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(received[2 * i].target, paths[i].first + "?q=1");
    EXPECT_EQ(received[2 * i + 1].target, paths[i].second) << paths[i].first;
  }
}

TEST_F(Client_, BodiesAreSentAsGivenWithoutAddedContentType) {
  Client client = make_client();
  struct Case {
    std::string method;
    std::string body;
  };
  // A GET may carry a body too; a large body must not wait for 100-continue.
  for (const Case& c : {Case{"POST", "{\"q\":1}"}, Case{"GET", "select 1"}, Case{"PUT", std::string(2 * 1024 * 1024, 'z')}}) {
    server.enqueue(Reply::text(200, "ok"));
    Request request;
    request.method = c.method;
    request.url = server.url("/body");
    request.body = c.body;
    auto response = send(client, request);
    ASSERT_TRUE(response) << response.error().display();
  }
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].body, "{\"q\":1}");
  EXPECT_EQ(received[1].method, "GET");
  EXPECT_EQ(received[1].body, "select 1");
  EXPECT_EQ(received[2].method, "PUT");
  EXPECT_EQ(received[2].body.size(), 2u * 1024 * 1024);
  // Every body is sent through libcurl's POST, also for GET and PUT, and that would bring a form
  // content type with it. build_header_list suppresses it with a bare "Content-Type:" line, and
  // the 100-continue wait with "Expect:".
  for (const auto& r : received) {
    EXPECT_FALSE(r.header("content-type")) << r.method;
    EXPECT_FALSE(r.header("expect")) << r.method;
  }
}

TEST_F(Client_, StreamsFileBodyUpAndResponseDownToFile) {
  const auto upload = temp_file("up.bin");
  std::string content;
  // Multiplying by 7, an odd number, steps through all 256 byte values before repeating, so the
  // content holds NUL, CR and LF bytes. Sent back twice it is 600000 bytes, more than the
  // 262144-byte receive buffer, so the download is written in more than one piece.
  for (int i = 0; i < 300000; ++i) content += static_cast<char>(i * 7);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file. That has to happen before the send, because prepare takes the upload's length from
  // fstat.
  std::ofstream(upload, std::ios::binary) << content;
  server.enqueue(Reply::text(200, content + content));
  Request request;
  request.method = "PUT";
  request.url = server.url("/object");
  request.body = FileBody{upload};
  const auto download = temp_file("down.bin");
  request.sink = FileSink{download};
  auto response = send(make_client(), request);
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(server.requests().at(0).body, content);
  EXPECT_TRUE(response->body.empty());
  EXPECT_EQ(response->body_bytes, content.size() * 2);
  EXPECT_EQ(read_file(download), content + content);
}

// The download file is created in prepare, before any connection exists, so a failed transfer has
// to remove it again. The kind is "body" because the final head had arrived when the connection
// broke, which is what map_failure goes by.
TEST_F(Client_, FailedDownloadLeavesNoPartialFile) {
  Reply cut = Reply::text(200, std::string(100000, 'x'));
  cut.close_mid_body = true;
  server.enqueue(cut);
  const auto download = temp_file("partial.bin");
  Request request;
  request.url = server.url("/driver.so");
  request.sink = FileSink{download};
  auto response = send(make_client(), request);
  ASSERT_FALSE(response);
  EXPECT_EQ(rendered_kind(response.error()), "body");
  EXPECT_FALSE(std::filesystem::exists(download));
}

TEST_F(Client_, CallbackSinkSeesPiecesAndCanStop) {
  Reply chunked = Reply::text(200, "abcdefghijklmnopqrstuvwxyz");
  chunked.chunked = true;
  chunked.chunk_bytes = 4;
  server.enqueue(chunked);
  server.enqueue(Reply::text(200, std::string(1 << 20, 'q')));
  Client client = make_client();
  std::string seen;
  Request request;
  request.url = server.url("/");
  request.sink = BodyCallback([&seen](std::string_view piece) {
    // The piece views the transfer's receive buffer and is only good during the call, so the bytes
    // are copied out here.
    seen.append(piece);
    return true;
  });
  auto whole = send(client, request);
  ASSERT_TRUE(whole) << whole.error().display();
  EXPECT_EQ(seen, "abcdefghijklmnopqrstuvwxyz");

  // Returning false makes on_body report 0 bytes taken, which libcurl treats as a write error.
  // on_body has stored its own reason by then, and map_failure prefers that to the library's text.
  request.sink = BodyCallback([](std::string_view) { return false; });
  auto stopped = send(client, request);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(describe_request_failure(stopped.error()),
            "kind=body, cause=the body consumer stopped the transfer, url=" + server.url("/"));
}

TEST_F(Client_, DecodesCompressedAndChunkedBodies) {
  ClientOptions options;
  options.accept_encoding = "gzip, deflate, br";
  Client client = make_client(options);
  const std::string text = "SELECT * FROM t; -- " + std::string(5000, 'r');
  // All eight combinations go through one client, so a decoder or chunk reader that took too many
  // or too few bytes would also disturb the reply that follows on the same connection.
  for (Coding coding : {Coding::Identity, Coding::Gzip, Coding::Deflate, Coding::Brotli}) {
    for (bool chunked : {false, true}) {
      Reply reply = Reply::text(200, text);
      reply.coding = coding;
      reply.chunked = chunked;
      reply.chunk_bytes = 777;
      server.enqueue(reply);
      auto response = get(client, server.url("/c"));
      ASSERT_TRUE(response) << response.error().display();
      EXPECT_EQ(response->body, text) << static_cast<int>(coding) << chunked;
    }
  }
  EXPECT_EQ(server.requests().at(0).header("accept-encoding"), "gzip, deflate, br");
}

// When the request names either field, prepare leaves CURLOPT_ACCEPT_ENCODING unset, and libcurl
// then neither offers a coding nor decodes one. The gzip bytes must therefore arrive untouched.
// For a range this matters because its offsets count encoded bytes, and a slice of a gzip stream
// may not decode alone.
TEST_F(Client_, OwnAcceptEncodingOrRangeTurnsOffDecoding) {
  const std::string gzipped = httptest::encode("plain text", Coding::Gzip);
  Client client = make_client();
  for (const char* field : {"Accept-Encoding", "Range"}) {
    Reply reply = Reply::text(200, "plain text");
    reply.coding = Coding::Gzip;
    server.enqueue(reply);
    Request request;
    request.url = server.url("/raw");
    request.headers = {{field, std::string(field) == "Range" ? "bytes=0-" : "gzip"}};
    auto response = send(client, request);
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->body, gzipped) << field;
  }
  const auto received = server.requests();
  EXPECT_THAT(received[0].header_values("accept-encoding"), ElementsAre("gzip"));
  EXPECT_TRUE(received[1].header_values("accept-encoding").empty());
}

TEST_F(Client_, CorruptCompressedBodyIsDecodeFailure) {
  Reply reply = Reply::text(200, "not gzip at all");
  // The label is added by hand and the body left as plain text, so the reply claims a coding it
  // does not have. The client offers gzip by default and tries to decode it, and the failure keeps
  // its own kind although the head has already arrived.
  reply.headers.push_back({"Content-Encoding", "gzip"});
  server.enqueue(reply);
  auto response = get(make_client(), server.url("/"));
  ASSERT_FALSE(response);
  EXPECT_EQ(rendered_kind(response.error()), "decode");
}

// Two bad values and two bad names. The NUL case needs the explicit length 3, as a plain literal
// would end at "a" and be valid. check_headers refuses them in prepare, before a socket exists,
// and its message quotes only the field's name, so a rejected value stays out of the error text.
TEST_F(Client_, ControlBytesInHeadersNeverLeaveTheMachine) {
  Client client = make_client();
  const std::vector<Header> bad = {
      {"x-a", "one\r\nInjected: yes"}, {"x-b", std::string("a\0b", 3)}, {"bad name", "v"}, {"x-c:", "v"}};
  for (const Header& header : bad) {
    Request request;
    request.url = server.url("/");
    request.headers = {header};
    auto response = send(client, request);
    ASSERT_FALSE(response) << header.name;
    EXPECT_EQ(response.error().kind(), ErrorKind::Builder);
    EXPECT_THAT(describe_request_failure(response.error()), StartsWith("kind=builder, cause="));
    EXPECT_THAT(describe_request_failure(response.error()), Not(HasSubstr("Injected")));
  }
  ClientOptions options;
  options.default_headers = {{"x-key", "a\nb"}};
  EXPECT_FALSE(Client::create(io.get_executor(), options));
  options.default_headers.clear();
  // The user agent is checked separately in create, because it joins the default headers only
  // after those have been checked.
  options.user_agent = "agent\r\n";
  EXPECT_FALSE(Client::create(io.get_executor(), options));
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(Client_, UnusableUrlsAreBuilderErrors) {
  Client client = make_client();
  // The empty string, the free text, the address without a scheme and the URL without a host fail
  // to parse, since check_url has the parser guess no scheme. The ftp URL is well formed but its
  // scheme is not allowed. All five end as builder errors.
  for (std::string url : {"", "not a url", "127.0.0.1:8123/", "ftp://127.0.0.1/", "http://"}) {
    auto response = get(client, url);
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(rendered_kind(response.error()), "builder") << url;
  }
}

TEST_F(Client_, FollowsRedirectsWithinTheLimit) {
  // Paths are hop numbers: "/1" is answered with a redirect to "/2", and so on without end, so
  // only the client's limit can stop the chain. A path that is neither a number nor "/final" would
  // make stoi throw.
  server.set_handler([this](const httptest::ReceivedRequest& r) {
    if (r.path == "/final") return Reply::text(200, r.method + ":" + r.body);
    const int hop = std::stoi(r.path.substr(1));
    return Reply::redirect(302, server.url("/" + std::to_string(hop + 1)));
  });
  ClientOptions options;
  options.max_redirects = 3;
  Client client = make_client(options);
  // Hops 1 -> 2 -> 3 -> 4: three redirects, then /4 redirects again: one too many.
  auto too_many = get(client, server.url("/1"));
  ASSERT_FALSE(too_many);
  EXPECT_THAT(describe_request_failure(too_many.error()), StartsWith("kind=redirect, cause="));

  server.set_handler([this](const httptest::ReceivedRequest& r) {
    if (r.path == "/final") return Reply::text(200, r.method + ":" + r.body);
    if (r.path == "/see-other") return Reply::redirect(303, server.url("/final"));
    return Reply::redirect(307, server.url("/final"));
  });
  // 303 turns a POST into a GET without body; 307 keeps method and body.
  auto see_other = run(client.post(server.url("/see-other"), "payload"));
  ASSERT_TRUE(see_other) << see_other.error().display();
  // The handler echoes method, colon and body, so nothing after the colon shows that the payload
  // was dropped along with the method. This works because prepare sets no custom method word for
  // POST; libcurl would repeat such a word after the redirect.
  EXPECT_EQ(see_other->body, "GET:");
  EXPECT_EQ(see_other->url, server.url("/final"));
  auto temporary = run(client.post(server.url("/temporary"), "payload"));
  ASSERT_TRUE(temporary) << temporary.error().display();
  EXPECT_EQ(temporary->body, "POST:payload");

  // With no redirects allowed, on_header takes the 303 as the final head, so the caller gets its
  // status and Location. Only the new client sees the change, as the earlier one holds its own
  // options.
  options.max_redirects = 0;
  auto unfollowed = get(make_client(options), server.url("/see-other"));
  ASSERT_TRUE(unfollowed);
  EXPECT_EQ(unfollowed->status, 303);
  EXPECT_EQ(find_header(unfollowed->headers, "location"), server.url("/final"));
}

TEST_F(Client_, TimeLimitsGiveTimeoutKind) {
  Reply slow_head = Reply::text(200, "late");
  slow_head.delay_before_head = std::chrono::milliseconds(3000);
  Reply slow_body = Reply::text(200, std::string(1000, 'b'));
  slow_body.delay_mid_body = std::chrono::milliseconds(3000);
  ClientOptions options;
  options.timeout = std::chrono::milliseconds(300);
  Client client = make_client(options);
  // The first reply runs out of time before its head and the second within its body. Both must
  // read as time-outs, because the cause is looked at before the stage the transfer had reached.
  for (const Reply& reply : {slow_head, slow_body}) {
    server.enqueue(reply);
    auto response = get(client, server.url("/slow"));
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().is_timeout());
    EXPECT_THAT(describe_request_failure(response.error()), StartsWith("kind=timeout, cause="));
  }
  // A request's own limit replaces the client's.
  server.enqueue(slow_head);
  // The client used here has no limit of its own, so the time-out can come only from the request's
  // 100 ms, against a head that is 3 s away.
  Request patient;
  patient.url = server.url("/slow");
  patient.timeout = std::chrono::milliseconds(100);
  auto response = send(make_client(), patient);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().is_timeout());
}

// A server that stops sending, before its head or in the middle of its body, fails the
// request at the stall limit; one that keeps sending, however slowly, is not cut off.
TEST_F(Client_, StallLimitEndsSilentRepliesButNotSlowOnes) {
  Reply silent_head = Reply::text(200, "late");
  silent_head.delay_before_head = std::chrono::milliseconds(20000);
  Reply silent_body = Reply::text(200, std::string(1000, 'b'));
  silent_body.delay_mid_body = std::chrono::milliseconds(20000);
  ClientOptions options;
  options.stall_timeout = std::chrono::milliseconds(300);
  Client client = make_client(options);
  for (const Reply& reply : {silent_head, silent_body}) {
    server.enqueue(reply);
    const auto started = std::chrono::steady_clock::now();
    auto response = get(client, server.url("/silent"));
    ASSERT_FALSE(response);
    // Ten seconds lies far above the 300 ms limit and well below the server's 20 s pause, so
    // passing means that the limit ended the request and not the server, even on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(response.error().is_timeout());
    EXPECT_THAT(describe_request_failure(response.error()), StartsWith("kind=timeout, cause=the server sent nothing for 0.3 s"));
  }
  // Each pause a tenth of the limit, so that a loaded machine's late wake-ups do not reach it,
  // and all of them together twice the limit, so that a limit on the whole reply would.
  Reply trickle;
  for (const char letter : std::string_view("abcdefghijklmnopqrst")) trickle.pieces.emplace_back(1, letter);
  trickle.piece_pause = std::chrono::milliseconds(30);
  server.enqueue(trickle);
  // Each one-letter piece passes through on_body, which renews the time of last activity, so the
  // 300 ms count starts again twenty times.
  auto response = get(client, server.url("/trickle"));
  ASSERT_TRUE(response) << describe_request_failure(response.error());
  EXPECT_EQ(response->body, "abcdefghijklmnopqrst");
}

// A body past the request's cap stops the transfer there: an endless one ends, and the
// connection it came on is not used again.
TEST_F(Client_, BodyCapStopsLongAndEndlessBodies) {
  Reply endless;
  // 2^40 bytes is 1 TiB, which could not finish within a test run; the request ends only because
  // the cap stops it.
  endless.generated_bytes = std::uint64_t{1} << 40;
  Reply chunked = Reply::text(200, std::string(5000, 'c'));
  chunked.chunked = true;
  chunked.chunk_bytes = 700;
  Reply gzipped = Reply::text(200, std::string(100000, 'z'));  // small on the wire, large decoded
  gzipped.coding = Coding::Gzip;
  Client client = make_client();
  for (const Reply& reply : {endless, chunked, gzipped}) {
    server.enqueue(reply);
    Request request;
    request.url = server.url("/big");
    // on_body checks before it delivers. With 700-byte pieces, five bring the count to 3500, and
    // the sixth is refused because 3500 > 4096 - 700 = 3396. Comparing by subtraction avoids
    // overflow, and a piece larger than the whole cap is caught first so that the subtraction
    // cannot wrap.
    request.max_body_bytes = 4096;
    auto response = send(client, request);
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().is_too_large());
    EXPECT_EQ(response.error().kind(), ErrorKind::Body);
    EXPECT_THAT(describe_request_failure(response.error()), HasSubstr("longer than the 4096 bytes"));
  }
  // A body of exactly the cap is whole.
  server.enqueue(Reply::text(200, std::string(4096, 'x')));
  Request exact;
  exact.url = server.url("/exact");
  exact.max_body_bytes = 4096;
  auto response = send(client, exact);
  ASSERT_TRUE(response) << describe_request_failure(response.error());
  EXPECT_EQ(response->body.size(), 4096u);
  EXPECT_FALSE(response->body.empty());
  // Its buffer holds no more than the cap: doubling past it once held up to twice what the
  // caller had counted.
  server.enqueue(Reply::text(200, std::string(300000, 'y')));
  Request near;
  near.url = server.url("/near");
  // The cap is one byte more than the body, so the transfer succeeds while doubling would
  // overshoot. From a capacity of 200000, for example, on_body would want 400000 and reserves
  // 300001 instead.
  near.max_body_bytes = 300001;
  auto held = send(client, near);
  ASSERT_TRUE(held) << describe_request_failure(held.error());
  EXPECT_EQ(held->body.size(), 300000u);
  EXPECT_LE(held->body.capacity(), 300001u);
}

// Bytes a server sends past the length of its reply arrive, on the reused connection, where
// the next reply's head should be: that reply fails as not being HTTP, not as the library's
// "out of memory", and the connection is not used again.
TEST_F(Client_, BytesPastAReplysLengthFailTheNextReplyAsNotHttp) {
  // Whichever connection a request arrives on, it is answered with its own name.
  server.set_handler([](const httptest::ReceivedRequest& request) { return Reply::text(200, request.path.substr(1)); });
  Client client = make_client();
  // The server pauses after half of the body, which is where the announced length ends, until
  // the next request has come on the connection.
  for (const std::string& excess : {std::string(1000, 'x'), "HTTP/1.1 200 OK" + std::string(200000, 'x')}) {
    // The body is twice as long as the Content-Length set below. For the first surplus, 2000 bytes
    // are sent but 1000 announced, so the client takes the 1000 "a" bytes as a whole reply and
    // returns the connection to its pool.
    Reply overlong = Reply::text(200, std::string(excess.size(), 'a') + excess);
    overlong.headers.emplace_back("Content-Length", std::to_string(excess.size()));
    overlong.delay_mid_body = std::chrono::seconds(20);
    // The surplus has to arrive after the connection is taken up again. Sent earlier, it would lie
    // on an idle connection, where libcurl could notice it and open a new one instead.
    overlong.mid_body_until_client_sends = true;
    server.enqueue(overlong);
    auto first = get(client, server.url("/first"));
    ASSERT_TRUE(first) << describe_request_failure(first.error());
    EXPECT_EQ(first->body, std::string(excess.size(), 'a'));
    auto second = get(client, server.url("/second"));
    ASSERT_FALSE(second);
    EXPECT_THAT(describe_request_failure(second.error()), StartsWith("kind=request, cause=the server's reply is not HTTP: "));
    const auto connections = server.connections();
    auto third = get(client, server.url("/third"));
    ASSERT_TRUE(third) << describe_request_failure(third.error());
    EXPECT_EQ(third->body, "third");
    EXPECT_EQ(server.connections(), connections + 1);
  }
}

TEST_F(Client_, TransportFailuresHaveTheirKinds) {
  Reply cut = Reply::text(200, std::string(10000, 'c'));
  cut.close_mid_body = true;
  Reply dropped;
  dropped.drop_connection = true;
  Client client = make_client();

  server.enqueue(cut);
  auto body = get(client, server.url("/cut"));
  ASSERT_FALSE(body);
  EXPECT_THAT(describe_request_failure(body.error()), StartsWith("kind=body, cause="));

  // The cut reply has ended its connection, so this request travels on a new one. That matters
  // because libcurl quietly retries a request when a reused connection closes without a byte of
  // reply, and the failure would then not show.
  server.enqueue(dropped);
  auto request = get(client, server.url("/dropped"));
  ASSERT_FALSE(request);
  EXPECT_THAT(describe_request_failure(request.error()), StartsWith("kind=request, cause="));

  // Nothing listens on a port we just closed: a connect failure.
  std::string closed_url;
  {
    // The server lives only within this block: it claims a free port, gives its URL, and is gone
    // before the request below is made.
    ScriptedServer gone;
    closed_url = gone.url("/");
  }
  auto refused = get(client, closed_url);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_connect());
  EXPECT_THAT(describe_request_failure(refused.error()),
              ::testing::MatchesRegex("kind=connect, cause=.+, url=http://127\\.0\\.0\\.1:[0-9]+/"));
}

TEST_F(Client_, CredentialsInTheUrlNeverReachErrorTexts) {
  std::string closed;
  {
    ScriptedServer gone;
    closed = gone.url("/db/query?password=hunter2&token=t0k&db=x");
  }
  // Puts a user name and password in front of the host, so the URL carries credentials there as
  // well as in its query. A refused connection is used because that error quotes the URL.
  closed.insert(closed.find("127.0.0.1"), "admin:s3cret@");
  auto response = get(make_client(), closed);
  ASSERT_FALSE(response);
  const std::string text = describe_request_failure(response.error());
  EXPECT_THAT(text, Not(HasSubstr("s3cret")));
  EXPECT_THAT(text, Not(HasSubstr("hunter2")));
  EXPECT_THAT(text, Not(HasSubstr("t0k")));
  // The harmless parameter must still be there, which shows that the URL was masked piece by piece
  // and not simply left out.
  EXPECT_THAT(text, HasSubstr("db=x"));
}

TEST_F(Client_, StatusErrorsAreTheCallersChoice) {
  server.enqueue(Reply::text(404, "<html>nope</html>"));
  auto response = get(make_client(), server.url("/missing"));
  ASSERT_TRUE(response);  // any status is an answer
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "<html>nope</html>");
  auto error = response->status_error();
  ASSERT_TRUE(error);
  EXPECT_EQ(describe_request_failure(*error), "kind=status, cause=404 Not Found, url=" + server.url("/missing"));
}

TEST_F(Client_, HostNamesGoThroughTheResolver) {
  // Each new client resolves afresh: the resolver's wake-up descriptor comes and goes.
  server.set_handler([](const httptest::ReceivedRequest& r) { return Reply::text(200, r.header("host").value_or("")); });
  const std::string url = "http://localhost:" + std::to_string(server.port()) + "/";
  for (int i = 0; i < 5; ++i) {
    auto response = get(make_client(), url);
    ASSERT_TRUE(response) << describe_request_failure(response.error());
    // The handler echoes the Host field, so the body shows that the name was sent as written and
    // not replaced by the address it resolved to.
    EXPECT_EQ(response->body, "localhost:" + std::to_string(server.port()));
  }
}

TEST_F(Client_, ConnectionsAreReusedUnlessTurnedOff) {
  for (bool reuse : {true, false}) {
    // A server for each round keeps the connection counts apart. The requests run one after
    // another, since overlapping ones could need several connections even with reuse on.
    ScriptedServer local;
    local.set_handler([](const httptest::ReceivedRequest&) { return Reply::text(200, "x"); });
    ClientOptions options;
    options.reuse_connections = reuse;
    Client client = make_client(options);
    Client copy = client;  // copies share the pool
    ASSERT_TRUE(get(client, local.url("/a")));
    ASSERT_TRUE(get(copy, local.url("/b")));
    ASSERT_TRUE(get(client, local.url("/c")));
    EXPECT_EQ(local.connections(), reuse ? 1u : 3u);
  }
}

TEST_F(Client_, AbandonedRequestAbortsItsTransfer) {
  using namespace boost::asio::experimental::awaitable_operators;
  Reply stall = Reply::text(200, "never");
  stall.delay_before_head = std::chrono::seconds(20);
  server.enqueue(stall);
  Client client = make_client();
  // The coroutine takes the client and URL as parameters and captures nothing: parameters are
  // copied into its frame, while captures would live in the lambda object.
  auto raced = run([](Client client, std::string url) -> Task<bool> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(200));
    Request request;
    request.url = url;
    // When the timer wins, the operator cancels the send through its cancellation slot and still
    // waits for it to complete, so a cancel that did not finish the transfer would hold the test
    // up. Index 1 is the timer. A send that failed early would count as the winner and give index
    // 0.
    auto winner = co_await (client.send(request) || timer.async_wait(boost::asio::use_awaitable));
    co_return winner.index() == 1;
  }(client, server.url("/stall")));
  EXPECT_TRUE(raced);
  // Makes sure that the request really reached the server; otherwise the idle check below would
  // pass without any transfer having been aborted.
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(5)));
  // The client closed the connection: the server's side ends long before its 20 s stall.
  EXPECT_TRUE(server.wait_for_idle(std::chrono::seconds(5)));
}

TEST_F(Client_, RunTimeShutdownAbortsTransfersAndRetiresTheClient) {
  Reply stall = Reply::text(200, "never");
  stall.delay_before_head = std::chrono::seconds(20);
  server.enqueue(stall);
  std::optional<Client> survivor;
  {
    boost::asio::io_context doomed;
    auto client = Client::create(doomed.get_executor());
    ASSERT_TRUE(client);
    survivor = *client;
    // Nobody else runs this context, so the loop below drives it in slices of at most 20 ms until
    // the server has seen the request. The block then ends with the transfer still in flight.
    boost::asio::co_spawn(doomed, client->get(server.url("/stall")), boost::asio::detached);
    while (server.requests().empty()) doomed.run_one_for(std::chrono::milliseconds(20));
  }  // destroying the run time ends the waiting coroutine and its transfer
  EXPECT_TRUE(server.wait_for_idle(std::chrono::seconds(5)));
  // A handle that outlived its run time refuses work instead of touching it.
  auto refused = run(survivor->get(server.url("/late")));
  ASSERT_FALSE(refused);
  EXPECT_THAT(describe_request_failure(refused.error()), HasSubstr("run time has shut down"));
  // Drops the last handle while its run time is already gone, so that tearing down the driver is
  // tested in that order too.
  survivor.reset();
  EXPECT_EQ(server.requests().size(), 1u);
}

// Forty coroutines share one client on four threads, while the client's transfer work stays on its
// strand. Each request asks for its own number and the server echoes the path, so a reply given to
// the wrong request would show.
TEST_F(Client_, ManyConcurrentRequestsOnAThreadPool) {
  server.set_handler([](const httptest::ReceivedRequest& r) { return Reply::text(200, r.path); });
  boost::asio::thread_pool pool(4);
  auto client = Client::create(pool.get_executor());
  ASSERT_TRUE(client);
  std::vector<std::future<Result<Response, HttpError>>> results;
  for (int i = 0; i < 40; ++i)
    results.push_back(boost::asio::co_spawn(pool, client->get(server.url("/" + std::to_string(i))), boost::asio::use_future));
  // Blocking on the futures is fine here because this thread is not one of the pool's four, all of
  // which stay free to finish the requests.
  for (int i = 0; i < 40; ++i) {
    auto response = results[i].get();
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->body, "/" + std::to_string(i));
  }
  pool.join();
}

}  // namespace
}  // namespace tessalune::http
