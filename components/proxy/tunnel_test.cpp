// The tunnel against OpenSSH's sshd on loopback: logins by password, key and agent, the
// host-key check, refused channels, tunnelled streams with their end-of-file rules, a session
// that dies under its user, local forwarding and the HTTP connector.
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gmock/gmock.h>

#include "core/random.hpp"
#include "core/runtime.hpp"
#include "http/client.hpp"
#include "http/connector.hpp"
#include "httptest/server.hpp"
#include "proxy/lib.hpp"
#include "proxy/session.hpp"
#include "putty_encoder.hpp"
#include "tcp_helpers.hpp"
#include "testsupport/servers.hpp"

namespace tessalune::proxy {
namespace {

using namespace std::chrono_literals;
using testing::EchoServer;
using ::testing::HasSubstr;
using testing::read_to_end;
using testing::read_until;
using testing::write_all;
using testsupport::SshServer;
using testsupport::TempDir;

// The sshd that every case of this binary shares, started on first use: each case brings its own
// keys, known-hosts file and echo server, and reads only what the server logged since it began.
// It logs at DEBUG1, which shows each forwarding request with its originator.
SshServer& shared_server() {
  static auto server = [] {
    auto started = SshServer::start({.prefix = "tunnel-sshd", .log_level = "DEBUG1"});
    if (!started) {
      std::cerr << "sshd did not start: " << started.error() << "\n";
      std::abort();
    }
    return std::make_unique<SshServer>(std::move(*started));
  }();
  return *server;
}

class Tunnel : public ::testing::Test {
 protected:
  void SetUp() override { KnownHostStore::set_process_file(known_hosts_dir.path() / "ssh_known_hosts"); }

  // Each case's server is trusted as a user trusts it after a first contact, unless the case
  // is about that contact (`trusted` false).
  void use_shared_server(bool trusted = true) {
    server = &shared_server();
    log_from = server->log().size();
    if (trusted) trust_server();
  }

  void trust_server(const std::string& host = "127.0.0.1") {
    ASSERT_TRUE(server->trust_host_key_in(known_hosts_dir / "ssh_known_hosts", host));
  }

  // A server of the case's own, for a case that needs another configuration or stops or
  // restarts its server.
  void start_private_server(testsupport::SshOptions options = {}, bool trusted = true) {
    auto started = SshServer::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    own_server.emplace(std::move(*started));
    server = &*own_server;
    log_from = 0;
    if (trusted) trust_server();
  }

  // What the server logged since the case began.
  std::string server_log() const {
    const std::string log = server->log();
    return log.substr(std::min(log_from, log.size()));
  }

  // A key of `type`, authorized on the server, as the settings of a key login.
  config::SshProxyConfig key_login(const std::string& type = "ed25519") {
    auto pair = testsupport::make_ssh_key(keys_dir, "id_" + type, type);
    EXPECT_TRUE(pair) << pair.error();
    EXPECT_TRUE(server->authorize(pair->public_key));
    return settings(config::SshKeyAuth{pair->private_key, std::nullopt});
  }

  config::SshProxyConfig settings(config::SshAuth auth, std::string host = "127.0.0.1") {
    config::SshProxyConfig out;
    out.host = std::move(host);
    out.port = server->port();
    out.user = "root";
    out.auth = std::move(auth);
    return out;
  }

  Result<TunnelStream, ProxyError> open(config::SshProxyConfig config, std::string host, std::uint16_t port) {
    return core::block_on(runtime, open_tunnel_stream(std::move(config), std::move(host), port));
  }

  // Opens a stream to the echo server and checks one round trip.
  void expect_round_trip(const config::SshProxyConfig& config) {
    auto stream = open(config, "127.0.0.1", echo.port());
    ASSERT_TRUE(stream) << stream.error().display() << "\n" << server_log();
    ASSERT_TRUE(write_all(stream->native_handle(), "ping"));
    EXPECT_EQ(read_until(stream->native_handle(), 4).bytes, "ping");
  }

  std::string failure(config::SshProxyConfig config, std::string host, std::uint16_t port) {
    auto stream = open(std::move(config), std::move(host), port);
    if (stream) return "opened";
    return stream.error().display();
  }

