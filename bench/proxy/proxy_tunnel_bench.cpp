// Throughput of the SSH tunnel: 256 MiB from a source server on loopback, read through a
// tunnelled stream, through a local forward, and through OpenSSH's own `ssh -L` to the same
// sshd in the same run (the baseline), plus the same amount sent the other way. The paths take
// turns in alternated rounds (bench/rounds.hpp); prints each path's median MiB/s and the median
// of its rounds' ratios to the baseline with their spread; the target is at least 0.9.
//
// The baseline does the tunnel's own work: the tunnel's sessions take AES-GCM where the server
// offers it (as this sshd does), so the baseline is `ssh -L -c aes128-gcm@openssh.com`, the
// cipher the tunnel's sessions agree on here; OpenSSH's client left to itself takes
// ChaCha20-Poly1305, a slower cipher, and that `ssh -L` runs beside them too, its ratios printed
// without a bound. Both clients use the same sshd, its default MACs (none: both ciphers carry
// their own) and no compression; every path is read by the same client with the same buffer.
// A local forward makes a session of its own for each connection, so its rounds hold the SSH
// handshake and login that the stream's opening (outside the timed part) and `ssh -L`'s
// standing session do not. Last, a question whose answer comes in two parts, asked on an open
// connection through each path in alternated rounds: round trips a second against `ssh -L`'s
// with the same cipher (the SSH server holds a small second part until the first is
// acknowledged; the target is to be no slower than OpenSSH's client).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/report.hpp"
#include "bench/rounds.hpp"
#include "core/runtime.hpp"
#include "proxy/lib.hpp"
#include "proxy/tcp_helpers.hpp"
#include "testsupport/servers.hpp"
#include "testsupport/testsupport.hpp"

namespace {

using namespace tessalune;
using namespace std::chrono_literals;

constexpr std::size_t total_bytes = 256u << 20;
constexpr std::size_t answer_part = 100;
const int rounds = bench::rounds_setting(6);  // alternated; the medians count: the machine is shared

// On each connection: "D" sends total_bytes and closes; "U" reads to the end and answers "ok";
// "Q" answers each 4-byte question with two parts of answer_part bytes, the second 2 ms after
// the first (a server that sends a result's head before its rows).
class SourceServer {
 public:
  SourceServer() {
    const auto listening = testsupport::listen_loopback(16);
    listener_ = listening.fd;
    port_ = listening.port;
    std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::thread([fd] { serve(fd); }).detach();
      }
    }).detach();
  }
  std::uint16_t port() const { return port_; }

 private:
  static void serve(int fd) {
    char mode = 0;
    if (::recv(fd, &mode, 1, MSG_WAITALL) != 1) return (void)::close(fd);
    std::string block(1 << 16, 'x');
    if (mode == 'Q') {
      const int on = 1;  // as database servers do
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      char question[4];
      const std::string_view part(block.data(), answer_part);
      while (::recv(fd, question, sizeof question, MSG_WAITALL) == sizeof question) {
        if (!proxy::testing::write_all(fd, part)) break;
        std::this_thread::sleep_for(2ms);
        if (!proxy::testing::write_all(fd, part)) break;
      }
    } else if (mode == 'D') {
      for (std::size_t sent = 0; sent < total_bytes; sent += block.size())
        if (!proxy::testing::write_all(fd, block)) break;
    } else {
      while (::recv(fd, block.data(), block.size(), 0) > 0) {
      }
      proxy::testing::write_all(fd, "ok");
    }
    ::close(fd);
  }
  int listener_ = -1;
  std::uint16_t port_ = 0;
};

