// The relay against the scripted HTTP(S) server: what goes on the wire, redirects and the
// credentials they carry, codings and charsets, broken and slow replies, limits, and TLS.
#include "app/relay/fetch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/io_context.hpp>

#include "httptest/server.hpp"
#include "testsupport/run.hpp"

namespace tessalune::relay {
namespace {

using namespace std::chrono_literals;
using httptest::Coding;
using httptest::Reply;
using httptest::ScriptedServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// googletest builds a new fixture object for each test, so queued replies and recorded requests
// start empty. Within one test they add up across calls, which is why later checks index into
// `server.requests()` from the test's first request.
class Fetch : public ::testing::Test {
 protected:
  // The relay honours the proxy variables; the test servers are reached directly.
  void SetUp() override {
    // `follow` turns on the system proxy for its client, so a variable set on the developer's
    // machine would otherwise steer these requests away from the local servers. Both spellings are
    // cleared because environment names are case-sensitive on POSIX. The change lasts for the rest
    // of the process.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
  }
  // Takes the request by value, so a test can pass the same named request again and find it
  // unchanged. Moving from the named parameters also keeps to the rule in the header against
  // handing temporaries to the coroutine.
  Result<FetchResponse, std::string> run(FetchRequest request, FetchLimits limits = {}) {
    return testsupport::run_on(io, fetch(std::move(request), std::move(limits)));
  }
  Result<FetchResponse, std::string> get(std::string url, FetchLimits limits = {}) {
    FetchRequest request;
    request.url = std::move(url);
    return run(std::move(request), std::move(limits));
  }

  boost::asio::io_context io;
  ScriptedServer server;
};

Reply typed(std::string content_type, std::string body) {
  Reply reply;
  reply.headers = {{"Content-Type", std::move(content_type)}};
  reply.body = std::move(body);
  return reply;
}

// Three calls go out before anything is checked, so `received[0]` is the bare GET, `received[1]`
// the GET with fields and a body, and `received[2]` the POST.
TEST_F(Fetch, SendsWhatTheCallerGaveAndOnlyTheClientsOwnDefaults) {
  server.enqueue(Reply::text(200, "plain"));
  auto plain = get(server.url("/models?x=1"));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, "plain");
  EXPECT_EQ(write_fetch_response(*plain), R"({"status":200,"body":"plain"})");

  server.enqueue(Reply::text(200, "ok"));
  FetchRequest request;
  request.url = server.url("/v1");
  request.headers = {{"X-A", "1"}, {"x-a", "2"}, {"Accept", "application/json"}};
  // The method is still the default GET here: `follow` attaches a body whenever one is present,
  // whatever the method, and no Content-Type is made up for it.
  request.body = "get with a body";
  ASSERT_TRUE(run(request));

  server.enqueue(Reply::text(200, "ok"));
  request.method = FetchMethod::POST;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = R"({"q":1})";
  ASSERT_TRUE(run(request));

  const auto received = server.requests();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].target, "/models?x=1");
  EXPECT_EQ(received[0].header("accept"), "*/*");
  EXPECT_EQ(received[0].header("accept-encoding"), "gzip");
  EXPECT_FALSE(received[0].header("content-type"));
  EXPECT_FALSE(received[0].header("user-agent"));
  EXPECT_THAT(received[1].header_values("x-a"), ElementsAre("1", "2"));
  EXPECT_THAT(received[1].header_values("accept"), ElementsAre("application/json"));
  EXPECT_EQ(received[1].method, "GET");
  EXPECT_EQ(received[1].body, "get with a body");
  EXPECT_FALSE(received[1].header("content-type"));
  EXPECT_EQ(received[2].method, "POST");
  EXPECT_EQ(received[2].body, R"({"q":1})");
  EXPECT_EQ(received[2].header("content-type"), "application/json");
}

