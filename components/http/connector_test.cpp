// The connector hook: every new connection goes through it, with the URL's target, and its
// failures (immediate or reported later) are connect failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gmock/gmock.h>

#include "http/test_support.hpp"
#include "httptest/server.hpp"

namespace tessalune::http {
namespace {

using httptest::Reply;
using httptest::ScriptedServer;
using ::testing::StartsWith;

// Opens a blocking TCP connection to the given port on the loopback address and hands the
// descriptor to the caller, who must close it. A failed connect gives -1, with the socket already
// closed.
int tcp_connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Carries each connection over a TCP connection of its own to the target's port, pumping on
// a thread (the shape of a tunnel), and remembers every target. With `fail_late` it reports a
// failure instead and closes the stream, as a tunnel whose login is refused would.
class PumpConnector : public Connector {
 public:
  explicit PumpConnector(bool fail_late = false) : fail_late_(fail_late) {}
  // Joins every pump thread, since destroying a std::thread that is still joinable ends the
  // process. A pump returns once either end closes or nothing arrives for 10 seconds, so a
  // connection the client still holds idle can delay this.
  ~PumpConnector() override {
    for (std::thread& pump : pumps_) pump.join();
  }

  Result<void, std::string> carry(const ConnectTarget& target, int stream, ConnectReport report) override {
    targets.push_back(target);
    // The thread captures copies because `target` is only a reference and carry() returns without
    // waiting for the thread. The copied `report` still shares its slot with the client's.
    // Connecting inside the thread keeps the client's executor from waiting on the network.
    pumps_.emplace_back([stream, port = target.port, report, fail = fail_late_] {
      if (fail) {
        // The failure must be stored before the close: the client sees the close as the server
        // hanging up, and the text has to be in the slot by then to explain it.
        report.fail("ssh login refused by the proxy");
        ::close(stream);
        return;
      }
      const int outer = tcp_connect(port);
      // With `outer` at -1 pump() returns at once, and closing `stream` is then all the client
      // sees; nothing is reported in that case.
      pump(stream, outer);
      ::close(stream);
      if (outer >= 0) ::close(outer);
    });
    return {};
  }

  std::vector<ConnectTarget> targets;  // touched only on the client's executor

