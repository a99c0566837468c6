// The handshake against a server side given as bytes: what the client checks, what it writes,
// and that its proof is Argon2id over client nonce + server nonce.
#include <gtest/gtest.h>

#include <argon2.h>

#include <chrono>
#include <future>

#include <boost/asio/this_coro.hpp>

#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "quenbase/handshake.hpp"
#include "quenbase/wire.hpp"

namespace tessalune::quenbase {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Outcome {
  Result<void, QuenbaseError> result;
  Bytes written;
  // Server bytes that the transport had not yet handed over when the handshake ended.
  std::size_t unread = 0;
};

// Runs one whole handshake against prepared server bytes. The small default piece splits nonces
// and texts over several reads, so reassembly is exercised as well.
Outcome handshake(Bytes server, std::string password = "pw", std::string path = "/db.sqlite",
                  std::uint32_t flags = open_read_write, std::size_t piece = 5) {
  auto transport = std::make_unique<MemoryTransport>(std::move(server), piece);
  // The stream takes ownership of the transport, so this pointer is good only while the stream
  // lives; the local shared_ptr holds it until the outcome is built.
  auto* view = transport.get();
  auto stream = std::make_shared<QuenbaseStream>(std::move(transport));
  // Everything is passed as a parameter because the coroutine frame keeps its parameters, while
  // captures would stay in the lambda object.
  auto task = [](std::shared_ptr<QuenbaseStream> s, std::string pw, std::string p,
                 std::uint32_t f) -> Task<Result<void, QuenbaseError>> {
    co_return co_await quenbase_handshake(*s, std::move(pw), std::move(p), f);
  };
  auto result = core::run_until_complete(task(stream, std::move(password), std::move(path), flags));
  return {std::move(result), view->written(), view->unread()};
}

const Bytes server_nonce(16, 0x5A);

// All the server's bytes are laid out in advance, although the client writes between reading them.
// The default tail is two zero statuses: proof accepted, database opened.
Bytes server_side(std::uint8_t major, std::uint8_t minor, std::uint64_t m, std::uint64_t t, std::uint64_t p,
                  Bytes after = {0x00, 0x00}) {
  Bytes out{major, minor};
  out.insert(out.end(), server_nonce.begin(), server_nonce.end());
  append_varint(out, m);
  append_varint(out, t);
  append_varint(out, p);
  out.insert(out.end(), after.begin(), after.end());
  return out;
}

// Computes the proof independently through the library's one-call function. The client nonce is
// random, so it is taken from the first 16 bytes written. The library wants passes before memory,
// the reverse of this helper's order.
Proof expected_proof(const Bytes& written, std::string_view password, std::uint32_t m, std::uint32_t t, std::uint32_t p) {
  Bytes salt(written.begin(), written.begin() + 16);
  salt.insert(salt.end(), server_nonce.begin(), server_nonce.end());
  Proof proof{};
  EXPECT_EQ(argon2id_hash_raw(t, m, p, password.data(), password.size(), salt.data(), salt.size(), proof.data(), proof.size()),
            ARGON2_OK);
  return proof;
}

TEST(QuenbaseHandshake, WritesNonceProofPathAndFlags) {
  for (const auto& [flags, tail] :
       {std::pair{open_read_write, Bytes{0, 0, 0x80, 0x46}}, std::pair{open_read_only, Bytes{0, 0, 0x80, 0x41}}}) {
    // 16 KiB is the least that 2 lanes allow, and minor version 7 shows that the minor is not
    // checked.
    auto out = handshake(server_side(1, 7, 16, 2, 2), "pw", "/db.sqlite", flags);
    ASSERT_TRUE(out.result) << out.result.error().display();
    // Nonce, proof, path and flags. The path takes 11 bytes: one for its length and ten for the
    // characters.
    ASSERT_EQ(out.written.size(), 16u + 32u + 11u + 4u);
    const Proof proof = expected_proof(out.written, "pw", 16, 2, 2);
    EXPECT_TRUE(std::equal(proof.begin(), proof.end(), out.written.begin() + 16));
    Bytes path;
    append_bytes(path, "/db.sqlite");
    // The path starts at 48, after the 16-byte nonce and the 32-byte proof.
    EXPECT_TRUE(std::equal(path.begin(), path.end(), out.written.begin() + 48));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), out.written.end() - 4));
  }
}

TEST(QuenbaseHandshake, EachHandshakeDrawsItsOwnNonceAndAnEmptyPasswordIsHashedToo) {
  // 8 KiB, one pass and one lane are the lowest costs accepted, which keeps the hashing short.
  auto first = handshake(server_side(1, 0, 8, 1, 1), "");
  auto second = handshake(server_side(1, 0, 8, 1, 1), "");
  ASSERT_TRUE(first.result && second.result);
  EXPECT_FALSE(std::equal(first.written.begin(), first.written.begin() + 16, second.written.begin()));
  const Proof proof = expected_proof(first.written, "", 8, 1, 1);
  EXPECT_TRUE(std::equal(proof.begin(), proof.end(), first.written.begin() + 16));
}

