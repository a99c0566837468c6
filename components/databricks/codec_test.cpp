// The codec and the records, byte by byte: reply heads, exception and result wrappers, the
// skip depth, the request limit, the exact ExecuteStatement request, and the reading rules of
// the records, checked against replies built by the independent encoder of thrift_tree.hpp.
#include <gmock/gmock.h>

#include "databricks/records.hpp"
#include "databricks/results.hpp"
#include "databricks/thrift_tree.hpp"
#include "databricks/transport.hpp"

namespace tessalune::databricks {
namespace {

using namespace ::testing;
using namespace ::tessalune::databricks::testing;

// Encodes a status record holding just its code, field 1. The default 0 is one of the two codes
// that status_passes accepts.
T status(int code = 0) { return St({{1, I32(code)}}); }
T handle_id(std::string guid, std::string secret) { return St({{1, Str(std::move(guid))}, {2, Str(std::move(secret))}}); }
// A column whose member 7 holds two strings, the second of them invalid UTF-8: 0xC3 opens a
// two-byte sequence, but 0x28 is not a continuation byte.
T string_column_wire() { return St({{7, St({{1, List(11, {Str("ok"), Str("\xC3\x28")})}})}}); }

// Encodes the bare struct without a message head or result wrapper, which is what the record
// readers expect. decode_text needs a whole message instead.
std::string body_of(const T& record) {
  std::string out;
  encode(out, record);
  return out;
}

// Reads one record that must decode. A failure is reported with EXPECT and a default R comes back,
// so the calling test runs on and its later checks may fail as well; the first reported failure is
// the one that matters.
template <class R>
R read_ok(ThriftResult<R> (*read)(ThriftReader&), const T& record) {
  const std::string bytes = body_of(record);
  ThriftReader reader(bytes);
  auto value = read(reader);
  EXPECT_TRUE(value) << (value ? "" : value.error().text());
  return value ? std::move(*value) : R{};
}

// Gives the codec's bare text, without the prefix that display() adds. A successful read gives
// "read", so a case that expects a failure cannot pass by accident.
std::string read_failure(ThriftResult<RowSet> (*read)(ThriftReader&), std::string bytes) {
  ThriftReader reader(bytes);
  auto value = read(reader);
  return value ? "read" : std::string(value.error().text());
}

// Runs the whole path of a reply: message head, result wrapper, then the record. The body is read
// as a CloseOperationResp whatever the name says, because these cases concern the wrapping; the
// name only shows up in error texts.
std::string decode_text(std::string_view name, std::string body) {
  auto decoded = decode_reply<CloseOperationResp>(name, body, &read_close_operation);
  return decoded ? "ok" : decoded.error().display();
}

TEST(ThriftReply, HeadsWrappersAndTheirTexts) {
  // The well-formed reply that the variants below are cut from. Its first four bytes are 0x80 0x01
  // 0x00 and the message type, so index 1 changes the version and index 3 the type.
  const std::string close_reply = reply("CloseSession", 9, St({{1, status()}}));
  struct Case {
    const char* what;
    std::string body;
    std::string_view name;
    std::string expected;
  };
  std::string type5 = close_reply;
  type5[3] = 5;
  std::string type0 = close_reply;
  type0[3] = 0;
  std::string version2 = close_reply;
  version2[1] = 2;
  std::string as_call = close_reply;
  as_call[3] = 1;
  std::string as_oneway = close_reply;
  as_oneway[3] = 4;
  // The two 15-byte bodies are built by hand: four bytes of version and type, an empty name,
  // sequence id 0, then a field header with id 5 and no value behind it. Their errors are not "end
  // of file", so the type code is refused before a value is read. "Result cut short" loses just
  // the three stop bytes that close the nested structs, so a missing stop byte is an error and not
  // an implied end.
  const Case cases[] = {
      {"empty body", "", "CloseSession", "Thrift protocol error: read message begin: end of file"},
      {"no version word", std::string("\0\0\0\x0c", 4) + close_reply.substr(4), "CloseSession",
       "Thrift protocol error: read message begin: invalid thrift version"},
      {"version 0x80 0x02", version2, "CloseSession", "Thrift protocol error: read message begin: invalid thrift version"},
      {"message type 0", type0, "CloseSession", "Thrift protocol error: read message begin: bad data"},
      {"message type 5", type5, "CloseSession", "Thrift protocol error: read message begin: bad data"},
      {"name of another call and sequence id", close_reply, "CloseOperation", "ok"},
      {"CALL read as a result", as_call, "CloseSession", "ok"},
      {"ONEWAY read as a result", as_oneway, "CloseSession", "ok"},
      {"exception without message", message(3, "CloseSession", 1, St({{2, I32(6)}})), "CloseSession",
       "Thrift protocol error: server exception for CloseSession: "},
      {"exception with message", message(3, "X", 1, St({{1, Str("Invalid SessionHandle")}, {2, I32(6)}})), "CloseSession",
       "Thrift protocol error: server exception for CloseSession: Invalid SessionHandle"},
      {"result with unknown fields only", message(2, "X", 1, St({{3, Str("x")}, {4, List(8, {I32(1)})}})), "GetOperationStatus",
       "Thrift protocol error: no success field in response for GetOperationStatus"},
      {"result cut short", close_reply.substr(0, close_reply.size() - 3), "CloseSession", "Thrift protocol error: end of file"},
      {"unknown utf8 field", std::string("\x80\x01\x00\x02\0\0\0\0\0\0\0\0\x10\0\x05", 15), "CloseSession",
       "Thrift protocol error: protocol error"},
      {"unknown string field that is not UTF-8", message(2, "X", 1, St({{0, St()}, {7, Str("\xC3\x28")}})), "CloseSession",
       "Thrift protocol error: bad data"},
      {"unknown type code", std::string("\x80\x01\x00\x02\0\0\0\0\0\0\0\0\x07\0\x05", 15), "CloseSession",
       "Thrift protocol error: bad data"},
      {"bytes after the result are ignored", close_reply + "garbage", "CloseSession", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.name, c.body), c.expected) << c.what;
}

TEST(ThriftReply, ASecondSuccessFieldReplacesTheFirst) {
  // Field 0 of the result struct comes twice, with states 1 and 2. The reader must go on to the
  // stop byte and decode the field again; leaving at the first success would give 1.
  const auto body = message(2, "GetOperationStatus", 3, St({{0, St({{2, I32(1)}})}, {0, St({{2, I32(2)}})}}));
  auto decoded = decode_reply<GetOperationStatusResp>("GetOperationStatus", body, &read_operation_status);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->operation_state, 2);
}

TEST(ThriftReader, SkipsSixtyFourLevelsAndRefusesTheSixtyFifth) {
  // Builds exactly `levels` structs inside each other: the innermost is empty and each loop pass
  // wraps one more around it, so 3 gives two wraps. The chain sits in unknown field 9 and is
  // therefore skipped. The success field follows it, so "ok" also proves that the skip ended on
  // the right byte.
  auto nested = [](int levels) {
    T inner = St();
    for (int k = 1; k < levels; ++k) inner = St({{1, std::move(inner)}});
    return message(2, "X", 1, St({{9, std::move(inner)}, {0, St()}}));
  };
  EXPECT_EQ(decode_text("X", nested(64)), "ok");
  EXPECT_EQ(decode_text("X", nested(65)), "Thrift protocol error: maximum skip depth reached");
  // Containers count as levels too: a list of lists of structs.
  EXPECT_EQ(decode_text("X", message(2, "X", 1, St({{9, List(15, {List(12, {St()})})}, {0, St()}}))), "ok");
}

TEST(ThriftReader, CountsAreNeverTrusted) {
  // A list claiming two billion elements with four bytes behind it ends in "end of file".
  std::string huge("\x0f\x00\x02", 3);  // field 2 (rows) of a row set: a list
  // The count is 0x7fffffff, and each of the four zero bytes is the stop byte of an empty row.
  // Four rows can be read before the fifth finds no input, so the count must not decide how much
  // memory is reserved.
  huge += std::string("\x0c\x7f\xff\xff\xff", 5) + "\0\0\0\0";
  EXPECT_EQ(read_failure(&read_row_set, huge), "end of file");
  // A negative byte count is refused without reserving anything.
  EXPECT_EQ(read_failure(&read_row_set, std::string("\x0b\x00\x05\xff\xff\xff\xfe", 7)), "negative size");
  // A negative element count reads as an empty list.
  auto set = read_ok(&read_row_set, St({{2, T{.type = 15, .element = 12}}}));
  // The count 0xffffffff is -1 as a signed 32-bit number. The single zero byte after it ends the
  // row set, so the read succeeds only if no element is attempted.
  std::string bytes = std::string("\x0f\x00\x02\x0c\xff\xff\xff\xff", 8) + std::string(1, '\0');
  ThriftReader reader(bytes);
  auto negative = read_row_set(reader);
  ASSERT_TRUE(negative);
  EXPECT_TRUE(negative->rows.empty());
  EXPECT_TRUE(set.rows.empty());
}

TEST(ThriftWriter, RequestsUpToTheBufferAreSentAndOneByteMoreIsRefused) {
  const HandleIdentifier session{std::string(16, 'g'), std::string(16, 's')};
  // Encodes a request whose size depends on the statement length alone, since guid and secret are
  // fixed at 16 bytes each.
  auto encoded = [&](std::size_t sql_bytes) {
    ExecuteStatementReq req{session, std::string(sql_bytes, 'x')};
    return encode_call("ExecuteStatement", 1, [&](ThriftWriter& w) { return write_execute_statement(w, req); });
  };
  auto small = encoded(8);
  ASSERT_TRUE(small);
  // The 113 bytes around the SQL text: 28 for the message head (4 + 4 + 16 + 4), 9 for three
  // struct headers, 46 for guid and secret at 23 each, 2 stop bytes, 7 before the text, then 4 + 3
  // + 11 for the fixed fields and 3 final stop bytes. A new request field changes this number and
  // the two limits below.
  EXPECT_EQ(small->size(), 113u + 8);
  auto full = encoded(request_buffer_bytes - 113);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), request_buffer_bytes);
  // One byte above the limit: 113 + (request_buffer_bytes - 112) = request_buffer_bytes + 1.
  auto over = encoded(request_buffer_bytes - 112);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "Thrift protocol error: transport error");
}

