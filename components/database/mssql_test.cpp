// The MsSql arm against the scripted TDS server on loopback: the login the server receives,
// the requests each operation sends, the conversion of every value kind, errors, encryption
// refusals and the replacement of a dropped connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <thread>

#include "database/commands.hpp"
#include "database/mssql_arm.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "mssql/client.hpp"
#include "mssql/scripted_server/server.hpp"
#include "testsupport/run.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::database {
namespace {

using mssql::testing::Answer;
using mssql::testing::Bytes;
using mssql::testing::le;
using mssql::testing::RequestRecord;
using mssql::testing::Script;
using mssql::testing::ScriptedMsSql;
using mssql::testing::Tokens;
using Kind = RequestRecord::Kind;

// Every client of this process trusts the test servers' shared certificate.
class TrustTestServers : public ::testing::Environment {
 public:
  // The file name carries the process id, so two test processes running at the same moment do not
  // overwrite or remove each other's certificate.
  void SetUp() override {
    const auto path = std::filesystem::temp_directory_path() / ("tessalune-tds-roots-" + std::to_string(getpid()) + ".pem");
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // options call below therefore finds a complete file when it is handed the path.
    std::ofstream(path) << mssql::testing::shared_identity().cert_pem;
    path_ = path;
    // This has to happen before the first test opens a client, which is why it sits in an
    // environment and not in a fixture or in record().
    ASSERT_TRUE(mssql::mssql_set_library_options({path.string()}));
  }
  void TearDown() override { std::filesystem::remove(path_); }

 private:
  std::filesystem::path path_;
};
// The initialiser runs before main, early enough for RUN_ALL_TESTS to pick the environment up.
// googletest takes ownership of it, so nothing here deletes it; the variable exists only to give
// the call a place at namespace scope.
const auto* const trust = ::testing::AddGlobalTestEnvironment(new TrustTestServers);

using testsupport::run;
// Turns a result without a value into text, so that a failed EXPECT_EQ prints the database error
// itself and not just "false".
std::string fail_text(const Result<void, DatabaseError>& r) { return r ? "<succeeded>" : r.error().display(); }

// Builds the saved settings that each test starts from, pointed at the scripted server's own port.
// Tests that need another host or login change the returned record before they connect.
config::ConnectionConfig record(const ScriptedMsSql& server, std::optional<std::string> initial = std::nullopt,
                                bool readonly = false) {
  config::MsSqlConfig c;
  c.host = "127.0.0.1";
  c.port = server.port();
  c.auth = config::MsSqlServerAuth{"sa", "Secret-1"};
  c.database = "shop";
  c.readonly = readonly;
  c.initial = std::move(initial);
  // The alternative is picked by position. Index 8 has to be the one that MsSqlArm::connect reads
  // through mssql_index; if the order of the variant changes, this line and the std::get<8> calls
  // in the tests must change with it.
  return config::ConnectionConfig(std::in_place_index<8>, std::move(c));
}

MsSqlConnection connect(const ScriptedMsSql& server, std::optional<std::string> initial = std::nullopt) {
  auto opened = run(MsSqlArm::connect(record(server, std::move(initial))));
  // Throws because a fatal googletest assertion can only be used in a function that returns void.
  // The exception still fails the calling test, and carries the error text.
  if (!opened) throw std::runtime_error("connect failed: " + opened.error().display());
  return std::move(*opened);
}

// The requests after the library's own set-up batch ("set textsize ...").
std::vector<RequestRecord> sent(const ScriptedMsSql& server) {
  std::vector<RequestRecord> out;
  // rfind with position 0 is a prefix test. Every connection sends its own set-up batch, so
  // without this filter the indexes and counts the tests check would shift by one for each
  // connection opened.
  for (auto& r : server.requests())
    if (r.text.rfind("set textsize", 0) != 0) out.push_back(r);
  return out;
}

// A complete answer of one unnamed four-byte integer column and one row. The value goes out as
// four little-endian bytes, so 1 becomes 1, 0, 0, 0; the cast keeps the bit pattern of a negative
// value.
Bytes one_int_result(std::int32_t value) {
  return Tokens().columns({{"", {0x38}}}).row({le(static_cast<std::uint32_t>(value), 4)}).done(0x0010, 1).bytes();
}

Bytes error_tokens() { return Tokens().error(208, 1, 16, "Invalid object name 'nope'.", "fake", "", 1).done(0x0002).bytes(); }

TEST(MsSqlArm, LoginCarriesTheSettingsAndTheInitialStatementRunsAsABatch) {
  // An empty script leaves each request with the server's default answer, which the client takes
  // as success. Tests that look only at what was sent need nothing more.
  ScriptedMsSql server({});
  auto opened = run(MsSqlArm::connect(record(server, "USE shop; SET NOCOUNT ON", true)));
  ASSERT_TRUE(opened) << opened.error().display();
  const auto logins = server.logins();
  // Opening contacts the server twice, as the two encryption values below show, but only the
  // second contact logs in. The probe therefore adds no entry here.
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].user, "sa");
  EXPECT_EQ(logins[0].password, "Secret-1");
  // record() sets no application name, so this value is supplied on the way from the saved record
  // to the client's settings.
  EXPECT_EQ(logins[0].app_name, "Tessalune");
  EXPECT_EQ(logins[0].database, "shop");
  EXPECT_TRUE(logins[0].readonly_intent);
  EXPECT_EQ(logins[0].tds_version, 0x74000004u);
  // ENCRYPT_ON, not ENCRYPT_REQ, on the probe and on the connection itself.
  EXPECT_EQ(server.client_encryption(), (std::vector<std::uint8_t>{0x01, 0x01}));
  // The read-only intent is the server's to enforce: an UPDATE is still sent.
  EXPECT_EQ(fail_text(run(MsSqlArm::execute(*opened, "UPDATE t SET a = 1"))), "<succeeded>");
  const auto requests = sent(server);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].kind, Kind::Batch);
  EXPECT_EQ(requests[0].text, "USE shop; SET NOCOUNT ON");
  EXPECT_EQ(requests[1].text, "UPDATE t SET a = 1");
}

