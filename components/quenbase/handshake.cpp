/*
 * Proves knowledge of the password to the server and then asks it to open a database, one strictly
 * ordered exchange on a single stream. quenbase_handshake builds the salt from both nonces, reads
 * the costs and has them checked before the hash is queued. The hash runs on HashingPool, so the
 * coroutine is suspended and not blocked while Argon2 works. The password travels through these
 * steps by move inside WipedBytes, and the first failed step ends the handshake with its error.
 */
#include "quenbase/handshake.hpp"

#include <algorithm>
#include <cstring>

#include <argon2.h>

#include "core/blocking.hpp"
#include "core/random.hpp"
#include "quenbase/wire.hpp"

namespace tessalune::quenbase {

namespace {

using Done = Result<void, QuenbaseError>;

// The handshakes' own threads (see the header), one set per execution context.
class HashingPool final : public core::detail::BlockingPool {
 public:
  using key_type = HashingPool;
  // Asio finds services by id, so an id of its own keeps this pool apart from the shared
  // BlockingPool in the same context.
  static inline boost::asio::execution_context::id id;

  explicit HashingPool(boost::asio::execution_context& context) : BlockingPool(context) { set_max_threads(hashing_threads); }
  static HashingPool& of(boost::asio::execution_context& context) { return boost::asio::use_service<HashingPool>(context); }
};

// The password copy handed to the pool: wiped, capacity and all, however the job ends.
struct WipedBytes {
  std::vector<std::uint8_t> bytes;
  explicit WipedBytes(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  // The source is left without storage, so its destructor has nothing to wipe and one object at a
  // time holds the bytes.
  WipedBytes(WipedBytes&& other) noexcept : bytes(std::move(other.bytes)) {}
  WipedBytes& operator=(WipedBytes&&) = delete;
  ~WipedBytes() {
    if (bytes.capacity() == 0) return;
    // Growing to the capacity does not reallocate; it brings spare bytes, which may hold earlier
    // content, within reach of the loop.
    bytes.resize(bytes.capacity());
    // Volatile writes are kept even though the memory is about to be freed.
    volatile std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  }
};

Task<Result<std::uint32_t, QuenbaseError>> read_cost(QuenbaseStream& stream) {
  auto value = co_await quenbase_read_varint(stream);
  if (!value) co_return Unexpected(std::move(value.error()));
  // A varint can carry 64 bits but Argon2 takes 32. Without this check the cast would turn
  // 4294967296 into 0.
  if (*value > 0xFFFFFFFFu) co_return Unexpected(QuenbaseError(QuenbaseErrorKind::InvalidArgon2Params));
  co_return static_cast<std::uint32_t>(*value);
}

}  // namespace

std::optional<std::string> argon2_cost_refusal(const Argon2Costs& c) {
  // Argon2 needs 8 KiB per lane: 2 lanes need 16, so 15 is refused. The product is taken in 64
  // bits because 8 times a large lane count overflows 32. The separate test against 8 covers zero
  // lanes, where the product is 0.
  if (c.memory_kib < 8 || static_cast<std::uint64_t>(c.memory_kib) < 8ull * c.lanes) return "memory cost is too small";
  if (c.passes == 0) return "time cost is too small";
  if (c.lanes == 0) return "not enough threads";
  if (c.lanes > 16777215) return "too many threads";
  if (c.memory_kib > max_memory_kib) return "memory cost is too large";
  if (c.passes > max_passes) return "time cost is too large";
  return std::nullopt;
}

Result<Proof, QuenbaseError> quenbase_hash_password_blocking(std::vector<std::uint8_t> password, Salt salt, Argon2Costs costs) {
  WipedBytes secret(std::move(password));
  // Repeated here because this function can also be called without the handshake's own check.
  if (auto refused = argon2_cost_refusal(costs)) return Unexpected(QuenbaseError::argon2(*refused));
  Proof proof{};
  argon2_context context{};
  context.out = proof.data();
  context.outlen = proof.size();
  static std::uint8_t empty = 0;
  // data() of an empty vector may be null; this gives the library a real address while the length
  // stays 0.
  context.pwd = secret.bytes.empty() ? &empty : secret.bytes.data();
  context.pwdlen = static_cast<std::uint32_t>(secret.bytes.size());
  context.salt = salt.data();
  context.saltlen = salt.size();
  context.t_cost = costs.passes;
  context.m_cost = costs.memory_kib;
  context.lanes = costs.lanes;
  // Lanes shape the result, threads only the speed, so one thread yields the same proof for any
  // lane count.
  context.threads = 1;
  context.version = ARGON2_VERSION_13;
  context.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&context, Argon2_id);
  if (rc != ARGON2_OK) return Unexpected(QuenbaseError::argon2(argon2_error_message(rc)));
  return proof;
}

Task<Result<Proof, QuenbaseError>> quenbase_hash_password(std::vector<std::uint8_t> password, Salt salt, Argon2Costs costs) {
  // The job owns the password, so a job dropped before it runs still wipes it through the
  // destructor of its capture.
  auto job = [secret = WipedBytes(std::move(password)), salt, costs]() mutable {
    return quenbase_hash_password_blocking(std::move(secret.bytes), salt, costs);
  };
  auto done = co_await core::run_blocking_on<HashingPool>(std::move(job));
  // The outer result tells whether the job ran, the inner one whether the hash succeeded.
  if (!done) co_return Unexpected(QuenbaseError(QuenbaseErrorKind::AsyncRuntime, {done.error().display()}));
  co_return std::move(*done);
}

Task<Done> quenbase_handshake(QuenbaseStream& stream, std::string password, std::string path, std::uint32_t open_flags) {
  WipedBytes secret(std::vector<std::uint8_t>(password.begin(), password.end()));
  std::fill(password.begin(), password.end(), '\0');

  auto major = co_await stream.read_byte();
  if (!major) co_return Unexpected(std::move(major.error()));
  auto minor = co_await stream.read_byte();
  if (!minor) co_return Unexpected(std::move(minor.error()));
  // Checked after both bytes are read, since the error text names the minor version too.
  if (*major != 1) co_return Unexpected(QuenbaseError::unsupported_version(*major, *minor));

  Salt salt{};
  // The first half of the salt is ours and the second half is filled by the server below; the
  // proof depends on this order.
  core::fill_random(std::span(salt).first(16));
  auto wrote = co_await stream.write(std::span<const std::uint8_t>(salt.data(), 16));
  if (!wrote) co_return wrote;
  wrote = co_await stream.flush();
  if (!wrote) co_return wrote;

  auto server_nonce = co_await stream.read_exact(std::span(salt).subspan(16), QuenbaseError::early_eof());
  if (!server_nonce) co_return server_nonce;
  Argon2Costs costs;
  auto m = co_await read_cost(stream);
  if (!m) co_return Unexpected(std::move(m.error()));
  auto t = co_await read_cost(stream);
  if (!t) co_return Unexpected(std::move(t.error()));
  auto p = co_await read_cost(stream);
  if (!p) co_return Unexpected(std::move(p.error()));
  costs = {*m, *t, *p};
  if (auto refused = argon2_cost_refusal(costs)) co_return Unexpected(QuenbaseError::argon2(*refused));

  auto proof = co_await quenbase_hash_password(std::move(secret.bytes), salt, costs);
  if (!proof) co_return Unexpected(std::move(proof.error()));
  wrote = co_await stream.write(std::span<const std::uint8_t>(*proof));
  if (!wrote) co_return wrote;
  wrote = co_await stream.flush();
  if (!wrote) co_return wrote;
  // The path and flags go out only after the server has accepted the proof.
  auto accepted = co_await quenbase_read_status(stream);
  if (!accepted) co_return accepted;

  wrote = co_await quenbase_write_bytes(stream, std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()));
  if (!wrote) co_return wrote;
  // Shifted out by hand, highest byte first, whatever the host's byte order: 0x8046 becomes 00 00
  // 80 46.
  const std::uint8_t flags[4] = {static_cast<std::uint8_t>(open_flags >> 24), static_cast<std::uint8_t>(open_flags >> 16),
                                 static_cast<std::uint8_t>(open_flags >> 8), static_cast<std::uint8_t>(open_flags)};
  wrote = co_await stream.write(std::span<const std::uint8_t>(flags, 4));
  if (!wrote) co_return wrote;
  wrote = co_await stream.flush();
  if (!wrote) co_return wrote;
  co_return co_await quenbase_read_status(stream);
}

}  // namespace tessalune::quenbase
