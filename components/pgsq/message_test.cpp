// The message framer, the codec's decoding and encoding, and error rendering.
#include <gtest/gtest.h>

#include <algorithm>

#include "pgsq/error.hpp"
#include "pgsq/message.hpp"

namespace tessalune::pgsq {
namespace {

// Builds backend bodies and framed streams by hand from the big-endian helpers, then passes them
// through MessageFramer and decode_backend and checks what comes out. The frontend encoders and
// the error texts are compared with literal expected bytes and strings. The helpers shift and
// narrow each byte themselves, so the expected layout depends neither on the host's byte order nor
// on the encoders under test. No state is shared between tests: each makes its own framer or
// messages.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
// The length counts its own four bytes but not the type byte, so an empty body gives 4 and the
// body "I" gives 5.
std::string frame(char type, std::string_view body) {
  return type + be32(static_cast<std::uint32_t>(body.size() + 4)) + std::string(body);
}

// Feeds `bytes` in pieces of `piece` and returns every framed message.
std::vector<std::pair<char, std::string>> frame_all(std::string_view bytes, std::size_t piece) {
  // One framer serves the whole stream, so this also checks that take() leaves it ready for the
  // next header.
  MessageFramer f;
  std::vector<std::pair<char, std::string>> out;
  while (!bytes.empty()) {
    // substr clamps at the end of the stream. feed() stops at the end of a message and may use
    // less than the piece, so only the used bytes are dropped and the rest is offered again.
    auto used = f.feed(bytes.substr(0, piece));
    EXPECT_TRUE(used.has_value());
    // EXPECT_TRUE does not stop the function; without this break the error result would be
    // dereferenced below.
    if (!used) break;
    bytes.remove_prefix(*used);
    if (f.complete()) out.push_back(f.take());
  }
  EXPECT_FALSE(f.complete());
  return out;
}

TEST(PgMessageFramer, ResumesAtAnyByteBoundary) {
  // The explicit count of 9 keeps the terminator in the body: eight characters plus the zero byte,
  // which a plain literal would lose.
  const std::string stream = frame('I', "") + frame('C', std::string("SELECT 1\0", 9)) + frame('Z', "I");
  // A piece of 5 ends exactly with a header, 7 runs from a header into its body, and 1000 exceeds
  // the 25-byte stream, so there feed() must stop by itself at each message end.
  for (std::size_t piece : {1u, 2u, 5u, 7u, 1000u}) {
    auto messages = frame_all(stream, piece);
    ASSERT_EQ(messages.size(), 3u) << "piece " << piece;
    EXPECT_EQ(messages[0], (std::pair<char, std::string>{'I', ""}));  // length 4: no body
    EXPECT_EQ(messages[1].second, std::string("SELECT 1\0", 9));
    EXPECT_EQ(messages[2].second, "I");
  }
}

TEST(PgMessageFramer, RefusesBadLengthsBeforeAllocating) {
  struct Case {
    std::uint32_t length;
    const char* fault;
  };
  // The length is signed on the wire: 0xFFFFFFFF is -1 and 0x80000000 the most negative value, so
  // both fall below the minimum of 4 instead of above the limit. 0x40000001 is one past
  // max_message_length.
  for (Case c : {Case{3, "below the minimum"}, Case{0xFFFFFFFF, "below the minimum"}, Case{0x80000000, "below the minimum"},
                 Case{0x40000001, "exceeds the limit"}, Case{0x7FFFFFFF, "exceeds the limit"}}) {
    MessageFramer f;
    // Only the five header bytes are fed, so the refusal has to come from the length field alone.
    auto r = f.feed('D' + be32(c.length));
    ASSERT_FALSE(r.has_value()) << c.length;
    EXPECT_NE(r.error().find(c.fault), std::string::npos) << r.error();
  }
  // A large but allowed length waits for its bytes; it does not reserve them up front.
  MessageFramer f;
  ASSERT_TRUE(f.feed('d' + be32(0x3FFFFFFF)).has_value());
  EXPECT_FALSE(f.complete());
  EXPECT_EQ(f.body_remaining(), 0x3FFFFFFFu - 4);
}

TEST(PgMessageFramer, RoomInPlaceFollowsTheBytesThatArrive) {
  // The reader asks for room for the whole claimed body; it gets room for what it has
  // received so far, so a peer claiming the 1 GiB cap and then sending little costs little.
  MessageFramer f;
  ASSERT_TRUE(f.feed('d' + be32(max_message_length)).has_value());
  std::size_t received = 0;
  // If every room is as large as allowed, six rounds take 64K, 64K, 128K, 256K, 512K and 1M, which
  // is 2 MiB of the claimed 1 GiB.
  for (int round = 0; round < 6; ++round) {
    auto space = f.body_space(f.body_remaining());
    // received does not yet include this room, so the bound is what had arrived before the call,
    // or body_step at the start.
    EXPECT_LE(space.size(), std::max(received, MessageFramer::body_step)) << "round " << round;
    std::fill(space.begin(), space.end(), 'x');
    received += space.size();
    f.commit(space.size(), space.size());
    // The factor of 4 leaves slack for how the string grows its capacity while still tying memory
    // to the bytes received.
    EXPECT_LE(f.body_capacity(), 4 * received) << "round " << round;
  }
  EXPECT_EQ(f.body_remaining(), static_cast<std::size_t>(max_message_length) - 4 - received);
  // A short read gives back what it did not fill.
  auto space = f.body_space(f.body_remaining());
  // Ten bytes were written into a larger room; the second argument tells the framer how much had
  // been offered, and only the ten may count as arrived.
  f.commit(10, space.size());
  EXPECT_EQ(f.body_remaining(), static_cast<std::size_t>(max_message_length) - 4 - received - 10);

  // Room in place still completes a body exactly.
  MessageFramer small;
  // 100000 bytes exceed one body_step, so at least two rooms are needed: at most 65536 first, then
  // the remainder.
  ASSERT_TRUE(small.feed('d' + be32(4 + 100000)).has_value());
  while (!small.complete()) {
    auto room = small.body_space(small.body_remaining());
    // An empty room would commit nothing and the loop would never end.
    ASSERT_FALSE(room.empty());
    std::fill(room.begin(), room.end(), 'y');
    small.commit(room.size(), room.size());
  }
  EXPECT_EQ(small.take().second, std::string(100000, 'y'));
}

TEST(PgCodec, DecodesTheKindsTheClientActsOn) {
  // The parts follow the wire order: name, table, column, type, size, modifier, format. The
  // modifier's 0xFFFFFFFF must come back as the signed value -1.
  auto rd =
      decode_backend('T', be16(1) + std::string("a\0", 2) + be32(0) + be16(0) + be32(23) + be16(4) + be32(0xFFFFFFFF) + be16(0));
  ASSERT_TRUE(rd.has_value()) << rd.error();
  ASSERT_EQ(rd->columns.size(), 1u);
  EXPECT_EQ(rd->columns[0].name, "a");
  EXPECT_EQ(rd->columns[0].type_oid, 23u);
  EXPECT_EQ(rd->columns[0].type_modifier, -1);

  // Cells: a value, NULL (-1), an empty value, and another negative length counted as NULL.
  auto dr = decode_backend('D', be16(4) + be32(1) + "7" + be32(0xFFFFFFFF) + be32(0) + be32(0xFFFFFFFE));
  ASSERT_TRUE(dr.has_value()) << dr.error();
  ASSERT_EQ(dr->row.size(), 4u);
  EXPECT_EQ(dr->row.cell(0), std::optional<std::string_view>("7"));
  EXPECT_EQ(dr->row.cell(1), std::nullopt);
  // An empty cell has a value of length zero and must stay distinct from NULL.
  EXPECT_EQ(dr->row.cell(2), std::optional<std::string_view>(""));
  EXPECT_EQ(dr->row.cell(3), std::nullopt);

  // The count of 34 is 18 + 1 and 13 + 1 for the two terminated names, plus the zero byte that
  // ends the list.
  auto sasl = decode_backend('R', be32(10) + std::string("SCRAM-SHA-256-PLUS\0SCRAM-SHA-256\0\0", 34));
  ASSERT_TRUE(sasl.has_value()) << sasl.error();
  EXPECT_EQ(sasl->auth.kind, AuthKind::Sasl);
  EXPECT_EQ(sasl->auth.mechanisms, (std::vector<std::string>{"SCRAM-SHA-256-PLUS", "SCRAM-SHA-256"}));

  auto md5 = decode_backend('R', be32(5) + "\x01\x02\x03\x04");
  ASSERT_TRUE(md5.has_value());
  EXPECT_EQ(md5->auth.salt, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));