// Seconds to move total_bytes over `fd` in `mode`, or a negative number on failure.
double transfer(int fd, char mode) {
  const auto start = std::chrono::steady_clock::now();
  if (!proxy::testing::write_all(fd, std::string_view(&mode, 1))) return -1;
  if (mode == 'D') {
    std::vector<char> buffer(1 << 16);
    std::size_t got = 0;
    for (;;) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != total_bytes) return -1;
  } else {
    std::string block(1 << 16, 'y');
    for (std::size_t sent = 0; sent < total_bytes; sent += block.size())
      if (!proxy::testing::write_all(fd, block)) return -1;
    ::shutdown(fd, SHUT_WR);
    if (proxy::testing::read_to_end(fd, 120s).bytes != "ok") return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int wait_for_port(std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    const int fd = proxy::testing::tcp_connect(port);
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(50ms);
  }
  return -1;
}

}  // namespace

int main() {
  bench::print_load("start");
  auto server = testsupport::SshServer::start();
  if (!server) return std::fprintf(stderr, "%s\n", server.error().c_str()), 1;
  testsupport::TempDir dir("ssh-bench");
  proxy::KnownHostStore::set_process_file(dir / "known_hosts");
  if (!server->trust_host_key_in(dir / "known_hosts")) return std::fprintf(stderr, "no known hosts file\n"), 1;
  auto key = testsupport::make_ssh_key(dir, "id", "ed25519");
  if (!key || !server->authorize(key->public_key)) return std::fprintf(stderr, "no key\n"), 1;
  SourceServer source;
  core::Runtime runtime;
  config::SshProxyConfig settings{"127.0.0.1", server->port(), "root", config::SshKeyAuth{key->private_key, std::nullopt}};

  // OpenSSH's client forwarding a port of its own to the same source, as the baseline.
  const std::uint16_t ssh_port = testsupport::free_port();
  auto start_ssh = [&](std::uint16_t port, std::vector<std::string> extra) {
    std::vector<std::string> argv = {"ssh", "-N",
                                     "-F",  "/dev/null",
                                     "-o",  "StrictHostKeyChecking=no",
                                     "-o",  "UserKnownHostsFile=/dev/null",
                                     "-o",  "BatchMode=yes",
                                     "-i",  key->private_file.string(),
                                     "-p",  std::to_string(server->port())};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-L", std::to_string(port) + ":127.0.0.1:" + std::to_string(source.port()), "root@127.0.0.1"});
    return testsupport::ServerProcess::start({.argv = std::move(argv)});
  };
  const std::uint16_t gcm_port = testsupport::free_port();
  auto ssh = start_ssh(ssh_port, {});
  auto ssh_gcm = start_ssh(gcm_port, {"-c", "aes128-gcm@openssh.com"});
  if (!ssh) return std::fprintf(stderr, "%s\n", ssh.error().c_str()), 1;
  if (!ssh_gcm) return std::fprintf(stderr, "%s\n", ssh_gcm.error().c_str()), 1;
  for (const auto port : {ssh_port, gcm_port}) {
    if (const int probe = wait_for_port(port); probe >= 0) {
      ::close(probe);
    } else {
      return std::fprintf(stderr, "ssh -L did not come up: %s%s\n", ssh->output().c_str(), ssh_gcm->output().c_str()), 1;
    }
  }
  auto tunnel = core::block_on(runtime, proxy::start_ssh_tunnel(settings, "127.0.0.1", source.port()));
  if (!tunnel) return std::fprintf(stderr, "%s\n", tunnel.error().display().c_str()), 1;

  using Opener = std::function<int()>;
  const std::pair<const char*, Opener> paths[] = {
      {"direct TCP", [&] { return proxy::testing::tcp_connect(source.port()); }},
      {"ssh -L", [&] { return proxy::testing::tcp_connect(ssh_port); }},
      {"ssh -L aes-gcm", [&] { return proxy::testing::tcp_connect(gcm_port); }},
      {"tunnel stream",
       [&] {
         auto stream = core::block_on(runtime, proxy::open_tunnel_stream(settings, "127.0.0.1", source.port()));
         return stream ? stream->release() : -1;
       }},
      {"local forward", [&] { return proxy::testing::tcp_connect(tunnel->local_address.port()); }},
  };
  for (const char mode : {'D', 'U'}) {
    std::printf("%s 256 MiB\n", mode == 'D' ? "download" : "upload");
    std::vector<std::function<double()>> sides;
    for (const auto& path : paths) {
      sides.push_back([&path, mode]() -> double {
        const int fd = path.second();
        if (fd < 0) return std::fprintf(stderr, "%s: cannot open\n", path.first), -1;
        const double seconds = transfer(fd, mode);
        ::close(fd);
        if (seconds <= 0) return std::fprintf(stderr, "%s: transfer failed\n", path.first), -1;
        return double(total_bytes) / (1 << 20) / seconds;
      });
    }
    const auto rates = bench::alternate(rounds, sides);
    if (rates[0].size() != static_cast<std::size_t>(rounds)) return 1;
    const auto& baseline = rates[2];  // ssh -L with the tunnel's cipher
    const auto& default_cipher = rates[1];
    for (std::size_t i = 0; i < std::size(paths); ++i) {
      const char* name = paths[i].first;
      const double rate = bench::median(rates[i]);
      if (i >= 3) {
        const auto ratio = bench::spread(bench::ratios(rates[i], baseline));
        const auto chacha = bench::spread(bench::ratios(rates[i], default_cipher));
        std::printf("  %-14s %8.1f MiB/s  %.2f x ssh -L aes-gcm (%.2f-%.2f over %d rounds), %.2f x ssh -L (%.2f-%.2f)\n", name,
                    rate, ratio.median, ratio.least, ratio.most, rounds, chacha.median, chacha.least, chacha.most);
        std::fflush(stdout);
        bench::at_least(std::string(mode == 'D' ? "download" : "upload") + " " + name + " / ssh -L aes-gcm", ratio.median, 0.9);
      } else {
        std::printf("  %-14s %8.1f MiB/s\n", name, rate);
      }
    }
  }

  // A question on an open connection whose answer comes in two parts, each path's connection
  // opened and asked once before the rounds: round trips a second, against `ssh -L`'s.
  std::printf("answer in two parts, %d rounds\n", rounds * 5);
  const std::pair<const char*, Opener> asking[] = {paths[2], paths[3], paths[4]};
  std::vector<int> open_fds;
  std::vector<std::function<double()>> askers;
  for (const auto& path : asking) {
    const int fd = path.second();
    const std::string answer(2 * answer_part, 'x');
    auto ask = [fd, answer]() -> double {
      const auto start = std::chrono::steady_clock::now();
      if (!proxy::testing::write_all(fd, "ping")) return -1;
      if (proxy::testing::read_until(fd, answer.size(), 10s).bytes != answer) return -1;
      return 1 / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    if (fd < 0 || !proxy::testing::write_all(fd, "Q") || ask() < 0)
      return std::fprintf(stderr, "%s: cannot ask\n", path.first), 1;
    open_fds.push_back(fd);
    askers.push_back(ask);
  }
  const auto answers = bench::alternate(rounds * 5, askers);
  for (const int fd : open_fds) ::close(fd);
  if (answers[0].size() != static_cast<std::size_t>(rounds * 5)) return 1;
  for (std::size_t i = 0; i < std::size(asking); ++i) {
    const double ms = 1000 / bench::median(answers[i]);
    if (i == 0) {
      std::printf("  %-14s %8.2f ms\n", asking[i].first, ms);
      continue;
    }
    const auto ratio = bench::spread(bench::ratios(answers[i], answers[0]));
    std::printf("  %-14s %8.2f ms  %.2f x ssh -L aes-gcm's round trips a second (%.2f-%.2f)\n", asking[i].first, ms, ratio.median,
                ratio.least, ratio.most);
    bench::at_least(std::string("answer in two parts ") + asking[i].first + " / ssh -L aes-gcm", ratio.median, 1.0);
  }
  bench::print_load("end");
  return bench::finish();
}
