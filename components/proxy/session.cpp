#include "proxy/session.hpp"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <openssl/crypto.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "proxy/keys.hpp"

namespace tessalune::proxy::detail {
namespace {

// Settings the sessions change from the library's defaults, with their reason.
constexpr std::uint64_t rekey_bytes = 1ull << 30;  // re-key after 1 GiB each way
constexpr std::uint32_t rekey_seconds = 3600;      // and after an hour
// The ciphers offered, in order: AES-GCM first, which the processor does in hardware and the
// crypto library in one call per packet, where the library's ChaCha20-Poly1305 makes a new
// one-time key object for every packet (it cost a download through the tunnel a third of its
// speed); then the library's own defaults, for servers that take no AES-GCM.
constexpr const char* cipher_order =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
constexpr int wait_slice_ms = 100;               // how often a waiting session looks for abandonment
constexpr int idle_poll_ms = 1000;               // the bridge's longest sleep with nothing to do
constexpr std::size_t up_buffer = 64 * 1024;     // local socket -> channel
constexpr std::size_t down_buffer = 256 * 1024;  // channel -> local socket
// The largest channel packet the sessions accept (the library's maximum), and what the SSH
// socket must already hold for the next one to be complete, with its framing.
constexpr std::size_t channel_packet = 32 * 1024;
constexpr int whole_packet_waiting = 33 * 1024;
// Turns of the library's reads that may pass without new channel data before what the bridge
// holds goes to the local socket anyway.
constexpr int gather_turns = 16;
constexpr long teardown_seconds = 5;  // closing the channel and the session

// The opening's time limit in milliseconds (0: the default), read when a session starts.
std::atomic<long long> opening_limit_ms{0};
std::chrono::milliseconds opening_limit() {
  const long long set = opening_limit_ms.load(std::memory_order_relaxed);
  return set > 0 ? std::chrono::milliseconds(set) : default_opening_time_limit;
}

std::once_flag library_once;

// The session threads still running. When the process exits they are told to end and waited
// for, briefly, before the crypto library's own exit handler frees what they are still using.
// That handler is registered when the crypto library first starts, which in a process whose
// first use of it is a session's key exchange would be after ours, so run before it: the
// library is therefore started before our handler is registered (see initialise_library).
// Never destroyed: a thread may outlive every static.
struct LiveSessions {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
  std::atomic<bool> exiting{false};
};
LiveSessions& live_sessions() {
  static auto* sessions = new LiveSessions;
  return *sessions;
}
bool process_exiting() { return live_sessions().exiting.load(std::memory_order_relaxed); }
void end_sessions_at_exit() {
  auto& sessions = live_sessions();
  sessions.exiting = true;
  std::unique_lock lock(sessions.mutex);
  sessions.ended.wait_for(lock, std::chrono::seconds(2), [&] { return sessions.count == 0; });
}
void initialise_library() {
  ssh_init();
  // Exit handlers run in the reverse order of their registration: the crypto library's own,
  // registered here if nothing started the library before, must run after ours. (An empty
  // option set would return at once without starting anything.)
  (void)OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  std::atexit(end_sessions_at_exit);
}
// The end of a session thread: its crypto-library state is released now, while the library is
// whole, and not by the thread's exit handler, which could run beside the library's own exit
// handler once the process has seen the thread end.
void session_thread_ended() {
  OPENSSL_thread_stop();
  auto& sessions = live_sessions();
  std::lock_guard lock(sessions.mutex);
  --sessions.count;
  sessions.ended.notify_all();
}

std::string errno_text(int error) { return std::strerror(error); }

struct Abandoned {};
struct TimedOut {};

// What ends an opening early, checked at every wait: the opener no longer waits (its flag),
// the user's end of the local socket went away (its end of stream: nobody is left to carry
// for), the process exits, or the opening's time limit passed.
class OpeningWatch {
 public:
  OpeningWatch(AbandonFlag abandoned, int local, std::chrono::milliseconds limit)
      : abandoned_(std::move(abandoned)), local_(local), deadline_(std::chrono::steady_clock::now() + limit) {}