// Spells the request out by hand instead of using the tree encoder, so that any change in field
// order, ids or fixed values shows up here.
TEST(ThriftWriter, ExecuteStatementGoesOutByteForByte) {
  const HandleIdentifier session{"G", "S"};
  ExecuteStatementReq req{session, "SELECT 1"};
  auto message_bytes = encode_call("ExecuteStatement", 7, [&](ThriftWriter& w) { return write_execute_statement(w, req); });
  ASSERT_TRUE(message_bytes);
  // Version bytes 0x80 0x01, a zero byte and message type 1, a call. The name length 16, the name
  // and the sequence id 7 follow.
  std::string expected{'\x80', '\x01', '\0', '\x01'};
  put_be(expected, 16, 4);
  expected += "ExecuteStatement";
  put_be(expected, 7, 4);
  // These literals contain zero bytes, so each is given its length; without it the string would
  // end at the first zero. A changed literal needs its length changed too.
  expected += std::string("\x0c\x00\x01", 3);  // req
  expected += std::string("\x0c\x00\x01", 3);  // sessionHandle
  expected += std::string("\x0c\x00\x01", 3);  // sessionId
  // Guid "G" and secret "S", each with a 3-byte field header and a 4-byte length, so 8 bytes
  // apiece. The seventeenth byte ends the sessionId struct.
  expected += std::string("\x0b\x00\x01\0\0\0\x01G\x0b\x00\x02\0\0\0\x01S\0", 17);
  expected += std::string(1, '\0');  // end of TSessionHandle
  expected += std::string("\x0b\x00\x02\0\0\0\x08", 7) + "SELECT 1";
  // Field 4, a bool set to true.
  expected += std::string("\x02\x00\x04\x01", 4);
  // A struct in field 0x0501, which is 1281.
  expected += std::string("\x0c\x05\x01", 3);
  // Its field 1 is an i64 of 0x186a0, which is 100000.
  expected += std::string("\x0a\x00\x01\0\0\0\0\0\x01\x86\xa0", 11);
  // Three stop bytes, from the inside out: the struct in field 1281, the request, and the call's
  // arguments.
  expected += std::string(3, '\0');
  EXPECT_EQ(*message_bytes, expected);
}