TEST(MsSqlArm, HostDotMeansLocalhost) {
  ScriptedMsSql server({});
  auto config = record(server);
  // Only the host changes. The port stays the scripted server's, so the connection succeeds only
  // if "." is resolved to this machine.
  std::get<8>(config).host = ".";
  auto opened = run(MsSqlArm::connect(std::move(config)));
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(server.logins().size(), 1u);
  // Host is the only field assigned, so the expected address also pins the default port, 1433.
  mssql::MsSqlSettings defaults;
  defaults.host = ".";
  EXPECT_EQ(mssql::mssql_address(defaults), "localhost:1433");
}

TEST(MsSqlArm, TestAnswersTheVersionText) {
  Script script;
  script.answer = [](const RequestRecord& r) {
    Answer a;
    if (r.text == "SELECT @@VERSION;") {
      const std::string version = "Microsoft SQL Server 2022 (RTM) - 16.0.1000.6";
      // The value is a two-byte length followed by UTF-16LE text, and the length counts bytes, not
      // characters: the 45 characters of this version text give a length of 90.
      const auto text = mssql::testing::utf16le(version);
      Bytes value = le(text.size(), 2);
      value.insert(value.end(), text.begin(), text.end());
      a.tokens = Tokens().columns({{"", {0xE7, 0x00, 0x02, 0x09, 0x04, 0xD0, 0x00, 0x34}}}).row({value}).done(0x0010, 1).bytes();
    }
    if (r.text == "RAISERROR") a.tokens = error_tokens();
    return a;
  };
  ScriptedMsSql server(script);
  auto version = run(MsSqlArm::test(record(server)));
  ASSERT_TRUE(version) << version.error().display();
  EXPECT_EQ(*version, "Microsoft SQL Server 2022 (RTM) - 16.0.1000.6");

  // A failing initial statement fails the test, and the version is never asked for.
  auto failed = run(MsSqlArm::test(record(server, "RAISERROR")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), DatabaseErrorKind::MsSql);
  EXPECT_EQ(failed.error().display().rfind("Token error: 'Invalid object name 'nope'.'", 0), 0u);
  // The list also holds the version request of the first, successful test. The proof lies in the
  // last entry: had the second test gone on after its initial statement failed, "SELECT
  // @@VERSION;" would stand there.
  const auto requests = sent(server);
  EXPECT_EQ(requests.back().text, "RAISERROR");
}

TEST(MsSqlArm, ALoginThatTheServerRefusesShowsItsText) {
  Script script;
  // The script gives only the message. The code, state and class in the expected text are the
  // scripted server's own.
  script.refuse_login = "Login failed for user 'sa'.";
  ScriptedMsSql server(script);
  auto version = run(MsSqlArm::test(record(server)));
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().display(),
            "Token error: 'Login failed for user 'sa'.' on server fake executing  on line 1 (code: 18456, state: 1, "
            "class: 14)");
}

TEST(MsSqlArm, AServerThatWillNotEncryptIsRefused) {
  // Neither value equals the 0x01 that the client sends. Each gets a fresh server, so the check
  // for an empty login list covers that one answer alone.
  for (std::uint8_t answer : {std::uint8_t{0x00}, std::uint8_t{0x02}}) {
    Script script;
    script.encryption_answer = answer;
    ScriptedMsSql server(script);
    auto opened = run(MsSqlArm::connect(record(server)));
    // A std::uint8_t would be streamed as a character, here an unprintable one; the cast makes the
    // failure message show 0 or 2.
    ASSERT_FALSE(opened) << int(answer);
    EXPECT_EQ(opened.error().display(), "Server does not allow the requested encryption level.");
    // The password never left the client.
    EXPECT_TRUE(server.logins().empty());
  }
}