  // Waits at most one slice for `events` on `fd` or for the local socket's end, then throws
  // when the opening is to end.
  void wait(int fd, short events) const {
    pollfd p[2] = {{fd, events, 0}, {local_, POLLRDHUP, 0}};
    (void)::poll(p, 2, std::min(wait_slice_ms, remaining_ms()));
    if (p[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) throw Abandoned{};
    check();
  }
  void check() const {
    if (abandoned_->load() || process_exiting()) throw Abandoned{};
    if (std::chrono::steady_clock::now() >= deadline_) throw TimedOut{};
  }
  // Whole seconds left, at least one (for the library's own blocking calls).
  [[nodiscard]] long seconds_left() const { return std::max(1, (remaining_ms() + 999) / 1000); }

 private:
  int remaining_ms() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 24 * 3600 * 1000));
  }
  AbandonFlag abandoned_;
  int local_;
  std::chrono::steady_clock::time_point deadline_;
};

// The TCP connection to the SSH server: every address of `host` in the resolver's order, the
// first that connects wins, the last failure is reported.
Result<int, ProxyError> tcp_connect(const std::string& host, std::uint16_t port, const OpeningWatch& watch) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc == EAI_NODATA) return Unexpected(ProxyError::ssh(std::string(no_address)));
  if (rc != 0) return Unexpected(ProxyError::ssh(rc == EAI_SYSTEM ? errno_text(errno) : ::gai_strerror(rc)));
  std::optional<int> last_error;
  int connected = -1;
  for (addrinfo* a = found; a && connected < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      connected = fd;
      break;
    }
    if (errno != EINPROGRESS) {
      last_error = errno;
      ::close(fd);
      continue;
    }
    // Within the opening's time limit.
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, 0);
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) break;
      try {
        watch.wait(fd, POLLOUT);
      } catch (...) {
        ::close(fd);
        ::freeaddrinfo(found);
        throw;
      }
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error == 0) {
      connected = fd;
    } else {
      last_error = error;
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  if (connected >= 0) {
    // Each of the library's writes is a whole packet, so nothing is gained by holding one back
    // until the last is acknowledged; held back, the login's request after the key exchange
    // waited for the server's delayed acknowledgement (40 ms), as would a query's packet
    // behind an earlier one.
    const int on = 1;
    (void)::setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return connected;
  }
  if (!last_error) return Unexpected(ProxyError::ssh(std::string(no_address)));
  return Unexpected(ProxyError::ssh(errno_text(*last_error)));
}

// Sends at once the acknowledgement the system holds back for what the library just read.
// The server holds a small packet until its last one is acknowledged, and a client that has
// nothing to answer is acknowledged only after 40 ms: the channel's confirmation waited that
// long behind the server's announcement of its host keys.
void acknowledge_now(int fd) {
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// Runs one non-blocking library step until it no longer answers "again", waiting on the
// session's socket in between.
template <class Step>
int drive(ssh_session session, const OpeningWatch& watch, int again, Step step) {
  for (;;) {
    const int rc = step();
    if (rc != again) return rc;
    acknowledge_now(ssh_get_fd(session));
    short events = POLLIN;
    if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) events |= POLLOUT;
    watch.wait(ssh_get_fd(session), events);
  }
}

std::string library_text(ssh_session session) {
  const char* text = ssh_get_error(session);
  return text && *text ? text : "unknown SSH error";
}

// The channel-open failure as the user sees it: the reason code's name only.
std::string channel_open_text(ssh_session session) {
  const std::string text = library_text(session);
  constexpr std::string_view marker = "Channel opening failure";
  const auto at = text.find(marker);
  const auto open = at == std::string::npos ? std::string::npos : text.find("error (", at);
  if (open == std::string::npos) return ssh_is_connected(session) ? text : std::string(disconnected);
  const unsigned long code = std::strtoul(text.c_str() + open + 7, nullptr, 10);
  static constexpr const char* names[] = {"Unknown", "AdministrativelyProhibited", "ConnectFailed", "UnknownChannelType",
                                          "ResourceShortage"};
  return fmt::format("Failed to open channel ({})", code < std::size(names) ? names[code] : "Unknown");
}