TEST(Records, OperationHandleGoesBackAsItCame) {
  // Runs with and without the optional double in field 4. The absent case matters because writing
  // a default 0.0 would send a field the server never sent, and the byte comparison would fail.
  for (std::optional<double> modified : {std::optional<double>(), std::optional<double>(3.0)}) {
    T wire = St({{1, handle_id("g", "s")}, {2, I32(0)}, {3, Bool(true)}});
    if (modified) wire.fields.emplace_back(4, Dbl(*modified));
    const auto handle = read_ok(&read_operation_handle, wire);
    ThriftWriter w;
    ASSERT_TRUE(write_operation_handle(w, handle));
    EXPECT_EQ(w.bytes(), body_of(wire));
  }
  // Without type and flag: 0 and false.
  const auto bare = read_ok(&read_operation_handle, St({{1, handle_id("g", "s")}}));
  EXPECT_EQ(bare.type, 0);
  EXPECT_FALSE(bare.has_result_set);
}

TEST(Records, StatusPassesOnlyForZeroAndOneAndNamesItsFailure) {
  for (auto [code, passes] :
       std::vector<std::pair<int, bool>>{{0, true}, {1, true}, {2, false}, {3, false}, {4, false}, {-1, false}})
    EXPECT_EQ(status_passes(read_ok(&read_status, status(code))), passes) << code;
  EXPECT_TRUE(status_passes(read_ok(&read_close_operation, St()).status));  // absent: success

  struct Case {
    T wire;
    std::string expected;
  };
  // The message comes from field 6 if it is present, even when empty, then from field 5, then from
  // the caller's fallback. Fields 2 and 3 never reach the text.
  const Case cases[] = {
      {St({{1, I32(3)}, {5, Str("error")}, {6, Str("display")}}), "Status error: 3 display"},
      {St({{1, I32(3)}, {5, Str("error")}, {6, Str("")}}), "Status error: 3 "},
      {St({{1, I32(3)}, {5, Str("error")}, {2, List(11, {Str("info")})}, {3, Str("42000")}}), "Status error: 3 error"},
      {St({{1, I32(4)}}), "Status error: 4 Execute failed"},
      {St({{1, I32(-1)}, {6, Str("boom")}}), "Status error: -1 boom"},
  };
  for (const auto& c : cases) {
    const auto s = read_ok(&read_status, c.wire);
    EXPECT_EQ(DatabricksError::status(s.code, databricks_status_error(s, "Execute failed")).display(), c.expected);
  }
}

