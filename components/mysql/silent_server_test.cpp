// Servers that fall silent: one that accepts the connection and never says a word, and one
// that lets the login through and then never answers. The connect, the certificate probe and
// the session statements that follow the login give up after their time limit instead of
// holding a thread for ever.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "core/runtime.hpp"
#include "mysql/connection.hpp"
#include "mysql/pool.hpp"
#include "mysql/tls_probe.hpp"

namespace tessalune::mysql {
namespace {

// A listening socket on a free loopback port that nobody ever accepts from: the kernel
// completes each connection, and no byte ever comes back.
struct SilentServer {
  int fd = -1;
  std::uint16_t port = 0;
  SilentServer() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 16), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
  }
  ~SilentServer() { ::close(fd); }
};

// Accepts one client, greets it and lets any login through with an OK packet. Silent: it
// then reads what the client sends and never answers. Slow: it answers every command with an
// OK packet, the statements after the session statements only after `slow_answer`. It stops
// when the test ends (closing the client's socket, so a client still waiting is released).
struct AfterLogin {
  SilentServer listener;
  std::thread thread;
  std::promise<void> stop;
  explicit AfterLogin(std::optional<std::chrono::milliseconds> slow_answer = std::nullopt) {
    thread = std::thread([this, slow_answer, stopped = stop.get_future()]() mutable {
      const int client = ::accept(listener.fd, nullptr, nullptr);
      if (client < 0) return;
      send_packet(client, 0, greeting());
      char buffer[4096];
      // The login, then each command: answered with OK (no rows, no insert id, autocommit,
      // no warnings), or not at all.
      for (int command = 0; ::recv(client, buffer, sizeof buffer, 0) > 0; ++command) {
        if (command > 0 && !slow_answer) break;
        if (command > 1) std::this_thread::sleep_for(*slow_answer);
        send_packet(client, command == 0 ? 2 : 1, std::string("\x00\x00\x00\x02\x00\x00\x00", 7));
      }
      stopped.wait();
      ::close(client);
    });
  }
  ~AfterLogin() {
    stop.set_value();
    thread.join();
  }
  static void send_packet(int fd, std::uint8_t sequence, const std::string& payload) {
    std::string packet;
    packet += static_cast<char>(payload.size() & 0xFF);
    packet += static_cast<char>((payload.size() >> 8) & 0xFF);
    packet += static_cast<char>((payload.size() >> 16) & 0xFF);
    packet += static_cast<char>(sequence);
    packet += payload;
    (void)::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
  }
  // Protocol 10: version, thread id, the scramble in its two parts around the capabilities
  // (4.1 protocol, secure connection, plugin auth, multiple statements and results), and the
  // native password plugin.
  static std::string greeting() {
    const std::uint32_t caps = 0x0001 | 0x0200 | 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x80000;
    std::string g;
    g += '\x0a';
    g += std::string("5.5.5-10.11.0-silent") + '\0';
    g += std::string("\x01\x00\x00\x00", 4);
    g += "abcdefgh";
    g += '\0';
    g += static_cast<char>(caps & 0xFF);
    g += static_cast<char>((caps >> 8) & 0xFF);
    g += '\x2d';  // utf8mb4
    g += std::string("\x02\x00", 2);
    g += static_cast<char>((caps >> 16) & 0xFF);
    g += static_cast<char>((caps >> 24) & 0xFF);
    g += '\x15';  // 21 bytes of scramble
    g += std::string(10, '\0');
    g += std::string("ijklmnopqrst") + '\0';
    g += std::string("mysql_native_password") + '\0';
    return g;
  }
};

// Opens a connection of `options` on a thread of its own, so an open that never ends fails
// the test instead of hanging it; closing the server's side then releases it.
Result<MySqlConnHandle, MySqlError> open_within(MySqlOptions options, std::chrono::seconds limit) {
  auto pool = mysql_pool_new(std::move(options));
  if (!pool) return Unexpected(pool.error());
  auto opened = std::make_shared<std::promise<Result<MySqlConnHandle, MySqlError>>>();
  auto answer = opened->get_future();
  std::thread([pool = *pool, opened] { opened->set_value(core::run_until_complete(mysql_pool_open(pool))); }).detach();
  if (answer.wait_for(limit) != std::future_status::ready) return Unexpected(MySqlError::driver("the open waits for ever"));
  return answer.get();
}

TEST(MySqlSilentServer, TheSessionStatementsAfterTheLoginGiveUpAfterTheConnectLimit) {
  AfterLogin server;
  MySqlOptions options;
  options.host = "127.0.0.1";
  options.port = server.listener.port;
  options.user = "u";
  options.connect_timeout_seconds = 1;
  options.read_only = true;  // a session statement follows the login
  auto result = open_within(options, std::chrono::seconds(20));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), MySqlErrorKind::Io) << result.error().display();
}

TEST(MySqlSilentServer, AStatementOfTheOpenConnectionMayTakeLongerThanTheLoginLimit) {
  AfterLogin server(std::chrono::milliseconds(2500));
  MySqlOptions options;
  options.host = "127.0.0.1";
  options.port = server.listener.port;
  options.user = "u";
  options.connect_timeout_seconds = 1;
  options.read_only = true;
  auto connection = open_within(options, std::chrono::seconds(20));
  ASSERT_TRUE(connection) << connection.error().display();
  auto done = (*connection)->run("DO SLEEP(2.5)", false);
  EXPECT_TRUE(done) << done.error().display();
}

TEST(MySqlSilentServer, TheConnectAndTheProbeGiveUpAfterTheirLimit) {
  SilentServer server;
  MySqlOptions options;
  options.host = "127.0.0.1";
  options.port = server.port;
  options.user = "u";
  options.connect_timeout_seconds = 1;
  auto pool = mysql_pool_new(options);
  ASSERT_TRUE(pool);
  auto opened = core::run_until_complete(mysql_pool_open(*pool));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), MySqlErrorKind::Io) << opened.error().display();

  auto probed = mysql_tls_probe("127.0.0.1", server.port, "db.example", std::nullopt, 1);
  ASSERT_FALSE(probed);
  EXPECT_NE(probed.error().display().find("no greeting"), std::string::npos) << probed.error().display();
}

}  // namespace
}  // namespace tessalune::mysql
