// A window closing on a PostgreSQL statement that will not stop: the server below takes every
// CancelRequest and acts on none, and either streams rows for ever or goes silent in the middle
// of its result. The close must let go of the link all the same, after its grace period, and
// open no new session.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "database/connect.hpp"
#include "database/operations.hpp"
#include "database/postgres_arm.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::database {
namespace {

using namespace std::chrono_literals;

using tessalune::testsupport::read_exact;

bool write_all(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

void put_i32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}
void put_i16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}
std::string message(char type, const std::string& body) {
  std::string out(1, type);
  put_i32(out, static_cast<std::uint32_t>(body.size() + 4));
  return out + body;
}
std::uint32_t get_i32(const char* p) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 8) | static_cast<unsigned char>(p[3]);
}

// The server's side, one thread per connection: the start-up without a password and with a
// cancel key, then a one-column text result for every Query, whose rows never end (Endless) or
// stop after a few, the connection left open (Stall). A CancelRequest is read and ignored.
class UnstoppablePgServer {
 public:
  enum class Mode { Endless, Stall };

  explicit UnstoppablePgServer(Mode mode) : mode_(mode) {
    const auto listening = testsupport::listen_loopback(16);
    listener_ = listening.fd;
    port_ = listening.port;
    acceptor_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard hold(mutex_);
        fds_.push_back(fd);
        ++open_;
        workers_.emplace_back([this, fd] { serve(fd); });
      }
    });
  }
  ~UnstoppablePgServer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard hold(mutex_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_) worker.join();
    for (int fd : fds_) ::close(fd);
    ::close(listener_);
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] int sessions() const { return sessions_; }
  [[nodiscard]] int cancels() const { return cancels_; }
  [[nodiscard]] int open_links() const { return open_; }
  [[nodiscard]] long rows_sent() const { return rows_; }

 private:
  void serve(int fd) {
    // A stalled result keeps the connection open, sending nothing more.
    if (!play(fd)) ::shutdown(fd, SHUT_WR);
    char byte = 0;
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
    --open_;
  }

  // True when it stalled mid-result.
  bool play(int fd) {
    char head[8];
    for (;;) {
      if (!read_exact(fd, head, 8)) return false;
      const std::uint32_t length = get_i32(head), code = get_i32(head + 4);
      if (length < 8 || length > 10000) return false;
      std::string rest(length - 8, '\0');
      if (!read_exact(fd, rest.data(), rest.size())) return false;
      if (code == 80877103) {  // SSLRequest: no TLS here
        if (!write_all(fd, "N")) return false;
        continue;
      }
      if (code == 80877102) {  // CancelRequest: taken, and nothing done about it
        ++cancels_;
        return false;
      }
      break;
    }
    ++sessions_;
    std::string hello = message('R', std::string(4, '\0'));
    std::string key;
    put_i32(key, 4242);
    put_i32(key, 77);
    hello += message('K', key) + message('Z', "I");
    if (!write_all(fd, hello)) return false;
    for (;;) {
      char type_and_length[5];
      if (!read_exact(fd, type_and_length, 5)) return false;
      std::string body(get_i32(type_and_length + 1) - 4, '\0');
      if (!read_exact(fd, body.data(), body.size())) return false;
      if (type_and_length[0] != 'Q') return false;
      std::string field = "n";
      field.push_back('\0');
      put_i32(field, 0);
      put_i16(field, 0);
      put_i32(field, 25);  // text
      put_i16(field, 0xFFFF);
      put_i32(field, 0xFFFFFFFF);
      put_i16(field, 0);
      std::string description;
      put_i16(description, 1);
      if (!write_all(fd, message('T', description + field))) return false;
      std::string row;
      put_i16(row, 1);
      put_i32(row, 32);
      row += std::string(32, 'r');
      const std::string one = message('D', row);
      std::string block;
      for (int i = 0; i < 1000; ++i) block += one;
      if (mode_ == Mode::Stall) {
        if (!write_all(fd, block)) return false;
        rows_ += 1000;
        return true;  // and then nothing: serve waits for the client to go
      }
      for (;;) {
        if (!write_all(fd, block)) return false;
        rows_ += 1000;
      }
    }
  }

  Mode mode_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
  std::atomic<int> sessions_{0}, cancels_{0}, open_{0};
  std::atomic<long> rows_{0};
};

using tessalune::testsupport::eventually;

config::ConnectionConfig postgres_at(std::uint16_t port) {
  config::PostgresConfig record;
  record.host = "127.0.0.1";
  record.port = port;
  record.user = "tessalune";
  record.database = "endless";
  return config::ConnectionConfig(std::in_place_index<config::kind_index(config::DatabaseKind::Postgres)>, record);
}

TEST(PostgresClose, ALinkWhoseServerIgnoresTheCancelIsCutAfterTheGrace) {
  core::Runtime runtime(2);
  const tessalune::testsupport::AnswerLimit answer_limit(64ull << 20);
  set_abandon_grace(200ms);
  for (auto mode : {UnstoppablePgServer::Mode::Endless, UnstoppablePgServer::Mode::Stall}) {
    const char* name = mode == UnstoppablePgServer::Mode::Endless ? "endless rows" : "silent mid-result";
    UnstoppablePgServer server(mode);
    auto opened = core::block_on(runtime, database_connect(postgres_at(server.port())));
    ASSERT_TRUE(opened) << opened.error().display();
    DatabaseConnection connection = std::move(*opened);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    core::spawn(runtime.executor(), [](DatabaseConnection c, std::shared_ptr<std::atomic<bool>> done) -> Task<void> {
      (void)co_await database_query(std::move(c), "SELECT n FROM endless");
      *done = true;
    }(connection, answered));
    ASSERT_TRUE(eventually([&] { return server.rows_sent() >= 1000; })) << name;

    core::block_on(runtime, database_abandon(connection));  // the window's close
    EXPECT_TRUE(eventually([&] { return answered->load(); })) << name << ": the statement still runs";
    EXPECT_TRUE(eventually([&] { return server.open_links() == 0; })) << name << ": the link was kept";
    EXPECT_GE(server.cancels(), 1) << name;  // the close's, and the answer limit's when it was passed
    EXPECT_EQ(server.sessions(), 1) << name << ": a cut link is not opened again";
  }
  set_abandon_grace(0ms);
}

}  // namespace
}  // namespace tessalune::database