  auto err = decode_backend('E', std::string("SERROR\0C42P01\0\0", 15));
  ASSERT_TRUE(err.has_value());
  ASSERT_EQ(err->fields.size(), 2u);
  EXPECT_EQ(err->fields[1].code, 'C');
  EXPECT_EQ(err->fields[1].value, "42P01");
}

TEST(PgCodec, RefusesMalformedBodies) {
  struct Case {
    char type;
    std::string body;
    const char* fault;
  };
  // Each body breaks one rule: a missing terminator, a count or cell length promising more than
  // follows, a negative count (0x8000 is -32768), leftover bytes, or an unknown code. In the first
  // DataRow case two cells are announced but the bytes end after the first.
  const std::vector<Case> cases = {
      {'X', "", "unknown message type byte 0x58"},
      {'\0', "", "unknown message type byte 0x00"},
      {'Z', "", "ReadyForQuery message is truncated"},
      {'Z', "X", "unknown status byte"},
      {'K', "1234", "BackendKeyData message is truncated"},
      {'R', be32(7), "unsupported authentication request code 7"},
      {'R', be32(13), "unsupported authentication request code 13"},
      {'R', be32(5) + "ab", "Authentication message is truncated"},
      {'C', "SELECT 1", "CommandComplete message is truncated"},
      {'I', "x", "EmptyQueryResponse message has 1 trailing bytes"},
      {'D', be16(2) + be32(1) + "7", "DataRow message is truncated"},
      {'D', be16(1) + be32(100) + "7", "DataRow message is truncated"},
      {'D', be16(0x8000), "negative cell count"},
      {'D', be16(0) + "junk", "trailing bytes"},
      {'T', be16(1) + std::string("a\0", 2), "RowDescription message is truncated"},
      {'T', be16(0xFFFF), "negative field count"},
      {'E', std::string("SERROR", 6), "ErrorResponse message is truncated"},
  };
  for (const auto& c : cases) {
    auto r = decode_backend(c.type, c.body);
    ASSERT_FALSE(r.has_value()) << c.fault;
    // A substring match leaves the wording around the fault free to change.
    EXPECT_NE(r.error().find(c.fault), std::string::npos) << r.error();
  }
  for (char status : {'I', 'T', 'E'}) EXPECT_TRUE(decode_backend('Z', std::string(1, status)).has_value());
}

TEST(PgCodec, RowCellsReadTheSameByCursorAndByIndex) {
  // NULL (-1 and any other negative length), an empty cell, and a cell longer than 255 bytes,
  // whose length needs more than the low byte.
  const std::string long_cell(300, 'v');
  // A negative length is followed by no cell bytes, so the next length starts at once; a reader
  // that skipped bytes there would misread every later cell. The last length, 300, is 0x012C.
  const std::string body = be16(5) + be32(0xFFFFFFFF) + be32(0) + be32(1) + "a" + be32(0x80000000) +
                           be32(static_cast<std::uint32_t>(long_cell.size())) + long_cell;
  auto m = decode_backend('D', body);
  ASSERT_TRUE(m.has_value()) << m.error();
  const std::vector<std::optional<std::string_view>> expected = {std::nullopt, "", "a", std::nullopt, long_cell};
  ASSERT_EQ(m->row.size(), expected.size());
  // The cursor keeps its place across the loop while cell(k) walks from the start each time;
  // next() is called exactly size() times, as its contract demands.
  auto cursor = m->row.cells();
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(m->row.cell(k), expected[k]) << k;
    EXPECT_EQ(cursor.next(), expected[k]) << k;
  }
  EXPECT_EQ(decode_backend('D', be16(0))->row.size(), 0u);
}

