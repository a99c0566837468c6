/*
 * Plays a PostgreSQL server from memory. The helpers build backend messages as byte strings, a
 * test joins them into one script, and ScriptedStream feeds that script to a PgClient in small
 * pieces while appending the client's output to one string. The two directions are independent:
 * replies are readable before the client has asked, so a test puts them in order itself and checks
 * the output afterwards.
 */
#pragma once
// A scripted server for unit tests: serves fixed bytes in small pieces, records what the
// client writes, and ends the stream when the script runs out.
#include <cstring>
#include <optional>
#include <string>

#include "pgsq/lib.hpp"
#include "pgsq/stream.hpp"
#include "testsupport/run.hpp"

namespace tessalune::pgsq::testing {

class ScriptedStream final : public PgStream {
 public:
  ScriptedStream(std::string script, std::size_t piece) : script_(std::move(script)), piece_(piece) {}

  Task<Result<std::size_t, PgError>> read_some(std::span<char> buffer) override {
    // The smallest of the three limits wins: with a piece of 3, a 5-byte header takes at least two
    // reads. Once the script is used up n is 0, which the client takes as the end of the stream.
    const std::size_t n = std::min({buffer.size(), piece_, script_.size() - at_});
    std::memcpy(buffer.data(), script_.data() + at_, n);
    at_ += n;
    co_return n;
  }
  Task<Result<std::size_t, PgError>> write_some(std::span<const char> bytes) override {
    written.append(bytes.data(), bytes.size());
    co_return bytes.size();
  }
  Task<Result<void, PgError>> flush() override {
    ++flushes;
    co_return Result<void, PgError>{};
  }
  [[nodiscard]] std::size_t unread() const { return script_.size() - at_; }

  std::string written;
  int flushes = 0;

 private:
  std::string script_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string be16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
// The length counts its own four bytes but not the type byte, so msg('Z', "I") is Z, 00 00 00 05,
// I.
inline std::string msg(char type, std::string_view body) {
  return type + be32(static_cast<std::uint32_t>(body.size() + 4)) + std::string(body);
}
inline std::string cstr(std::string_view s) { return std::string(s) + '\0'; }

// Server messages used by the scripts.
inline std::string auth(std::uint32_t code, std::string_view rest = {}) { return msg('R', be32(code) + std::string(rest)); }
inline std::string ready() { return msg('Z', "I"); }
inline std::string error_response(std::string_view message) {
  // The zero is added as a separate string because a literal holding one would be cut there; the
  // last zero closes the field list.
  return msg('E', "SERROR" + std::string(1, '\0') + "M" + cstr(message) + '\0');
}
inline std::string notice() { return msg('N', "SNOTICE" + std::string(1, '\0') + "Mhello" + std::string(1, '\0') + '\0'); }
inline std::string complete(std::string_view tag) { return msg('C', cstr(tag)); }
inline std::string row_description(std::initializer_list<std::pair<std::string_view, std::uint32_t>> fields) {
  std::string body = be16(static_cast<std::uint16_t>(fields.size()));
  for (auto [name, oid] : fields) body += cstr(name) + be32(0) + be16(0) + be32(oid) + be16(4) + be32(0xFFFFFFFF) + be16(0);
  return msg('T', body);
}
inline std::string data_row(std::initializer_list<std::optional<std::string_view>> cells) {
  std::string body = be16(static_cast<std::uint16_t>(cells.size()));
  // NULL is the length 0xFFFFFFFF with no bytes after it, while empty text is length 0.
  for (auto c : cells) body += c ? be32(static_cast<std::uint32_t>(c->size())) + std::string(*c) : be32(0xFFFFFFFF);
  return msg('D', body);
}

using testsupport::run;

// A session over a scripted server; `stream` stays valid while `client` lives.
struct ScriptedSession {
  ScriptedStream* stream;
  PgClient client;
};

inline ScriptedSession scripted_session(std::string script, std::size_t piece = 3, PgConfig config = pg_config_default()) {
  auto fake = std::make_unique<ScriptedStream>(std::move(script), piece);
  // Taken before the move below, which leaves `fake` null.
  ScriptedStream* raw = fake.get();
  return {raw, PgClient{std::move(config), PgSocket(std::move(fake)), {}}};
}

}  // namespace tessalune::pgsq::testing