  TempDir known_hosts_dir{"known-hosts"};
  TempDir keys_dir{"ssh-keys"};
  EchoServer echo;
  core::Runtime runtime;
  std::optional<SshServer> own_server;
  SshServer* server = nullptr;
  std::size_t log_from = 0;
};

TEST_F(Tunnel, KeyLoginsOfEveryKindAndFormatOpenAStream) {
  use_shared_server();
  struct Case {
    std::string type, passphrase;
    std::vector<std::string> extra;
    int putty = 0;  // write the key as a PuTTY file of this version
  };
  const Case cases[] = {
      {"ed25519", "", {}},
      {"ecdsa", "", {}},
      {"rsa", "", {"-b", "2048"}},  // the server takes only SHA-2 RSA signatures
      {"ed25519", "secret words", {}},
      {"rsa", "", {"-b", "2048", "-m", "PEM"}},
      {"ecdsa", "pem words", {"-m", "PEM"}},
      {"rsa", "p8 words", {"-b", "2048", "-m", "PKCS8"}},
      {"rsa", "", {"-b", "2048"}, 2},
      {"ed25519", "", {}, 3},
      {"ecdsa", "", {}, 3},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + (c.extra.empty() ? "" : c.extra.back()) + " putty " + std::to_string(c.putty));
    auto pair = testsupport::make_ssh_key(keys_dir, "k" + std::to_string(i++), c.type, c.putty ? "" : c.passphrase, c.extra);
    ASSERT_TRUE(pair) << pair.error();
    ASSERT_TRUE(server->authorize(pair->public_key));
    config::SshKeyAuth auth{pair->private_key, std::nullopt};
    if (!c.passphrase.empty()) auth.password = c.passphrase;
    if (c.putty) auth.key = testing::putty_key_from_openssh(pair->private_key, c.putty, c.passphrase);
    expect_round_trip(settings(auth));
  }
}

TEST_F(Tunnel, KeyFailuresAreReportedByKindAndNeverReachTheServer) {
  use_shared_server();
  auto encrypted = testsupport::make_ssh_key(keys_dir, "enc", "ed25519", "pass");
  ASSERT_TRUE(encrypted);
  ASSERT_TRUE(server->authorize(encrypted->public_key));
  EXPECT_EQ(failure(settings(config::SshKeyAuth{encrypted->private_key, std::nullopt}), "127.0.0.1", echo.port()),
            "SSH proxy key error: The key is encrypted");
  EXPECT_EQ(failure(settings(config::SshKeyAuth{"not a key", std::nullopt}), "127.0.0.1", echo.port()),
            "SSH proxy key error: The text is not a private key in a known format");
  EXPECT_THAT(server_log(), ::testing::Not(HasSubstr("publickey")));

  // A good key that the server does not know: one refused attempt.
  auto stranger = testsupport::make_ssh_key(keys_dir, "stranger", "ed25519");
  ASSERT_TRUE(stranger);
  EXPECT_EQ(failure(settings(config::SshKeyAuth{stranger->private_key, std::nullopt}), "127.0.0.1", echo.port()),
            "SSH proxy error: Authenticate failed");

  // An empty user is sent empty, never replaced by this machine's user (root, whom the key would let in).
  auto nobody = key_login();
  nobody.user = "";
  EXPECT_EQ(failure(nobody, "127.0.0.1", echo.port()), "SSH proxy error: Authenticate failed");
}

TEST_F(Tunnel, PasswordLoginTakesTheRightPasswordOnly) {
  use_shared_server();
  const std::string user = "tessalune-ssh";
  auto made = testsupport::password_user(user);
  ASSERT_TRUE(made) << made.error();
  const std::string password = *made;
  auto good = settings(config::SshPasswordAuth{password});
  good.user = user;
  expect_round_trip(good);
  auto bad = settings(config::SshPasswordAuth{password + "x"});
  bad.user = user;
  EXPECT_EQ(failure(bad, "127.0.0.1", echo.port()), "SSH proxy error: Authenticate failed");
}

TEST_F(Tunnel, AgentLoginUsesTheConfiguredSocketOrSshAuthSock) {
  use_shared_server();
  auto agent = testsupport::SshAgentProcess::start();
  ASSERT_TRUE(agent) << agent.error();
  // Only the second key is authorized: the agent's keys are tried in turn.
  auto other = testsupport::make_ssh_key(keys_dir, "agent-other", "ecdsa");
  auto pair = testsupport::make_ssh_key(keys_dir, "agent", "rsa", "", {"-b", "2048"});
  ASSERT_TRUE(pair && other);
  ASSERT_TRUE(server->authorize(pair->public_key));
  ASSERT_TRUE(agent->add(other->private_file));

  // The agent holds only a key the server refuses.
  const config::SshAgentAuth configured{agent->socket().string()};
  EXPECT_EQ(failure(settings(configured), "127.0.0.1", echo.port()), "SSH proxy error: Authenticate failed");
  ASSERT_TRUE(agent->add(pair->private_file));
  expect_round_trip(settings(configured));

  ::setenv("SSH_AUTH_SOCK", agent->socket().c_str(), 1);
  expect_round_trip(settings(config::SshAgentAuth{}));
  ::unsetenv("SSH_AUTH_SOCK");
  EXPECT_EQ(failure(settings(config::SshAgentAuth{}), "127.0.0.1", echo.port()),
            "SSH proxy key error: no SSH agent: SSH_AUTH_SOCK is not set");
  EXPECT_EQ(failure(settings(config::SshAgentAuth{(keys_dir / "no-agent.sock").string()}), "127.0.0.1", echo.port()),
            "SSH proxy key error: No such file or directory");
}

// Once trusted without a word: the first session recorded whatever key its server presented
// and logged in at once.
TEST_F(Tunnel, AFirstContactIsRefusedBeforeTheLoginUntilTheUserTrustsTheKeyShown) {
  // Its own server: the case restarts it with another host key.
  start_private_server({}, false);
  const auto config = key_login();
  const std::uint16_t port = server->port();
  EXPECT_EQ(failure(config, "127.0.0.1", echo.port()), "SSH proxy error: The SSH server's host key is not trusted yet");
  EXPECT_THAT(server_log(), ::testing::Not(HasSubstr("Accepted publickey")));
  EXPECT_FALSE(std::filesystem::exists(known_hosts_dir / "ssh_known_hosts")) << "nothing is recorded unasked";
  // The key is kept for the user to see, with its fingerprint as ssh-keygen prints it.
  auto shown = KnownHostStore::process()->state("127.0.0.1", port).value();
  EXPECT_EQ(shown.recorded, std::nullopt);
  ASSERT_TRUE(shown.refused);
  auto printed =
      testsupport::run_command({.argv = {"ssh-keygen", "-l", "-E", "sha256", "-f", (server->dir() / "host_key.pub").string()}});
  EXPECT_THAT(printed.output, HasSubstr(" " + fingerprint(*shown.refused) + " "));

  ASSERT_TRUE(KnownHostStore::process()->trust_refused("127.0.0.1", port, fingerprint(*shown.refused)));
  expect_round_trip(config);
  // The record is on disk, in the store's own file.
  const std::string recorded = testsupport::read_file(known_hosts_dir / "ssh_known_hosts");
  EXPECT_THAT(recorded, HasSubstr("127.0.0.1\t" + std::to_string(port) + "\tssh-ed25519\t"));

  // Another host key while the record stands: refused as before, whatever is tried.
  log_from = server->log().size();
  ASSERT_TRUE(server->restart_with_new_host_key());
  EXPECT_EQ(failure(config, "127.0.0.1", echo.port()), "SSH proxy error: Unknown server key");
  EXPECT_EQ(failure(config, "127.0.0.1", echo.port()), "SSH proxy error: Unknown server key");
  EXPECT_EQ(testsupport::read_file(known_hosts_dir / "ssh_known_hosts"), recorded);
  EXPECT_THAT(server_log(), ::testing::Not(HasSubstr("Accepted publickey")));

  // The same server under another name is another record: "localhost" is met for the first time.
  auto by_name = config;
  by_name.host = "localhost";
  EXPECT_EQ(failure(by_name, "127.0.0.1", echo.port()), "SSH proxy error: The SSH server's host key is not trusted yet");
}

TEST_F(Tunnel, ChannelsTheServerRefusesNameTheReason) {
  // Its own server: its PermitOpen names this case's echo server.
  start_private_server({.config_lines = {"PermitOpen 127.0.0.1:" + std::to_string(echo.port()) + " 127.0.0.1:1"}});
  const auto config = key_login();
  expect_round_trip(config);
  EXPECT_EQ(failure(config, "127.0.0.1", static_cast<std::uint16_t>(echo.port() == 2 ? 3 : 2)),
            "SSH proxy error: Failed to open channel (AdministrativelyProhibited)");
  // Allowed, but nothing listens there.
  EXPECT_EQ(failure(config, "127.0.0.1", 1), "SSH proxy error: Failed to open channel (ConnectFailed)");
}

TEST_F(Tunnel, ConnectionFailuresToTheSshServer) {
  use_shared_server();
  auto config = key_login();
  auto closed = config;
  closed.port = testsupport::free_port();
  EXPECT_EQ(failure(closed, "127.0.0.1", echo.port()), "SSH proxy error: Connection refused");
  auto unknown = config;
  unknown.host = "no-such-host.invalid";
  EXPECT_THAT(failure(unknown, "127.0.0.1", echo.port()), ::testing::StartsWith("SSH proxy error: "));
  EXPECT_NE(failure(unknown, "127.0.0.1", echo.port()), "opened");
}

TEST_F(Tunnel, StreamsCarryBothWaysAndPassEndOfFileEachWay) {
  use_shared_server();
  const auto config = key_login();
  auto stream = open(config, "127.0.0.1", echo.port());
  ASSERT_TRUE(stream) << stream.error().display();
  const int fd = stream->native_handle();
  // More than every window and buffer on the way, both ways at once.
  std::string payload(8 << 20, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 + (i >> 12));
  std::thread writer([&] {
    EXPECT_TRUE(write_all(fd, payload));
    ::shutdown(fd, SHUT_WR);  // the channel's EOF; the echo server ends its side after it
  });
  auto back = read_to_end(fd, 60s);
  writer.join();
  EXPECT_FALSE(back.timed_out);
  EXPECT_TRUE(back.ended);
  EXPECT_TRUE(back.bytes == payload) << back.bytes.size() << " bytes back";
}

// The channel's data is gathered into larger writes while more of it is already waiting: an
// answer that ends with the server's side still open (a query's result, and then nothing until
// the next query) must still reach its reader whole, at any size against the channel's packets.
TEST_F(Tunnel, AnAnswerReachesItsReaderWholeWhileNothingMoreFollows) {
  use_shared_server();
  auto stream = open(key_login(), "127.0.0.1", echo.port());
  ASSERT_TRUE(stream) << stream.error().display();
  const int fd = stream->native_handle();
  constexpr std::size_t packet = 32 * 1024;
  for (const std::size_t size : {std::size_t{1}, packet - 1, packet, packet + 1, 5 * packet + 333, std::size_t{3 << 20} + 7}) {
    std::string question(size, '\0');
    for (std::size_t i = 0; i < size; ++i) question[i] = static_cast<char>(i * 7 + size);
    std::thread writer([&] { EXPECT_TRUE(write_all(fd, question)); });
    const auto answer = read_until(fd, size, 20s);
    writer.join();
    EXPECT_FALSE(answer.timed_out) << size << " bytes asked, " << answer.bytes.size() << " came";
    EXPECT_TRUE(answer.bytes == question) << size << " bytes asked";
  }
}

// The library's ChaCha20-Poly1305 costs a new key object per packet: a download through the
// tunnel ran at 0.7 of OpenSSH's own client until the sessions offered AES-GCM first. A server
// that takes only other ciphers is still reached with one of them.
TEST_F(Tunnel, SessionsTakeAesGcmWhereTheServerOffersItAndAnotherCipherWhereNot) {
  use_shared_server();
  expect_round_trip(key_login());
  EXPECT_THAT(server_log(), HasSubstr("cipher: aes128-gcm@openssh.com"));

  start_private_server(
      {.prefix = "sshd-chacha", .config_lines = {"Ciphers chacha20-poly1305@openssh.com,aes128-ctr"}, .log_level = "DEBUG1"});
  expect_round_trip(key_login());
  EXPECT_THAT(server_log(), HasSubstr("cipher: chacha20-poly1305@openssh.com"));
}

TEST_F(Tunnel, TwoStreamsAreTwoSessions) {
  use_shared_server();
  const auto config = key_login();
  auto a = open(config, "127.0.0.1", echo.port());
  auto b = open(config, "127.0.0.1", echo.port());
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(write_all(b->native_handle(), "b"));
  ASSERT_TRUE(write_all(a->native_handle(), "a"));
  EXPECT_EQ(read_until(a->native_handle(), 1).bytes, "a");
  EXPECT_EQ(read_until(b->native_handle(), 1).bytes, "b");
  EXPECT_EQ(echo.connections(), 2);
  const std::string log = server_log();
  std::size_t logins = 0;
  for (auto at = log.find("Accepted publickey"); at != std::string::npos; at = log.find("Accepted publickey", at + 1)) ++logins;
  EXPECT_EQ(logins, 2u);
}

TEST_F(Tunnel, ADroppedSessionEndsTheStreamInsteadOfHanging) {
  use_shared_server();
  const auto config = key_login();
  auto stream = open(config, "127.0.0.1", echo.port());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(write_all(stream->native_handle(), "x"));
  ASSERT_EQ(read_until(stream->native_handle(), 1).bytes, "x");
  ASSERT_TRUE(stream->dropped());
  EXPECT_FALSE(stream->dropped()->load());
  server->drop_sessions();  // as when the server or the network drops the connection
  auto after = read_to_end(stream->native_handle(), 20s);
  EXPECT_FALSE(after.timed_out);
  EXPECT_TRUE(after.ended);
  // Set before the socket ends, so that its user reports the tunnel's drop, not a server's close.
  EXPECT_TRUE(stream->dropped()->load());
}

// The far server closing its end is no drop of the tunnel.
TEST_F(Tunnel, AStreamTheServerClosedIsNotTakenForADroppedTunnel) {
  use_shared_server();
  const auto config = key_login();
  auto stream = open(config, "127.0.0.1", echo.port());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(write_all(stream->native_handle(), "x"));
  ASSERT_EQ(read_until(stream->native_handle(), 1).bytes, "x");
  ::shutdown(stream->native_handle(), SHUT_WR);  // the echo server answers the end with its own
  EXPECT_TRUE(read_to_end(stream->native_handle(), 20s).ended);
  EXPECT_FALSE(stream->dropped()->load());
}

TEST_F(Tunnel, AbandoningTheOpeningReleasesEverything) {
  // A listener that takes the connection and never speaks SSH: the opening would wait forever.
  const int mute = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(mute, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(mute, reinterpret_cast<sockaddr*>(&address), &size);
  ::listen(mute, 4);
  config::SshProxyConfig config{"127.0.0.1", ntohs(address.sin_port), "root", config::SshPasswordAuth{"x"}};
  auto race = [](config::SshProxyConfig c) -> Task<bool> {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 300ms);
    std::string target = "127.0.0.1";
    auto opening = open_tunnel_stream(std::move(c), std::move(target), 1);
    auto waiting = timer.async_wait(boost::asio::use_awaitable);
    auto result = co_await (std::move(opening) || std::move(waiting));
    co_return result.index() == 1;
  };
  EXPECT_TRUE(core::block_on(runtime, race(config)));
  // The session's thread gives up and closes its connection to the server.
  const int accepted = ::accept(mute, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  auto rest = read_to_end(accepted, 10s);
  EXPECT_TRUE(rest.ended);
  ::close(accepted);
  ::close(mute);
}

// A server that takes connections and never finishes an SSH handshake: silent, or its banner
// and then nothing. It keeps every connection open until it goes.
class StalledSshServer {
 public:
  explicit StalledSshServer(bool banner) : banner_(banner) {
    const auto listening = testsupport::listen_loopback(128);
    listener_ = listening.fd;
    port_ = listening.port;
    acceptor_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        if (banner_) (void)write_all(fd, "SSH-2.0-OpenSSH_9.2\r\n");
        std::lock_guard lock(mutex_);
        held_.push_back(fd);
      }
    });
  }
  ~StalledSshServer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    for (int fd : held_) ::close(fd);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  bool banner_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> held_;
};

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Polls until the process runs at most `count` threads, for ten seconds at most.
bool threads_back_to(std::size_t count) {
  return testsupport::eventually([count] { return thread_count() <= count; });
}