TEST(PgCodec, EncodesFrontendMessagesExactly) {
  EXPECT_EQ(encode_ssl_request(), std::string("\x00\x00\x00\x08\x04\xD2\x16\x2F", 8));
  // Length 0x0D is 13: four for itself, eight for the text and one for the terminator.
  EXPECT_EQ(*encode_query("SELECT 1"), std::string("Q\x00\x00\x00\x0DSELECT 1\x00", 14));
  EXPECT_EQ(*encode_password(""), std::string("p\x00\x00\x00\x05\x00", 6));
  // The literal is split before "ab" because a and b are hex digits and would otherwise extend the
  // \x02 escape. Length 0x0C is 4 + 2 + 4 + 2.
  EXPECT_EQ(*encode_sasl_initial("M", "ab"), std::string("p\x00\x00\x00\x0CM\x00\x00\x00\x00\x02"
                                                         "ab",
                                                         13));
  // No type byte comes first; the length 16 covers itself, the four version bytes, "user" and "u"
  // with their terminators, and the final zero byte.
  EXPECT_EQ(*encode_startup({{"user", "u"}}), std::string("\x00\x00\x00\x10\x00\x03\x00\x00user\x00u\x00\x00", 16));
  // A zero byte would cut the text short on the wire, so it is refused.
  EXPECT_FALSE(encode_query(std::string("SELECT 1\0; DROP TABLE t", 23)).has_value());
  EXPECT_FALSE(encode_password(std::string("a\0b", 3)).has_value());
}