std::optional<HostKey> server_host_key(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK || !key) return std::nullopt;
  char* text = nullptr;
  std::optional<HostKey> out;
  if (ssh_pki_export_pubkey_base64(key, &text) == SSH_OK && text) {
    const char* type = ssh_key_type_to_char(ssh_key_type(key));
    if (auto blob = core::base64_decode(text)) out = HostKey{type ? type : "", std::string(core::as_text(*blob))};
    ssh_string_free_char(text);
  }
  ssh_key_free(key);
  return out;
}

// Where the agent listens: the configured socket path, else $SSH_AUTH_SOCK.
Result<std::string, ProxyError> agent_socket(const config::SshAgentAuth& auth) {
  std::string path;
  if (auth.agent_endpoint) {
    path = *auth.agent_endpoint;
  } else if (const char* env = std::getenv("SSH_AUTH_SOCK"); env && *env) {
    path = env;
  } else {
    return Unexpected(ProxyError::ssh_keys("no SSH agent: SSH_AUTH_SOCK is not set"));
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return Unexpected(ProxyError::ssh_keys(errno_text(ENAMETOOLONG)));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Reached once here so that a missing or refusing agent reports the system's own reason.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Unexpected(ProxyError::ssh_keys(errno_text(errno)));
  const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  if (rc != 0) return Unexpected(ProxyError::ssh_keys(errno_text(error)));
  return path;
}

// One login by the configured method; anything but success is a refusal.
Result<void, ProxyError> authenticate(ssh_session session, const config::SshProxyConfig& settings, const OpeningWatch& watch) {
  // Named in every request: the library would put this machine's user in place of an empty one.
  const char* user = settings.user.c_str();
  int rc = SSH_AUTH_DENIED;
  if (const auto* password = std::get_if<config::SshPasswordAuth>(&settings.auth)) {
    rc = drive(session, watch, SSH_AUTH_AGAIN, [&] { return ssh_userauth_password(session, user, password->password.c_str()); });
  } else if (const auto* key = std::get_if<config::SshKeyAuth>(&settings.auth)) {
    auto decoded = decode_private_key(key->key, key->password);
    if (!decoded) return Unexpected(decoded.error());
    // The library picks rsa-sha2-512/256 for RSA keys from the server's "server-sig-algs".
    rc = drive(session, watch, SSH_AUTH_AGAIN, [&] { return ssh_userauth_publickey(session, user, decoded->get()); });
  } else {
    auto path = agent_socket(std::get<config::SshAgentAuth>(settings.auth));
    if (!path) return Unexpected(path.error());
    if (ssh_options_set(session, SSH_OPTIONS_IDENTITY_AGENT, path->c_str()) != SSH_OK)
      return Unexpected(ProxyError::ssh_keys(library_text(session)));
    // The agent login is not available in the library's non-blocking mode; the library's own
    // time limit keeps it within what is left of the opening's.
    watch.check();
    long seconds = watch.seconds_left();
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_set_blocking(session, 1);
    rc = ssh_userauth_agent(session, user);
    ssh_set_blocking(session, 0);
    watch.check();
    if (rc == SSH_AUTH_ERROR) {
      if (!ssh_is_connected(session)) return Unexpected(ProxyError::authenticate_fail());
      return Unexpected(ProxyError::ssh_agent(library_text(session)));
    }
  }
  if (rc != SSH_AUTH_SUCCESS) return Unexpected(ProxyError::authenticate_fail());
  return {};
}

ino_t inode_of(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? info.st_ino : 0;
}
bool same_socket(int fd, ino_t inode) { return inode != 0 && inode_of(fd) == inode; }

void close_local(int local, bool reset) {
  if (reset) {
    linger hard{1, 0};
    (void)::setsockopt(local, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  ::close(local);
}

enum class BridgeEnd { Finished, Broken };

// Whether the SSH socket already holds the channel's next packet whole, so that the library
// reads it without waiting.
bool next_packet_waiting(ssh_session session) {
  int waiting = 0;
  return ::ioctl(ssh_get_fd(session), FIONREAD, &waiting) == 0 && waiting >= whole_packet_waiting;
}

// The connection to the SSH server has ended (closed by the server, or failed).
bool session_ended(ssh_session session) {
  return !ssh_is_connected(session) || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 ||
         ssh_get_fd(session) == SSH_INVALID_SOCKET;
}

// What the bridge holds between its turns, shared with the library's callbacks, which run on
// this thread inside the library's own calls.
struct BridgeState {
  std::vector<char> down, up;  // channel -> local socket, local socket -> channel
  std::size_t down_begin = 0, down_end = 0, up_begin = 0, up_end = 0;
  bool held = false;        // the library keeps channel data that did not fit in `down`
  bool pulling = false;     // that data is being read back: the callback leaves it where it is
  short local_seen = 0;     // what the waits saw on the local socket since it was last looked at
  unsigned long taken = 0;  // times the channel's data was taken from a packet
};

// Where in an empty `down` the copy of the library's bytes at `from` begins. The C library's
// copy of a packet's size runs some twenty times slower on some processors (1.5 against
// 34 GB/s here) when its destination lies 1 to 31 bytes past its source, counted within a
// 4 KiB page, and somewhat slower up to 63, so such a start is moved 64 bytes on.
std::size_t copy_start(const char* buffer, const void* from) {
  const auto distance = (reinterpret_cast<std::uintptr_t>(buffer) - reinterpret_cast<std::uintptr_t>(from)) % 4096;
  return distance != 0 && distance < 64 ? 64 : 0;
}

// The channel's data as the library takes it from a packet, copied straight into the bridge's
// buffer, where reading it back out of the library's own buffer cost one more copy and a wait
// on the socket for each packet. What does not fit stays with the library (`held`) until there
// is room; its window then closes, and the server waits. Extended data is dropped.
int take_channel_data(ssh_session, ssh_channel, void* data, std::uint32_t length, int is_stderr, void* userdata) {
  auto& state = *static_cast<BridgeState*>(userdata);
  if (is_stderr) return static_cast<int>(length);
  if (state.pulling) {
    state.held = true;
    return 0;
  }
  if (state.down_begin == state.down_end) state.down_begin = state.down_end = copy_start(state.down.data(), data);
  const std::size_t taken = std::min<std::size_t>(length, state.down.size() - state.down_end);
  std::memcpy(state.down.data() + state.down_end, data, taken);
  state.down_end += taken;
  state.held = taken < length;
  ++state.taken;
  return static_cast<int>(taken);
}

int note_local_events(socket_t, int revents, void* userdata) {
  static_cast<BridgeState*>(userdata)->local_seen |= static_cast<short>(revents);
  return 0;
}

// One wait for the SSH socket and the local socket together: the library reads what the SSH
// socket has (4 KiB a read) and hands the channel's data to take_channel_data, and the local
// socket's readiness is noted. A bridge that waited on both sockets itself and then let the
// library wait on its own again made two waits for each of the library's reads.
class BridgeWait {
 public:
  BridgeWait(ssh_session session, ssh_channel channel, int local, BridgeState& state)
      : session_(session), channel_(channel), local_(local), state_(state), event_(ssh_event_new()) {
    ssh_callbacks_init(&callbacks_);
    callbacks_.userdata = &state_;
    callbacks_.channel_data_function = take_channel_data;
    ready_ = event_ != nullptr && ssh_event_add_session(event_, session_) == SSH_OK &&
             ssh_set_channel_callbacks(channel_, &callbacks_) == SSH_OK;
  }
  BridgeWait(const BridgeWait&) = delete;
  BridgeWait& operator=(const BridgeWait&) = delete;
  // The session goes back to waiting on its own, and its channel's data to the library's
  // buffer, before the goodbye (which may still read packets).
  ~BridgeWait() {
    (void)ssh_remove_channel_callbacks(channel_, &callbacks_);
    if (!event_) return;
    if (watched_) (void)ssh_event_remove_fd(event_, local_);
    (void)ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
  }
  [[nodiscard]] bool ready() const { return ready_; }

  // Waits up to `timeout_ms` (0: only looks) for the sockets; `local_events` is what the
  // bridge wants of the local socket, and `channel_input` whether it takes the channel's data
  // now. While the local socket has not taken what the bridge holds, the library is left to read
  // nothing more, as the bridge never asks for more than the local side takes: it would only
  // keep it in its own buffer, copied once more on the way out. Answers what was seen on the
  // local socket.
  short wait(short local_events, bool channel_input, int timeout_ms) {
    if (channel_input) {
      watch_local(local_events);
      (void)ssh_event_dopoll(event_, timeout_ms);
      return std::exchange(state_.local_seen, 0);
    }
    const bool pending = (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0;
    pollfd p[2] = {{local_, local_events, 0}, {ssh_get_fd(session_), static_cast<short>(pending ? POLLOUT : 0), 0}};
    (void)::poll(p, 2, timeout_ms);
    // The library sees the server's hang-up or error, and writes what waits, in its own wait.
    if (p[1].revents) (void)ssh_event_dopoll(event_, 0);
    return static_cast<short>(p[0].revents | std::exchange(state_.local_seen, 0));
  }

 private:
  void watch_local(short events) {
    if (events == watched_) return;
    if (watched_) (void)ssh_event_remove_fd(event_, local_);
    watched_ = 0;
    if (events && ssh_event_add_fd(event_, local_, events, note_local_events, &state_) == SSH_OK) watched_ = events;
  }

  ssh_session session_;
  ssh_channel channel_;
  int local_;
  BridgeState& state_;
  ssh_event event_;
  ssh_channel_callbacks_struct callbacks_{};
  bool ready_ = false;
  short watched_ = 0;
};

// Copies both ways until both directions have ended (see the header).
BridgeEnd bridge(ssh_session session, ssh_channel channel, int local) {
  (void)::fcntl(local, F_SETFL, ::fcntl(local, F_GETFL) | O_NONBLOCK);
  BridgeState state;
  state.down.resize(down_buffer);
  state.up.resize(up_buffer);
  auto& down = state.down;
  auto& up = state.up;
  auto& down_begin = state.down_begin;
  auto& down_end = state.down_end;
  auto& up_begin = state.up_begin;
  auto& up_end = state.up_end;
  bool& held = state.held;
  BridgeWait waits(session, channel, local, state);
  if (!waits.ready()) return BridgeEnd::Broken;
  held = true;  // whatever the library took before the callbacks were set
  bool local_eof = false, eof_sent = false, remote_eof = false, local_shut = false;
  bool local_ready = true;  // readable at the last wait, or not asked yet
  // The channel's data is gathered into `down` while the next packet is already waiting whole
  // on the SSH socket, and goes to the local socket in one write when `down` has no room for
  // another packet or the next is not all there: a write of each 32 KiB packet cost the
  // session's thread more than the packet's decryption (a local forward writes to TCP).
  // Nothing is held back for what has not yet arrived.
  unsigned long taken_seen = 0;
  int gather_left = 0;
  for (;;) {
    if (process_exiting()) return BridgeEnd::Broken;
    bool progress = false;
    // SSH channel -> local socket: what the library still holds, then what is in `down`.
    if (down_begin == down_end) down_begin = down_end = 0;
    if (held && down_end < down.size()) {
      const std::size_t room = down.size() - down_end;
      state.pulling = true;
      const int n = ssh_channel_read_nonblocking(channel, down.data() + down_end, static_cast<std::uint32_t>(room), 0);
      state.pulling = false;
      if (n == SSH_ERROR) return BridgeEnd::Broken;
      if (n > 0) {
        down_end += static_cast<std::size_t>(n);
        progress = true;
      }
      // Less than there was room for: the library's buffer is empty.
      if (n < static_cast<int>(room)) held = false;
    }
    bool gathering = false;
    if (down_begin < down_end && !held && !remote_eof && down.size() - down_end >= channel_packet) {
      if (state.taken != taken_seen) {
        taken_seen = state.taken;
        gather_left = next_packet_waiting(session) ? gather_turns : 0;
      } else if (gather_left > 0) {
        --gather_left;
      }
      gathering = gather_left > 0;
    }
    if (down_begin < down_end && !gathering) {
      gather_left = 0;
      const ssize_t n = ::send(local, down.data() + down_begin, down_end - down_begin, MSG_NOSIGNAL);
      if (n > 0) {
        down_begin += static_cast<std::size_t>(n);
        progress = true;
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return BridgeEnd::Finished;  // the local side went away; the session ends with it
      }
    }
    if (!remote_eof && !held) {
      // A broken session is no end of the stream: the local socket is closed, not shut.
      if (session_ended(session)) return BridgeEnd::Broken;
      if (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel)) {
        remote_eof = true;
        progress = true;
      }
    }
    if (remote_eof && down_begin == down_end && !local_shut) {
      (void)::shutdown(local, SHUT_WR);
      local_shut = true;
    }
    // Local socket -> SSH channel.
    if (up_begin == up_end && !local_eof && local_ready) {
      const ssize_t n = ::recv(local, up.data(), up.size(), 0);
      if (n > 0) {
        up_begin = 0;
        up_end = static_cast<std::size_t>(n);
        progress = true;
      } else if (n == 0) {
        local_eof = true;
        progress = true;
      } else if (errno == EAGAIN) {
        local_ready = false;
      } else if (errno != EINTR) {
        return BridgeEnd::Finished;
      }
    }
    if (up_begin < up_end) {
      if (ssh_channel_is_closed(channel)) return BridgeEnd::Broken;
      const int n = ssh_channel_write(channel, up.data() + up_begin, static_cast<std::uint32_t>(up_end - up_begin));
      if (n == SSH_ERROR) return BridgeEnd::Broken;
      if (n > 0) {
        up_begin += static_cast<std::size_t>(n);
        progress = true;
        if (up_begin == up_end) local_ready = true;  // read again at once while an upload goes on
      }
    }
    if (local_eof && up_begin == up_end && !eof_sent) {
      if (ssh_channel_send_eof(channel) == SSH_ERROR) return BridgeEnd::Broken;
      eof_sent = true;
    }
    if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) (void)ssh_blocking_flush(session, 0);
    if (eof_sent && local_shut) return BridgeEnd::Finished;
    if (session_ended(session)) return BridgeEnd::Broken;

    // Data the library handed over during this turn's writes is sent on the next turn: the
    // wait for the local socket's room ends at once. While gathering, the library reads on
    // without a pause.
    short wanted = 0;
    if (up_begin == up_end && !local_eof) wanted |= POLLIN;
    if (down_begin < down_end && !gathering) wanted |= POLLOUT;
    const bool channel_input = (down_begin == down_end && !held) || up_begin < up_end || gathering;
    const bool idle = !progress && !gathering;
    // Before waiting for the server, what was read from it is acknowledged: the server holds
    // the rest of an answer sent in parts until its first part is acknowledged, which the
    // system otherwise does only after 40 ms.
    if (idle) acknowledge_now(ssh_get_fd(session));
    const short seen = waits.wait(wanted, channel_input, idle ? idle_poll_ms : 0);
    if (seen & (POLLIN | POLLHUP | POLLERR)) local_ready = true;
  }
}

void run_session(SessionRequest request, int local, OpenedCallback opened, AbandonFlag abandoned) {
  std::call_once(library_once, initialise_library);
  bool reported = false;
  auto report = [&](Result<void, ProxyError> outcome) {
    if (reported) return;
    reported = true;
    opened(std::move(outcome));
  };
  ssh_session session = nullptr;
  ssh_channel channel = nullptr;
  bool broken = false;
  int server_fd = -1;
  ino_t server_inode = 0;
  const std::chrono::milliseconds limit = opening_limit();
  const OpeningWatch watch(abandoned, local, limit);
  try {
    const std::uint16_t ssh_port = request.settings.port.value_or(22);
    session = ssh_new();
    if (!session) throw ProxyError::ssh("cannot create an SSH session");
    auto connected = tcp_connect(request.settings.host, ssh_port, watch);
    if (!connected) throw connected.error();
    socket_t fd = *connected;
    server_fd = fd;
    server_inode = inode_of(fd);
    // The user's own OpenSSH files play no part: no configuration, no known-hosts files.
    bool no = false;
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_FD, &fd);
    ssh_options_set(session, SSH_OPTIONS_REKEY_DATA, &rekey_bytes);
    ssh_options_set(session, SSH_OPTIONS_REKEY_TIME, &rekey_seconds);
    ssh_options_set(session, SSH_OPTIONS_CIPHERS_C_S, cipher_order);
    ssh_options_set(session, SSH_OPTIONS_CIPHERS_S_C, cipher_order);
    ssh_set_blocking(session, 0);

    if (drive(session, watch, SSH_AGAIN, [&] { return ssh_connect(session); }) != SSH_OK)
      throw ProxyError::ssh(ssh_is_connected(session) || *ssh_get_error(session) ? library_text(session)
                                                                                 : std::string(disconnected));
    const SshClientHandler handler{request.settings.host, ssh_port, request.known_hosts};
    const auto presented = server_host_key(session);
    if (!presented) throw ProxyError::ssh(library_text(session));
    auto accepted = handler.check_server_host_key(*presented);
    if (!accepted) throw ProxyError::ssh(accepted.error());
    if (*accepted == HostKeyVerdict::changed) throw ProxyError::ssh(std::string(unknown_server_key));
    if (*accepted == HostKeyVerdict::unknown) throw ProxyError::ssh(std::string(untrusted_server_key));

    if (auto logged_in = authenticate(session, request.settings, watch); !logged_in) throw logged_in.error();

    channel = ssh_channel_new(session);
    if (!channel) throw ProxyError::ssh(library_text(session));
    const int opened_rc = drive(session, watch, SSH_AGAIN, [&] {
      return ssh_channel_open_forward(channel, request.target_host.c_str(), request.target_port,
                                      request.originator_address.c_str(), request.originator_port);
    });
    if (opened_rc != SSH_OK) throw ProxyError::ssh(channel_open_text(session));
    report({});
    broken = bridge(session, channel, local) == BridgeEnd::Broken;
    if (broken && request.broken && !process_exiting()) request.broken(ProxyError::ssh(std::string(tunnel_dropped)));
  } catch (const ProxyError& error) {
    report(Unexpected(error));
    broken = true;
  } catch (const Abandoned&) {
    report(Unexpected(ProxyError::ssh(std::string(disconnected))));
    broken = true;
  } catch (const TimedOut&) {
    report(Unexpected(ProxyError::ssh(opening_timed_out(limit))));
    broken = true;
  }
  close_local(local, broken && request.reset_on_failure);
  // Saying goodbye to a server that stopped reading must not keep this thread forever.
  if (session) {
    long seconds = teardown_seconds;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
  }
  if (channel) {
    // At exit there is no time for a goodbye the server may be slow to answer.
    if (!process_exiting() && ssh_is_connected(session) && !ssh_channel_is_closed(channel)) {
      ssh_set_blocking(session, 1);
      ssh_channel_close(channel);
    }
    ssh_channel_free(channel);
  }
  if (session) {
    if (!process_exiting() && ssh_is_connected(session)) ssh_disconnect(session);
    ssh_free(session);
  }
  // Whether the library closes a connection it was handed depends on how the session ended;
  // the descriptor is closed here only while it is still that same socket (its number may
  // already belong to someone else).
  if (server_fd >= 0 && same_socket(server_fd, server_inode)) ::close(server_fd);
}

}  // namespace