// An opening whose server never finishes the handshake fails at the time limit with its text,
// and its thread ends; it used to wait for ever.
TEST_F(Tunnel, AnOpeningTheServerNeverFinishesFailsAtItsTimeLimit) {
  detail::set_opening_time_limit(300ms);
  for (bool banner : {false, true}) {
    StalledSshServer stalled(banner);
    const std::size_t before = thread_count();
    config::SshProxyConfig config{"127.0.0.1", stalled.port(), "root", config::SshPasswordAuth{"x"}};
    // Twenty seconds of patience, so that a wait for ever fails here instead of hanging.
    auto opened = [](config::SshProxyConfig c) -> Task<std::optional<std::string>> {
      using namespace boost::asio::experimental::awaitable_operators;
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 20s);
      std::string target = "127.0.0.1";
      auto opening = open_tunnel_stream(std::move(c), std::move(target), 1);
      auto waiting = timer.async_wait(boost::asio::use_awaitable);
      auto result = co_await (std::move(opening) || std::move(waiting));
      if (result.index() == 1) co_return std::nullopt;
      auto& stream = std::get<0>(result);
      co_return stream ? std::string("opened") : stream.error().display();
    };
    EXPECT_EQ(core::block_on(runtime, opened(config)),
              std::optional<std::string>("SSH proxy error: Timed out opening the SSH connection after 300 ms"))
        << (banner ? "banner" : "silent");
    EXPECT_TRUE(threads_back_to(before)) << thread_count() << " threads, " << before << " before";
  }
  detail::set_opening_time_limit(0ms);
  EXPECT_EQ(detail::opening_timed_out(detail::default_opening_time_limit),
            "Timed out opening the SSH connection after 30 seconds");
}