// Success of a call means that a final answer was read to its end, so the status has to be looked
// at separately. The HTML and JSON error bodies come through as they were sent.
TEST_F(Fetch, ErrorStatusesAreAnswers) {
  Reply not_found = typed("text/html", "<h1>Not here</h1>");
  not_found.status = 404;
  server.enqueue(not_found);
  server.enqueue(Reply::json(500, R"({"error":"boom"})"));
  auto missing = get(server.url("/a"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "<h1>Not here</h1>");
  auto failing = get(server.url("/b"));
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->status, 500);
  EXPECT_EQ(failing->body, R"({"error":"boom"})");
}

TEST_F(Fetch, BadRequestsNeverLeaveTheMachine) {
  struct Case {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // One case for each way a request can be malformed: a line break in a value, which would start a
  // second header line on the wire, a space in a field name, text that is no URL, and a scheme
  // other than HTTP.
  const Case cases[] = {
      {server.url("/"), {{"X-Api-Key", "sk-live-123\nInjected: yes"}}},
      {server.url("/"), {{"Bad Name", "v"}}},
      {"not a url", {}},
      {"file:///etc/passwd", {}},
  };
  for (const Case& c : cases) {
    FetchRequest request;
    request.url = c.url;
    request.headers = c.headers;
    auto failed = run(request);
    ASSERT_FALSE(failed) << c.url;
    EXPECT_THAT(failed.error(), StartsWith("HTTP request failed: kind=builder, cause="));
    // The first case carries a key in the very value that is rejected, so the error may not quote
    // that value.
    EXPECT_THAT(failed.error(), Not(HasSubstr("sk-live")));
  }
  EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(Fetch, ConnectionFailuresAndKeysInUrls) {
  ScriptedServer closed;
  const std::string url = closed.url("/v1/models?key=sk-live-123");
  // The server is started just to obtain a URL with a real port, then stopped so that nothing
  // listens there. The URL has to be taken before the stop.
  closed.stop();
  auto failed = get(url);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), StartsWith("HTTP request failed: kind=connect, cause="));
  // The parameter's name stays readable in the error while its value is replaced, so the failing
  // URL can still be recognised.
  EXPECT_THAT(failed.error(), HasSubstr("key=REDACTED"));
  EXPECT_THAT(failed.error(), Not(HasSubstr("sk-live")));
}

// A chain of ten redirects is followed to its end; the eleventh hop is refused.
TEST_F(Fetch, RedirectChainsOfTenAndEleven) {
  // The number in the path counts the redirects left: `/hop/2` leads to `/hop/1`, then to
  // `/hop/0`, which answers with 200. The Location is a bare path, so each hop also relies on
  // being resolved against the URL before it.
  server.set_handler([](const httptest::ReceivedRequest& r) {
    const int left = std::stoi(r.path.substr(std::string_view("/hop/").size()));
    if (left == 0) return Reply::text(200, "arrived");
    return Reply::redirect(302, "/hop/" + std::to_string(left - 1));
  });
  auto ten = get(server.url("/hop/10"));
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->body, "arrived");
  // Ten redirects and the final answer make eleven requests.
  EXPECT_EQ(server.requests().size(), 11u);

  auto eleven = get(server.url("/hop/11"));
  ASSERT_FALSE(eleven);
  EXPECT_THAT(eleven.error(), StartsWith("HTTP request failed: kind=redirect, cause=too many redirects"));
  // `/hop/11` down to `/hop/1` are requested. At the eleventh redirect `hops` is 10, and 10 + 1
  // exceeds the limit of 10, so `/hop/0` is not asked for.
  EXPECT_EQ(server.requests().size(), 11u + 11u);  // the eleventh redirect is not followed
}

