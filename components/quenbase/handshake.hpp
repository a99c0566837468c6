#pragma once
// The opening of every Quenbase connection, before any request:
//
//   server: major, minor (one byte each; only major 1 is spoken, any minor)
//   client: a fresh 16-byte nonce
//   server: its 16-byte nonce, then the Argon2 costs m (KiB), t (passes), p (lanes) as varints
//   client: the 32-byte proof, Argon2id (version 0x13) of the password over the salt
//           client nonce + server nonce, with m, t, p
//   server: a status
//   client: the database path (a text) and SQLite's open flags (32-bit, big-endian)
//   server: a status
//
// The password never goes on the wire. The costs are the server's to choose, so they are
// checked before anything is reserved: RFC 9106's bounds first, then ours (at most
// `max_memory_kib` of memory and `max_passes` passes), each "Argon2 Error: {}". The hashing
// runs with one thread on a small pool of its own (`hashing_threads`), never on the blocking
// pool that file work shares: connects that hash wait for each other, never for an export.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/task.hpp"
#include "quenbase/error.hpp"
#include "quenbase/stream.hpp"

namespace tessalune::quenbase {

inline constexpr std::uint32_t open_read_write = 0x8046;  // NOMUTEX | URI | CREATE | READWRITE
inline constexpr std::uint32_t open_read_only = 0x8041;   // NOMUTEX | URI | READONLY
// The most a server may ask of one connect. RFC 9106's choice for memory-constrained use is
// 64 MiB and 3 passes, and the defaults servers ship with sit at or below it (19 MiB and 2
// passes is the common one); a server asking more only makes each connect of a desktop
// client slow and large. 16 passes of 64 MiB take about a second of one core.
inline constexpr std::uint32_t max_memory_kib = 64 * 1024;  // 64 MiB
inline constexpr std::uint32_t max_passes = 16;
// Connects hashing at once; more wait their turn.
inline constexpr std::size_t hashing_threads = 2;

struct Argon2Costs {
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
};

// The first bound the costs break, as the text after "Argon2 Error: "; none when they are fine.
[[nodiscard]] std::optional<std::string> argon2_cost_refusal(const Argon2Costs& costs);

using Proof = std::array<std::uint8_t, 32>;
using Salt = std::array<std::uint8_t, 32>;

// Argon2id of `password` (wiped once the hash is done, or when the job is dropped unrun).
// Blocking: called on the pool.
[[nodiscard]] Result<Proof, QuenbaseError> quenbase_hash_password_blocking(std::vector<std::uint8_t> password, Salt salt,
                                                                           Argon2Costs costs);
// The same on the hashing pool; a failed task is "Async Runtime Error: {}".
Task<Result<Proof, QuenbaseError>> quenbase_hash_password(std::vector<std::uint8_t> password, Salt salt, Argon2Costs costs);

Task<Result<void, QuenbaseError>> quenbase_handshake(QuenbaseStream& stream, std::string password, std::string path,
                                                     std::uint32_t open_flags);

}  // namespace tessalune::quenbase