// Attempts whose caller gave up (an HTTP client that dropped its connection before the SSH
// server finished the handshake) end their threads at once, long before the time limit: a
// hundred such attempts used to keep a hundred threads.
TEST_F(Tunnel, AttemptsTheirCallerGaveUpOnEndTheirThreads) {
  StalledSshServer stalled(true);
  auto connector = ssh_http_connector(config::SshProxyConfig{"127.0.0.1", stalled.port(), "root", config::SshPasswordAuth{"x"}});
  const std::size_t before = thread_count();
  std::vector<int> ours;
  for (int i = 0; i < 20; ++i) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_TRUE(connector->carry({"http", "example.org", 80}, pair[1], {}));
    ours.push_back(pair[0]);
  }
  EXPECT_GT(thread_count(), before);
  for (int fd : ours) ::close(fd);
  EXPECT_TRUE(threads_back_to(before)) << thread_count() << " threads, " << before << " before";
}

TEST_F(Tunnel, ChannelRequestsCarryTheTargetUnchangedAndTheOriginator) {
  use_shared_server();
  const auto config = key_login();
  const std::string port = std::to_string(echo.port());
  expect_round_trip(config);
  auto by_name = open(config, "localhost", echo.port());  // resolved by the SSH server
  ASSERT_TRUE(by_name) << by_name.error().display();
  (void)open(config, "::1", echo.port());  // no brackets added; nothing listens there
  auto tunnel = core::block_on(runtime, start_ssh_tunnel(config, "127.0.0.1", echo.port()));
  ASSERT_TRUE(tunnel);
  const int client = testing::tcp_connect(tunnel->local_address.port());
  ASSERT_GE(client, 0);
  sockaddr_in own{};
  socklen_t size = sizeof own;
  ::getsockname(client, reinterpret_cast<sockaddr*>(&own), &size);
  ASSERT_TRUE(write_all(client, "x"));
  EXPECT_EQ(read_until(client, 1).bytes, "x");
  ::close(client);

  const std::string log = server_log();
  EXPECT_THAT(log, HasSubstr("originator 127.0.0.1 port 0, target 127.0.0.1 port " + port));
  EXPECT_THAT(log, HasSubstr("originator 127.0.0.1 port 0, target localhost port " + port));
  EXPECT_THAT(log, HasSubstr("originator 127.0.0.1 port 0, target ::1 port " + port));
  // A forwarded connection is announced with the local client's own address and port.
  EXPECT_THAT(log,
              HasSubstr("originator 127.0.0.1 port " + std::to_string(ntohs(own.sin_port)) + ", target 127.0.0.1 port " + port));
}

