// The primitives, the request frames and the reply readers, on bytes in memory.
#include <gtest/gtest.h>

#include <cerrno>
#include <limits>

#include <boost/asio/error.hpp>

#include "quenbase/client.hpp"
#include "quenbase/stream.hpp"
#include "quenbase/wire.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "testsupport/run.hpp"

namespace tessalune::quenbase {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins literal bytes with encoded parts, so that a test can spell out a frame field by field.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Uses the production encoder, so the reader tests lean on append_varint, which is pinned to
// literal bytes in the varint test below.
Bytes text(std::string_view s) {
  Bytes out;
  append_bytes(out, s);
  return out;
}
Bytes varint(std::uint64_t v) {
  Bytes out;
  append_varint(out, v);
  return out;
}

using testsupport::run;

// Reads with `read` from `input` given one byte per transport read (every refill path runs).
template <class Read>
auto read_from(Bytes input, Read read) {
  auto transport = std::make_unique<MemoryTransport>(std::move(input), 1);
  auto stream = std::make_shared<QuenbaseStream>(std::move(transport));
  // The stream and the reader are parameters, so the coroutine's frame holds them until it
  // finishes. The return type is taken from the reader, so one helper serves readers of different
  // results.
  auto task = [](std::shared_ptr<QuenbaseStream> s, Read r) -> decltype(r(*s)) { co_return co_await r(*s); };
  return run(task(stream, std::move(read)));
}

auto varint_of(Bytes input) {
  return read_from(std::move(input), [](QuenbaseStream& s) { return quenbase_read_varint(s); });
}

TEST(QuenbaseWire, VarintsRoundTripAtTheirBoundaries) {
  // 127 is the largest one-byte value and 128 the first to need two. The maximum takes ten bytes:
  // nine carry 63 bits and the tenth the last one.
  const std::vector<std::pair<std::uint64_t, Bytes>> cases{
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {std::numeric_limits<std::uint64_t>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  // Each pair is checked in both directions against literal bytes, so an encoder and a decoder
  // that share a mistake cannot agree their way through.
  for (const auto& [value, bytes] : cases) {
    EXPECT_EQ(varint(value), bytes) << value;
    auto read = varint_of(bytes);
    ASSERT_TRUE(read) << value;
    EXPECT_EQ(*read, value);
  }
  // Longer than needed is accepted; a tenth byte contributes only bit 63.
  EXPECT_EQ(*varint_of({0x80, 0x00}), 0u);
  // Nine bytes of 0x80 add nothing but move the shift to 63; 0x7F shifted there keeps one of its
  // seven bits.
  EXPECT_EQ(*varint_of({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}), 1ull << 63);
}

TEST(QuenbaseWire, VarintFailures) {
  // The eleventh byte has no continuation bit, so the number would end there: it is the length
  // that is refused, not a missing end.
  Bytes eleven(10, 0x80);
  eleven.push_back(0x00);
  EXPECT_EQ(varint_of(eleven).error().display(), "Varint Error");
  // The continuation bit promises a byte that never comes, and the error of read_byte passes
  // through unchanged.
  EXPECT_EQ(varint_of({0x80}).error().display(), "IO Error: unexpected end of file");
  EXPECT_TRUE(varint_of({}).error().is_link_failure());
}

// Which stream failures count as a broken link (and so open a new client).
TEST(QuenbaseErrors, OnlyLinkFailuresAreWorthAReconnect) {
  // Builds the error from an errno value in the system category, the form in which the operating
  // system's socket failures arrive.
  const auto system = [](int code) {
    return QuenbaseError::io(boost::system::error_code(code, boost::system::system_category()));
  };
  for (int code : {ECONNREFUSED, ECONNRESET, EHOSTUNREACH, ENETUNREACH, ECONNABORTED, EPIPE, ETIMEDOUT})
    EXPECT_TRUE(system(code).is_link_failure()) << code;
  EXPECT_TRUE(QuenbaseError::early_eof().is_link_failure());
  EXPECT_TRUE(QuenbaseError::io(boost::asio::error::eof).is_link_failure());
  // The end of file reported by Asio shows the same text as the stream's own, so the user sees one
  // wording for both.
  EXPECT_EQ(QuenbaseError::io(boost::asio::error::eof).display(), "IO Error: unexpected end of file");
  EXPECT_EQ(system(ECONNRESET).display(), "IO Error: Connection reset by peer");
  // The counterexamples include a system error (EACCES) and an I/O error (WriteZero), so neither
  // the category nor the I/O kind alone may decide.
  for (const auto& other : {system(EACCES), QuenbaseError::io(IoKind::WriteZero, "write zero"), QuenbaseError::response("x"),
                            QuenbaseError(QuenbaseErrorKind::Varint), QuenbaseError::unknown_status(9)})
    EXPECT_FALSE(other.is_link_failure()) << other.display();
}

TEST(QuenbaseWire, ZigzagMapsSmallMagnitudesToSmallCodes) {
  // Codes alternate in sign as they grow: 0, -1, 1, -2, 2. The largest code belongs to the most
  // negative integer, where the encoder's shift leaves zero and the flip sets all 64 bits.
  const std::vector<std::pair<std::uint64_t, std::int64_t>> cases{
      {0, 0},  {1, -1}, {2, 1},
      {3, -2}, {4, 2},  {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min()}};
  for (const auto& [code, value] : cases) {
    EXPECT_EQ(zigzag_decode(code), value);
    EXPECT_EQ(zigzag_encode(value), code);
  }
}

Bytes request_bytes(RequestKind kind, std::vector<std::string> texts) {
  auto transport = std::make_unique<MemoryTransport>(Bytes{});
  // Taken before ownership moves into the stream; the pointer stays valid for as long as `stream`
  // lives, which covers the copy made by the return.
  auto* view = transport.get();
  auto stream = std::make_shared<QuenbaseStream>(std::move(transport));
  auto task = [](std::shared_ptr<QuenbaseStream> s, RequestKind k,
                 std::vector<std::string> t) -> Task<Result<void, QuenbaseError>> {
    co_return co_await quenbase_write_request(*s, k, std::move(t));
  };
  EXPECT_TRUE(run(task(stream, kind, std::move(texts))));
  // Shows what reached the transport, not what was buffered, so a small frame would come back
  // empty if the request were not flushed.
  return view->written();
}

TEST(QuenbaseWire, RequestFrames) {
  EXPECT_EQ(request_bytes(RequestKind::Close, {}), (Bytes{0x01}));
  EXPECT_EQ(request_bytes(RequestKind::Execute, {"SELECT 1"}),
            cat({{0x02, 0x08}, Bytes{'S', 'E', 'L', 'E', 'C', 'T', ' ', '1'}}));
  // Kind 4, count 2, then each text behind its own length: 1 and "A", 2 and "BC".
  EXPECT_EQ(request_bytes(RequestKind::Batch, {"A", "BC"}), (Bytes{0x04, 0x02, 0x01, 0x41, 0x02, 0x42, 0x43}));
  // An empty batch still sends its count, since the count belongs to the frame and not to the
  // texts.
  EXPECT_EQ(request_bytes(RequestKind::Batch, {}), (Bytes{0x04, 0x00}));
  // A text larger than the write buffer goes out whole, after its kind and count.
  const std::string large(20000, 'x');
  EXPECT_EQ(request_bytes(RequestKind::Query, {large}), cat({{0x03}, text(large)}));
}

auto status_of(Bytes input) {
  return read_from(std::move(input), [](QuenbaseStream& s) { return quenbase_read_status(s); });
}

TEST(QuenbaseWire, Statuses) {
  EXPECT_TRUE(status_of({0x00}));
  EXPECT_EQ(status_of(cat({{0x01}, text("no such table: t")})).error().display(), "Response: no such table: t");
  EXPECT_EQ(status_of({0x02}).error().display(), "Unknown Status: 2");
  // An end before the status byte comes from read_byte, with a different text than the end inside
  // a message checked last.
  EXPECT_EQ(status_of({}).error().display(), "IO Error: unexpected end of file");
  // 0xFF can start no UTF-8 sequence. The message is shorter than the cut, so it goes to
  // validation untrimmed.
  EXPECT_EQ(status_of(cat({{0x01}, text("\xFF")})).error().display(),
            "UTF-8 Error: invalid utf-8 sequence of 1 bytes from index 0");
  // Five bytes are declared and one arrives, so read_appending reports the end.
  EXPECT_EQ(status_of({0x01, 0x05, 'a'}).error().display(), "IO Error: early eof");
}

auto rows_of(Bytes input) {
  return read_from(std::move(input), [](QuenbaseStream& s) { return quenbase_read_rows(s); });
}

// A server's error message is read to its end, so the next reply is found, but only its head
// is kept: a 200 MB message would otherwise be carried whole into the window's answer.
TEST(QuenbaseWire, AServersLongMessageIsCutAndMarked) {
  // One byte short of the limit, 16383, so that a two-byte character put behind it straddles the
  // cut.
  const std::string head(max_message_kept - 1, 'a');
  struct Case {
    std::string message;
    std::string display;
  };
  // The first message is exactly at the limit and gets no mark, which pins the comparison to "more
  // than", not "at least".
  const std::vector<Case> cases{
      {std::string(max_message_kept, 'a'), "Response: " + std::string(max_message_kept, 'a')},
      {std::string(200 * 1024, 'a'),
       "Response: " + std::string(max_message_kept, 'a') + "\u2026 (cut: 16384 of 204800 bytes shown)"},
      // The cut falls inside "é": the character is left out whole.
      {head + "\u00e9" + std::string(100, 'b'), "Response: " + head + "\u2026 (cut: 16383 of 16485 bytes shown)"},
      // A whole character right at the cut stays.
      {head.substr(1) + "\u00e9b", "Response: " + head.substr(1) + "\u00e9\u2026 (cut: 16384 of 16385 bytes shown)"},
  };
  for (const auto& c : cases) {
    // A success status right behind the message: the stream stays in step.
    auto input = cat({{0x01}, text(c.message), {0x00}});
    auto transport = std::make_unique<MemoryTransport>(std::move(input), 4096);
    auto stream = std::make_shared<QuenbaseStream>(std::move(transport));
    // Both statuses are read from the same stream, so the second read starts exactly where the
    // first one stopped.
    auto both = [](std::shared_ptr<QuenbaseStream> st) -> Task<std::pair<std::string, bool>> {
      auto first = co_await quenbase_read_status(*st);
      auto second = co_await quenbase_read_status(*st);
      co_return std::pair<std::string, bool>{first ? "" : first.error().display(), static_cast<bool>(second)};
    };
    auto [display, next_ok] = run(both(stream));
    EXPECT_EQ(display, c.display) << c.message.size();
    // Holds only if the skip consumed the dropped part exactly: a byte too few would take message
    // text for a status, a byte too many would run into the end of the input.
    EXPECT_TRUE(next_ok) << c.message.size();
  }
}

// A result stops at the answer memory limit with its text: the server may announce 2^64
// values, or one value of 2 GiB, and keep sending.
TEST(QuenbaseWire, AResultStopsAtTheAnswerMemoryLimit) {
  constexpr std::uint64_t limit = 1 << 20;
  // Must be set before the read begins, because quenbase_read_rows takes the limit when it starts.
  const tessalune::testsupport::AnswerLimit answer_limit(limit);
  struct Case {
    const char* what;
    Bytes input;
  };
  // One column "x" with an empty type, then a value count of 2^64 - 1.
  Bytes many = cat({{0x01}, text("x"), text(""), varint(~std::uint64_t{0})});
  // Two wire bytes per value, while each is charged sizeof(QuenbaseValue). At 32 bytes a value,
  // usual on 64-bit platforms, 1 MiB is spent after about 32768 values, or 64 KiB of these 400000
  // bytes.
  for (int i = 0; i < 200000; ++i) many.insert(many.end(), {0x01, 0x05});
  // The declared length is exactly max_byte_string, so it passes the length check and it is the
  // budget that has to refuse it.
  Bytes large = cat({{0x01}, text("x"), text(""), {0x01, 0x05}, varint(max_byte_string)});
  // Twice the limit really follows, so a reader that charged bytes only as they arrived would get
  // well into them and fail the check on unread bytes.
  large.resize(large.size() + 2 * limit, 'z');
  const std::vector<Case> cases{{"endless small values", std::move(many)}, {"one large value", std::move(large)}};
  for (const auto& c : cases) {
    const std::size_t size = c.input.size();
    auto transport = std::make_unique<MemoryTransport>(c.input, 8192);
    // Kept to ask the transport afterwards how much was never taken from it; `stream` still owns
    // it then.
    auto* view = transport.get();
    auto stream = std::make_shared<QuenbaseStream>(std::move(transport));
    auto read = [](std::shared_ptr<QuenbaseStream> st) -> Task<Result<QuenbaseResultSet, QuenbaseError>> {
      co_return co_await quenbase_read_rows(*st);
    };
    auto set = run(read(stream));
    ASSERT_FALSE(set) << c.what;
    EXPECT_EQ(set.error().kind(), QuenbaseErrorKind::AnswerTooLarge) << c.what;
    EXPECT_EQ(set.error().display(), results::answer_too_large(limit)) << c.what;
    // It stopped there: the bytes beyond what the limit holds stayed unread.
    EXPECT_GT(view->unread(), size / 4) << c.what;
  }
}

TEST(QuenbaseWire, ResultSetOfEveryValueKind) {
  // One column x INTEGER, eight values, 0 rows affected, 3 ms.
  const Bytes input = cat({{0x01},
                           text("x"),
                           text("INTEGER"),
                           {0x08},
                           {0x00},                                                              // null
                           {0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},  // 2^63 → most negative
                           {0x02, 0x03},                                                        // zigzag 3 → -2
                           {0x03, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0},                                // 1.5
                           {0x04},
                           {0x06},  // empty blob, empty text
                           cat({{0x05}, text("\x01\x02")}),
                           cat({{0x07}, text("hé")}),
                           {0x00},
                           {0x03}});
  // With one byte per transport read, the eight bytes of the float and the ten of the long varint
  // are each put together over many refills.
  auto set = rows_of(input);
  ASSERT_TRUE(set) << set.error().display();
  EXPECT_EQ(set->columns, (std::vector<QuenbaseColumn>{{"x", "INTEGER"}}));
  EXPECT_EQ(set->rows_affected, 0u);
  EXPECT_EQ(set->elapsed_ms, 3u);
  // One column, so each value becomes a row of its own and the row index follows the order on the
  // wire.
  auto rows = quenbase_split_rows(std::move(set->values), 1);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 8u);
  EXPECT_EQ((*rows)[0][0], QuenbaseCell{});
  // Tag 1 with 2^63 wraps to the minimum instead of failing as out of range.
  EXPECT_EQ((*rows)[1][0], QuenbaseCell(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ((*rows)[2][0], QuenbaseCell(std::int64_t{-2}));
  EXPECT_EQ((*rows)[3][0], QuenbaseCell(1.5));
  // The bare tags 4 and 6 must give an empty blob and an empty string, both distinct from the null
  // in the first row.
  EXPECT_EQ((*rows)[4][0], QuenbaseCell(QuenbaseBlob{}));
  EXPECT_EQ((*rows)[5][0], QuenbaseCell(std::string()));
  EXPECT_EQ((*rows)[6][0], QuenbaseCell(QuenbaseBlob{{1, 2}}));
  EXPECT_EQ((*rows)[7][0], QuenbaseCell(std::string("hé")));
}

TEST(QuenbaseWire, ResultSetShapes) {
  // Two columns and five nulls, followed by the two closing counters 7 and 9: they must be
  // present, because the shape is judged after them.
  auto two_by_five = rows_of(cat({{0x02}, text("a"), text(""), text("b"), text(""), {0x05, 0, 0, 0, 0, 0}, {0x07, 0x09}}));
  EXPECT_EQ(two_by_five.error().display(), "Invalid query values length: values 5, columns 2");
  EXPECT_EQ(rows_of({0x00, 0x03, 0, 0, 0, 0x00, 0x00}).error().display(), "Invalid query values length: values 3, columns 0");
  // No columns, no values, five rows affected, 0 ms: a valid result that carries nothing but its
  // counters.
  auto empty = rows_of({0x00, 0x00, 0x05, 0x00});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->columns.empty());
  EXPECT_EQ(empty->rows_affected, 5u);

  // Six integers for three columns. The elapsed time is 2^32 + 7, so a counter cut to 32 bits
  // would show up as 7.
  auto set = rows_of(cat({{0x03},
                          text("a"),
                          text(""),
                          text("b"),
                          text(""),
                          text("c"),
                          text(""),
                          {0x06, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6},
                          {0x00},
                          varint(0x1'0000'0007)}));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->elapsed_ms, 0x1'0000'0007u);
  auto rows = quenbase_split_rows(std::move(set->values), 3);
  ASSERT_TRUE(rows);
  // Values are laid out row by row: 1, 2, 3 fill the first row before 4 starts the second.
  EXPECT_EQ(*rows, (std::vector<QuenbaseRow>{{std::int64_t{1}, std::int64_t{2}, std::int64_t{3}},
                                             {std::int64_t{4}, std::int64_t{5}, std::int64_t{6}}}));
}

TEST(QuenbaseWire, ResultSetFailures) {
  // Each input stops at a different reader. A float cut after one byte says "unexpected end of
  // file" and a text cut short says "early eof". The 40000 columns have no names behind them, so
  // the limit must be checked before any name is read, or the end of the stream would be reported.
  const std::vector<std::pair<Bytes, std::string>> cases{
      {cat({{0x01}, text("x"), text(""), {0x01, 0x08}}), "Unknown Value: 8"},
      {cat({{0x01}, text("\xC3"), text("")}), "UTF-8 Error: incomplete utf-8 byte sequence from index 0"},
      {cat({{0x01}, text("x"), text(""), {0x01, 0x03, 0x3F}}), "IO Error: unexpected end of file"},
      {cat({{0x01}, text("x"), text(""), {0x01, 0x07, 0x09, 'a'}}), "IO Error: early eof"},
      // Limits of our own, before anything is reserved.
      {varint(40000), "IO Error: a column count of 40000 is above the limit of 32767"},
      {cat({{0x01}, text("x"), text(""), {0x01, 0x05}, varint(1ull << 40)}),
       "IO Error: a byte string of 1099511627776 is above the limit of 2147483647"},
  };
  for (const auto& [input, display] : cases) EXPECT_EQ(rows_of(input).error().display(), display);
  // A huge value count with no values behind it ends at the stream's end, not in an allocation.
  EXPECT_EQ(rows_of(cat({{0x01}, text("x"), text(""), varint(1ull << 62)})).error().display(),
            "IO Error: unexpected end of file");
}

TEST(QuenbaseWire, SplitRefusesATextThatIsNotUtf8) {
  // The bad text stands second, so a valid cell has already been placed when the call fails.
  std::vector<QuenbaseValue> values{std::int64_t{1}, QuenbaseTextBytes{{0xFF, 0xFE}}};
  EXPECT_EQ(quenbase_split_rows(values, 2).error().display(), "Only UTF-8 'TEXT' value is supported");
  EXPECT_TRUE(quenbase_split_rows({}, 2)->empty());
  // With no columns the values are not looked at, so the same bad text raises no error.
  EXPECT_TRUE(quenbase_split_rows(values, 0)->empty());
}

// The client after a failed reply: a reply read whole leaves it in step; one abandoned in the
// middle marks it broken, and the next exchange fails without reading the leftovers.
TEST(QuenbaseClientState, AReplyAbandonedInTheMiddleBreaksTheClient) {
  struct Case {
    Bytes reply;
    bool broken;
  };
  // A success status, then zero columns, values, rows affected and milliseconds: the shortest
  // reply that a query accepts.
  const Bytes ok_result = {0x00, 0x00, 0x00, 0x00, 0x00};
  // What decides is whether the reply was consumed to its end, not how bad it was. A message of
  // invalid UTF-8 is read whole and leaves the client usable; the same byte in a column name stops
  // the read with the type and the counts still to come.
  const std::vector<Case> cases{
      {cat({{0x01}, text("syntax error")}), false},
      {cat({{0x01}, text("\xFF")}), false},
      {cat({{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}}), false},      // values 2, columns 0: read whole
      {{0x07}, true},                                                  // unknown status
      {cat({{0x00, 0x01}, text("x"), text(""), {0x01, 0x09}}), true},  // unknown value, rest unread
      {cat({{0x00, 0x01}, text("\xFF"), text("")}), true},
  };
  for (const auto& c : cases) {
    // The good reply follows directly, so a client still in step finds it and a second query
    // succeeds.
    auto input = cat({c.reply, ok_result});
    // Three bytes per transport read make a refill straddle the border between the two replies in
    // several cases.
    auto client = std::make_shared<QuenbaseClient>(std::make_unique<MemoryTransport>(input, 3));
    auto both = [](std::shared_ptr<QuenbaseClient> cl) -> Task<std::pair<bool, std::string>> {
      auto first = co_await cl->query("SELECT 1");
      // The first query has to fail in each case; the cases differ in the state the failure leaves
      // behind.
      EXPECT_FALSE(first);
      auto second = co_await cl->query("SELECT 2");
      co_return std::pair<bool, std::string>{static_cast<bool>(second), second ? "" : second.error().display()};
    };
    auto [second_ok, second_error] = run(both(client));
    EXPECT_EQ(client->broken(), c.broken);
    if (c.broken) {
      // The text is the client's own, which shows that the second query was refused and did not
      // parse leftover bytes as a status.
      EXPECT_EQ(second_error, "IO Error: the connection was left out of step by an incomplete reply");
    } else {
      EXPECT_TRUE(second_ok) << second_error;
    }
  }
}

}  // namespace
}  // namespace tessalune::quenbase
