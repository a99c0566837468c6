/*
 * Decides at start whether this process becomes the running instance or hands its command line to
 * one that already runs. claim_instance first tries to connect: if that works it sends the encoded
 * hand-over and waits for the other end to close, otherwise it binds the socket itself and answers
 * a listener. The running side calls accept_one, which checks the peer, reads to the end of the
 * stream and decodes. Closing the connection is the only reply, so both sides depend on the sender
 * shutting down its writing half and the receiver closing its end.
 */
#include "platform/single_instance.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/dirs.hpp"

namespace tessalune::platform {

namespace {

constexpr char magic[4] = {'T', 'S', 'I', '1'};
constexpr int read_timeout_ms = 1000;  // a second start writes at once; never hang the UI on it

// Writes the lowest byte first whatever the machine's byte order: 0x0102 becomes 02 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// With working folder "/ab" and the single argument "x" the message has 4 + (4 + 3) + 4 + (4 + 1)
// = 20 bytes.
std::string encode(const Handoff& h) {
  std::string out(magic, 4);
  put_u32(out, static_cast<std::uint32_t>(h.working_dir.size()));
  out += h.working_dir;
  put_u32(out, static_cast<std::uint32_t>(h.args.size()));
  for (auto& a : h.args) {
    put_u32(out, static_cast<std::uint32_t>(a.size()));
    out += a;
  }
  return out;
}

// Reads forward with `pos_` never past the end, so `s_.size() - pos_` can't wrap. Lengths are
// compared with what remains, not added to `pos_`, so a huge length from the peer can't overflow
// the check.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool u32(std::uint32_t& v) {
    if (s_.size() - pos_ < 4) return false;
    v = 0;
    // Without the unsigned char cast a byte such as 0xFF could be sign-extended and set the higher
    // bits too.
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(s_[pos_ + i])) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool bytes(std::size_t n, std::string& out) {
    if (s_.size() - pos_ < n) return false;
    out.assign(s_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  bool done() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

std::optional<Handoff> decode(std::string_view msg) {
  Reader r(msg);
  std::string head;
  if (!r.bytes(4, head) || head != std::string_view(magic, 4)) return std::nullopt;
  Handoff h;
  std::uint32_t n = 0;
  if (!r.u32(n) || !r.bytes(n, h.working_dir)) return std::nullopt;
  std::uint32_t count = 0;
  // The count is bounded before the loop, whatever number the peer sent.
  if (!r.u32(count) || count > max_handoff_args) return std::nullopt;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string a;
    if (!r.u32(n) || !r.bytes(n, a)) return std::nullopt;
    h.args.push_back(std::move(a));
  }
  // Bytes left after the last argument make the whole message invalid.
  if (!r.done()) return std::nullopt;
  return h;
}

bool make_address(const std::filesystem::path& p, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  auto s = p.string();
  // Equal length is refused too, which leaves room for the terminating zero that the memset put
  // there.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.data(), s.size());
  return true;
}

// A stream socket may take just part of the data, so the rest is sent again. MSG_NOSIGNAL turns a
// peer that has gone into an error return instead of a SIGPIPE that could end the process.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string sys_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

InstanceListener::~InstanceListener() {
  if (fd_ >= 0) ::close(fd_);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

std::optional<Handoff> InstanceListener::accept_one() {
  // The listening socket is non-blocking (set in claim_instance), so this answers nothing at once
  // when nobody waits.
  int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{c};
  // The kernel supplies the peer's user id, so it doesn't depend on anything in the message.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    return std::nullopt;
  }
  std::string msg;
  char buf[8192];
  for (;;) {
    pollfd p{c, POLLIN, 0};
    int r = ::poll(&p, 1, read_timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    auto n = ::read(c, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // End of stream marks the end of the message; it arrives when the sender shuts down its
    // writing half.
    if (n == 0) break;
    msg.append(buf, static_cast<std::size_t>(n));
    if (msg.size() > max_handoff_bytes) return std::nullopt;
  }
  return decode(msg);
}

Result<std::shared_ptr<InstanceListener>, std::string> claim_instance(const std::filesystem::path& socket_path,
                                                                      const Handoff& handoff) {
  sockaddr_un addr{};
  if (!make_address(socket_path, addr)) return Unexpected<std::string>("socket path too long");
  // A leftover socket file costs one round: connect fails, bind reports EADDRINUSE, the file is
  // unlinked, and the next round can bind.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // An instance that answers takes our command line.
    int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c < 0) return Unexpected(sys_error("socket"));
    if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // The result is kept until the socket is closed. The shutdown that follows gives accept_one
      // its end of stream; without it the reader would wait until its timeout and drop the
      // message.
      bool ok = write_all(c, encode(handoff));
      ::shutdown(c, SHUT_WR);
      // Wait until the running instance has read it all and closed its end.
      char b;
      while (::read(c, &b, 1) > 0) {
      }
      ::close(c);
      if (!ok) return Unexpected<std::string>("the running instance did not take the command line");
      return std::shared_ptr<InstanceListener>();
    }
    ::close(c);

    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return Unexpected(sys_error("socket"));
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      ::chmod(socket_path.c_str(), 0600);
      if (::listen(s, 16) != 0) {
        // The text is built before close, which may change errno.
        auto e = sys_error("listen");
        ::close(s);
        return Unexpected(e);
      }
      ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
      return std::make_shared<InstanceListener>(s, socket_path);
    }
    int err = errno;
    ::close(s);
    if (err != EADDRINUSE) {
      errno = err;
      return Unexpected(sys_error("bind"));
    }
    // Nobody answered but the file is there: an ended instance left it behind.
    ::unlink(socket_path.c_str());
  }
  return Unexpected<std::string>("could not claim the instance socket");
}

std::optional<std::filesystem::path> instance_socket_path() {
  auto dir = runtime_dir();
  if (!dir) return std::nullopt;
  return *dir / (std::string(app_identifier) + ".instance");
}

}  // namespace tessalune::platform