// ---- local forwarding -----------------------------------------------------------------------

// Whether connecting to `port` is refused within ten seconds: the listener closes on its own
// strand, after stop() has returned. A connection taken meanwhile is dropped at once.
bool refuses_connections(std::uint16_t port) {
  return testsupport::eventually([port] {
    const int fd = testing::tcp_connect(port);
    if (fd < 0) return true;
    ::close(fd);
    return false;
  });
}

TEST_F(Tunnel, LocalForwardCarriesEachConnectionUntilStopped) {
  use_shared_server();
  const auto config = key_login();
  auto tunnel = core::block_on(runtime, start_ssh_tunnel(config, "127.0.0.1", echo.port()));
  ASSERT_TRUE(tunnel) << tunnel.error().display();
  EXPECT_EQ(tunnel->local_address.address().to_string(), "127.0.0.1");
  auto second = core::block_on(runtime, start_ssh_tunnel(config, "127.0.0.1", echo.port()));
  ASSERT_TRUE(second);
  EXPECT_NE(second->local_address.port(), tunnel->local_address.port());

  const int a = testing::tcp_connect(tunnel->local_address.port());
  const int b = testing::tcp_connect(tunnel->local_address.port());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Bytes sent before the channel is open wait for it.
  ASSERT_TRUE(write_all(a, "first"));
  ASSERT_TRUE(write_all(b, "second"));
  EXPECT_EQ(read_until(a, 5).bytes, "first");
  EXPECT_EQ(read_until(b, 6).bytes, "second");

  // Stopping closes the listener; connections already forwarded go on.
  tunnel->stop.stop();
  EXPECT_TRUE(refuses_connections(tunnel->local_address.port())) << "stop() left the listener open";
  ASSERT_TRUE(write_all(a, "still"));
  EXPECT_EQ(read_until(a, 5).bytes, "still");
  ::shutdown(a, SHUT_WR);
  auto end = read_to_end(a);
  EXPECT_TRUE(end.ended);
  ::close(a);
  ::close(b);

  // Letting the last copy of the stop handle go stops the tunnel too.
  const auto port = second->local_address.port();
  { TunnelStop last = std::move(second->stop); }
  EXPECT_TRUE(refuses_connections(port)) << "the last stop handle going left the listener open";
}

