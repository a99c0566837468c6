#pragma once
// A scripted TDS 7.4 server on 127.0.0.1 for the SQL Server client's tests; test support only.
//
// Framing (MS-TDS): every message travels in packets with an 8-byte header
//
// | byte | field                        | here                                   |
// |------|------------------------------|----------------------------------------|
// | 0    | type                         | 0x12 PRELOGIN, 0x10 LOGIN7, 0x01 SQL   |
// |      |                              | batch, 0x03 RPC, 0x04 server response  |
// | 1    | status                       | 0x01 end of message                    |
// | 2-3  | length, big-endian, header in| at most 4096 per packet                |
// | 4-5  | SPID · 6 packet id · 7 window| 0                                      |
//
// A connection runs: PRELOGIN (the answer's encryption byte is the script's choice), then
// when the answer is ENCRYPT_ON or ENCRYPT_REQ a TLS handshake carried in PRELOGIN packets
// and TLS for everything after it; LOGIN7 (recorded, password de-obfuscated), answered with
// an ERROR token when the script refuses the login, otherwise ENVCHANGE + LOGINACK + DONE;
// then requests, each recorded (SQL batch text, or the RPC's procedure and its first
// parameter's text) and answered with the script's token bytes.
//
// Strings on the wire are UTF-16LE; the recorded texts are UTF-8.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "httptest/tls.hpp"

namespace tessalune::mssql::testing {

using Bytes = std::vector<std::uint8_t>;

struct LoginRecord {
  std::uint32_t tds_version = 0;
  std::string host_name, user, password, app_name, server_name, database;
  bool readonly_intent = false;  // TypeFlags fReadOnlyIntent
  bool sspi = false;             // an SSPI (integrated) token came with it
};

struct RequestRecord {
  enum class Kind { Batch, Rpc } kind = Kind::Batch;
  std::string text;       // the batch text, or the RPC's first parameter
  std::string procedure;  // RPC: its name, or "#<id>" when sent by number
  int connection = 0;     // which logged-in connection (1 = the first login)
  std::string database;   // the database that connection's login named ("" when none)
};

// What the script answers to one request.
struct Answer {
  Bytes tokens;       // the response's token stream
  bool drop = false;  // close the connection instead of answering
  // A statement that runs until the client sends an attention: nothing is answered until then,
  // and the attention is acknowledged with a DONE carrying DONE_ATTN (0x0020).
  bool until_attention = false;
};

// Token stream builder: each call appends one token.
class Tokens {
 public:
  struct Column {
    std::string name;
    Bytes type_info;  // the TYPE_INFO bytes, type byte first
  };
  Tokens& columns(const std::vector<Column>& columns);
  // A ROW token with each value already encoded as the column's type wants it.
  Tokens& row(const std::vector<Bytes>& values);
  Tokens& done(std::uint16_t status, std::uint64_t count = 0, std::uint8_t token = 0xFD);
  Tokens& error(std::int32_t number, std::uint8_t state, std::uint8_t class_, const std::string& message,
                const std::string& server, const std::string& procedure, std::uint32_t line);
  Tokens& info(std::int32_t number, const std::string& message);
  Tokens& raw(const Bytes& bytes);
  [[nodiscard]] const Bytes& bytes() const noexcept { return bytes_; }

 private:
  Bytes bytes_;
};

// Helpers for values and type infos.
Bytes utf16le(const std::string& utf8);
Bytes le(std::uint64_t value, int bytes);

struct Script {
  std::uint8_t encryption_answer = 0x01;    // ENCRYPT_ON
  std::optional<std::string> refuse_login;  // the login's ERROR token message
  // The one SQL login (user, password) the server accepts; none: any login is accepted.
  std::optional<std::pair<std::string, std::string>> account;
  std::function<Answer(const RequestRecord&)> answer;  // none: a final DONE
  std::optional<httptest::TlsIdentity> identity;       // none: shared_identity()
};

// One self-signed identity for localhost and 127.0.0.1, the same for every server of the process.
[[nodiscard]] const httptest::TlsIdentity& shared_identity();

class ScriptedMsSql {
 public:
  // Listens at once.
  explicit ScriptedMsSql(Script script);
  ~ScriptedMsSql();
  ScriptedMsSql(const ScriptedMsSql&) = delete;
  ScriptedMsSql& operator=(const ScriptedMsSql&) = delete;

  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
  // The PEM of the server's certificate, for the client to trust.
  [[nodiscard]] const std::string& certificate_pem() const noexcept { return cert_pem_; }
  [[nodiscard]] std::vector<LoginRecord> logins() const;
  [[nodiscard]] std::vector<RequestRecord> requests() const;
  // Connections that logged in, and connections accepted at all (a client may probe the
  // PRELOGIN answer on a connection of its own first).
  [[nodiscard]] int connections() const;
  [[nodiscard]] int accepted() const noexcept { return accepted_.load(); }
  // Attentions received while a statement held out for one, and statements holding out now.
  [[nodiscard]] int attentions() const noexcept { return attentions_.load(); }
  [[nodiscard]] int holding() const noexcept { return holding_.load(); }
  // The encryption byte each client's PRELOGIN carried.
  [[nodiscard]] std::vector<std::uint8_t> client_encryption() const;
  // Closes every open connection from the server's side.
  void drop_connections();

 private:
  void accept_loop();
  void serve(int fd);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  Script script_;
  std::string cert_pem_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<int> accepted_{0};
  std::atomic<int> attentions_{0};
  std::atomic<int> holding_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
};

}  // namespace tessalune::mssql::testing
