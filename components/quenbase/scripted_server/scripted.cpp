/*
 * Plays prepared byte scripts to real TCP clients, one script per accepted connection in order of
 * arrival. The acceptor thread gives each connection an index and a worker thread, which runs
 * play() and, unless the script reset the connection, goes on reading until the client leaves.
 * Acceptor, workers and the public object share one Shared block under its mutex; the scripts are
 * filled in before the acceptor starts and are read without the lock after that. stop() has to
 * shut the sockets down before it joins the threads, since they may be blocked on them.
 */
#include <cstring>

#include "quenbase/scripted_server/server.hpp"
#include "quenbase/scripted_server/socket_io.hpp"
#include "quenbase/wire.hpp"

namespace tessalune::quenbase::testing {

struct ScriptedQuenbaseBytes::Shared {
  std::vector<Script> scripts;
  int listener = -1;
  mutable std::mutex mutex;
  // Gets one slot per accepted connection, so its size is also the index of the next script. A
  // slot stays empty until play() hands over its log at the end.
  std::vector<std::vector<std::uint8_t>> received;
  std::vector<std::size_t> steps_done;
  std::size_t finished = 0;
  // A worker removes its descriptor and closes it under one hold of the mutex, so stop() cannot
  // shut down a number the system has already given to another socket.
  std::vector<int> open_fds;
  std::vector<std::thread> workers;
  bool stopping = false;
};

Script accepting_handshake() {
  std::vector<std::uint8_t> hello(16, 0xAB);
  append_varint(hello, 8);
  append_varint(hello, 1);
  append_varint(hello, 1);
  // The reads take the client's 16-byte nonce, its 32-byte proof, the database path and four flag
  // bytes; nothing compares them with expected values.
  return {ScriptStep::send({1, 0}), ScriptStep::read(16),    ScriptStep::send(hello), ScriptStep::read(32),
          ScriptStep::send({0}),    ScriptStep::read_text(), ScriptStep::read(4),     ScriptStep::send({0})};
}

namespace {

void play(std::shared_ptr<ScriptedQuenbaseBytes::Shared> shared, int fd, std::size_t index) {
  std::vector<std::uint8_t> log;
  bool closed = false;
  const Script& script = shared->scripts[index];
  bool stalled = false;
  for (const auto& step : script) {
    bool ok = true;
    if (step.kind == ScriptStep::Kind::Stall) {
      std::lock_guard lock(shared->mutex);
      ++shared->steps_done[index];
      // Keeps the write side open below, so the client meets silence and not the end of the
      // stream.
      stalled = true;
      break;
    }
    switch (step.kind) {
      case ScriptStep::Kind::Send: ok = io::write_all(fd, step.bytes); break;
      case ScriptStep::Kind::Read: {
        std::vector<std::uint8_t> bytes(step.count);
        ok = io::read_exact(fd, bytes.data(), bytes.size());
        // A read cut short logs nothing: if the client leaves after 10 of 16 bytes, those 10 are
        // not recorded.
        if (ok) log.insert(log.end(), bytes.begin(), bytes.end());
        break;
      }
      case ScriptStep::Kind::ReadText: ok = io::read_text(fd, &log).has_value(); break;
      case ScriptStep::Kind::End: ::shutdown(fd, SHUT_RDWR); break;
      case ScriptStep::Kind::Reset: {
        std::lock_guard lock(shared->mutex);
        std::erase(shared->open_fds, fd);
        io::reset(fd);
        closed = true;
        break;
      }
      case ScriptStep::Kind::Stall: break;
    }
    if (ok) {
      std::lock_guard lock(shared->mutex);
      ++shared->steps_done[index];
    }
    // A break inside the switch leaves only the switch, so the end of the script is decided here.
    if (!ok || closed || step.kind == ScriptStep::Kind::End) break;
  }
  if (!closed) {
    // Whatever else the client sends, until it goes away.
    std::uint8_t byte = 0;
    if (!stalled) ::shutdown(fd, SHUT_WR);
    while (io::read_exact(fd, &byte, 1)) log.push_back(byte);
  }
  std::lock_guard lock(shared->mutex);
  shared->received[index] = std::move(log);
  ++shared->finished;
  if (!closed) {
    std::erase(shared->open_fds, fd);
    ::close(fd);
  }
}

}  // namespace

ScriptedQuenbaseBytes::ScriptedQuenbaseBytes(std::vector<Script> scripts) : shared_(std::make_shared<Shared>()) {
  shared_->scripts = std::move(scripts);
  shared_->listener = io::listen_loopback(port_);
  acceptor_ = std::thread([shared = shared_] {
    for (;;) {
      const int fd = ::accept4(shared->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(shared->mutex);
      if (shared->stopping) {
        ::close(fd);
        return;
      }
      const std::size_t index = shared->received.size();
      if (index >= shared->scripts.size()) {
        ::close(fd);
        continue;
      }
      shared->received.emplace_back();
      shared->steps_done.push_back(0);
      shared->open_fds.push_back(fd);
      // The worker is registered under the same lock as the stopping check, so stop() cannot miss
      // one that has just started.
      shared->workers.emplace_back(play, shared, fd, index);
    }
  });
}

ScriptedQuenbaseBytes::~ScriptedQuenbaseBytes() { stop(); }

void ScriptedQuenbaseBytes::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return;
    shared_->stopping = true;
    ::shutdown(shared_->listener, SHUT_RDWR);
    for (int fd : shared_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  // Once the acceptor is joined no worker can be added, so the swap below takes the complete list.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(shared_->mutex);
    // The threads are joined without the mutex, because each worker needs it to finish.
    workers.swap(shared_->workers);
  }
  for (auto& worker : workers) worker.join();
  ::close(shared_->listener);
}

std::vector<std::vector<std::uint8_t>> ScriptedQuenbaseBytes::received() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->received;
}

std::size_t ScriptedQuenbaseBytes::steps_done(std::size_t index) const {
  std::lock_guard lock(shared_->mutex);
  return index < shared_->steps_done.size() ? shared_->steps_done[index] : 0;
}

std::size_t ScriptedQuenbaseBytes::finished() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->finished;
}

std::size_t ScriptedQuenbaseBytes::connections() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->received.size();
}

}  // namespace tessalune::quenbase::testing