TEST(MsSqlArm, AServerCertificateThatDoesNotVerifyIsRefused) {
  Script script;
  // The certificate names both the host name and the address, so a name mismatch is not what stops
  // the connection. It is not the shared certificate that SetUp handed to the library, and so it
  // does not verify.
  script.identity = httptest::self_signed({"localhost", "127.0.0.1"});
  ScriptedMsSql server(script);
  auto opened = run(MsSqlArm::connect(record(server)));
  ASSERT_FALSE(opened);
  EXPECT_TRUE(server.logins().empty());
}

TEST(MsSqlArm, IntegratedLoginWithoutKerberosSaysSo) {
  const char* saved = std::getenv("KRB5CCNAME");
  // The value is copied because the pointer from getenv may no longer be valid once the variable
  // is unset or changed.
  const std::string keep = saved ? saved : "";
  unsetenv("KRB5CCNAME");
  ScriptedMsSql server({});
  auto config = record(server);
  std::get<8>(config).auth = config::MsSqlIntegratedAuth{};
  auto opened = run(MsSqlArm::connect(std::move(config)));
  // The variable is put back before the skip or an assertion can leave the test, so later tests in
  // this process see the environment unchanged.
  if (saved) setenv("KRB5CCNAME", keep.c_str(), 1);
  // With the variable unset, the user's ticket cache at this default path can still be found. The
  // login then gets further and the expected message does not apply, so the test is skipped, not
  // failed.
  if (std::filesystem::exists("/tmp/krb5cc_" + std::to_string(getuid()))) GTEST_SKIP() << "a Kerberos ticket exists here";
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display().rfind("Unimplemented: integrated login needs a Kerberos ticket", 0), 0u);
}

// ---- values -----------------------------------------------------------------------------

struct ValueCase {
  // Serves three purposes: the query text sent, the key by which the scripted server finds the
  // case, and the label in failure messages. It must be unique, because the server's loop does not
  // stop at a match and a later duplicate would win.
  const char* what;
  Bytes type_info;
  // The bytes exactly as they stand in the row, including the length prefix of the types that have
  // one. Fixed types such as 0x30 and 0x7F carry none.
  Bytes value;
  const char* datatype;
  CellValue cell;
};