TEST_F(Fetch, RedirectsChangeTheMethodAsBrowsersDo) {
  struct Case {
    std::uint16_t status;
    std::string_view method;
    bool keeps_body;
  };
  // The first element spells out `Case` because the list's element type is deduced from it; the
  // bare braces after it could not supply one.
  for (const Case c :
       {Case{301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true}}) {
    ScriptedServer target;
    target.enqueue(Reply::redirect(c.status, "/next"));
    target.enqueue(Reply::text(200, "done"));
    FetchRequest request;
    request.method = FetchMethod::POST;
    request.url = target.url("/start");
    request.headers = {{"Content-Type", "application/json"}, {"X-Trace", "t"}};
    request.body = "{}";
    auto done = run(request);
    ASSERT_TRUE(done) << done.error();
    const auto received = target.requests();
    ASSERT_EQ(received.size(), 2u) << c.status;
    EXPECT_EQ(received[1].path, "/next");
    EXPECT_EQ(received[1].method, c.method) << c.status;
    EXPECT_EQ(received[1].body, c.keeps_body ? "{}" : "") << c.status;
    // Content-Type describes the body and has to go when the body goes. X-Trace is neither a body
    // field nor a credential, so it survives every one of these redirects.
    EXPECT_EQ(received[1].header("content-type").has_value(), c.keeps_body) << c.status;
    EXPECT_EQ(received[1].header("x-trace"), "t");
  }
}

// Keys given for one service never travel to another: a hop to another host or port goes
// without them, and they stay off even when the chain comes back.
TEST_F(Fetch, CredentialsStayWithTheOriginTheyWereGivenFor) {
  // A second server differs from the first by its port, which is enough to make it another origin.
  ScriptedServer other;
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"Authorization", "Bearer sk-1"}, {"x-api-key", "sk-2"},      {"X-Goog-Api-Key", "sk-3"},
      {"Cookie", "session=sk-4"},       {"api-key", "sk-5"},        {"X-Auth-Token", "sk-6"},
      {"Proxy-Authorization", "sk-7"},  {"anthropic-version", "1"}, {"Accept", "application/json"},
  };
  // Recognises credentials by the `sk-` mark in their values and not by field name, so the check
  // does not lean on `is_credential_header`. It searches inside the value because of forms like
  // `Bearer sk-1` and `session=sk-4`. Seven of the nine fields carry the mark.
  auto credentials_of = [](const httptest::ReceivedRequest& r) {
    std::vector<std::string> found;
    for (const auto& [name, value] : r.headers)
      if (value.find("sk-") != std::string::npos) found.push_back(name);
    return found;
  };

  // Same origin: everything goes along.
  server.enqueue(Reply::redirect(307, "/same"));
  server.enqueue(Reply::text(200, "ok"));
  FetchRequest request;
  request.url = server.url("/start");
  request.headers = fields;
  ASSERT_TRUE(run(request));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(credentials_of(server.requests()[1]).size(), 7u);

  // Another port, then another host name for the same address, then back home.
  server.enqueue(Reply::redirect(302, other.url("/elsewhere")));
  // Origins are compared as text, without looking up addresses, so `localhost` counts as a
  // different host even though the same server answers.
  other.enqueue(Reply::redirect(302, "http://localhost:" + std::to_string(server.port()) + "/by-name"));
  server.enqueue(Reply::redirect(302, server.url("/home-again")));
  server.enqueue(Reply::text(200, "ok"));
  auto done = run(request);
  ASSERT_TRUE(done) << done.error();
  const auto here = server.requests();
  // Two requests from the same-origin run plus three from this one: `here[2]` is `/start`,
  // `here[3]` is `/by-name` and `here[4]` is `/home-again`. The hop in between was recorded by
  // `other`.
  ASSERT_EQ(here.size(), 5u);
  EXPECT_EQ(credentials_of(here[2]).size(), 7u);  // the first request has them all
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_THAT(credentials_of(other.requests()[0]), IsEmpty());
  EXPECT_EQ(other.requests()[0].header("anthropic-version"), "1");
  EXPECT_EQ(other.requests()[0].header("accept"), "application/json");
  EXPECT_EQ(here[3].path, "/by-name");
  EXPECT_THAT(credentials_of(here[3]), IsEmpty());
  EXPECT_EQ(here[4].path, "/home-again");
  // This hop is at the first origin again. The fields were erased from the header list when the
  // chain left it, so there is nothing left to send back.
  EXPECT_THAT(credentials_of(here[4]), IsEmpty());
}