TEST_F(Tunnel, LocalForwardFailsUpFrontWhenTheTrialSessionFails) {
  // Its own server: its PermitOpen names this case's echo server.
  start_private_server({.config_lines = {"PermitOpen 127.0.0.1:" + std::to_string(echo.port())}});
  const auto config = key_login();
  auto refused = core::block_on(runtime, start_ssh_tunnel(config, "127.0.0.1", 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "SSH proxy error: Failed to open channel (AdministrativelyProhibited)");
  auto wrong = config;
  wrong.auth = config::SshPasswordAuth{"wrong"};
  auto denied = core::block_on(runtime, start_ssh_tunnel(wrong, "127.0.0.1", echo.port()));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().display(), "SSH proxy error: Authenticate failed");
}

TEST_F(Tunnel, AForwardedConnectionWhoseSessionFailsIsClosedWithoutAByte) {
  // Its own server: the case stops it.
  start_private_server();
  const auto config = key_login();
  auto tunnel = core::block_on(runtime, start_ssh_tunnel(config, "127.0.0.1", echo.port()));
  ASSERT_TRUE(tunnel);
  server->stop();
  const int fd = testing::tcp_connect(tunnel->local_address.port());
  ASSERT_GE(fd, 0);
  auto got = read_to_end(fd, 20s);
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.bytes, "");
  ::close(fd);
  // The tunnel's user can tell why: the failure is noted before the connection is closed.
  auto failure = tunnel->stop.failure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), ProxyErrorKind::Ssh);
}