TEST(Records, OperationErrorPrefersTheDisplayMessageAndIgnoresTheInnerStatus) {
  // The nested status carries its own message "inner", yet the result is "e": only the operation's
  // own fields 5 and 1281 count, with 1281 first and a fixed text when both are absent.
  const auto only_error =
      read_ok(&read_operation_status, St({{1, St({{1, I32(3)}, {6, Str("inner")}})}, {2, I32(5)}, {5, Str("e")}}));
  EXPECT_EQ(databricks_operation_error(only_error), "e");
  const auto both = read_ok(&read_operation_status, St({{2, I32(5)}, {5, Str("e")}, {1281, Str("d")}}));
  EXPECT_EQ(databricks_operation_error(both), "d");
  EXPECT_EQ(databricks_operation_error(read_ok(&read_operation_status, St({{2, I32(5)}}))), "Unknown operation error");
}

TEST(Records, SchemaEntriesAndTheirTypeNames) {
  // Builds the fields of a column named "c" whose type description has one entry made of the given
  // fields. Passing false leaves field 2 out altogether, which differs from an entry with no
  // fields.
  auto desc = [](Fields entries_or_none, bool with_type_desc = true) {
    Fields f{{1, Str("c")}};
    if (with_type_desc) f.emplace_back(2, St({{1, List(12, {St(std::move(entries_or_none))})}}));
    return f;
  };
  struct Case {
    const char* what;
    T column;
    std::string type;
  };
  // The entry's field id picks the kind: 1 is a primitive, 2 an array, 3 a map. An unlisted
  // primitive id, or a missing one, falls back to STRING, while an entry without a known member
  // gives UNKNOWN.
  const Case cases[] = {
      {"id 4", St(desc({{1, St({{1, I32(4)}})}})), "BIGINT"},
      {"id 22", St(desc({{1, St({{1, I32(22)}})}})), "TIMESTAMP_NTZ"},
      {"id 20", St(desc({{1, St({{1, I32(20)}})}})), "INTERVAL YEAR TO MONTH"},
      {"id 21", St(desc({{1, St({{1, I32(21)}})}})), "INTERVAL DAY TO SECOND"},
      {"id 23", St(desc({{1, St({{1, I32(23)}})}})), "STRING"},
      {"id 99", St(desc({{1, St({{1, I32(99)}})}})), "STRING"},
      {"id -1", St(desc({{1, St({{1, I32(-1)}})}})), "STRING"},
      {"primitive without type", St(desc({{1, St()}})), "STRING"},
      {"array entry whatever its element", St(desc({{2, St({{1, I32(4)}})}})), "ARRAY"},
      {"map entry", St(desc({{3, St()}})), "MAP"},
      {"only member 7", St(desc({{7, St()}})), "UNKNOWN"},
      {"no type desc", St(desc({}, false)), "UNKNOWN"},
  };
  for (const auto& c : cases) {
    const auto schema_record = read_ok(&read_table_schema, St({{1, List(12, {c.column})}}));
    // Must be an ASSERT, because front() on an empty vector is undefined behaviour.
    ASSERT_EQ(schema_record.columns.size(), 1u) << c.what;
    EXPECT_EQ(databricks_columns_from_schema(schema_record.columns).front().type_name, c.type) << c.what;
  }
  // No name: the empty text; only the first of several entries counts.
  const auto two = read_ok(
      &read_table_schema, St({{1, List(12, {St({{2, St({{1, List(12, {St({{1, St({{1, I32(3)}})}}), St({{2, St()}})})}})}})})}}));
  EXPECT_EQ(databricks_columns_from_schema(two.columns), (std::vector<DatabricksColumn>{{"", "INT"}}));
}

