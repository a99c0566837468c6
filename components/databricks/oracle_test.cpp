// The codec against an independent implementation: the thrift npm library with the TCLIService
// structures generated from the warehouses' service definition (tests/js/thrift-oracle.js). Our
// requests, generated, are read by the library into the fields we meant and written again byte
// for byte; responses the library writes from generated values read into the same fields as the
// library's own reading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "databricks/records.hpp"
#include "databricks/transport.hpp"
#include "testsupport/build_tree.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::databricks {
namespace {

using testsupport::from_hex;
using testsupport::to_hex;

// One node process answers every request line, in order.
std::vector<std::string> ask_oracle(const std::vector<std::string>& requests) {
  const std::filesystem::path modules = testsupport::in_build_tree(TESSALUNE_THRIFT_ORACLE_MODULES);
  // A missing library is a failure, not a skip, so the comparison cannot quietly drop out of a
  // run.
  if (!std::filesystem::exists(modules / "@databricks" / "sql" / "thrift" / "TCLIService_types.js")) {
    ADD_FAILURE() << modules.string() << " has no @databricks/sql: run scripts/setup (it runs npm ci in tests/js)";
    // The empty list makes the callers' size check stop the test before they index into the
    // answers.
    return {};
  }
  auto answers = testsupport::answer_lines("node", testsupport::in_build_tree(TESSALUNE_THRIFT_ORACLE_SCRIPT), requests);
  if (!answers) {
    ADD_FAILURE() << "the oracle " << answers.error() << " (is node installed?)";
    return {};
  }
  // ASSERT macros need a function returning void, so this only records the mismatch; the callers
  // assert the size again.
  EXPECT_EQ(answers->size(), requests.size());
  return *answers;
}

// Texts with every class of character the warehouse may see: ASCII, quotes, escapes, NUL,
// two- to four-byte UTF-8.
std::string text(std::mt19937& rng) {
  // The NUL is built with a count, since the literal "\0" would convert to an empty string.
  static const std::vector<std::string> pieces{
      "a", "Z", "0", " ", "é", "ß", "日本", "😀", "'", "\"", "\\", "\n", std::string(1, '\0')};
  std::string s;
  // Joins zero to five pieces, so the empty text comes up too.
  for (int n = static_cast<int>(rng() % 6); n > 0; --n) s += pieces[rng() % pieces.size()];
  return s;
}
// Any byte value may appear, NUL and invalid UTF-8 included, which is why such strings are shown
// as hex further down.
std::string bytes(std::mt19937& rng, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(rng() % 256));
  return s;
}
OperationHandle handle(std::mt19937& rng) {
  // Initializers in braces are evaluated left to right, so a given generator state yields the same
  // handle with any compiler.
  OperationHandle h{{bytes(rng, 16), bytes(rng, 16)}, static_cast<std::int32_t>(rng() % 8), rng() % 2 == 1, std::nullopt};
  // Left absent about half the time. A whole number plus 0.5 is exact in a double and has a short
  // decimal form, such as 12.5, so both sides print the same text.
  if (rng() % 2) h.modified_row_count = static_cast<double>(rng() % 1000) + 0.5;
  return h;
}

// --- JSON as the oracle writes it (JSON.stringify): members in order, absent ones left out ---

