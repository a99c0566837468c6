#pragma once
// Scripted Quenbase servers for the tests, on 127.0.0.1 and a port the system picks.
//
// ScriptedQuenbase speaks the server's side on SQLite: it sends its version and costs,
// checks the client's Argon2id proof against its own password, opens the named database with
// the flags sent, and answers execute, query and batch requests from SQLite. It records every
// session (nonce, proof verdict, path, flags, requests) for the tests to look at, and can cut
// every open connection or refuse new ones to play a server that went away.
//
// ScriptedQuenbaseBytes plays bytes: each accepted connection takes the next script of steps
// (send bytes, read bytes, read a text, end the connection or reset it, or go silent with the
// connection left open) and records what it read.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessalune::quenbase::testing {

struct RecordedRequest {
  std::uint8_t kind = 0;
  std::vector<std::string> texts;
  friend bool operator==(const RecordedRequest&, const RecordedRequest&) = default;
};

struct SessionRecord {
  std::array<std::uint8_t, 16> client_nonce{};
  bool proof_accepted = false;
  std::string path;
  std::uint32_t open_flags = 0;
  std::vector<RecordedRequest> requests;
  bool ended = false;  // the client's connection is gone
};

struct ScriptedQuenbaseOptions {
  std::string password = "secret";
  std::uint8_t major = 1;
  std::uint8_t minor = 0;
  std::uint64_t memory_kib = 8;
  std::uint64_t passes = 1;
  std::uint64_t lanes = 1;
  std::string directory;  // relative database paths are taken from here
};

class ScriptedQuenbase {
 public:
  explicit ScriptedQuenbase(ScriptedQuenbaseOptions options = {});
  ~ScriptedQuenbase();
  ScriptedQuenbase(const ScriptedQuenbase&) = delete;
  ScriptedQuenbase& operator=(const ScriptedQuenbase&) = delete;

  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
  [[nodiscard]] std::vector<SessionRecord> sessions() const;
  // Every request of every session so far, in arrival order per session.
  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  // Shuts every open connection down (the clients see the end of the stream).
  void drop_connections();
  // While set, a new connection is closed before the handshake.
  void refuse_new(bool refuse) { refusing_ = refuse; }
  void stop();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::uint16_t port_ = 0;
  std::atomic<bool> refusing_{false};
  std::thread acceptor_;
};

struct ScriptStep {
  enum class Kind : std::uint8_t { Send, Read, ReadText, End, Reset, Stall };
  Kind kind = Kind::Send;
  std::vector<std::uint8_t> bytes;  // Send
  std::size_t count = 0;            // Read
  static ScriptStep send(std::vector<std::uint8_t> bytes) { return {Kind::Send, std::move(bytes), 0}; }
  static ScriptStep read(std::size_t count) { return {Kind::Read, {}, count}; }
  static ScriptStep read_text() { return {Kind::ReadText, {}, 0}; }
  static ScriptStep end() { return {Kind::End, {}, 0}; }
  static ScriptStep reset() { return {Kind::Reset, {}, 0}; }
  // Sends nothing more and keeps the connection open, reading, until the client goes away.
  static ScriptStep stall() { return {Kind::Stall, {}, 0}; }
};
using Script = std::vector<ScriptStep>;

// The server's side of a handshake that accepts any proof: version 1.0, a nonce, costs 8/1/1,
// status 0 for the proof and for the open.
[[nodiscard]] Script accepting_handshake();

class ScriptedQuenbaseBytes {
 public:
  // Connection k plays scripts[k]; connections beyond the scripts are closed at once.
  explicit ScriptedQuenbaseBytes(std::vector<Script> scripts);
  ~ScriptedQuenbaseBytes();
  ScriptedQuenbaseBytes(const ScriptedQuenbaseBytes&) = delete;
  ScriptedQuenbaseBytes& operator=(const ScriptedQuenbaseBytes&) = delete;

  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
  // What each connection read, in order (after its script ended or the client went away).
  [[nodiscard]] std::vector<std::vector<std::uint8_t>> received() const;
  [[nodiscard]] std::size_t connections() const;
  // Steps connection `index` has played to their end (a Stall counts once it is reached).
  [[nodiscard]] std::size_t steps_done(std::size_t index) const;
  // Connections whose client has gone away or whose script has ended.
  [[nodiscard]] std::size_t finished() const;
  void stop();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
};

}  // namespace tessalune::quenbase::testing