TEST_F(Fetch, CompressedBodiesAreDecoded) {
  Reply zipped = Reply::text(200, "zipped text");
  zipped.coding = Coding::Gzip;
  server.enqueue(zipped);
  auto unzipped = get(server.url("/"));
  ASSERT_TRUE(unzipped) << unzipped.error();
  EXPECT_EQ(unzipped->body, "zipped text");

  // A caller with an Accept-Encoding of its own gets no gzip added.
  server.enqueue(Reply::text(200, "raw"));
  FetchRequest request;
  request.url = server.url("/");
  request.headers = {{"Accept-Encoding", "identity"}};
  ASSERT_TRUE(run(request));
  // Index 1, because the compressed exchange above was request 0.
  EXPECT_THAT(server.requests()[1].header_values("accept-encoding"), ElementsAre("identity"));
}

TEST_F(Fetch, BodiesAreDecodedByCharsetAndByteOrderMark) {
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    std::string text;
  };
  // The second body gives its length of 6 because it contains zero bytes, at which a plain literal
  // would end. Without a Content-Type, or with an unknown label, the text is read as UTF-8, where
  // a stray 0xFF turns into U+FFFD.
  const Case cases[] = {
      {"text/plain; charset=ISO-8859-1", "caf\xE9", "café"},
      {std::nullopt, std::string("\xFF\xFEo\0k\0", 6), "ok"},
      {std::nullopt, "bad \xFF byte", "bad \uFFFD byte"},
      {"text/plain; charset=shift_jis", "\x82\xA0", "あ"},
      {"application/json; charset=windows-1252", "\xEF\xBB\xBF\xC3\xA9", "é"},  // the mark wins
      {"text/plain; charset=unknown-label", "\xC3\xA9", "é"},
  };
  for (const Case& c : cases) {
    Reply reply;
    if (c.content_type) reply.headers = {{"Content-Type", *c.content_type}};
    reply.body = c.body;
    server.enqueue(reply);
    auto decoded = get(server.url("/"));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->body, c.text) << c.content_type.value_or("(none)");
  }
}

TEST_F(Fetch, BrokenBodiesFailToRead) {
  Reply truncated = Reply::text(200, std::string(4000, 'x'));
  // The head with its 200 has already arrived when the connection closes, yet the call fails as a
  // whole: a partial body is not handed out.
  truncated.close_mid_body = true;
  server.enqueue(truncated);
  auto cut = get(server.url("/"));
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error(), StartsWith("Failed to read HTTP response: "));

  Reply bad_gzip = Reply::text(200, "");
  // The field is set by hand instead of through `coding`, so the label promises gzip while the
  // bytes are plain text.
  bad_gzip.headers.push_back({"Content-Encoding", "gzip"});
  bad_gzip.body = "this is not gzip at all";
  server.enqueue(bad_gzip);
  auto undecodable = get(server.url("/"));
  ASSERT_FALSE(undecodable);
  EXPECT_THAT(undecodable.error(), StartsWith("Failed to read HTTP response: kind=decode"));

  Reply dropped;
  // No head arrives at all here, so the failure counts as a failed request and not as a failed
  // read.
  dropped.drop_connection = true;
  server.enqueue(dropped);
  auto none = get(server.url("/"));
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error(), StartsWith("HTTP request failed: "));
}

TEST_F(Fetch, BodiesBeyondTheLimitAreRefusedAlsoWhenCompressed) {
  FetchLimits limits;
  limits.max_body_bytes = 10000;
  // Exactly the limit still fits, since `BodySink::take` refuses a piece only when it is larger
  // than the room left.
  server.enqueue(Reply::text(200, std::string(10000, 'a')));
  auto fits = get(server.url("/"), limits);
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->body.size(), 10000u);

  // The gzip round is far below 10000 bytes on the wire, so it is refused only if the limit counts
  // decoded bytes.
  for (Coding coding : {Coding::Identity, Coding::Gzip}) {
    Reply big = Reply::text(200, std::string(200000, 'a'));  // gzip makes it a few hundred bytes
    big.coding = coding;
    server.enqueue(big);
    auto refused = get(server.url("/"), limits);
    ASSERT_FALSE(refused);
    // The sink stops the transfer itself, and `follow` asks its `stop_reason` before using the
    // client's error. Comparing the whole text shows that the sink's reason is the one reported.
    EXPECT_EQ(refused.error(),
              "Failed to read HTTP response: kind=body, cause=the body is larger than 10000 bytes, url=" + server.url("/"));
  }
}