std::string json_text(std::string_view s) {
  // Has to match JSON.stringify character for character, because the tests compare whole strings
  // and never parse them.
  std::string out = "\"";
  // Read as unsigned: where plain char is signed, UTF-8 bytes would be negative and fall under the
  // 0x20 test below.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20)
          out += fmt::format("\\u{:04x}", c);
        else
          out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// A JSON object written member by member, absent members left out.
class Object {
 public:
  // `value` must already be JSON; only the key is quoted here. The first member opens the brace
  // and later ones add a comma, so members a=1 and b=2 build {"a":1,"b":2 until text() closes it.
  Object& raw(std::string_view key, const std::string& value) {
    out_ += (out_.empty() ? "{" : ",") + json_text(key) + ":" + value;
    return *this;
  }
  // Takes a plain function pointer with a const reference parameter, which is why even the number
  // helpers below take their value by reference.
  template <class T>
  Object& opt(std::string_view key, const std::optional<T>& v, std::string (*render)(const T&)) {
    if (v) raw(key, render(*v));
    return *this;
  }
  // The closing brace goes on a copy, so the stored text stays open. An object without members
  // never opened one and needs both braces.
  [[nodiscard]] std::string text() const { return out_.empty() ? "{}" : out_ + "}"; }

 private:
  std::string out_;
};
std::string num(const std::int32_t& v) { return std::to_string(v); }
// Quoted because a JavaScript number holds whole numbers exactly only up to 2^53, while an i64 can
// be larger.
std::string big(const std::int64_t& v) { return json_text(std::to_string(v)); }
std::string str(const std::string& v) { return json_text(v); }
std::string flag(const bool& v) { return v ? "true" : "false"; }
// The shortest decimal that reads back as the same double, which is also what JavaScript prints
// for values like 12.5.
std::string real(const double& v) { return fmt::format("{}", v); }
template <class T, class F>
std::string list(const std::vector<T>& items, F render) {
  std::string out = "[";
  // The comma goes before each item but the first, so no items give [] and two give [a,b].
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + render(items[i]);
  return out + "]";
}
std::string strings(const std::vector<std::string>& v) { return list(v, str); }

// A request as the library read it: the generated structure's members in their order, bytes
// as {"hex": ...}, i64 as decimal text, members the client leaves unset absent.
std::string bytes_of(const std::string& v) { return Object().raw("hex", json_text(to_hex(v))).text(); }
std::string render_identifier(const HandleIdentifier& id) {
  return Object().raw("guid", bytes_of(id.guid)).raw("secret", bytes_of(id.secret)).text();
}
std::string render_session_handle(const HandleIdentifier& id) { return Object().raw("sessionId", render_identifier(id)).text(); }
// The members must stand in this order, as the text is compared whole. The row count is the only
// one that may be missing.
std::string render_operation_handle(const OperationHandle& h) {
  return Object()
      .raw("operationId", render_identifier(h.id))
      .raw("operationType", num(h.type))
      .raw("hasResultSet", flag(h.has_result_set))
      .opt("modifiedRowCount", h.modified_row_count, real)
      .text();
}
// The protocol version the client announces, in both of its fields.
constexpr std::int32_t announced_protocol = 42248;
std::string read_as(const OpenSessionReq& req) {
  Object o;
  o.raw("client_protocol", num(announced_protocol)).raw("client_protocol_i64", big(announced_protocol));
  // The namespace is expected only when it has something in it. With just a schema "s" it is
  // {"schemaName":"s"}, and with neither the member is absent.
  if (req.catalog || req.schema)
    o.raw("initialNamespace", Object().opt("catalogName", req.catalog, str).opt("schemaName", req.schema, str).text());
  return o.raw("canUseMultipleCatalogs", "true").text();
}
// The row limit sits in a nested structure of its own, and `runAsync` is expected even when it is
// false.
std::string read_as(const ExecuteStatementReq& req) {
  return Object()
      .raw("sessionHandle", render_session_handle(req.session))
      .raw("statement", json_text(req.statement))
      .raw("runAsync", flag(req.run_async))
      .raw("getDirectResults", Object().raw("maxRows", big(req.max_rows)).text())
      .text();
}
std::string read_as(const FetchResultsReq& req) {
  Object o;
  o.raw("operationHandle", render_operation_handle(req.operation))
      .raw("orientation", num(req.orientation))
      .raw("maxRows", big(req.max_rows));
  // A false flag is expected to be absent from the message, not written as false.
  if (req.include_result_set_metadata) o.raw("includeResultSetMetadata", "true");
  return o.text();
}

TEST(ThriftOracle, GeneratedRequestsReadIntoTheirFieldsAndWriteBackByteForByteWithTheLibrary) {
  // The fixed seed gives the same 300 requests on each run, so a failing number can be reproduced.
  std::mt19937 rng(20261217);
  std::vector<std::string> sent;
  std::vector<std::string> names;
  std::vector<std::string> fields;  // the request's fields as the library should read them
  for (int i = 0; i < 300; ++i) {
    RequestWriter write;
    std::string name;
    // Remainders 0 to 3 pick the four requests with their own shape, and 4 to 7 the four that
    // carry just an operation handle. All eight calls are covered evenly, 37 or 38 times each.
    switch (i % 8) {
      case 0: {
        OpenSessionReq req;
        if (rng() % 2) req.catalog = text(rng);
        if (rng() % 2) req.schema = text(rng);
        name = "OpenSession";
        fields.push_back(read_as(req));
        // The request is captured by copy, since the writer runs after this block has ended.
        write = [req](ThriftWriter& w) { return write_open_session(w, req); };
        break;
      }
      case 1: {
        ExecuteStatementReq req{
            {bytes(rng, 16), bytes(rng, 16)}, "SELECT '" + text(rng) + "'", rng() % 2 == 1, static_cast<std::int64_t>(rng())};
        name = "ExecuteStatement";
        fields.push_back(read_as(req));
        write = [req](ThriftWriter& w) { return write_execute_statement(w, req); };
        break;
      }
      case 2: {
        // Uses 4 and 0, the two orientations the client sends.
        FetchResultsReq req{handle(rng), rng() % 2 ? 4 : 0, static_cast<std::int64_t>(rng() % 200'000), rng() % 2 == 1};
        name = "FetchResults";
        fields.push_back(read_as(req));
        write = [req](ThriftWriter& w) { return write_fetch_results(w, req); };
        break;
      }
      case 3: {
        HandleIdentifier session{bytes(rng, 16), bytes(rng, 16)};
        name = "CloseSession";
        fields.push_back(Object().raw("sessionHandle", render_session_handle(session)).text());
        write = [session](ThriftWriter& w) { return write_close_session(w, session); };
        break;
      }
      default: {
        static const char* const operations[] = {"GetOperationStatus", "GetResultSetMetadata", "CancelOperation",
                                                 "CloseOperation"};
        // Here i % 8 is 4 to 7, so i % 4 runs through the whole array: i = 4 gives
        // GetOperationStatus and i = 7 gives CloseOperation.
        name = operations[i % 4];
        const OperationHandle h = handle(rng);
        fields.push_back(Object().raw("operationHandle", render_operation_handle(h)).text());
        // All four calls share one writer, so apart from the sequence number only the name in the
        // message header tells them apart.
        write = [h](ThriftWriter& w) { return write_operation_request(w, h); };
      }
    }
    // The sequence number is i + 1, and the same number is expected back in the answer.
    auto message = encode_call(name, i + 1, write);
    ASSERT_TRUE(message) << message.error().display();
    names.push_back(name);
    sent.push_back(to_hex(*message));
  }
  std::vector<std::string> requests;
  // One request per line: hex keeps newlines and NULs in the message from breaking the line
  // protocol.
  for (const auto& hex : sent) requests.push_back("reencode " + hex);
  const auto answers = ask_oracle(requests);
  ASSERT_EQ(answers.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // The same bytes alone would pass two same-typed fields swapped: the fields are compared too.
    EXPECT_EQ(answers[i], "ok " + names[i] + " " + std::to_string(i + 1) + " " + sent[i] + " " + fields[i])
        << names[i] << " #" << i + 1;
  }
}

std::string render(const Status& s) {
  return Object()
      .raw("code", num(s.code))
      .opt("info", s.info_messages, strings)
      .opt("sqlState", s.sql_state, str)
      .opt("errorCode", s.error_code, num)
      .opt("errorMessage", s.error_message, str)
      .opt("displayMessage", s.display_message, str)
      .text();
}
std::string render_column(const Column& c) {
  Object o;
  // Each column type goes under a key of its own, so values decoded into the wrong alternative
  // show up even when their digits agree.
  std::visit(
      [&](const auto& values) {
        using V = std::decay_t<decltype(values)>;
        if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>)
          o.raw("bools", list(values, [](std::uint8_t b) { return std::to_string(b); }));
        else if constexpr (std::is_same_v<V, std::vector<std::int32_t>>)
          o.raw("ints", list(values, [](std::int32_t v) { return num(v); }));
        else if constexpr (std::is_same_v<V, std::vector<std::int64_t>>)
          o.raw("i64s", list(values, [](std::int64_t v) { return big(v); }));
        else if constexpr (std::is_same_v<V, std::vector<double>>)
          o.raw("doubles", list(values, [](double v) { return real(v); }));
        else if constexpr (std::is_same_v<V, std::vector<std::string>>)
          o.raw("strings", strings(values));
        else
          o.raw("binaries", list(values.values, [](const std::string& v) { return json_text(to_hex(v)); }));
      },
      c.values);
  // The null bitmap is compared byte for byte as hex, without being interpreted.
  return o.raw("nulls", json_text(to_hex(c.nulls))).text();
}
std::string render_columns(const std::vector<Column>& cs) { return list(cs, render_column); }
// Of the row list only the length is compared, while the columns are compared value by value.
std::string render(const RowSet& r) {
  return Object()
      .raw("offset", big(r.start_row_offset))
      .raw("rows", std::to_string(r.rows.size()))
      .opt("columns", r.columns, render_columns)
      .text();
}
std::string render_schema(const TableSchema& s) {
  return list(s.columns, [](const ColumnDesc& c) {
    return Object()
        .raw("name", json_text(c.name))
        .raw("types", list(c.types,
                           [](const TypeEntry& t) {
                             // An integer entry is printed bare and a text entry quoted, so
                             // mistaking one kind for the other changes the output.
                             return std::holds_alternative<std::int32_t>(t) ? num(std::get<std::int32_t>(t))
                                                                            : json_text(std::get<std::string>(t));
                           }))
        .raw("position", num(c.position))
        .opt("comment", c.comment, str)
        .text();
  });
}
std::string render(const GetResultSetMetadataResp& m) {
  return Object()
      .raw("status", render(m.status))
      .opt("schema", m.schema, render_schema)
      .opt("format", m.result_format, num)
      .text();
}
// Each optional member is left out when unset, so a field that reads as zero or empty is told
// apart from one that was never sent.
std::string render(const GetOperationStatusResp& o) {
  return Object()
      .raw("status", render(o.status))
      .opt("state", o.operation_state, num)
      .opt("sqlState", o.sql_state, str)
      .opt("errorCode", o.error_code, num)
      .opt("errorMessage", o.error_message, str)
      .opt("started", o.operation_started, big)
      .opt("completed", o.operation_completed, big)
      .opt("hasResultSet", o.has_result_set, flag)
      .opt("modified", o.num_modified_rows, big)
      .opt("displayMessage", o.display_message, str)
      .text();
}
std::string render_rows(const RowSet& r) { return render(r); }
std::string render_metadata(const GetResultSetMetadataResp& m) { return render(m); }
std::string render(const FetchResultsResp& f) {
  return Object()
      .raw("status", render(f.status))
      .opt("more", f.has_more_rows, flag)
      .opt("results", f.results, render_rows)
      .opt("metadata", f.metadata, render_metadata)
      .text();
}
// A flatter form than render_operation_handle: replies show the identifier's parts directly as hex
// text, without the nested objects used for requests.
std::string render_handle(const OperationHandle& h) {
  return Object()
      .raw("guid", json_text(to_hex(h.id.guid)))
      .raw("secret", json_text(to_hex(h.id.secret)))
      .raw("type", num(h.type))
      .raw("hasResultSet", flag(h.has_result_set))
      .opt("modified", h.modified_row_count, real)
      .text();
}
std::string render_status_of(const CloseOperationResp& c) { return render(c.status); }
std::string render_operation(const GetOperationStatusResp& o) { return render(o); }
std::string render_fetch(const FetchResultsResp& f) { return render(f); }
// All four parts are optional, and each reuses the renderer of the matching stand-alone reply.
std::string render_direct(const DirectResults& d) {
  return Object()
      .opt("operationStatus", d.operation_status, render_operation)
      .opt("metadata", d.result_set_metadata, render_metadata)
      .opt("resultSet", d.result_set, render_fetch)
      .opt("close", d.close_operation, render_status_of)
      .text();
}
std::string render(const ExecuteStatementResp& e) {
  return Object()
      .raw("status", render(e.status))
      .opt("handle", e.operation_handle, render_handle)
      .opt("direct", e.direct_results, render_direct)
      .text();
}
std::string render_session(const HandleIdentifier& h) {
  return Object().raw("guid", json_text(to_hex(h.guid))).raw("secret", json_text(to_hex(h.secret))).text();
}
std::string render(const OpenSessionResp& o) {
  return Object()
      .raw("status", render(o.status))
      .raw("protocol", num(o.server_protocol_version))
      .opt("session", o.session_handle, render_session)
      .text();
}

template <class Resp>
std::string ours(const std::string& hex, ThriftResult<Resp> (*read)(ThriftReader&)) {
  const std::string body = from_hex(hex);
  ThriftReader reader(body);
  auto value = read(reader);
  // A decoding error becomes ordinary text, so it shows up as a mismatch beside the expected
  // fields.
  if (!value) return "fail " + std::string(value.error().text());
  // Bytes left over mean the reader stopped early. Without this check a reply could pass with its
  // tail unread.
  if (reader.remaining() != 0) return "fail " + std::to_string(reader.remaining()) + " bytes left";
  return render(*value);
}

TEST(ThriftOracle, ResponsesTheLibraryWritesReadIntoTheSameFields) {
  const std::vector<std::string> kinds{"GetOperationStatus", "GetResultSetMetadata", "FetchResults", "ExecuteStatement",
                                       "OpenSession"};
  std::vector<std::string> requests;
  // Sixty seeds for five kinds give 300 requests. The kinds form the inner loop, so a request's
  // index modulo 5 tells its kind.
  for (int seed = 1; seed <= 60; ++seed)
    for (const auto& k : kinds) requests.push_back("response " + k + " " + std::to_string(seed));
  const auto answers = ask_oracle(requests);
  ASSERT_EQ(answers.size(), requests.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // Index 7, for example, gives kinds[2], a FetchResults reply made with seed 2.
    const std::string& kind = kinds[i % kinds.size()];
    ASSERT_TRUE(answers[i].starts_with("ok ")) << requests[i] << ": " << answers[i];
    // The search starts behind "ok " and takes the first space, as the JSON after it may contain
    // spaces too. In "ok 0c00 {}" the space is at 7, so the hex is the 4 characters from 3 and the
    // JSON starts at 8.
    const std::size_t space = answers[i].find(' ', 3);
    const std::string hex = answers[i].substr(3, space - 3);
    const std::string expected = answers[i].substr(space + 1);
    std::string got;
    // Each kind needs its own reader type, so the choice is spelled out. A kind without a line
    // here would leave `got` empty and fail the comparison.
    if (kind == "GetOperationStatus") got = ours(hex, &read_operation_status);
    if (kind == "GetResultSetMetadata") got = ours(hex, &read_result_set_metadata);
    if (kind == "FetchResults") got = ours(hex, &read_fetch_results);
    if (kind == "ExecuteStatement") got = ours(hex, &read_execute_statement);
    if (kind == "OpenSession") got = ours(hex, &read_open_session);
    // A mismatch does not stop the loop, so one run lists each kind and seed that differs.
    EXPECT_EQ(got, expected) << requests[i];
  }
}

}  // namespace
}  // namespace tessalune::databricks
