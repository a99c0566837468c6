/*
 * Runs both sides of the hand-over in one process over real sockets in a temporary folder. The
 * tests cover a full exchange, the takeover of a leftover socket file, and the rejection of broken
 * messages. Because accept_one doesn't wait for a connection, the tests call it in a loop with
 * short sleeps.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <future>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/single_instance.hpp"

namespace tessalune::platform {
namespace {

// Gives each test its own folder, and a path short enough for the fixed-size `sun_path` that
// strcpy fills below.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/ts-si-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(SingleInstance, SecondStartHandsOverArgumentsAndWorkingFolder) {
  TempDir dir;
  auto sock = dir.path / "app.instance";
  auto first = claim_instance(sock, {"/first", {"prog"}});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);

  Handoff sent{"/home/u/work dir", {"prog", "", "a b.sqlite", "--flag", "caf\xC3\xA9.duckdb"}};
  // Needs its own thread: claim_instance blocks until accept_one, called below, has closed the
  // connection.
  auto second = std::async(std::launch::async, [&] { return claim_instance(sock, sent); });
  std::optional<Handoff> got;
  // Waits about 10 seconds at most, 1000 rounds of 10 ms.
  for (int i = 0; i < 1000 && !got; ++i) {
    got = (*first)->accept_one();
    if (!got) ::usleep(10000);
  }
  auto role = second.get();
  ASSERT_TRUE(role) << role.error();
  EXPECT_FALSE(*role) << "a second start must not become the running instance";
  ASSERT_TRUE(got);
  EXPECT_EQ(got->working_dir, sent.working_dir);
  EXPECT_EQ(got->args, sent.args);
}

TEST(SingleInstance, StaleSocketFileIsReplacedAndRemovedOnEnd) {
  TempDir dir;
  auto sock = dir.path / "app.instance";
  {
    // A socket file that nobody listens on, as an ended instance leaves it.
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);
  }
  {
    // The first connect is refused and the bind finds the file, so success here takes a second
    // round. The listener is destroyed at the end of this block, which removes the file before the
    // check below.
    auto claimed = claim_instance(sock, {"/", {"prog"}});
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_TRUE(*claimed);
  }
  EXPECT_FALSE(std::filesystem::exists(sock));
}

TEST(SingleInstance, MalformedHandOverIsDropped) {
  TempDir dir;
  auto sock = dir.path / "app.instance";
  auto first = claim_instance(sock, {"/", {"prog"}});
  ASSERT_TRUE(first && *first);
  // Lengths are given explicitly because a plain C string would end at the first zero byte. In the
  // second message the length says 5 but 3 bytes follow; in the last, 12 bytes form a valid
  // message and the 13th is left over.
  const std::string messages[] = {
      std::string("XXXX"),                                       // wrong magic
      std::string("TSI1\x05\x00\x00\x00/ab", 11),                // cwd longer than the message
      std::string("TSI1\x00\x00\x00\x00\xff\xff\xff\xff", 12),   // absurd argument count
      std::string("TSI1\x00\x00\x00\x00\x00\x00\x00\x00!", 13),  // trailing byte
  };
  // One listener serves all the messages, so this also shows that a dropped one doesn't stop it
  // from accepting the next.
  for (auto& m : messages) {
    int c = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(c, m.data(), m.size()), static_cast<ssize_t>(m.size()));
    ::shutdown(c, SHUT_WR);
    std::optional<Handoff> got;
    bool accepted = false;
    for (int i = 0; i < 2000 && !accepted; ++i) {
      got = (*first)->accept_one();
      // accept_one answers nothing both for "no one waiting" and "dropped"; the peer sees
      // its connection closed once it was taken.
      char b;
      // Zero means the listener closed its end; while the connection still waits, recv answers -1
      // without blocking.
      if (::recv(c, &b, 1, MSG_DONTWAIT) == 0)
        accepted = true;
      else
        ::usleep(5000);
    }
    ::close(c);
    EXPECT_TRUE(accepted);
    EXPECT_FALSE(got) << "message " << &m - messages;
  }
}

}  // namespace
}  // namespace tessalune::platform