// A session that the SSH server ends under a forwarded connection is noted as the tunnel's
// drop, so that the connection's user can say the tunnel went, not the server behind it; a
// connection closed by its own user notes nothing.
TEST_F(Tunnel, AForwardedConnectionTheServerDropsIsNotedAsTheTunnelsDrop) {
  use_shared_server();
  const auto config = key_login();
  auto tunnel = core::block_on(runtime, start_ssh_tunnel(config, "127.0.0.1", echo.port()));
  ASSERT_TRUE(tunnel);
  const int closed = testing::tcp_connect(tunnel->local_address.port());
  ASSERT_GE(closed, 0);
  ASSERT_TRUE(write_all(closed, "a"));
  ASSERT_EQ(read_until(closed, 1).bytes, "a");
  ::shutdown(closed, SHUT_WR);
  EXPECT_TRUE(read_to_end(closed, 20s).ended);
  ::close(closed);

  const int fd = testing::tcp_connect(tunnel->local_address.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_all(fd, "x"));
  ASSERT_EQ(read_until(fd, 1).bytes, "x");
  EXPECT_FALSE(tunnel->stop.failure()) << tunnel->stop.failure()->display();
  server->drop_sessions();
  EXPECT_TRUE(read_to_end(fd, 20s).ended);
  ::close(fd);
  auto failure = tunnel->stop.failure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->display(), "SSH proxy error: The tunnel's SSH connection dropped");
}