TEST(QuenbaseHandshake, AnotherMajorVersionIsRefusedBeforeAnythingIsWritten) {
  auto out = handshake(server_side(2, 0, 8, 1, 1));
  EXPECT_EQ(out.result.error().display(), "Unsupported Version: Version { major: 2, minor: 0 }");
  EXPECT_TRUE(out.written.empty());
  // The two cut-off points have different texts: a missing version byte is an unexpected end,
  // while a nonce cut after 3 of its 16 bytes is an early one.
  EXPECT_EQ(handshake({1}).result.error().display(), "IO Error: unexpected end of file");
  EXPECT_EQ(handshake({1, 0, 1, 2, 3}).result.error().display(), "IO Error: early eof");
}

TEST(QuenbaseHandshake, CostsAreCheckedBeforeAnythingIsHashed) {
  // Several rows break more than one bound and so fix the order of the checks. 134217728 is
  // exactly 8 times 16777216, so it passes the minimum and the lane count is named before the
  // excess memory. 1048576 with 64 passes is refused for its memory. 4294967296 does not fit 32
  // bits and fails while being read, hence the other text.
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::string>> cases{
      {15, 1, 2, "Argon2 Error: memory cost is too small"},
      {7, 1, 1, "Argon2 Error: memory cost is too small"},
      {8, 0, 1, "Argon2 Error: time cost is too small"},
      {8, 1, 0, "Argon2 Error: not enough threads"},
      {134217728, 1, 16777216, "Argon2 Error: too many threads"},
      // Our own bounds: a server cannot make the client reserve more than 64 MiB or hash for long.
      {65537, 1, 1, "Argon2 Error: memory cost is too large"},
      {1048576, 64, 1, "Argon2 Error: memory cost is too large"},
      {4294967295, 1, 1, "Argon2 Error: memory cost is too large"},
      {8, 17, 1, "Argon2 Error: time cost is too large"},
      {8, 64, 1, "Argon2 Error: time cost is too large"},
      {8, 4294967296, 1, "Invalid Argon2 Params"},
  };
  for (const auto& [m, t, p, display] : cases) {
    auto out = handshake(server_side(1, 0, m, t, p));
    EXPECT_EQ(out.result.error().display(), display) << m << " " << t << " " << p;
    // The 16 bytes are the client nonce, which goes out before the costs arrive.
    EXPECT_EQ(out.written.size(), 16u) << "no proof after refused costs";
  }
  // m above 32 bits fails at once: t and p stay unread.
  auto out = handshake(server_side(1, 0, 4294967296, 1, 1, {}), "pw", "/db.sqlite", open_read_write, 1);
  EXPECT_EQ(out.result.error().display(), "Invalid Argon2 Params");
  // t and p take one byte each as varints. One-byte pieces and an empty tail make the count exact,
  // as nothing is fetched ahead of need.
  EXPECT_EQ(out.unread, 2u);
}

// The hashing has threads of its own: with every thread of the shared blocking pool held by
// slow file work, a connect still hashes at once instead of waiting its turn behind it.
TEST(QuenbaseHandshake, HashingDoesNotWaitForTheSharedBlockingPool) {
  using Waited = std::pair<Result<Proof, QuenbaseError>, std::chrono::steady_clock::duration>;
  auto task = []() -> Task<Waited> {
    auto& context = (co_await boost::asio::this_coro::executor).context();
    // With a single thread, one held job is enough to fill the shared pool.
    core::set_blocking_threads(context, 1);
    // The pool's only thread, held until the hash is done (ten seconds at most): a slow export.
    auto release = std::make_shared<std::promise<void>>();
    auto gate = release->get_future().share();
    // The wait is bounded so that a hash stuck behind this job fails the time check below and does
    // not hang the test.
    core::detail::BlockingPool::of(context).submit([gate] { (void)gate.wait_for(std::chrono::seconds(10)); });
    std::vector<std::uint8_t> password{'p', 'w'};
    const Salt salt{};
    const auto started = std::chrono::steady_clock::now();
    auto proof = co_await quenbase_hash_password(std::move(password), salt, Argon2Costs{8, 1, 1});
    const auto waited = std::chrono::steady_clock::now() - started;
    // Frees the pool's thread now; otherwise it would sit out the rest of its ten seconds.
    release->set_value();
    co_return Waited{std::move(proof), waited};
  };
  auto [proof, waited] = core::run_until_complete(task());
  ASSERT_TRUE(proof) << proof.error().display();
  // Five seconds lies well above the cheapest hash and well below the ten that a hash queued
  // behind the held thread would take.
  EXPECT_LT(waited, std::chrono::seconds(5)) << "the hash waited for the blocking pool's thread";
}

TEST(QuenbaseHandshake, ARefusedProofEndsItBeforeThePathIsSent) {
  // A status of 1 is followed by the server's message, which becomes the Response text.
  Bytes refusal{0x01};
  append_bytes(refusal, "invalid password");
  auto out = handshake(server_side(1, 0, 8, 1, 1, refusal));
  EXPECT_EQ(out.result.error().display(), "Response: invalid password");
  // Only nonce and proof, 16 + 32 bytes: the path was never sent.
  EXPECT_EQ(out.written.size(), 48u);
  // Here the proof is accepted (0) and the second status refuses the database, so the error comes
  // from the handshake's last read.
  Bytes open_refused{0x00, 0x01};
  append_bytes(open_refused, "unable to open database file");
  EXPECT_EQ(handshake(server_side(1, 0, 8, 1, 1, open_refused)).result.error().display(),
            "Response: unable to open database file");
}

}  // namespace
}  // namespace tessalune::quenbase