// The limit covers the whole call: a slow head, a body that stalls, and a chain of redirects
// that are each quick but together too slow.
TEST_F(Fetch, SlowRepliesRunIntoTheTimeLimit) {
  FetchLimits limits;
  limits.timeout = 400ms;
  Reply slow_head = Reply::text(200, "late");
  slow_head.delay_before_head = 3s;
  server.enqueue(slow_head);
  auto head = get(server.url("/"), limits);
  ASSERT_FALSE(head);
  EXPECT_THAT(head.error(), StartsWith("HTTP request failed: kind=timeout"));

  Reply slow_body = Reply::text(200, std::string(1000, 'b'));
  slow_body.delay_mid_body = 3s;
  server.enqueue(slow_body);
  auto body = get(server.url("/"), limits);
  ASSERT_FALSE(body);
  // The opening words depend on whether the head had arrived, the stated kind on what went wrong,
  // so a timeout can appear under either opening.
  EXPECT_THAT(body.error(), StartsWith("Failed to read HTTP response: kind=timeout"));

  server.set_handler([](const httptest::ReceivedRequest&) {
    Reply hop = Reply::redirect(302, "/again");
    // The deadline is fixed before the first hop and each hop gets only the time left. At 150 ms
    // apiece, two hops end near 300 ms and the third would need 450, past the 400 allowed and well
    // before the redirect limit.
    hop.delay_before_head = 150ms;
    return hop;
  });
  auto chain = get(server.url("/again"), limits);
  ASSERT_FALSE(chain);
  EXPECT_THAT(chain.error(), StartsWith("HTTP request failed: kind=timeout"));
  // Two requests come from the slow replies above. The chain itself needs about three, and the
  // bound leaves some slack for timing.
  EXPECT_LT(server.requests().size(), 2u + 6u);
}

TEST_F(Fetch, TlsIsVerified) {
  httptest::ServerOptions options;
  options.tls = true;
  ScriptedServer tls(options);
  tls.enqueue(Reply::text(200, "secure"));
  auto refused = get(tls.url("/"));
  ASSERT_FALSE(refused);
  // The certificate is rejected during the handshake, before any HTTP is exchanged, hence a
  // connect failure.
  EXPECT_THAT(refused.error(), StartsWith("HTTP request failed: kind=connect"));

  FetchLimits trusting;
  // The server's own certificate is passed as an extra root, for this call's client alone.
  trusting.extra_root_pem = tls.identity().cert_pem;
  tls.enqueue(Reply::text(200, "secure"));
  auto trusted = get(tls.url("/"), trusting);
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(trusted->body, "secure");
}

// Names match by lowercased substring, so `apikey` is caught by `key` and `proxy-authorization` by
// `auth`. The second list guards the other side: a part added carelessly would strip ordinary
// fields from redirects to another origin.
TEST(FetchHeaders, CredentialNames) {
  for (auto name : {"Authorization", "proxy-authorization", "Cookie", "x-api-key", "X-Goog-Api-Key", "api-key", "apikey",
                    "X-Auth-Token", "x-amz-security-token", "X-Secret"})
    EXPECT_TRUE(is_credential_header(name)) << name;
  for (auto name : {"Accept", "Content-Type", "anthropic-version", "User-Agent", "X-Request-Id", "OpenAI-Organization"})
    EXPECT_FALSE(is_credential_header(name)) << name;
}

}  // namespace
}  // namespace tessalune::relay
