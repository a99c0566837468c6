// A server that accepts the connection and then never says a word: the connect and the
// certificate probe give up after their time limit instead of holding a thread for ever.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/runtime.hpp"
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