TEST(PgCodec, DebugRenderingStartsWithTheKindName) {
  auto err = decode_backend('E', std::string("SERROR\0\0", 8));
  EXPECT_TRUE(debug_render(*err).starts_with("ErrorResponse("));
  auto cc = decode_backend('C', std::string("SELECT 1\0", 9));
  EXPECT_EQ(debug_render(*cc), "CommandComplete(\"SELECT 1\")");
  auto krb = decode_backend('R', be32(2));
  EXPECT_EQ(auth_debug(krb->auth), "KerberosV5");
  EXPECT_EQ(pg_unexpected_message("ReadyForQuery", *err).display(),
            "Message error: expected 'ReadyForQuery' but received 'ErrorResponse([S: \"ERROR\"])'");
}

TEST(PgError, RendersEachKind) {
  // The fields keep their given order: V is left out of the text, the unrecognised Z is labelled
  // Unknown, a repeated C is printed again, and the comma inside M is not escaped.
  std::vector<PgErrorField> fields = {
      {'S', "ERROR"}, {'V', "ERROR"}, {'C', "42P01"}, {'M', "relation \"t\" does not exist, really"},
      {'P', "15"},    {'Z', "odd"},   {'C', "again"}};
  EXPECT_EQ(
      pg_error_response_text(fields).display(),
      "Severity: ERROR, Code: 42P01, Message: relation \"t\" does not exist, really, Position: 15, Unknown: odd, Code: again");
  EXPECT_EQ(pg_error_response_text({}).display(), "");
  // An empty detail still leaves the separator ", " at the end.
  EXPECT_EQ(pg_error_new("server does not support TLS", "").display(), "TLS error: server does not support TLS, ");
  EXPECT_EQ(PgError(PgErrorKind::Base64, "salt").display(), "Base64 error: salt");
  // The third argument is printed first, in quotes, ahead of the detail.
  EXPECT_EQ(PgError(PgErrorKind::Utf8, "incomplete utf-8 byte sequence from index 3", "nonce").display(),
            "UTF-8 error: 'nonce' incomplete utf-8 byte sequence from index 3");
  EXPECT_EQ(PgError(PgErrorKind::Hmac, "").display(), "Hmac::<Sha256> error: invalid length");
  EXPECT_EQ(PgError::message("x").display(), "Message error: x");
  EXPECT_EQ(PgError::io("early eof").display(), "IO error: early eof");
  // Unlike the other kinds, a proxy error gets no prefix; its text is displayed as given.
  EXPECT_EQ(PgError::proxy("SSH proxy error: Authenticate failed").display(), "SSH proxy error: Authenticate failed");
}

}  // namespace
}  // namespace tessalune::pgsq