Bytes with_len1(Bytes v) {
  // The size is taken before the insertion, so the prefix does not count itself: a four-byte
  // integer becomes 4 followed by its bytes. One byte limits the value to 255 bytes.
  v.insert(v.begin(), static_cast<std::uint8_t>(v.size()));
  return v;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The character types below carry these five bytes after their size, and so does the column in
// TestAnswersTheVersionText. The binary types have a size but not these bytes.
const Bytes latin1 = {0x09, 0x04, 0xD0, 0x00, 0x34};
Bytes utf16_value(const std::string& s) {
  const auto u = mssql::testing::utf16le(s);
  // The prefix counts bytes, so "ab" is sent with length 4.
  return cat({le(u.size(), 2), u});
}
// A text/ntext/image value: text pointer, timestamp, length, bytes.
Bytes text_value(const Bytes& data) { return cat({{16}, Bytes(16, 0xAB), Bytes(8, 0), le(data.size(), 4), data}); }
// One name part, "t". Its length counts characters, not bytes: 1 here although the UTF-16 text
// takes two bytes, unlike the length in utf16_value.
Bytes table_name() { return cat({{1}, le(1, 2), mssql::testing::utf16le("t")}); }
// 693,595 days lie between 0001-01-01 and 1900-01-01. The older date types count from 1900 and the
// newer ones from year 1, so 45,320 and 738,915 both mean 2024-01-31.
std::int64_t days_since_0001(int days_since_1900) { return 693'595 + days_since_1900; }

TEST(MsSqlArm, EveryValueKindConvertsToItsCell) {
  // datetime counts three-hundredths of a second. 10:20:30 is 37,230 seconds, so the value is
  // 11,169,299 ticks; the last 299 are 0.99666... seconds, which the expected text cuts to nine
  // digits without rounding up.
  const std::uint32_t ticks_997 = (10 * 3600 + 20 * 60 + 30) * 300 + 299;
  // Units of 100 nanoseconds: 49,500 seconds give 495,000,000,000, and 1,234,567 more make the
  // fraction .1234567. The total fits the five bytes used at scale 7.
  const std::uint64_t time7 = (13ULL * 3600 + 45 * 60) * 10'000'000 + 1'234'567;
  const auto d2024 = static_cast<std::uint64_t>(days_since_0001(45'320));
  // The first three groups are stored with their low byte first, so 33 22 11 00 reads as 00112233.
  // The last eight bytes are shown in the order they are stored.
  const Bytes guid = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  const Bytes xml = mssql::testing::utf16le("<a>1</a>");
  // Some conversions are easy to misread. Money counts ten-thousandths, so 123456 is 12.3456, and
  // its eight-byte form sends the high half first. A decimal starts with a sign byte, 1 for
  // positive and 0 for negative, and scale 0 still shows ".0". A datetimeoffset carries its time
  // in UTC: 08:35:03 with 330 minutes shows as 14:05:03 +05:30. Length 0xFFFF is NULL where length
  // 0 is an empty string.
  const std::vector<ValueCase> cases = {
      {"tinyint", {0x26, 1}, with_len1({255}), "int1", std::uint8_t{255}},
      {"tinyint NULL", {0x26, 1}, {0}, "int1", CellValue()},
      {"tinyint fixed", {0x30}, {7}, "int1", std::uint8_t{7}},
      {"smallint", {0x34}, le(static_cast<std::uint16_t>(-2), 2), "int2", std::int16_t{-2}},
      {"int", {0x26, 4}, with_len1(le(123456, 4)), "int4", std::int32_t{123456}},
      {"bigint", {0x7F}, le(static_cast<std::uint64_t>(-5'000'000'000LL), 8), "int8", std::int64_t{-5'000'000'000LL}},
      {"real", {0x6D, 4}, with_len1({0x00, 0x00, 0xC0, 0x3F}), "float4", 1.5f},
      {"float", {0x3E}, {0, 0, 0, 0, 0, 0, 0x04, 0x40}, "float8", 2.5},
      {"bit", {0x68, 1}, with_len1({1}), "bit", true},
      {"bit fixed", {0x32}, {0}, "bit", false},
      {"smallmoney", {0x6E, 4}, with_len1(le(123456, 4)), "money", 12.3456},
      {"money", {0x3C}, cat({le(0, 4), le(15000, 4)}), "money", 1.5},
      {"smallmoney fixed", {0x7A}, le(123456, 4), "money4", 12.3456},
      {"decimal 1.50", {0x6A, 5, 5, 2}, with_len1({1, 150, 0, 0, 0}), "decimal", "1.50"},
      {"decimal -1.50", {0x6A, 5, 5, 2}, with_len1({0, 150, 0, 0, 0}), "decimal", "-1.50"},
      {"decimal -0.05", {0x6A, 5, 5, 2}, with_len1({0, 5, 0, 0, 0}), "decimal", "-0.05"},
      {"numeric(3,0) 7", {0x6C, 5, 3, 0}, with_len1({1, 7, 0, 0, 0}), "numeric", "7.0"},
      {"uniqueidentifier", {0x24, 16}, with_len1(guid), "guid", "00112233-4455-6677-8899-aabbccddeeff"},
      {"datetime", {0x6F, 8}, with_len1(cat({le(45'320, 4), le(ticks_997, 4)})), "datetime", "2024-01-31 10:20:30.996666666"},
      {"datetime before 1900", {0x3D}, cat({le(0xFFFFFFFF, 4), le(0, 4)}), "datetime", "1899-12-31 0:00:00.0"},
      {"smalldatetime", {0x3A}, cat({le(45'320, 2), le(10 * 60 + 21, 2)}), "datetime4", "2024-01-31 10:21:00.0"},
      {"smalldatetime nullable",
       {0x6F, 4},
       with_len1(cat({le(45'320, 2), le(10 * 60 + 21, 2)})),
       "datetime",
       "2024-01-31 10:21:00.0"},
      {"time(7)", {0x29, 7}, with_len1(le(time7, 5)), "time", "13:45:00.1234567"},
      {"time(0)", {0x29, 0}, with_len1(le(9 * 3600 + 5 * 60 + 3, 3)), "time", "9:05:03.0"},
      {"date", {0x28}, with_len1(le(0, 3)), "date", "0001-01-01"},
      {"datetime2(7)", {0x2A, 7}, with_len1(cat({le(time7, 5), le(d2024, 3)})), "datetime2", "2024-01-31 13:45:00.1234567"},
      {"datetimeoffset +05:30",
       {0x2B, 0},
       with_len1(cat({le(8 * 3600 + 35 * 60 + 3, 3), le(d2024, 3), le(330, 2)})),
       "datetime_offset",
       "2024-01-31 14:05:03.0 +05:30:00"},
      {"datetimeoffset -08:00",
       {0x2B, 0},
       with_len1(cat({le(22 * 3600 + 5 * 60 + 3, 3), le(d2024, 3), le(static_cast<std::uint16_t>(-480), 2)})),
       "datetime_offset",
       "2024-01-31 14:05:03.0 -08:00:00"},
      {"nvarchar", cat({{0xE7}, le(200, 2), latin1}), utf16_value("h\u00e9llo \u2713"), "varchar", "h\u00e9llo \u2713"},
      {"nchar", cat({{0xEF}, le(4, 2), latin1}), utf16_value("ab"), "char", "ab"},
      {"varchar", cat({{0xA7}, le(20, 2), latin1}), cat({le(3, 2), {'a', 'b', 'c'}}), "varchar", "abc"},
      {"varchar empty", cat({{0xA7}, le(20, 2), latin1}), le(0, 2), "varchar", ""},
      // The client library does not say which type a variant carries: its bytes are shown, and the
      // query does not fail.
      {"sql_variant int",
       {0x62, 0x49, 0x1F, 0x00, 0x00},
       cat({le(6, 4), {0x38, 0x00}, le(5, 4)}),
       "variant",
       CellBytes{5, 0, 0, 0}},
      {"varchar NULL", cat({{0xA7}, le(20, 2), latin1}), le(0xFFFF, 2), "varchar", CellValue()},
      {"varbinary", cat({{0xA5}, le(20, 2)}), cat({le(3, 2), {0x00, 0xFF, 0x10}}), "binary", CellBytes{0x00, 0xFF, 0x10}},
      {"binary", cat({{0xAD}, le(2, 2)}), cat({le(2, 2), {0xDE, 0xAD}}), "binary", CellBytes{0xDE, 0xAD}},
      {"xml", {0xF1, 0x00}, cat({le(xml.size(), 8), le(xml.size(), 4), xml, le(0, 4)}), "xml", "<a>1</a>"},
      {"ntext", cat({{0x63}, le(0x7FFFFFFF, 4), latin1, table_name()}), text_value(mssql::testing::utf16le("long")), "text",
       "long"},
      {"image", cat({{0x22}, le(0x7FFFFFFF, 4), table_name()}), text_value({1, 2, 3}), "image", CellBytes{1, 2, 3}},
  };
  Script script;
  // The cases are captured by reference, which holds because they are declared before the server
  // and so outlive it. Requests that match no case, such as the client's set-up batch, get the
  // default answer.
  script.answer = [&cases](const RequestRecord& r) {
    Answer a;
    for (const auto& c : cases)
      if (r.text == c.what) a.tokens = Tokens().columns({{"v", c.type_info}}).row({c.value}).done(0x0010, 1).bytes();
    return a;
  };
  ScriptedMsSql server(script);
  MsSqlConnection c = connect(server);
  for (const auto& value : cases) {
    // The connection is passed by value, but its copies share one state, so all the cases run one
    // after another on the same session.
    auto result = run(MsSqlArm::query(c, value.what));
    ASSERT_TRUE(result) << value.what << ": " << result.error().display();
    ASSERT_EQ(result->columns.size(), 1u) << value.what;
    EXPECT_EQ(result->columns[0].name, "v");
    EXPECT_EQ(result->columns[0].datatype, value.datatype) << value.what;
    ASSERT_EQ(result->rows.size(), 1u) << value.what;
    EXPECT_EQ(result->rows[0][0], value.cell) << value.what;
    // The done token reports a count of 1, yet the arm leaves the affected rows unset.
    EXPECT_FALSE(result->rows_affected) << value.what;
  }
}

// ---- result sets, statements and errors ---------------------------------------------------

TEST(MsSqlArm, OnlyTheFirstResultSetIsKept) {
  Script script;
  script.answer = [](const RequestRecord& r) {
    Answer a;
    // The low bit is the difference from 0x0010: it announces that more of the same answer
    // follows, so the client must go on reading.
    const auto done_more = [](Tokens& t) -> Tokens& { return t.done(0x0011, 1); };
    Tokens t;
    if (r.text == "update then select") {
      // A count without columns comes first. It must not be taken for the first result set, or the
      // query would come back empty.
      t.done(0x0011, 3);
      t.columns({{"n", {0x38}}}).row({le(5, 4)});
      t.done(0x0010, 1);
    } else if (r.text == "two selects") {
      t.columns({{"a", {0x38}}}).row({le(1, 4)}).row({le(2, 4)});
      done_more(t);
      t.columns({{"b", {0x34}}}).row({le(9, 2)}).done(0x0010, 1);
    } else if (r.text == "update") {
      t.done(0x0010, 3);
    } else if (r.text == "select then error") {
      t.columns({{"a", {0x38}}}).row({le(1, 4)});
      done_more(t);
      // The prepared bytes end with their own done token, so they also close the answer.
      t.raw(error_tokens());
    } else if (r.text == "SELECT 1") {
      t.columns({{"", {0x38}}}).row({le(1, 4)}).done(0x0010, 1);
    }
    a.tokens = t.bytes();
    return a;
  };
  ScriptedMsSql server(script);
  MsSqlConnection c = connect(server);

  auto one = run(MsSqlArm::query(c, "SELECT 1"));
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_EQ(one->columns, (std::vector<SqlColumn>{{"", "int4"}}));
  EXPECT_EQ(one->rows, (Rows{{std::int32_t{1}}}));

  auto mixed = run(MsSqlArm::query(c, "update then select"));
  ASSERT_TRUE(mixed) << mixed.error().display();
  EXPECT_EQ(mixed->columns, (std::vector<SqlColumn>{{"n", "int4"}}));
  EXPECT_EQ(mixed->rows, (Rows{{std::int32_t{5}}}));

  auto two = run(MsSqlArm::select(c, "two selects"));
  ASSERT_TRUE(two) << two.error().display();
  EXPECT_EQ(*two, (Rows{{std::int32_t{1}}, {std::int32_t{2}}}));

  // The server reports three rows, but an answer without columns gives an empty result and no
  // count.
  auto update = run(MsSqlArm::query(c, "update"));
  ASSERT_TRUE(update) << update.error().display();
  EXPECT_TRUE(update->columns.empty());
  EXPECT_TRUE(update->rows.empty());
  EXPECT_FALSE(update->rows_affected);

  // An error after a complete first result set still fails the whole call.
  auto late = run(MsSqlArm::query(c, "select then error"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display().rfind("Token error: ", 0), 0u);
}

TEST(MsSqlArm, StatementsGoAsBatchesOrThroughSpExecutesql) {
  ScriptedMsSql server({});
  MsSqlConnection c = connect(server);
  // Execute: a plain batch, so that what it sets lasts for the session.
  EXPECT_EQ(fail_text(run(MsSqlArm::execute(c, "CREATE TABLE #t (a int)"))), "<succeeded>");
  // Transactions: joined by line feeds, one sp_executesql call; a trailing comment ends at its line.
  EXPECT_EQ(fail_text(run(MsSqlArm::transaction(c, {"INSERT INTO t VALUES (1); -- first", "INSERT INTO t VALUES (2);"}))),
            "<succeeded>");
  // An empty list is not skipped: the joined text is empty and still goes out as one call, which
  // is requests[2] below.
  EXPECT_EQ(fail_text(run(MsSqlArm::transaction(c, {}))), "<succeeded>");
  // CREATE SCHEMA must open its batch: in any case it goes plain; after a blank it does not count.
  EXPECT_EQ(fail_text(run(MsSqlArm::transaction(c, {"cReAtE sChEmA s1"}))), "<succeeded>");
  EXPECT_EQ(fail_text(run(MsSqlArm::transaction(c, {" create schema s2"}))), "<succeeded>");

  const auto requests = sent(server);
  // Five operations, five requests. connect() was given no initial statement, so index 0 is
  // already the first operation's.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].kind, Kind::Batch);
  EXPECT_EQ(requests[0].text, "CREATE TABLE #t (a int)");
  EXPECT_EQ(requests[1].kind, Kind::Rpc);
  EXPECT_EQ(requests[1].procedure, "sp_executesql");
  EXPECT_EQ(requests[1].text, "INSERT INTO t VALUES (1); -- first\nINSERT INTO t VALUES (2);");
  EXPECT_EQ(requests[2].kind, Kind::Rpc);
  EXPECT_EQ(requests[2].text, "");
  EXPECT_EQ(requests[3].kind, Kind::Batch);
  EXPECT_EQ(requests[3].text, "cReAtE sChEmA s1");
  EXPECT_EQ(requests[4].kind, Kind::Rpc);
  EXPECT_EQ(requests[4].text, " create schema s2");
}

TEST(MsSqlArm, CreateSchemaIsFoundAfterFullUpperCasing) {
  EXPECT_TRUE(mssql::mssql_begins_create_schema("create schema x"));
  // The long s upper-cases to S.
  EXPECT_TRUE(mssql::mssql_begins_create_schema("create \u017Fchema x"));
  // One letter short of the keyword, so the whole of it has to be present.
  EXPECT_FALSE(mssql::mssql_begins_create_schema("create schem"));
  // A leading comment is not skipped, so such a text goes through sp_executesql like any other
  // statement.
  EXPECT_FALSE(mssql::mssql_begins_create_schema("/* */create schema x"));
}

TEST(MsSqlArm, AServerErrorKeepsTheConnection) {
  Script script;
  script.answer = [](const RequestRecord& r) {
    Answer a;
    if (r.text == "SELECT * FROM nope") a.tokens = error_tokens();
    if (r.text == "SELECT 1") a.tokens = one_int_result(1);
    return a;
  };
  ScriptedMsSql server(script);
  MsSqlConnection c = connect(server);
  auto failed = run(MsSqlArm::query(c, "SELECT * FROM nope"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), DatabaseErrorKind::MsSql);
  EXPECT_EQ(failed.error().display(),
            "Token error: 'Invalid object name 'nope'.' on server fake executing  on line 1 (code: 208, state: 1, "
            "class: 16)");
  auto next = run(MsSqlArm::query(c, "SELECT 1"));
  ASSERT_TRUE(next) << next.error().display();
  // The error left the connection whole, so reconnecting returned it without opening another. The
  // count leaves out the probe made at each opening, which is why one opening counts as 1.
  EXPECT_EQ(server.connections(), 1);
}

// A server whose "WAITFOR" statements run until the client sends an attention.
Script waiting_script() {
  Script script;
  script.answer = [](const RequestRecord& r) {
    Answer a;
    // Such a request gets no answer until the attention arrives, so the length written in the
    // WAITFOR text has no effect on how long a test takes.
    a.until_attention = r.text.starts_with("WAITFOR");
    if (r.text == "SELECT 1") a.tokens = one_int_result(1);
    return a;
  };
  return script;
}

using tessalune::testsupport::eventually;

TEST(MsSqlArm, StopSendsAnAttentionAndTheSessionGoesOn) {
  ScriptedMsSql server(waiting_script());
  MsSqlConnection c = connect(server);
  // The state has a stop handle only while a statement's job runs. Before that the cancel finds
  // none and sends nothing to the server.
  auto idle = run(cancel_statement(c));
  ASSERT_TRUE(idle);
  EXPECT_EQ(*idle, CancelOutcome::Idle);

  std::optional<Result<SqlQueryResult, DatabaseError>> outcome;
  std::atomic<bool> finished{false};
  std::thread runner([&] {
    outcome = run(MsSqlArm::query(c, "WAITFOR DELAY '00:01:00'"));
    finished = true;
  });
  // The server holds the statement only after the job has published its stop handle. Cancelling
  // earlier could find no handle and answer Idle.
  ASSERT_TRUE(eventually([&] { return server.holding() == 1; }));
  // The cancel gets through while the query still holds the window's lock, because it takes only
  // running_mutex, and the job releases that before it sends the statement.
  auto sent = run(cancel_statement(c));
  const bool stopped = eventually([&] { return finished.load(); });
  if (!stopped) server.drop_connections();  // no attention came: the statement is let go
  // The runner thread writes the outcome, so it is read only after the join.
  runner.join();
  ASSERT_TRUE(stopped) << "no attention reached the server";
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, CancelOutcome::Sent);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value()) << "the statement was not stopped";
  EXPECT_EQ(outcome->error().display(), "The statement was cancelled.");
  EXPECT_EQ(server.attentions(), 1);
  // The same session answers the next statement.
  auto next = run(MsSqlArm::query(c, "SELECT 1"));
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(next->rows, (Rows{{std::int32_t{1}}}));
  EXPECT_EQ(server.connections(), 1);
}

TEST(MsSqlArm, ClosingTheWindowEndsItsRunningStatementAndItsLinkAtOnce) {
  ScriptedMsSql server(waiting_script());
  ConnectionStore store;
  auto config = record(server);
  auto open = [&]() -> Task<Result<DatabaseConnection, DatabaseError>> {
    auto opened = co_await MsSqlArm::connect(config);
    if (!opened) co_return Unexpected(std::move(opened.error()));
    co_return DatabaseConnection(std::move(*opened));
  };
  ASSERT_TRUE(run(store.connect("w1", std::move(open))));
  std::optional<CommandAnswer> answered;
  std::thread runner([&] { answered = run(sql_query_command(store, "w1", "WAITFOR DELAY '00:01:00'")); });
  ASSERT_TRUE(eventually([&] { return server.holding() == 1; }));
  const auto closing = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(close_command(store, "w1")));
  runner.join();
  // Five seconds is a generous bound for "at once", far below the minute named in the statement.
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(5));
  ASSERT_TRUE(answered.has_value());
  EXPECT_FALSE(answered->has_value());
  // The server saw the connection go, and no fresh one took its place.
  EXPECT_TRUE(eventually([&] { return server.holding() == 0; }));
  // The abandoned flag is set before the link is shut. When the broken statement reaches
  // reconnecting, the flag is already there and no new client is opened.
  EXPECT_EQ(server.connections(), 1);
}

TEST(MsSqlArm, AResultPastTheAnswerMemoryLimitFailsAndTheSessionGoesOn) {
  // The limit of 1 MiB, 1,048,576 bytes, is tied to this object's lifetime, so it has to stay in
  // scope until the last query of the test.
  const tessalune::testsupport::AnswerLimit answer_limit(std::uint64_t{1} << 20);
  Script script;
  script.answer = [](const RequestRecord& r) {
    Answer a;
    if (r.text == "SELECT big") {
      Tokens t;
      t.columns({{"n", {0x38}}});
      // The values make up only 200,000 bytes, well under the limit. The query fails because the
      // limit is measured on the memory of the answer, which passes it at about 21 bytes a row.
      for (std::uint32_t i = 0; i < 50000; ++i) t.row({le(i, 4)});
      a.tokens = t.done(0x0010, 50000).bytes();
    }
    if (r.text == "SELECT 1") a.tokens = one_int_result(1);
    return a;
  };
  ScriptedMsSql server(script);
  MsSqlConnection c = connect(server);
  auto big = run(MsSqlArm::query(c, "SELECT big"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind(), DatabaseErrorKind::AnswerTooLarge);
  EXPECT_EQ(big.error().display(), results::answer_too_large(std::uint64_t{1} << 20));
  auto next = run(MsSqlArm::query(c, "SELECT 1"));
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(next->rows, (Rows{{std::int32_t{1}}}));
  // The client gave up on the answer without giving up the session: the next query was answered on
  // the connection that had carried the large result.
  EXPECT_EQ(server.connections(), 1);
}

TEST(MsSqlArm, ADroppedConnectionFailsOnceAndIsReplaced) {
  Script script;
  script.answer = [](const RequestRecord& r) {
    Answer a;
    a.drop = r.text == "SELECT 'drop'";
    if (r.text == "SELECT 1") a.tokens = one_int_result(1);
    return a;
  };
  ScriptedMsSql server(script);
  MsSqlConnection c = connect(server, "SET LANGUAGE us_english");
  auto failed = run(MsSqlArm::query(c, "SELECT 'drop'"));
  ASSERT_FALSE(failed);
  // Only the start is compared, since the rest is the system's own text. The spelling "occured" is
  // part of the message and must match.
  EXPECT_EQ(failed.error().display().rfind("An error occured during the attempt of performing I/O: ", 0), 0u)
      << failed.error().display();
  auto next = run(MsSqlArm::query(c, "SELECT 1"));
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(next->rows, (Rows{{std::int32_t{1}}}));
  EXPECT_EQ(server.connections(), 2);
  // The new connection ran the initial statement again, and the failed query was not repeated.
  std::vector<std::pair<int, std::string>> seen;
  // Each text is paired with the number of the connection that carried it. This shows both which
  // client sent it and that nothing was sent twice.
  for (const auto& r : sent(server)) seen.emplace_back(r.connection, r.text);
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{
                      {1, "SET LANGUAGE us_english"}, {1, "SELECT 'drop'"}, {2, "SET LANGUAGE us_english"}, {2, "SELECT 1"}}));
}

TEST(MsSqlArm, AFailedReplacementReportsItsOwnError) {
  Script script;
  script.answer = [](const RequestRecord& r) {
    Answer a;
    a.drop = r.text == "SELECT 'drop'";
    // The initial statement fails on every connection after the first.
    if (r.text == "SET LANGUAGE us_english" && r.connection > 1) a.tokens = error_tokens();
    return a;
  };
  ScriptedMsSql server(script);
  MsSqlConnection c = connect(server, "SET LANGUAGE us_english");
  auto failed = run(MsSqlArm::query(c, "SELECT 'drop'"));
  ASSERT_FALSE(failed);
  // The I/O error of the dropped query gives way to the error of the opening that failed after it.
  // Without that replacement the prefix checked in the previous test would appear here.
  EXPECT_EQ(failed.error().display().rfind("Token error: ", 0), 0u) << failed.error().display();
}

// Makes a source of INSERT statements for one column whose custom value is "1". The statements are
// produced one at a time as the arm asks for them, not all beforehand.
batch_insert::InsertBatches inserts(std::uint64_t count) {
  batch_insert::BatchInsertOptions options;
  options.entry = "t";
  options.columns = {{"n", {batch_insert::Custom{"1", true}}}};
  options.count = count;
  auto generator = batch_insert::batch_insert_generator_new(std::move(options), batch_insert::LiteralStyle::standard);
  if (!generator) throw std::runtime_error(generator.error());
  return batch_insert::InsertBatches(std::move(*generator), batch_insert::INSERT_BATCH_ROWS, count);
}

TEST(MsSqlArm, BatchInsertRunsOnAClientOfItsOwnAndStopsAtTheFirstFailure) {
  Script script;
  int statements = 0;
  script.answer = [&statements](const RequestRecord& r) {
    Answer a;
    // The counter comes last in the condition, so it moves only for INSERT calls. The set-up batch
    // and the initial statement do not count, and exactly the third INSERT fails.
    if (r.kind == Kind::Rpc && r.text.rfind("INSERT", 0) == 0 && ++statements == 3) a.tokens = error_tokens();
    return a;
  };
  ScriptedMsSql server(script);
  MsSqlConnection c = connect(server, "SET NOCOUNT ON");
  // 450 rows make five statements, which holds for a batch size from 90 to 112 rows. A change of
  // INSERT_BATCH_ROWS outside that range changes how many remain after the failure.
  auto failed = run(MsSqlArm::batch_insert(c, inserts(450)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display().rfind("Token error: ", 0), 0u);
  // One connection is the window's and one the batch's. A statement failure in a batch leads to no
  // reconnect, so there is no third.
  EXPECT_EQ(server.connections(), 2);
  std::vector<std::pair<int, Kind>> seen;
  for (const auto& r : sent(server)) seen.emplace_back(r.connection, r.kind);
  // The batch's client ran the initial statement, then three INSERTs one after another; the
  // fourth and fifth were never sent.
  EXPECT_EQ(seen, (std::vector<std::pair<int, Kind>>{
                      {1, Kind::Batch}, {2, Kind::Batch}, {2, Kind::Rpc}, {2, Kind::Rpc}, {2, Kind::Rpc}}));
  // The window's connection is still usable.
  EXPECT_EQ(fail_text(run(MsSqlArm::execute(c, "SELECT 1"))), "<succeeded>");
}

}  // namespace
}  // namespace tessalune::database
