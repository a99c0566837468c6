// HTTP/2 over TLS against a real HTTP/2 server (nghttpd, Debian package nghttp2-server),
// started by the test on 127.0.0.1 in a temporary folder with a generated certificate.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gmock/gmock.h>

#include "http/test_support.hpp"
#include "httptest/tls.hpp"

extern char** environ;

namespace tessalune::http {
namespace {

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

class Http2_ : public testing::ClientFixture {
 protected:
  void SetUp() override {
    const char* binary = "/usr/sbin/nghttpd";
    ASSERT_EQ(::access(binary, X_OK), 0) << "nghttpd is missing: install the Debian package nghttp2-server (scripts/setup)";
    dir_ = std::filesystem::temp_directory_path() / ("tessalune-h2-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "htdocs");
    identity_ = httptest::self_signed();
    std::ofstream(dir_ / "cert.pem") << identity_.cert_pem;
    std::ofstream(dir_ / "key.pem") << identity_.key_pem;
    for (const char* name : {"a", "b", "c", "d"}) std::ofstream(dir_ / "htdocs" / name) << "body of " << name;
    port_ = free_port();
    const std::string htdocs = (dir_ / "htdocs").string();
    const std::string port = std::to_string(port_);
    const std::string key = (dir_ / "key.pem").string();
    const std::string cert = (dir_ / "cert.pem").string();
    const char* argv[] = {binary, "-a", "127.0.0.1", "-d", htdocs.c_str(), port.c_str(), key.c_str(), cert.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&pid_, binary, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 500 && !accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(accepts(port_)) << "nghttpd did not start on 127.0.0.1:" << port_;
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string url(std::string_view path) const { return "https://127.0.0.1:" + std::to_string(port_) + std::string(path); }

  Client trusting_client() {
    ClientOptions options;
    options.tls.extra_root_pem = identity_.cert_pem;
    return make_client(options);
  }

  std::filesystem::path dir_;
  httptest::TlsIdentity identity_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(Http2_, NegotiatedOverTls) {
  auto response = get(trusting_client(), url("/a"));
  ASSERT_TRUE(response) << describe_request_failure(response.error());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->http_version, 20);
  EXPECT_EQ(response->body, "body of a");
}

TEST_F(Http2_, ConcurrentStreamsShareTheDriver) {
  using namespace boost::asio::experimental::awaitable_operators;
  Client client = trusting_client();
  auto bodies = run([](Client client, std::string base) -> Task<std::vector<std::string>> {
    auto fetch = [](Client c, std::string u) -> Task<std::string> {
      auto response = co_await c.get(u);
      if (!response) co_return describe_request_failure(response.error());
      co_return std::to_string(response->http_version) + " " + response->body;
    };
    auto [a, b, c, d] = co_await (fetch(client, base + "a") && fetch(client, base + "b") && fetch(client, base + "c") &&
                                  fetch(client, base + "d"));
    co_return std::vector<std::string>{a, b, c, d};
  }(client, url("/")));
  EXPECT_EQ(bodies, (std::vector<std::string>{"20 body of a", "20 body of b", "20 body of c", "20 body of d"}));
}

}  // namespace
}  // namespace tessalune::http