 private:
  // Copies bytes both ways until either side ends, fails or stays silent too long. End-of-stream
  // on one side stops both directions. The descriptors stay open; the caller closes them.
  static void pump(int a, int b) {
    if (b < 0) return;
    char buffer[65536];
    for (;;) {
      pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      // Zero means 10 seconds without an event on either socket, a negative value an error; both
      // end the pump.
      if (::poll(fds, 2, 10000) <= 0) return;
      for (int i = 0; i < 2; ++i) {
        // Tests for any event, not just POLLIN, so that a hangup or socket error also reaches
        // read(), which then ends the loop.
        if (!fds[i].revents) continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) return;
        // send() may take fewer bytes than offered, so the rest is retried: if 40000 of 65536
        // bytes go out, the next pass sends 25536 from offset 40000.
        for (ssize_t sent = 0; sent < n;) {
          // `1 - i` picks the opposite socket. MSG_NOSIGNAL turns a write to a closed peer into an
          // error return instead of a SIGPIPE that would kill the test process.
          const ssize_t w = ::send(fds[1 - i].fd, buffer + sent, n - sent, MSG_NOSIGNAL);
          if (w <= 0) return;
          sent += w;
        }
      }
    }
  }
  bool fail_late_;
  std::vector<std::thread> pumps_;
};

// Refuses at once and leaves the socket alone, because on failure it still belongs to the client.
class FailingConnector : public Connector {
 public:
  Result<void, std::string> carry(const ConnectTarget&, int, ConnectReport) override {
    return Unexpected(std::string("scheme is unknown and port is empty"));
  }
};

class Connector_ : public testing::ClientFixture {};

TEST_F(Connector_, EveryNewConnectionGoesThroughItWithTheUrlTarget) {
  ScriptedServer first;
  ScriptedServer second;
  first.set_handler([&](const httptest::ReceivedRequest& r) {
    if (r.path == "/away") return Reply::redirect(302, second.url("/there"));
    return Reply::text(200, "first");
  });
  second.set_handler([](const httptest::ReceivedRequest&) { return Reply::text(200, "second"); });
  auto connector = std::make_shared<PumpConnector>();
  ClientOptions options;
  options.connector = connector;
  Client client = make_client(options);

  auto first_reply = get(client, first.url("/a"));
  ASSERT_TRUE(first_reply) << describe_request_failure(first_reply.error());
  ASSERT_TRUE(get(client, first.url("/b")));  // reused: no second open
  auto redirected = get(client, first.url("/away"));
  ASSERT_TRUE(redirected) << redirected.error().display();
  EXPECT_EQ(redirected->body, "second");

  // Four requests reach the servers over two connections: /a opens the first, /b and /away reuse
  // it, and the redirect opens one to the second server.
  ASSERT_EQ(connector->targets.size(), 2u);
  EXPECT_EQ(connector->targets[0].scheme, "http");
  EXPECT_EQ(connector->targets[0].host, "127.0.0.1");
  EXPECT_EQ(connector->targets[0].port, first.port());
  EXPECT_EQ(connector->targets[1].port, second.port());
  // The server saw the URL's own host, not the connector's address.
  EXPECT_EQ(first.requests().at(0).header("host"), "127.0.0.1:" + std::to_string(first.port()));
}

TEST_F(Connector_, WithReuseOffEveryRequestOpensAgain) {
  ScriptedServer server;
  server.set_handler([](const httptest::ReceivedRequest&) { return Reply::text(200, "x"); });
  auto connector = std::make_shared<PumpConnector>();
  ClientOptions options;
  options.connector = connector;
  options.reuse_connections = false;
  Client client = make_client(options);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(get(client, server.url("/")));
  EXPECT_EQ(connector->targets.size(), 3u);
}

TEST_F(Connector_, ConnectionsOpenedAtTheSameTimeAreCarriedSeparately) {
  ScriptedServer server;
  server.set_handler([](const httptest::ReceivedRequest& r) {
    httptest::Reply reply = Reply::text(200, r.path);
    // Without the overlap, a later fetch could reuse a finished connection and the count would
    // drop below four.
    reply.delay_before_head = std::chrono::milliseconds(50);  // keeps all of them in flight
    return reply;
  });
  auto connector = std::make_shared<PumpConnector>();
  ClientOptions options;
  options.connector = connector;
  Client client = make_client(options);
  // The client and URL are passed as parameters, not captured, so they live in the coroutine's own
  // frame.
  auto bodies = run([](Client client, std::string base) -> Task<std::vector<std::string>> {
    using namespace boost::asio::experimental::awaitable_operators;
    // Returns the error text as the body, so a failed fetch shows up in the comparison below.
    auto fetch = [](Client c, std::string url) -> Task<std::string> {
      auto response = co_await c.get(url);
      co_return response ? response->body : describe_request_failure(response.error());
    };
    // `&&` runs the four fetches concurrently and yields results in operand order, whichever
    // finishes first.
    auto [a, b, c, d] = co_await (fetch(client, base + "a") && fetch(client, base + "b") && fetch(client, base + "c") &&
                                  fetch(client, base + "d"));
    co_return std::vector<std::string>{a, b, c, d};
  }(client, server.url("/")));
  EXPECT_EQ(bodies, (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
  EXPECT_EQ(connector->targets.size(), 4u);
  EXPECT_EQ(server.connections(), 4u);
}

TEST_F(Connector_, PumpedTransportCarriesTlsAndPlainTraffic) {
  ScriptedServer plain;
  httptest::ServerOptions tls;
  tls.tls = true;
  ScriptedServer secure(tls);
  for (ScriptedServer* s : {&plain, &secure})
    s->set_handler([](const httptest::ReceivedRequest& r) { return Reply::text(200, std::string(200000, 'p') + r.path); });
  auto connector = std::make_shared<PumpConnector>();
  ClientOptions options;
  options.connector = connector;
  // TLS runs between client and server through the pump, so the client itself must accept the test
  // server's certificate.
  options.tls.extra_root_pem = secure.identity().cert_pem;
  Client client = make_client(options);
  for (ScriptedServer* s : {&plain, &secure}) {
    auto response = get(client, s->url("/through"));
    ASSERT_TRUE(response) << response.error().display();
    // "/through" adds 8 characters, giving 200008 bytes. That exceeds the 65536-byte pump buffer,
    // so a reply needs at least four reads.
    EXPECT_EQ(response->body.size(), 200000u + 8);
  }
  EXPECT_EQ(connector->targets.size(), 2u);
  // The plain server is fetched first, so index 1 is the TLS one.
  EXPECT_EQ(connector->targets[1].scheme, "https");
}

TEST_F(Connector_, FailuresAreConnectFailures) {
  ScriptedServer server;
  struct Case {
    std::shared_ptr<Connector> connector;
    std::string cause;
  };
  // The first case fails inside carry(), the second afterwards through the report; both must give
  // the same kind of error.
  for (const Case& c : {Case{std::make_shared<FailingConnector>(), "scheme is unknown and port is empty"},
                        Case{std::make_shared<PumpConnector>(true), "ssh login refused by the proxy"}}) {
    ClientOptions options;
    options.connector = c.connector;
    auto response = get(make_client(options), server.url("/x"));
    ASSERT_FALSE(response);
    EXPECT_EQ(describe_request_failure(response.error()), "kind=connect, cause=" + c.cause + ", url=" + server.url("/x"));
  }
  // Neither connector gets as far as opening a connection to the server.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tessalune::http