// ---- HTTP connector -------------------------------------------------------------------------

TEST_F(Tunnel, HttpClientReachesItsServerThroughTheConnector) {
  use_shared_server();
  const auto config = key_login();
  httptest::ScriptedServer web;
  web.set_handler([](const httptest::ReceivedRequest& r) { return httptest::Reply::text(200, "through " + r.path); });
  http::ClientOptions options;
  options.connector = ssh_http_connector(config);
  auto client = http::Client::create(runtime.executor(), options);
  ASSERT_TRUE(client) << client.error().display();
  http::Request request;
  request.url = web.url("/tunnel");
  auto reply = core::block_on(runtime, client->send(request));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->body, "through /tunnel");

  // A refused login is the request's connect failure, with the tunnel's text.
  auto wrong = config;
  wrong.auth = config::SshPasswordAuth{"wrong"};
  http::ClientOptions refused;
  refused.connector = ssh_http_connector(wrong);
  auto failing = http::Client::create(runtime.executor(), refused);
  ASSERT_TRUE(failing);
  auto failed = core::block_on(runtime, failing->send(request));
  ASSERT_FALSE(failed);
  EXPECT_EQ(http::describe_request_failure(failed.error()),
            "kind=connect, cause=SSH proxy error: Authenticate failed, url=" + request.url);
}

// A run time destroyed after an opening failed, and a new one made in its place: the session's
// thread used to let go of its hold on the old run time only after it had handed the failure
// over, and a release that came once the new run time stood there counted against the new one
// and stopped its threads, so its next call never ended. One core for the whole process lets
// the run time's threads overtake the session's thread, as a loaded machine does.
TEST(TunnelRunTime, AFailedOpeningLeavesTheRunTimeMadeInItsPlaceRunning) {
  struct OneCore {
    cpu_set_t all;
    OneCore() {
      ::sched_getaffinity(0, sizeof all, &all);
      cpu_set_t one;
      CPU_ZERO(&one);
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
          CPU_SET(cpu, &one);
          break;
        }
      }
      ::sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCore() { ::sched_setaffinity(0, sizeof all, &all); }
  } pinned;
  const config::SshProxyConfig refused{"127.0.0.1", testsupport::free_port(), "root", config::SshPasswordAuth{"x"}};
  auto nothing = []() -> Task<int> { co_return 1; };
  std::optional<core::Runtime> runtime;  // every round's run time in the same place
  for (int round = 0; round < 300; ++round) {
    runtime.emplace(2);
    for (int call = 0; call < 3; ++call) {
      auto served = boost::asio::co_spawn(runtime->executor(), nothing(), boost::asio::use_future);
      ASSERT_EQ(served.wait_for(10s), std::future_status::ready) << "round " << round << ", call " << call;
    }
    std::string target = "127.0.0.1";
    auto opened =
        boost::asio::co_spawn(runtime->executor(), open_tunnel_stream(refused, std::move(target), 1), boost::asio::use_future);
    ASSERT_EQ(opened.wait_for(10s), std::future_status::ready) << "round " << round << ", the opening";
    ASSERT_FALSE(opened.get());
    runtime.reset();
  }
}

TEST(HttpConnector, RefusesTargetsWithoutHostOrPortBeforeAnyTraffic) {
  auto connector = ssh_http_connector(config::SshProxyConfig{"127.0.0.1", 1, "u", config::SshPasswordAuth{"p"}});
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_EQ(connector->carry({"https", "", 443}, pair[0], {}).error(), "no host in URL");
  EXPECT_EQ(connector->carry({"ftp", "example.org", 0}, pair[0], {}).error(), "scheme is unknown and port is empty");
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace tessalune::proxy