std::string opening_timed_out(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0)
    return fmt::format("Timed out opening the SSH connection after {} seconds", limit.count() / 1000);
  return fmt::format("Timed out opening the SSH connection after {} ms", limit.count());
}

void set_opening_time_limit(std::chrono::milliseconds limit) noexcept {
  opening_limit_ms.store(limit.count(), std::memory_order_relaxed);
}

void start_session(SessionRequest request, int local, OpenedCallback opened, AbandonFlag abandoned) {
  // The callback is shared so that it is still here to report a thread that cannot start.
  auto shared = std::make_shared<OpenedCallback>(std::move(opened));
  try {
    {
      std::lock_guard lock(live_sessions().mutex);
      ++live_sessions().count;
    }
    try {
      std::thread([request = std::move(request), local, shared, abandoned = std::move(abandoned)]() mutable {
        run_session(
            std::move(request), local, [shared](Result<void, ProxyError> r) { (*shared)(std::move(r)); }, std::move(abandoned));
        session_thread_ended();
      }).detach();
    } catch (...) {
      std::lock_guard lock(live_sessions().mutex);
      --live_sessions().count;
      throw;
    }
  } catch (const std::system_error& e) {
    (*shared)(Unexpected(ProxyError::io(e.what())));
    ::close(local);
  }
}

}  // namespace tessalune::proxy::detail