TEST(Records, CellUnionsAndValueRecords) {
  struct Case {
    const char* what;
    T cell;
    ColumnValue expected;
  };
  // Null and zero are easy to mix up here. A member that is present but empty is the value 0; null
  // needs the flag in field 2 or a union with no known member. When two members are present, the
  // later one wins, even if its type differs.
  const Case cases[] = {
      {"i32 value 5", St({{4, St({{1, I32(5)}})}}), ColumnValue(std::int32_t{5})},
      {"i32 null", St({{4, St({{1, I32(5)}, {2, Bool(true)}})}}), ColumnValue()},
      {"i32 without fields", St({{4, St()}}), ColumnValue(std::int32_t{0})},
      {"no member", St(), ColumnValue()},
      {"unknown member only", St({{9, I32(1)}}), ColumnValue()},
      {"i32 then string", St({{4, St({{1, I32(5)}})}, {7, St({{1, Str("s")}})}}), ColumnValue(std::string("s"))},
      {"byte", St({{2, St({{1, Byte(-3)}})}}), ColumnValue(std::int8_t{-3})},
      {"double", St({{6, St({{1, Dbl(1.5)}})}}), ColumnValue(1.5)},
  };
  for (const auto& c : cases) {
    const auto bytes = body_of(c.cell);
    ThriftReader reader(bytes);
    auto cell = read_column_value(reader);
    ASSERT_TRUE(cell) << c.what;
    EXPECT_EQ(*cell, c.expected) << c.what;
  }
}

TEST(Records, ColumnsReadAtTheirMembersWidth) {
  // Two-byte elements are widened to 32 bits with their sign, so 0xffff stays -1 and does not
  // become 65535.
  const auto i16 = read_ok(&read_column, St({{3, St({{1, List(6, {I16(-1), I16(7)})}})}}));
  EXPECT_EQ(std::get<std::vector<std::int32_t>>(i16.values), (std::vector<std::int32_t>{-1, 7}));
  // The header claims i64 elements; i32Val is still read four bytes per element.
  const auto i32 = read_ok(&read_column, St({{4, St({{1, List(10, {I32(1), I32(2)})}})}}));
  // Trusting the header's eight-byte width would merge 1 and 2 into a single number and then run
  // past the data.
  EXPECT_EQ(std::get<std::vector<std::int32_t>>(i32.values), (std::vector<std::int32_t>{1, 2}));
  // A second values field appends; a second nulls field replaces.
  const auto twice = read_ok(
      &read_column, St({{7, St({{1, List(11, {Str("a")})}, {2, Str("\x01")}, {1, List(11, {Str("b")})}, {2, Str("\x02")}})}}));
  EXPECT_EQ(std::get<std::vector<std::string>>(twice.values), (std::vector<std::string>{"a", "b"}));
  // The replaced bitmap is why the result is "\x02" and not "\x01\x02", although the values of
  // both fields were kept.
  EXPECT_EQ(twice.nulls, "\x02");
  // No member: an empty text column.
  EXPECT_TRUE(std::get<std::vector<std::string>>(read_ok(&read_column, St()).values).empty());
}

TEST(Records, RowSetsKeepNonEmptyArrowBatchesAndCheckSkippedText) {
  const auto set = read_ok(&read_row_set, St({{1281, List(12, {St({{1, Str("")}}), St({{1, Str("batch")}})})}}));
  EXPECT_EQ(set.arrow_batches, (std::vector<std::string>{"batch"}));
  // The byte 0xff cannot occur in UTF-8. Field 4 is not kept, but its text is still checked, so a
  // bad string there fails the read just as it would in a kept field.
  EXPECT_EQ(read_failure(&read_row_set, body_of(St({{4, Str("\xff")}}))), "bad data");
  EXPECT_EQ(read_failure(&read_row_set, body_of(St({{4, Str("ok")}}))), "read");
  // A text column with one invalid string fails the whole page.
  EXPECT_EQ(read_failure(&read_row_set, body_of(St({{3, List(12, {string_column_wire()})}}))), "bad data");
}

}  // namespace
}  // namespace tessalune::databricks
