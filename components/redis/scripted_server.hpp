#pragma once
// A scripted RESP3 server on 127.0.0.1 for replies a real server does not send (attributes,
// verbatim strings, big numbers, deep nesting) and for timing faults (slow replies, a server
// that accepts and stays silent, one that drops the connection). Each received command goes to
// the script, which answers raw bytes (empty: no answer) after an optional delay. It records
// every command it received.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "redis/parser.hpp"

namespace tessalune::redis::testing {

struct ScriptedAnswer {
  std::string bytes;
  std::chrono::milliseconds delay{0};
  bool hang_up = false;               // close the connection instead of answering
  std::chrono::milliseconds drip{0};  // when set, the bytes go out one at a time this far apart
};

inline const std::string hello_map = "%1\r\n$6\r\nserver\r\n$5\r\nredis\r\n";

class ScriptedRedis {
 public:
  using Script = std::function<ScriptedAnswer(const std::vector<std::string>&)>;

  explicit ScriptedRedis(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~ScriptedRedis() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : sessions_) t.join();
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::vector<std::string>> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int connections() const { return connections_; }

 private:
  void accept_loop() {
    while (!stop_) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      ++connections_;
      std::lock_guard lock(mutex_);
      clients_.push_back(fd);
      sessions_.emplace_back([this, fd] { serve(fd); });
    }
  }
  void serve(int fd) {
    RespParser parser;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      parser.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      for (;;) {
        auto command = parser.next();
        if (!command || !*command) break;
        std::vector<std::string> words;
        for (auto& e : (*command)->elements) words.push_back(e.text);
        {
          std::lock_guard lock(mutex_);
          received_.push_back(words);
        }
        ScriptedAnswer answer = script_(words);
        if (answer.delay.count()) std::this_thread::sleep_for(answer.delay);
        if (answer.hang_up) {
          ::shutdown(fd, SHUT_RDWR);
          ::close(fd);
          return;
        }
        if (answer.drip.count()) {
          for (char byte : answer.bytes) {
            if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(answer.drip);
          }
        } else if (!answer.bytes.empty()) {
          (void)::write(fd, answer.bytes.data(), answer.bytes.size());
        }
      }
    }
    ::close(fd);
  }

  Script script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<int> clients_;
  std::vector<std::thread> sessions_;
  std::vector<std::vector<std::string>> received_;
};

}  // namespace tessalune::redis::testing
