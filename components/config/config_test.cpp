// Connection configurations: every kind's record through the three input forms with the exact
// texts, the envelope's forms and tag look-ups, the writer, copies and the masked debug form.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config/connection.hpp"
#include "json/containers.hpp"
#include "json/descriptor.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace tessalune::config {
namespace {

// ---- golden harness -----------------------------------------------------------------------
//
// Each expectation is "ok " and what the read object writes back, or the error's display text.
// Forms: stored text, command-argument value, buffered content. An empty content expectation
// means "as the value form"; "-" skips a form; `at` as the text expectation means "the value
// form's message at some position" (positions themselves are the JSON reader's to test).

template <class T>
std::string outcome(const Result<T, json::ReadError>& r) {
  // Writing the object back lets one string check the values read, the defaults filled in for
  // absent members and the order in which members are written.
  return r ? "ok " + json::to_json(*r) : r.error().display();
}

// Form 0 reads straight from the text, so its errors carry a position. Forms 1 and 2 first build a
// tree, with parse_value or parse_content, and then read the record from that tree. A syntax fault
// therefore never reaches the record reader in those two forms, and cases with broken JSON mark
// them with "-".
template <class T>
std::string run_form(int form, std::string_view input) {
  if (form == 0) return outcome(json::from_text<T>(input));
  auto tree = form == 1 ? json::parse_value(input) : json::parse_content(input);
  if (!tree) return "input is no JSON: " + tree.error().display();
  return form == 1 ? outcome(json::from_value<T>(*tree)) : outcome(json::from_content<T>(*tree));
}

// The marker is compared as a string, so it must never equal a real expectation. Those start with
// "ok " or with the words of an error.
constexpr std::string_view at = "@";

// The members are views and own nothing. A std::string built inside the braces of a check call
// lives until that statement ends, which is long enough for the call; a list of cases stored in a
// variable first would be left pointing at destroyed strings.
struct Case {
  std::string_view input;
  std::string_view text;
  std::string_view value;
  std::string_view content = {};
};

// Each case runs up to three times, once per form, and a mismatch is reported with the form's name
// and the input. The checks are EXPECTs, so one wrong case does not hide those after it.
template <class T>
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // The fallback also copies a "-", so a case that skips the value form skips the content form
    // too unless it gives a content text of its own. The repeated-member cases rely on that: value
    // "-", content "duplicate field `type`".
    const std::string_view content = c.content.empty() ? c.value : c.content;
    // The order here must match the form numbers that run_form takes, since the loop index serves
    // for both.
    const std::string_view expected[3] = {c.text, c.value, content};
    const char* names[3] = {"text", "value", "content"};
    for (int form = 0; form < 3; ++form) {
      if (expected[form] == "-") continue;
      const std::string got = run_form<T>(form, c.input);
      if (form == 0 && c.text == at) {
        // Text keeps the written member order, as buffered content does.
        if (content.starts_with("ok "))
          EXPECT_EQ(got, content) << "text form of " << c.input;
        else
          EXPECT_TRUE(got.starts_with(std::string(content) + " at line ")) << got << "\n  text form of " << c.input;
        continue;
      }
      EXPECT_EQ(got, expected[form]) << names[form] << " form of " << c.input;
    }
  }
}

// The same expectation in every form (successes, and errors of value and content alike).
Case same(std::string_view input, std::string_view all) { return {input, all, all}; }

constexpr std::string_view sqlite_ok = R"(ok {"type":"SQLite","options":{"path":"p","readonly":true,"initial":null}})";
// The names stand in the order of the kinds' indexes, with one extra entry: the alias `ZoroDUVazo`
// sits just before `Rqlite`, the kind it reads as. That makes 26 names for 25 kinds, so a position
// in this text is one ahead of the index from `Rqlite` onwards.
constexpr std::string_view all_tags =
    "one of `SQLite`, `SQLCipher`, `PostgreSQL`, `CockroachDB`, `QuestDB`, `MySQL`, `MariaDB`, `Manticore Search`, "
    "`MSSQL`, `ClickHouse`, `Databend`, `BigQuery`, `Trino`, `Presto`, `Databricks`, `DuckDB`, `LibSQL`, "
    "`ZoroDUVazo`, `Rqlite`, `Quenbase`, `Cloudflare D1`, `Workers Analytics Engine`, `R2 SQL`, "
    "`Cloudflare Workers KV`, `Redis`, `S3`";

// Each input is the envelope written as an object. For a malformed tag object the text form stops
// at the character where it gives up, while the two tree forms, having the whole map at hand,
// describe the map. For instance, in {"type":{},... the inner closing brace is the tenth
// character, hence column 10.
TEST(ConnectionEnvelope, ObjectFormsInBothMemberOrders) {
  check<ConnectionConfig>({
      same(R"({"type":"SQLite","options":{"path":"p","readonly":true}})", sqlite_ok),
      same(R"({"options":{"path":"p","readonly":true},"type":"SQLite"})", sqlite_ok),
      // Other members are skipped wherever they stand, whatever they hold.
      same(R"({"x":[1,{"type":5}],"options":{"path":"p","readonly":true},"Type":null,"type":"SQLite","z":{}})", sqlite_ok),
      // The tag as a one-member object with a null value.
      same(R"({"type":{"SQLite":null},"options":{"path":"p","readonly":true}})", sqlite_ok),
      {R"({"type":{"SQLite":true},"options":{}})", at, "invalid type: boolean `true`, expected unit"},
      {R"({"type":{},"options":{}})", "expected value at line 1 column 10", "invalid value: map, expected map with a single key"},
      {R"({"type":{"SQLite":null,"DuckDB":null},"options":{}})", "expected value at line 1 column 23",
       "invalid value: map, expected map with a single key"},
      // Stored text names the tag by a string or a one-member object only.
      {R"({"type":5,"options":{}})", "expected value at line 1 column 9", "invalid type: integer `5`, expected string or map"},
      {"{}", "missing field `type` at line 1 column 2", "missing field `type`"},
      {R"({"x":1})", at, "missing field `type`"},
      {R"({"options":{}})", at, "missing field `type`"},
      {R"({"type":"SQLite"})", at, "missing field `options`"},
      {R"({"type":"S3","x":1})", at, "missing field `options`"},
      {R"({"type":"SQLite","type":"SQLite"})", at, "-", "duplicate field `type`"},
      {R"({"options":{},"options":{}})", at, "-", "duplicate field `options`"},
      {R"({"type":"SQLite","options":{"path":"p","readonly":true},"type":"SQLite"})", at, "-", "duplicate field `type`"},
      {R"({"type":"SQLite","options":{"path":"p","readonly":true},"options":{}})", at, "-", "duplicate field `options`"},
      // A record fault is reported before a later repeated member.
      {R"({"type":"SQLite","options":{},"type":"SQLite"})", at, "-", "missing field `path`"},
  });
}

// Both inputs hold two faults, an unknown tag and an options member that is no record. When
// options comes first, its contents cannot be judged until the tag is known, so the reader has to
// hold it back; the unknown tag is then the fault reported in either order.
TEST(ConnectionEnvelope, TagFaultWinsOverRecordFaultInBothOrders) {
  // The text is kept in a named string because the cases below only view it.
  const std::string unknown = "unknown variant `sqlite`, expected " + std::string(all_tags);
  check<ConnectionConfig>({
      {R"({"type":"sqlite","options":5})", at, unknown},
      {R"({"options":5,"type":"sqlite"})", at, unknown},
  });
}

// The array envelope has exactly two elements, the tag and the record, and the record may itself
// be an array in key order. A third element is refused with a different text in each form: the
// text reader points at the extra value, here column 40, while the tree readers report the total
// length of 3.
TEST(ConnectionEnvelope, ArrayAndOtherForms) {
  check<ConnectionConfig>({
      same(R"(["SQLite",{"path":"p","readonly":true}])", sqlite_ok),
      same(R"(["SQLite",["p",true,null]])", sqlite_ok),
      {"[]", at, "invalid length 0, expected adjacently tagged enum ConnectionConfig"},
      {R"(["SQLite"])", at, "invalid length 1, expected adjacently tagged enum ConnectionConfig"},
      {R"(["SQLite",{"path":"p","readonly":true},1])", "trailing characters at line 1 column 40",
       "invalid length 3, expected fewer elements in array", "invalid length 3, expected 2 elements in sequence"},
      // Buffered content may name the kind by its index; the other forms refuse a number.
      {R"([0,{}])", "invalid type: integer `0`, expected variant identifier at line 1 column 2",
       "invalid type: integer `0`, expected variant identifier", "missing field `path`"},
      {R"([{"SQLite":null},{}])", at, "invalid type: map, expected variant identifier"},
      {"null", at, "invalid type: null, expected adjacently tagged enum ConnectionConfig"},
      {"true", at, "invalid type: boolean `true`, expected adjacently tagged enum ConnectionConfig"},
      {R"("SQLite")", at, R"(invalid type: string "SQLite", expected adjacently tagged enum ConnectionConfig)"},
      {"1.5", at, "invalid type: floating point `1.5`, expected adjacently tagged enum ConnectionConfig"},
      // A syntax fault in the stored text: the position only, never the text around it.
      {R"({"type":"PostgreSQL","options":{"password":"s3cret",})", "trailing comma at line 1 column 53", "-"},
  });
}

// The alias is accepted in each shape a tag may take, but the object read keeps only the kind, so
// the name used in the input is lost and the writer puts out `Rqlite`. Text stored under the alias
// therefore changes its tag once it is read and written again.
TEST(ConnectionEnvelope, AliasReadsAsRqliteAndIsWrittenAsRqlite) {
  constexpr std::string_view rqlite =
      R"(ok {"type":"Rqlite","options":{"https":false,"host":null,"port":null,"user":null,"password":null,"allow_invalid_certs":false,"readonly":true,"proxy":null}})";
  check<ConnectionConfig>({
      same(R"({"type":"ZoroDUVazo","options":{"https":false,"allow_invalid_certs":false,"readonly":true}})", rqlite),
      same(R"(["ZoroDUVazo",{"https":false,"allow_invalid_certs":false,"readonly":true}])", rqlite),
      same(R"({"options":{"https":false,"allow_invalid_certs":false,"readonly":true},"type":{"ZoroDUVazo":null}})", rqlite),
  });
  auto c = read_connection_config_from_text(
      R"({"type":"ZoroDUVazo","options":{"https":false,"allow_invalid_certs":false,"readonly":true}})");
  ASSERT_TRUE(c);
  // Index 17 is the Rqlite alternative. The alias has no alternative of its own.
  EXPECT_EQ(c->index(), 17u);
  EXPECT_EQ(connection_tag(*c), "Rqlite");
}

// The position in connection_tags must equal the index of the alternative in ConnectionConfig.
// Inserting or moving a kind in one of them without the other would break this loop, along with
// the fixed indexes used throughout these tests.
TEST(ConnectionEnvelope, TagLookUp) {
  for (std::size_t i = 0; i < connection_kind_count; ++i) {
    auto r = connection_type_from_str(connection_tags[i]);
    ASSERT_TRUE(r) << connection_tags[i];
    EXPECT_EQ(*r, i);
  }
  EXPECT_EQ(connection_type_from_str("ZoroDUVazo").value(), 17u);
  // Names are matched byte for byte: no folding of case, no trimming, and a space inside a name
  // counts. "SQLite " with its trailing space is as unknown as the empty name.
  for (std::string_view bad : {"postgresql", "Manticore  Search", "R2SQL", "", "SQLite "}) {
    auto r = connection_type_from_str(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "unknown variant `" + std::string(bad) + "`, expected " + std::string(all_tags));
  }
}

// The SQL kinds are the first 22 entries of connection_tags, and each DatabaseKind enumerator has
// the number of its entry, so the static_cast below works as an index. A new SQL kind has to go
// before the stores that follow them, or this numbering no longer holds.
TEST(DatabaseKindNames, TheTwentyTwoSqlKindsOnly) {
  constexpr std::string_view sql_tags =
      "one of `SQLite`, `SQLCipher`, `PostgreSQL`, `CockroachDB`, `QuestDB`, `MySQL`, `MariaDB`, `Manticore Search`, "
      "`MSSQL`, `ClickHouse`, `Databend`, `BigQuery`, `Trino`, `Presto`, `Databricks`, `DuckDB`, `LibSQL`, "
      "`Rqlite`, `Quenbase`, `Cloudflare D1`, `Workers Analytics Engine`, `R2 SQL`";
  for (std::size_t i = 0; i < database_kind_count; ++i) {
    auto r = database_kind_from_str(connection_tags[i]);
    ASSERT_TRUE(r) << connection_tags[i];
    EXPECT_EQ(static_cast<std::size_t>(*r), i);
    EXPECT_EQ(database_kind_name(*r), connection_tags[i]);
  }
  // The alias is refused here although connection_type_from_str accepts it, and it is absent from
  // the names listed in the error. The three stores are connections but not database kinds.
  for (std::string_view bad : {"ZoroDUVazo", "Redis", "S3", "Cloudflare Workers KV", "mysql"}) {
    auto r = database_kind_from_str(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "unknown variant `" + std::string(bad) + "`, expected " + std::string(sql_tags));
  }
  // The second argument is the value that came with the name, as in {"MySQL":1}. Only null is
  // allowed there, and leaving the argument out, as the loops above do, counts as no value at all.
  const json::Value one(std::uint64_t{1});
  EXPECT_EQ(database_kind_from_str("MySQL", &one).error().display(), "invalid type: integer `1`, expected unit");
  const json::Value null;
  EXPECT_EQ(database_kind_from_str("MySQL", &null).value(), DatabaseKind::MySql);
  // As a command argument, through the same name rules as every named value.
  check<DatabaseKind>({
      same(R"("Trino")", R"(ok "Trino")"),
      same(R"({"DuckDB":null})", R"(ok "DuckDB")"),
      {R"({"DuckDB":1})", at, "invalid type: integer `1`, expected unit"},
      {R"({})", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
      {"7", "expected value at line 1 column 1", "invalid type: integer `7`, expected string or map"},
      {R"("Redis")", at, "unknown variant `Redis`, expected " + std::string(sql_tags)},
  });
  // Index 23 is Redis, a store, so it has no database kind. Index 21 is R2 SQL, the last of the
  // SQL kinds, and checks the upper edge of the range.
  ConnectionConfig redis(std::in_place_index<23>);
  EXPECT_FALSE(database_kind(redis).has_value());
  ConnectionConfig r2(std::in_place_index<21>);
  EXPECT_EQ(database_kind(r2), DatabaseKind::R2Sql);
}

TEST(ConnectionEnvelope, CommandArgumentsReadTheRecordAsBufferedContent) {
  // A value tree presents "options" before "type", so the record is read from buffered content,
  // which is more lenient than stored text in two places: a unit name may carry {} and a tag may
  // be a variant index.
  const std::string_view mode =
      R"({"type":"PostgreSQL","options":{"user":"u","password":"p","database":"d","tls":{"mode":{"VerifyCa":{}},"config":{}}}})";
  // The same input succeeds as a command argument and fails as stored text. The object
  // {"VerifyCa":{}} gives the unit name an empty map, which the buffered record lets pass as null
  // and the text reader refuses. The message member is compared because it carries no position.
  EXPECT_EQ(std::get<2>(read_connection_config_from_value(json::parse_value(mode).value()).value()).tls.mode,
            PostgresTlsMode::VerifyCa);
  EXPECT_EQ(read_connection_config_from_text(mode).error().message, "invalid type: map, expected unit");

  // The auth member is an array envelope whose tag is the number 1. Variants count from zero in
  // the order password, key, agent, so 1 picks the key variant, and the check below expects an
  // SshKeyAuth holding "K" and no password.
  const std::string_view auth =
      R"({"type":"Redis","options":{"readonly":false,"tls":{"enabled":false,"insecure":false,"config":{}},"proxy":{"type":"ssh","options":{"host":"j","user":"s","auth":[1,{"key":"K"}]}}}})";
  const auto redis = read_connection_config_from_value(json::parse_value(auth).value());
  ASSERT_TRUE(redis) << redis.error().display();
  EXPECT_EQ(std::get<SshProxyConfig>(*std::get<23>(*redis).proxy).auth, SshAuth(SshKeyAuth{"K", std::nullopt}));
  EXPECT_EQ(read_connection_config_from_text(auth).error().message, "invalid type: integer `1`, expected variant identifier");
}

// These rules concern the text as it was written: repeated members, escapes in keys and what
// follows the closing brace. The inputs go through the public text reader directly instead of the
// three-form harness.
TEST(ConnectionEnvelope, StoredTextRules) {
  constexpr std::string_view rqlite_prefix =
      R"({"type":"Rqlite","options":{"https":false,"allow_invalid_certs":false,"readonly":true,)";
  // The prefix ends after a comma inside options, so each caller must supply at least one member
  // and then close both objects with "}}".
  auto stored = [&](std::string_view rest) { return std::string(rqlite_prefix) + std::string(rest); };
  // A repeated member is refused even when its first value was null, and in defaulted records too.
  EXPECT_EQ(read_connection_config_from_text(stored(R"("port":null,"port":1}})")).error().message, "duplicate field `port`");
  EXPECT_EQ(read_connection_config_from_text(R"({"type":"DuckDB","options":{"path":"p","readonly":true,"readonly":true}})")
                .error()
                .message,
            "duplicate field `readonly`");
  // A key written with escapes is that key once decoded.
  EXPECT_EQ(std::get<17>(read_connection_config_from_text(stored(R"("h\u006fst":"x"}})")).value()).host, "x");
  // Only white space may follow the configuration.
  EXPECT_TRUE(read_connection_config_from_text(stored("\"x\":0}} \t\r\n")));
  EXPECT_EQ(read_connection_config_from_text(stored("\"x\":0}} {}")).error().message, "trailing characters");
  EXPECT_EQ(read_connection_config_from_text(stored("\"x\":0}}x")).error().message, "trailing characters");
  // The array envelope takes its kind from the first element.
  EXPECT_EQ(read_connection_config_from_text(R"(["Redis",{"readonly":true,"tls":[true,false,{}]}])").value().index(), 23u);
}

// ---- PostgreSQL family --------------------------------------------------------------------

constexpr std::string_view pg_tls = R"("tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}})";

TEST(PostgresRecords, RequiredDefaultedAndOptionalKeys) {
  // Only the keys without which the record is refused. The order differs from nothing the reader
  // needs, since members are looked up by name.
  const std::string minimal = std::string(R"({"user":"u","password":"p","database":"d",)") + std::string(pg_tls) + "}";
  // The same input as written back: readonly has become false, and the absent optional members
  // host, port, initial and proxy appear as null instead of being left out.
  const std::string written =
      std::string(R"(ok {"host":null,"port":null,"user":"u","password":"p","database":"d","readonly":false,"initial":null,)") +
      std::string(pg_tls) + R"(,"proxy":null})";
  // Optional and defaulted keys differ on null. The optional host may be absent or null, whereas
  // readonly may be absent, which gives false, but an explicit null is refused. In the array form
  // the length in the error is the zero-based place of the value that could not be filled: after
  // five values readonly takes its default at place 5, and reading stops at initial, place 6,
  // hence "invalid length 6".
  check<PostgresConfig>({
      same(minimal, written),
      same(R"({"host":null,"user":"u","password":"p","database":"d",)" + std::string(pg_tls) + "}", written),
      {R"({"user":"u","password":"p","database":"d"})", at, "missing field `tls`"},
      {R"({"password":"p","tls":{"mode":"Disabled","config":{}}})", at, "missing field `user`"},
      {R"({"user":"u","password":"p","database":"d","readonly":null,)" + std::string(pg_tls) + "}", at,
       "invalid type: null, expected a boolean"},
      {R"({"user":"u","password":null})", at, "invalid type: null, expected a string"},
      {R"({"user":"u","password":"p","database":"d","tls":{"mode":"Disabled"}})", at, "missing field `config`"},
      {R"({"user":"u","password":"p","database":"d","tls":{"config":{}}})", at, "missing field `mode`"},
      // Nine values in key order; five stop at the required seventh after readonly's default.
      same(
          R"([null,5432,"u","p","d",true,"SET x",{"mode":"VerifyFull","config":[null,null,"CA"]},null])",
          R"(ok {"host":null,"port":5432,"user":"u","password":"p","database":"d","readonly":true,"initial":"SET x","tls":{"mode":"VerifyFull","config":{"cert":null,"key":null,"ca":"CA"}},"proxy":null})"),
      {R"([null,null,"u","p","d"])", at, "invalid length 6, expected struct PostgresConfig with 9 elements"},
      {R"([null,null,"u","p","d",false,null,{"mode":"Allow","config":{}},null,1])", "trailing characters at line 1 column 69",
       "invalid length 10, expected fewer elements in array", "invalid length 10, expected 9 elements in sequence"},
      {"null", at, "invalid type: null, expected struct PostgresConfig"},
  });
}

// The mode is matched with its exact case and spelling, and config must be present even when it
// holds nothing: {} gives three null members, while null is refused because config is a record and
// not an optional one.
TEST(PostgresRecords, TlsModesAndQuestDb) {
  const std::string all_modes = "one of `Disabled`, `Allow`, `Preferred`, `Required`, `VerifyCa`, `VerifyFull`";
  check<PostgresTlsConfig>({
      same(R"({"mode":"VerifyFull","config":{}})", R"(ok {"mode":"VerifyFull","config":{"cert":null,"key":null,"ca":null}})"),
      same(R"({"mode":{"VerifyCa":null},"config":{"cert":"C","key":"K"}})",
           R"(ok {"mode":"VerifyCa","config":{"cert":"C","key":"K","ca":null}})"),
      {R"({"mode":"verifyfull","config":{}})", at, "unknown variant `verifyfull`, expected " + all_modes},
      {R"({"mode":"Verify-Full","config":{}})", at, "unknown variant `Verify-Full`, expected " + all_modes},
      {R"({"mode":"Allow","config":null})", at, "invalid type: null, expected struct TlsConfig"},
      {R"(["Allow"])", at, "invalid length 1, expected struct PostgresTlsConfig with 2 elements"},
  });
  // A QuestDB record leads with protocol and has eight keys. In the short array below, five values
  // run up to password, readonly at place 5 is defaulted, and the required tls at place 6 stops
  // the reading, which gives "invalid length 6".
  check<QuestDbConfig>({
      // database and initial are no QuestDB keys: skipped and not written back.
      same(R"({"protocol":"pgwire","user":"u","password":"p","database":"d","initial":"x",)" + std::string(pg_tls) + "}",
           R"(ok {"protocol":"pgwire","host":null,"port":null,"user":"u","password":"p","readonly":false,)" +
               std::string(pg_tls) + R"(,"proxy":null})"),
      {R"({"protocol":"ilp","user":"u"})", at, "unknown variant `ilp`, expected `pgwire`"},
      {R"({"user":"u","password":"p",)" + std::string(pg_tls) + "}", at, "missing field `protocol`"},
      {R"(["pgwire",null,null,"u","p"])", at, "invalid length 6, expected struct QuestDbConfig with 8 elements"},
  });
}

// ---- MySQL family and SQL Server ----------------------------------------------------------

// A mode that is no MySQL TLS mode ("required", a PostgreSQL one, empty) read as Disabled, and
// the server was reached in the clear without a word: it is refused, naming the modes that exist.
TEST(MySqlRecords, DefaultsAndAnUnknownTlsModeRefused) {
  // An absent tls yields mode Disabled with an empty config. This is the default for a missing
  // member only; an unknown mode name never falls back to it.
  constexpr std::string_view user_only =
      R"(ok {"host":null,"port":null,"user":"u","password":null,"database":null,"readonly":false,"initial":null,"tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}},"proxy":null})";
  // The argument is raw JSON, so a name must come with its own quotes. That lets the same helper
  // pass a number, null or a one-member object as the mode. written_mode below differs: it takes
  // the bare name and adds the quotes.
  auto with_mode = [](std::string_view mode) {
    return R"({"user":"u","tls":{"mode":)" + std::string(mode) + R"(,"config":{}}})";
  };
  auto written_mode = [](std::string_view mode) {
    return R"(ok {"host":null,"port":null,"user":"u","password":null,"database":null,"readonly":false,"initial":null,"tls":{"mode":")" +
           std::string(mode) + R"(","config":{"cert":null,"key":null,"ca":null}},"proxy":null})";
  };
  // The members ssl and Host are unknown keys, the latter because only its case differs, so they
  // are skipped and host stays null. The two cases at column 27 point at the mode value itself:
  // {"user":"u","tls":{"mode": is 26 characters long.
  check<MySqlConfig>({
      same(R"({"user":"u","ssl":true,"Host":"x"})", user_only),
      {"{}", at, "missing field `user`"},
      {R"({"user":"u","tls":null})", at, "invalid type: null, expected struct MySqlTlsConfig"},
      {R"({"user":"u","readonly":null})", at, "invalid type: null, expected a boolean"},
      {with_mode(R"("required")"), at, "unknown variant `required`, expected one of `Required`, `RequiredVerify`, `Disabled`"},
      {with_mode(R"("VerifyFull")"), at,
       "unknown variant `VerifyFull`, expected one of `Required`, `RequiredVerify`, `Disabled`"},
      {with_mode(R"("")"), at, "unknown variant ``, expected one of `Required`, `RequiredVerify`, `Disabled`"},
      {with_mode(R"({"Preferred":null})"), at,
       "unknown variant `Preferred`, expected one of `Required`, `RequiredVerify`, `Disabled`"},
      same(with_mode(R"("Disabled")"), written_mode("Disabled")),
      same(with_mode(R"("RequiredVerify")"), written_mode("RequiredVerify")),
      same(with_mode(R"({"Required":null})"), written_mode("Required")),
      {with_mode("3"), "expected value at line 1 column 27", "invalid type: integer `3`, expected string or map"},
      {with_mode("null"), "expected value at line 1 column 27", "invalid type: null, expected string or map"},
      // Short arrays skip the defaulted readonly (5) and tls (7) but stop at the optional ones.
      {R"([null,null,"u",null,null])", at, "invalid length 6, expected struct MySqlConfig with 9 elements"},
      {R"([null,null,"u",null,null,false,null])", at, "invalid length 8, expected struct MySqlConfig with 9 elements"},
      {R"([null,null,"u",null])", at, "invalid length 4, expected struct MySqlConfig with 9 elements"},
      same(
          R"(["h",0,"u","","",false,null,{"mode":"Required","config":{}},null])",
          R"(ok {"host":"h","port":0,"user":"u","password":"","database":"","readonly":false,"initial":null,"tls":{"mode":"Required","config":{"cert":null,"key":null,"ca":null}},"proxy":null})"),
  });
  // Unlike MySqlConfig, this record defaults neither readonly nor tls. With both absent readonly
  // is named, as it is declared first; tls is reported only once readonly is there.
  check<ManticoreSearchConfig>({
      {R"({"tls":{"mode":"Disabled","config":{}}})", at, "missing field `readonly`"},
      {"{}", at, "missing field `readonly`"},
      {R"({"readonly":true})", at, "missing field `tls`"},
      same(
          R"({"readonly":false,"tls":{"mode":"Disabled","config":{}}})",
          R"(ok {"host":null,"port":null,"readonly":false,"initial":null,"tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}},"proxy":null})"),
  });
}

// The auth member is an envelope inside the record, with one variant that carries data and one
// that carries none. The array case stops at place 5: readonly at place 4 is defaulted and the
// optional initial is not.
TEST(MsSqlRecords, AuthenticationVariants) {
  constexpr std::string_view integrated =
      R"(ok {"host":null,"port":null,"auth":{"type":"integrated"},"database":"d","readonly":false,"initial":null})";
  // Three spellings of the variant without data are accepted: options absent, options null and the
  // array with null. They all read to the same value, which is written back with no options
  // member.
  check<MsSqlConfig>({
      same(R"({"auth":{"type":"integrated"},"database":"d"})", integrated),
      same(R"({"auth":{"type":"integrated","options":null},"database":"d"})", integrated),
      same(R"({"auth":["integrated",null],"database":"d"})", integrated),
      {R"({"auth":{"type":"integrated"}})", at, "missing field `database`"},
      {R"({"database":"d"})", at, "missing field `auth`"},
      {"{}", at, "missing field `auth`"},
      {R"([null,null,{"type":"integrated"},"d"])", at, "invalid length 5, expected struct MsSqlConfig with 6 elements"},
  });
  constexpr std::string_view sqlserver = R"(ok {"type":"sqlserver","options":{"user":"sa","password":"pw"}})";
  // The payload of sqlserver must be an object. Its two values in an array are refused, although a
  // plain record such as ["p",true,null] may be given that way. For the variant without data the
  // reverse holds: even an empty object as options is refused in all three forms.
  check<MsSqlAuthConfig>({
      same(R"({"type":"sqlserver","options":{"user":"sa","password":"pw","x":1}})", sqlserver),
      same(R"({"options":{"password":"pw","user":"sa"},"type":"sqlserver"})", sqlserver),
      same(R"(["sqlserver",{"user":"sa","password":"pw"}])", sqlserver),
      {R"({"type":"sqlserver"})", at, "missing field `options`"},
      {R"({"type":"sqlserver","options":{"user":"sa"}})", at, "missing field `password`"},
      {R"({"type":"sqlserver","options":{}})", at, "missing field `user`"},
      {R"({"type":"sqlserver","options":["sa","pw"]})", at,
       "invalid type: sequence, expected struct variant MsSqlAuthConfig::SqlServer"},
      {R"({"type":"integrated","options":{}})", at, "invalid type: map, expected unit variant MsSqlAuthConfig::Integrated"},
      {R"({"type":"Integrated"})", at, "unknown variant `Integrated`, expected `sqlserver` or `integrated`"},
      {R"(["integrated"])", at, "invalid length 1, expected adjacently tagged enum MsSqlAuthConfig"},
      {R"("integrated")", at, R"(invalid type: string "integrated", expected adjacently tagged enum MsSqlAuthConfig)"},
      {R"({"type":"integrated","type":"integrated"})", at, "-", "duplicate field `type`"},
  });
}

// ---- HTTP and cloud engines ---------------------------------------------------------------

TEST(HttpRecords, CoordinatorAuthentication) {
  // The prefix stops right after the auth key, so the tested value is the last member of the
  // input. In the written text auth stands between user and catalog, because the writer follows
  // the order of declaration and not that of the input.
  constexpr std::string_view prefix =
      R"({"protocol":"https","host":"h","user":"u","catalog":"c","schema":"s","allow_invalid_certs":false,"readonly":false,"auth":)";
  auto trino = [&](std::string_view auth) { return std::string(prefix) + std::string(auth) + "}"; };
  // The parameter is the auth object as the writer prints it. An absent or null options must come
  // out as {"type":"none"}.
  auto written = [](std::string_view auth) {
    return R"(ok {"protocol":"https","host":"h","port":null,"user":"u","auth":)" + std::string(auth) +
           R"(,"catalog":"c","schema":"s","allow_invalid_certs":false,"readonly":false,"proxy":null})";
  };
  // The last cases stop at the first fault in the record. With only a port given, protocol is
  // named as missing because it is the first required key; a null catalog is refused since that
  // key is a required string.
  check<TrinoConfig>({
      same(trino(R"({"type":"none"})"), written(R"({"type":"none"})")),
      same(trino(R"({"type":"none","options":null})"), written(R"({"type":"none"})")),
      same(trino(R"({"options":{"token":"t"},"type":"jwt"})"), written(R"({"type":"jwt","options":{"token":"t"}})")),
      {trino(R"({"type":"none","options":{}})"), at, "invalid type: map, expected unit variant TrinoAuth::None"},
      {trino(R"({"type":"password"})"), at, "missing field `options`"},
      {trino(R"({"type":"password","options":{}})"), at, "missing field `password`"},
      {trino(R"({"type":"password","options":[1]})"), at, "invalid type: sequence, expected struct variant TrinoAuth::Password"},
      {trino(R"({"type":"Password"})"), at, "unknown variant `Password`, expected one of `none`, `password`, `jwt`"},
      {trino("null"), at, "invalid type: null, expected adjacently tagged enum TrinoAuth"},
      {R"({"protocol":"https","host":"h","user":"u","auth":{"type":"none"},"catalog":null})", at,
       "invalid type: null, expected a string"},
      {R"({"protocol":"HTTPS"})", at, "unknown variant `HTTPS`, expected `http` or `https`"},
      {R"({"port":1})", at, "missing field `protocol`"},
  });
  // Presto takes the same members as Trino, so the prefix is used again, closed by hand with "}".
  // The errors must name PrestoAuth, which shows that each record has its own auth type. Eight
  // array values end before readonly at place 8, and that key has no default here.
  check<PrestoConfig>({
      {std::string(prefix) + R"({"type":"jwt","options":[]})" + "}", at,
       "invalid type: sequence, expected struct variant PrestoAuth::Jwt"},
      {std::string(prefix) + R"({"type":"none","options":1})" + "}", at,
       "invalid type: integer `1`, expected unit variant PrestoAuth::None"},
      {R"(["http","h",null,"u",{"type":"none"},"c","s",false])", at,
       "invalid length 8, expected struct PrestoConfig with 10 elements"},
  });
}

TEST(HttpRecords, WarehousesAndCloudRecords) {
  // Empty strings satisfy required keys, so presence is checked and not content. The port must fit
  // 16 bits: 65535 is read, while 65536 and -1 are refused as invalid values. 1.5 and "80" are
  // refused as invalid types, a different message, because they are no integers at all.
  check<ClickHouseConfig>({
      {R"({"protocol":"http"})", at, "missing field `host`"},
      // A key differing only in case is skipped.
      {R"({"protocol":"http","Host":"h","user":"u"})", at, "missing field `host`"},
      same(
          R"({"protocol":{"https":null},"host":"","user":"","password":"","database":"","readonly":true,"port":65535})",
          R"(ok {"protocol":"https","host":"","port":65535,"user":"","password":"","database":"","readonly":true,"proxy":null})"),
      {R"({"protocol":"http","port":65536})", at, "invalid value: integer `65536`, expected u16"},
      {R"({"protocol":"http","port":-1})", at, "invalid value: integer `-1`, expected u16"},
      {R"({"protocol":"http","port":1.5})", at, "invalid type: floating point `1.5`, expected u16"},
      {R"({"protocol":"http","port":"80"})", at, R"(invalid type: string "80", expected u16)"},
  });
  check<DatabendConfig>({{R"(["http","h"])", at, "invalid length 2, expected struct DatabendConfig with 8 elements"}});
  // The key's content is optional inside options, and an absent one is written back as null. The
  // tag is still checked first, so the type `key` is refused before its options matter. In the
  // last case auth is complete and the fault is the missing readonly.
  check<BigQueryConfig>({
      same(R"({"auth":{"type":"jsonkey","options":{}},"readonly":false})",
           R"(ok {"project_id":null,"dataset":null,"auth":{"type":"jsonkey","options":{"content":null}},"readonly":false})"),
      same(R"({"auth":{"type":"jsonkey","options":{"content":null}},"readonly":false,"project_id":"p"})",
           R"(ok {"project_id":"p","dataset":null,"auth":{"type":"jsonkey","options":{"content":null}},"readonly":false})"),
      {R"({"auth":{"type":"key","options":{}},"readonly":false})", at, "unknown variant `key`, expected `jsonkey`"},
      {R"({"auth":{"type":"jsonkey","options":"{}"}})", at,
       R"(invalid type: string "{}", expected struct variant BigQueryAuth::JsonKey)"},
      {R"({"auth":{"type":"jsonkey","options":{}}})", at, "missing field `readonly`"},
  });
  // Here catalog and schema are optional, so a null catalog is accepted, in contrast to the
  // coordinator records above, where it is a required string.
  check<DatabricksConfig>({
      same(
          R"({"protocol":"https","host":"h","http_path":"/sql","auth":{"type":"token","options":{"token":"t"}},"catalog":null,"allow_invalid_certs":true,"readonly":false})",
          R"(ok {"protocol":"https","host":"h","port":null,"http_path":"/sql","auth":{"type":"token","options":{"token":"t"}},"catalog":null,"schema":null,"allow_invalid_certs":true,"readonly":false,"proxy":null})"),
      {R"({"protocol":"https","host":"h","http_path":"/sql","auth":{"type":"token","options":{}}})", at, "missing field `token`"},
      {R"({"protocol":"https","host":"h","http_path":"/sql","auth":{"type":"pat"}})", at,
       "unknown variant `pat`, expected `token`"},
  });
  // api_origin is optional and comes before readonly in key order. The four-element array
  // therefore supplies api_origin as null and fails at readonly, place 4, which has no default in
  // this record.
  check<CloudflareD1Config>({
      same(R"({"account_id":"a","database_id":"d","api_token":"t","readonly":false})",
           R"(ok {"account_id":"a","database_id":"d","api_token":"t","api_origin":null,"readonly":false})"),
      {R"({"account_id":"a","database_id":"d","readonly":false})", at, "missing field `api_token`"},
      {R"(["a","d","t",null])", at, "invalid length 4, expected struct CloudflareD1Config with 5 elements"},
  });
  // Every key of this record is required, so two values stop at place 2 with nothing to fall back
  // on.
  check<WorkersAnalyticsEngineConfig>({
      same(R"(["a","t",true])", R"(ok {"account_id":"a","api_token":"t","readonly":true})"),
      {R"(["a","t"])", at, "invalid length 2, expected struct WorkersAnalyticsEngineConfig with 3 elements"},
  });
  check<R2SqlConfig>({
      {R"({"account_id":"a","api_token":"t","readonly":true})", at, "missing field `bucket_name`"},
      {"5", at, "invalid type: integer `5`, expected struct R2SqlConfig"},
  });
}

// A name may be a string or an object with that name as its only member. These cases set out where
// the three forms differ on malformed or unusual shapes, with MySqlTlsConfig and TrinoConfig
// standing in for the other records.
TEST(NamedValues, ShapesOfNamesPerInputForm) {
  auto tls = [](std::string_view mode) { return R"({"mode":)" + std::string(mode) + R"(,"config":{}})"; };
  constexpr std::string_view required = R"(ok {"mode":"Required","config":{"cert":null,"key":null,"ca":null}})";
  check<MySqlTlsConfig>({
      same(tls(R"("Requ\u0069red")"), required),
      {tls(R"({"Required":null,"x":1})"), "expected value at line 1 column 25",
       "invalid value: map, expected map with a single key"},
      {tls(R"(["Required"])"), "expected value at line 1 column 9", "invalid type: sequence, expected string or map"},
      {tls(R"({"Required":1})"), "invalid type: integer `1`, expected unit at line 1 column 21",
       "invalid type: integer `1`, expected unit"},
      // Buffered content takes an empty object where null is due.
      {tls(R"({"Required":{}})"), "invalid type: map, expected unit at line 1 column 20", "invalid type: map, expected unit",
       required},
  });
  // Buffered content may name a variant by its index.
  constexpr std::string_view prefix =
      R"({"protocol":"http","host":"h","user":"u","catalog":"c","schema":"s","allow_invalid_certs":false,"readonly":false,"auth":)";
  // The variants count none 0, password 1, jwt 2, so 2 with a token reads as jwt and is written
  // back by name. 3 is the first number out of range. Only the content form accepts an index; the
  // value form refuses the number itself, and the text form is not checked here.
  check<TrinoConfig>({
      {std::string(prefix) + R"([2,{"token":"t"}]})", "-", "invalid type: integer `2`, expected variant identifier",
       R"(ok {"protocol":"http","host":"h","port":null,"user":"u","auth":{"type":"jwt","options":{"token":"t"}},"catalog":"c","schema":"s","allow_invalid_certs":false,"readonly":false,"proxy":null})"},
      {std::string(prefix) + R"([3,{}]})", "-", "invalid type: integer `3`, expected variant identifier",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
  });
  // The text reader takes the n as the start of null and fails on the next letter.
  // {"host":"j","port": is 19 characters long, so n is at column 20 and the i that breaks the word
  // at column 21. No tree can be built from this input, hence the "-".
  check<SshProxyConfig>({{R"({"host":"j","port":nil})", "expected ident at line 1 column 21", "-"}});
}

// ---- files, embedded engines, SQLite-family servers and stores ----------------------------

TEST(FileAndStoreRecords, FilesAndLibSqlLocations) {
  // For this record readonly is required, so a stored configuration has to state it. The array
  // form must also reach the last key: initial may be null but its place may not be left out.
  check<SqliteConfig>({
      same(R"({"path":"p","readonly":false})", R"(ok {"path":"p","readonly":false,"initial":null})"),
      {R"({"path":"p"})", at, "missing field `readonly`"},
      {R"({"Path":"p","readonly":false})", at, "missing field `path`"},
      {"[]", at, "invalid length 0, expected struct SqliteConfig with 3 elements"},
      {R"(["p",false,null,1])", "trailing characters at line 1 column 17", "invalid length 4, expected fewer elements in array",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"path":"p","readonly":"true"})", at, R"(invalid type: string "true", expected a boolean)"},
      {R"({"path":"p","readonly":1})", at, "invalid type: integer `1`, expected a boolean"},
  });
  // Members in command arguments come in name order; buffered text keeps the written order.
  check<SqliteConfig>({{R"({"readonly":1,"path":2})", at, "invalid type: integer `2`, expected a string",
                        "invalid type: integer `1`, expected a boolean"}});
  // In contrast to SqliteConfig, readonly defaults to false here, both as an object member and in
  // an array. That is why ["p"] fails at length 2: place 1 is defaulted, and the optional initial
  // at place 2 is what is missing.
  check<DuckDbConfig>({
      same(R"({"path":"p"})", R"(ok {"path":"p","readonly":false,"initial":null})"),
      {R"({"path":"p","readonly":null})", at, "invalid type: null, expected a boolean"},
      {R"(["p"])", at, "invalid length 2, expected struct DuckDbConfig with 3 elements"},
  });
  // The key comes before initial in the array form, so "k" is the key and the empty string is
  // initial. The empty string is kept as a value and not turned into null.
  check<SqlCipherConfig>({
      {R"({"path":"p","readonly":false})", at, "missing field `key`"},
      same(R"(["p",true,"k",""])", R"(ok {"path":"p","readonly":true,"key":"k","initial":""})"),
  });
  // The database member is an envelope of its own, file or remote, with options that must be
  // objects. In the second case its members are given in reverse, options before type and token
  // before url, and come back in declared order.
  check<LibSqlConfig>({
      same(R"({"database":{"type":"file","options":{"path":"f"}}})",
           R"(ok {"database":{"type":"file","options":{"path":"f"}},"readonly":false,"initial":null})"),
      same(R"({"database":{"options":{"token":"t","url":"libsql://x"},"type":"remote"},"readonly":true})",
           R"(ok {"database":{"type":"remote","options":{"url":"libsql://x","token":"t"}},"readonly":true,"initial":null})"),
      {R"({"database":{"type":"remote","options":{"url":"u"}}})", at, "missing field `token`"},
      {R"({"database":{"type":"file"}})", at, "missing field `options`"},
      {R"({"database":{"type":"file","options":["f"]}})", at,
       "invalid type: sequence, expected struct variant LibSqlDatabaseConfig::File"},
      {R"({"database":{"type":"File","options":{}}})", at, "unknown variant `File`, expected `file` or `remote`"},
      {R"({"database":5})", at, "invalid type: integer `5`, expected adjacently tagged enum LibSqlDatabaseConfig"},
      {"{}", at, "missing field `database`"},
      {R"([{"type":"file","options":{"path":"f"}}])", at, "invalid length 2, expected struct LibSqlConfig with 3 elements"},
  });
}

TEST(FileAndStoreRecords, ServersAndStores) {
  // Only https, allow_invalid_certs and readonly are required; host and port may be absent and are
  // written as null, with no default address filled in.
  check<RqliteConfig>({
      same(
          R"({"https":false,"allow_invalid_certs":false,"readonly":true})",
          R"(ok {"https":false,"host":null,"port":null,"user":null,"password":null,"allow_invalid_certs":false,"readonly":true,"proxy":null})"),
      {R"({"https":false,"readonly":true})", at, "missing field `allow_invalid_certs`"},
  });
  // Path and password are required, while host and port are optional. The array gives all seven
  // values in key order: host, port, path, password, readonly, initial, proxy.
  check<QuenbaseConfig>({
      {R"({"password":"p","readonly":false})", at, "missing field `path`"},
      same(R"([null,9000,"/db","p",false,null,null])",
           R"(ok {"host":null,"port":9000,"path":"/db","password":"p","readonly":false,"initial":null,"proxy":null})"),
  });
  // The tls member and all three of its own keys are required, even when enabled is false. A
  // record that wants no TLS still has to say so in full.
  check<RedisConfig>({
      {R"({"readonly":false})", at, "missing field `tls`"},
      same(
          R"({"readonly":false,"tls":{"enabled":false,"insecure":false,"config":{}}})",
          R"(ok {"host":null,"port":null,"username":null,"password":null,"readonly":false,"tls":{"enabled":false,"insecure":false,"config":{"cert":null,"key":null,"ca":null}},"proxy":null})"),
      {R"({"readonly":false,"tls":{"enabled":true,"config":{}}})", at, "missing field `insecure`"},
      {R"({"readonly":false,"tls":[true,false]})", at, "invalid length 2, expected struct RedisTlsConfig with 3 elements"},
  });
  // Each missing key is reported in declaration order as the one before it is supplied.
  const char* s3_keys[] = {"access_key", "secret_key", "endpoint", "region", "default_bucket"};
  // The unknown member x is skipped by the reader. It is there so that the object is never empty
  // and each key added in the loop can start with a comma.
  std::string s3 = R"({"x":0)";
  // The check comes before the key is added, so each round tests the record with all earlier keys
  // present. The first round has only x and must name access_key; the second has access_key and
  // must name secret_key, and so on.
  for (const char* key : s3_keys) {
    check<S3Config>({{s3 + "}", at, "missing field `" + std::string(key) + "`"}});
    s3 += ",\"" + std::string(key) + "\":\"v\"";
  }
  // The five string keys are now present, which leaves the two booleans. They are added by hand
  // because the loop gives every key a string value.
  check<S3Config>(
      {{s3 + "}", at, "missing field `list_all_buckets`"}, {s3 + ",\"list_all_buckets\":true}", at, "missing field `readonly`"}});
  // An empty default_namespace is accepted and kept. All four keys are required, so two array
  // values stop at place 2.
  check<CloudflareKvConfig>({
      same(R"({"account_id":"a","api_token":"t","default_namespace":"","readonly":false})",
           R"(ok {"account_id":"a","api_token":"t","default_namespace":"","readonly":false})"),
      {R"(["a","t"])", at, "invalid length 2, expected struct CloudflareKvConfig with 4 elements"},
  });
}

// ---- SSH tunnel ---------------------------------------------------------------------------

TEST(ProxyRecords, TunnelAndAuthentication) {
  // The tunnel is tested inside a MySqlConfig because that record needs nothing but a user. The
  // argument is raw JSON, so null can be passed as well as an object.
  auto mysql = [](std::string_view proxy) { return R"({"user":"u","proxy":)" + std::string(proxy) + "}"; };
  auto written = [](std::string_view proxy) {
    return R"(ok {"host":null,"port":null,"user":"u","password":null,"database":null,"readonly":false,"initial":null,"tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}},"proxy":)" +
           std::string(proxy) + "}";
  };
  // Several spellings must read to this one value: port absent or null, options as an object or an
  // array, and type before or after options. The agent's endpoint stays null when it is not given.
  constexpr std::string_view agent_default =
      R"({"type":"ssh","options":{"host":"j","port":null,"user":"s","auth":{"type":"agent","options":{"agent_endpoint":null}}}})";
  // Two levels of envelope are covered. The options of ssh are a record and may be an array, here
  // ["j",null,"s",auth], but the options of an auth variant must be an object, so ["k"] is
  // refused. The optional port does not shorten the array: three values stop at auth, place 3.
  check<MySqlConfig>({
      same(R"({"user":"u"})", written("null")),
      same(mysql("null"), written("null")),
      same(mysql(R"({"type":"ssh","options":{"host":"j","user":"s","auth":{"type":"agent","options":{}}}})"),
           written(agent_default)),
      same(mysql(R"({"options":["j",null,"s",{"options":{},"type":"agent"}],"type":{"ssh":null}})"), written(agent_default)),
      {mysql(R"({"type":"ssh"})"), at, "missing field `options`"},
      {mysql(R"({"type":"SSH","options":{}})"), at, "unknown variant `SSH`, expected `ssh`"},
      {mysql(R"({"type":"ssh","options":{"host":"j","user":"s","auth":{"type":"agent"}}})"), at, "missing field `options`"},
      {mysql(R"({"type":"ssh","options":{"host":"j","user":"s","auth":{"type":"Password","options":{}}}})"), at,
       "unknown variant `Password`, expected one of `password`, `key`, `agent`"},
      {mysql(R"({"type":"ssh","options":{"host":"j","user":"s","auth":{"type":"password","options":{"password":null}}}})"), at,
       "invalid type: null, expected a string"},
      {mysql(R"({"type":"ssh","options":{"host":"j","user":"s","auth":{"type":"key","options":["k"]}}})"), at,
       "invalid type: sequence, expected struct variant SshAuth::Key"},
      {mysql(R"({"type":"ssh","options":{"host":"j","port":65536,"user":"s","auth":{"type":"agent","options":{}}}})"), at,
       "invalid value: integer `65536`, expected u16"},
      {mysql(R"({"type":"ssh","options":["j",null,"s"]})"), at,
       "invalid length 3, expected struct SshProxyConfig with 4 elements"},
      {mysql(R"({"type":"ssh","options":{"host":"j","user":"s"}})"), at, "missing field `auth`"},
      {mysql(R"({"type":"ssh","options":"j"})"), at, R"(invalid type: string "j", expected struct SshProxyConfig)"},
  });
  // The tunnel's own reader of its record, apart from a configuration.
  EXPECT_EQ(read_ssh_proxy_config_from_text(R"(["j",2222,"s",{"type":"password","options":{"password":"p"}}])").value(),
            (SshProxyConfig{"j", 2222, "s", SshPasswordAuth{"p"}}));
  // Reading the record on its own bypasses the envelope, so the errors concern only its keys. With
  // the host given and the port optional, user is the first key missed.
  EXPECT_EQ(read_ssh_proxy_config_from_value(json::parse_value(R"({"host":"j"})").value()).error().message,
            "missing field `user`");
  // An absent passphrase and a null one read to the same value, and both are written back as null.
  check<SshAuth>({
      same(R"({"type":"key","options":{"key":"K"}})", R"(ok {"type":"key","options":{"key":"K","password":null}})"),
      same(R"({"type":"key","options":{"key":"K","password":null}})",
           R"(ok {"type":"key","options":{"key":"K","password":null}})"),
      same(R"({"type":"password","options":{"password":"p"}})", R"(ok {"type":"password","options":{"password":"p"}})"),
  });
}

// ---- writer -------------------------------------------------------------------------------

TEST(ConnectionWriter, EnvelopeAndParticularMembers) {
  // The alternative is chosen by index and not by type, because some kinds share a record type:
  // PostgreSQL and CockroachDB both hold a PostgresConfig. The quotes in the path check that the
  // writer escapes text.
  ConnectionConfig sqlite(std::in_place_index<0>, SqliteConfig{"/tmp/a \"b\".db", false, std::nullopt});
  EXPECT_EQ(connection_config_text(sqlite),
            R"({"type":"SQLite","options":{"path":"/tmp/a \"b\".db","readonly":false,"initial":null}})");

  // The members left alone show the writer's treatment of defaults: optional ones are written as
  // null and readonly as false. The integrated auth must appear without an options member.
  MsSqlConfig mssql;
  mssql.auth = MsSqlIntegratedAuth{};
  mssql.database = "d";
  EXPECT_EQ(
      connection_config_text(ConnectionConfig(std::in_place_index<8>, mssql)),
      R"({"type":"MSSQL","options":{"host":null,"port":null,"auth":{"type":"integrated"},"database":"d","readonly":false,"initial":null}})");

  // The writer appends to what the buffer holds.
  std::string out = "x";
  write_connection_config(sqlite, out);
  EXPECT_TRUE(out.starts_with(R"(x{"type":"SQLite",)"));
}

TEST(ConnectionWriter, PostgresAndCockroachStayApartThroughReadWriteAndCopy) {
  PostgresConfig pg;
  pg.user = "u";
  pg.password = "p";
  pg.database = "d";
  // The same record is put into two alternatives. The objects differ in nothing but their index,
  // so comparison, writing, reading and copying must all carry that index along; losing it would
  // turn a CockroachDB connection into a PostgreSQL one.
  const ConnectionConfig a(std::in_place_index<2>, pg);
  const ConnectionConfig b(std::in_place_index<3>, pg);
  EXPECT_NE(a, b);
  const std::string ta = connection_config_text(a), tb = connection_config_text(b);
  EXPECT_TRUE(ta.starts_with(R"({"type":"PostgreSQL","options":)")) << ta;
  EXPECT_TRUE(tb.starts_with(R"({"type":"CockroachDB","options":)")) << tb;
  // From the options member onwards the two texts must be the same, so the tag is the only thing
  // that tells a reader which kind was stored.
  EXPECT_EQ(ta.substr(ta.find("\"options\"")), tb.substr(tb.find("\"options\"")));
  EXPECT_EQ(read_connection_config_from_text(tb).value().index(), 3u);
  const ConnectionConfig copy = b;
  EXPECT_EQ(copy.index(), 3u);
  // MySQL and MariaDB likewise.
  MySqlConfig my;
  my.user = "u";
  EXPECT_EQ(
      read_connection_config_from_text(connection_config_text(ConnectionConfig(std::in_place_index<6>, my))).value().index(), 6u);
}

TEST(ConnectionCopy, ACopySharesNothingWithItsSource) {
  // The source is held by pointer so that it can be destroyed below while a copy of it is still in
  // use. The input fills the nested optional members, since those are what a shallow copy would
  // share.
  auto source = std::make_unique<ConnectionConfig>(
      read_connection_config_from_text(
          R"({"type":"PostgreSQL","options":{"user":"u","password":"p","database":"d","tls":{"mode":"VerifyFull","config":{"cert":"C","key":"K","ca":"A"}},"proxy":{"type":"ssh","options":{"host":"j","user":"s","auth":{"type":"key","options":{"key":"PEM","password":"pp"}}}}}})")
          .value());
  // The text serves as a snapshot: writing the source again after the copy is changed shows any
  // change that reached it, at any depth.
  const std::string before = connection_config_text(*source);
  ConnectionConfig copy = *source;
  EXPECT_EQ(copy, *source);

  // The changes go to three depths: a string changed in place inside the optional TLS key, a
  // passphrase reset inside the proxy's auth variant, and a plain member. Changing the key in
  // place matters, as assigning a new object could hide shared storage.
  auto& pg = std::get<2>(copy);
  pg.tls.config.key->assign("changed");
  std::get<SshKeyAuth>(std::get<SshProxyConfig>(*pg.proxy).auth).password.reset();
  pg.user += "x";
  EXPECT_EQ(connection_config_text(*source), before);

  // The copy outlives its source intact.
  const ConnectionConfig kept = *source;
  // After this the source is gone, so the next check reads only what the copy itself owns.
  source.reset();
  EXPECT_EQ(connection_config_text(kept), before);

  // Nested records copied on their own are as independent.
  TlsConfig tls = std::get<2>(kept).tls.config;
  tls.ca.reset();
  EXPECT_EQ(std::get<2>(kept).tls.config.ca, "A");
}

// ---- secrets ------------------------------------------------------------------------------

TEST(ConnectionDebugText, SecretsAreHidden) {
  // Every secret below is "SECRET"; every other text stays readable.
  const std::string_view configs[] = {
      R"({"type":"PostgreSQL","options":{"host":"db.example","user":"u","password":"SECRET","database":"d","tls":{"mode":"Required","config":{"cert":"SECRET","key":"SECRET","ca":"SECRET"}},"proxy":{"type":"ssh","options":{"host":"j","user":"s","auth":{"type":"key","options":{"key":"SECRET","password":"SECRET"}}}}}})",
      R"({"type":"MySQL","options":{"user":"u","password":"SECRET","proxy":{"type":"ssh","options":{"host":"j","user":"s","auth":{"type":"password","options":{"password":"SECRET"}}}}}})",
      R"({"type":"MSSQL","options":{"auth":{"type":"sqlserver","options":{"user":"sa","password":"SECRET"}},"database":"d"}})",
      R"({"type":"SQLCipher","options":{"path":"p","readonly":false,"key":"SECRET"}})",
      R"({"type":"BigQuery","options":{"auth":{"type":"jsonkey","options":{"content":"SECRET"}},"readonly":false}})",
      R"({"type":"Trino","options":{"protocol":"https","host":"h","user":"u","auth":{"type":"jwt","options":{"token":"SECRET"}},"catalog":"c","schema":"s","allow_invalid_certs":false,"readonly":false}})",
      R"({"type":"Databricks","options":{"protocol":"https","host":"h","http_path":"/p","auth":{"type":"token","options":{"token":"SECRET"}},"allow_invalid_certs":false,"readonly":false}})",
      R"({"type":"Cloudflare D1","options":{"account_id":"a","database_id":"d","api_token":"SECRET","readonly":false}})",
      R"({"type":"LibSQL","options":{"database":{"type":"remote","options":{"url":"libsql://h","token":"SECRET"}}}})",
      R"({"type":"Redis","options":{"username":"u","password":"SECRET","readonly":false,"tls":{"enabled":true,"insecure":false,"config":{"key":"SECRET"}}}})",
      R"({"type":"S3","options":{"access_key":"SECRET","secret_key":"SECRET","endpoint":"http://127.0.0.1:9000","region":"r","default_bucket":"b","list_all_buckets":false,"readonly":false}})",
      R"({"type":"Cloudflare Workers KV","options":{"account_id":"a","api_token":"SECRET","default_namespace":"n","readonly":false}})",
      R"({"type":"Quenbase","options":{"path":"/db","password":"SECRET","readonly":false}})",
  };
  // Both a missing "SECRET" and a present "<hidden>" are required. The first alone would also pass
  // if the debug form dropped the member, and the second alone if it masked one secret and showed
  // another.
  for (std::string_view text : configs) {
    auto c = read_connection_config_from_text(text);
    ASSERT_TRUE(c) << c.error().display();
    const std::string shown = debug_text(*c);
    EXPECT_EQ(shown.find("SECRET"), std::string::npos) << shown;
    EXPECT_NE(shown.find("<hidden>"), std::string::npos) << shown;
    // The tag must remain readable at the very start, so a log line still tells which kind of
    // connection it shows.
    EXPECT_TRUE(shown.starts_with(R"({"type":")" + std::string(connection_tag(*c)))) << shown;
    // GoogleTest prints values through PrintTo when a comparison fails, and logging code may use
    // the stream operator. Both must give the masked text, otherwise a failed EXPECT_EQ on two
    // configurations would print their passwords.
    std::ostringstream streamed, printed;
    streamed << *c;
    PrintTo(*c, &printed);
    EXPECT_EQ(streamed.str(), shown);
    EXPECT_EQ(printed.str(), shown);
  }
  // The first entry is the PostgreSQL one, whose host must stay legible: masking applies to
  // secrets and not to every string.
  auto pg = read_connection_config_from_text(configs[0]).value();
  EXPECT_NE(debug_text(pg).find("db.example"), std::string::npos);
}

TEST(ConnectionDebugText, ProxyAloneAndRedactedErrors) {
  // The proxy has a debug form of its own, which must mask both the key and its passphrase without
  // relying on the enclosing configuration. Host, port and user stay visible.
  const ProxyConfig proxy(SshProxyConfig{"jump", 22, "me", SshKeyAuth{"SECRET", "SECRET"}});
  EXPECT_EQ(
      debug_text(proxy),
      R"({"type":"ssh","options":{"host":"jump","port":22,"user":"me","auth":{"type":"key","options":{"key":"<hidden>","password":"<hidden>"}}}})");

  // A fault in a secret member quotes the secret in the exact text; the log form hides it.
  struct R {
    std::string_view input;
    std::string redacted;
  };
  // Every quoted input value is hidden, even one that is no secret, such as 1.5 for readonly. Kept
  // are the type, what was expected, the names in the list of variants and the position. The
  // string with an escaped quote, SEC"RET, checks that hiding does not end at the first quote
  // inside the value. A missing field quotes no input, so its text is unchanged.
  const R table[] = {
      {R"({"type":"Quenbase","options":{"path":"/db","password":123456,"readonly":false}})",
       "invalid type: integer <hidden>, expected a string at line 1 column 60"},
      {R"({"type":"SQLite","options":["p","SEC\"RET",null]})",
       "invalid type: string <hidden>, expected a boolean at line 1 column 42"},
      {R"({"type":"SECRET","options":{}})",
       "unknown variant <hidden>, expected " + std::string(all_tags) + " at line 1 column 16"},
      {R"({"type":"SQLite","options":{"path":"p","readonly":1.5}})",
       "invalid type: floating point <hidden>, expected a boolean at line 1 column 53"},
      {R"({"type":"SQLite","options":{"path":"p"}})", "missing field `readonly` at line 1 column 39"},
  };
  for (const auto& row : table) {
    auto r = read_connection_config_from_text(row.input);
    ASSERT_FALSE(r) << row.input;
    EXPECT_EQ(redacted_display(r.error()), row.redacted) << r.error().display();
  }
}

// ---- round trip of every kind -------------------------------------------------------------
//
// Random records are made from the records' own tables, so every kind, every optional member
// (present and absent) and every enum value is reached without a generator per record.

struct Filler {
  // All choices below draw from this one generator, so with a fixed seed the order of the calls
  // decides every record. Adding a draw anywhere changes all records after it.
  std::mt19937 rng;

  bool coin() { return (rng() & 1) != 0; }

  // The samples are texts that a writer or reader could mishandle: empty, with escapes and line
  // breaks, outside ASCII, or equal to a tag, to null or to a piece of JSON. The last holds a zero
  // byte and gives its length of 3 explicitly, since a view made from the literal alone would end
  // after "a".
  std::string text() {
    static const std::string_view samples[] = {"",           "a",    "ünï \"cödé\"\n\t\\",    "Ωмир日本",
                                               "ZoroDUVazo", "null", "{\"type\":\"SQLite\"}", std::string_view("a\0b", 3)};
    return std::string(samples[rng() % std::size(samples)]);
  }

  // The kind describes the type and out must point to a live object of exactly that type, as the
  // casts check nothing. String, bool and port kinds are recognised by the address of their one
  // descriptor. The composite kinds have a descriptor per type, so they are recognised by the read
  // function that types of the same shape share.
  void fill(const json::Kind& kind, void* out) {
    if (&kind == &json::string_kind()) {
      *static_cast<std::string*>(out) = text();
    } else if (&kind == &json::bool_kind()) {
      *static_cast<bool*>(out) = coin();
    } else if (&kind == &json::u16_kind()) {
      // The list includes both ends of the 16-bit range, 0 and 65535.
      static const std::uint16_t ports[] = {0, 1, 22, 5432, 65535};
      *static_cast<std::uint16_t*>(out) = ports[rng() % std::size(ports)];
    } else if (kind.read == &json::detail::read_optional) {
      // For a present value, emplace creates the inner object and returns its address, which is
      // then filled by its own kind. For an absent one the member is reset, so the result does not
      // depend on what it held before.
      const auto& d = *static_cast<const json::detail::OptionalDetail*>(kind.detail);
      if (coin())
        fill(*d.inner, d.emplace(out));
      else
        d.reset(out);
    } else if (kind.read == record_read()) {
      // A record's detail is its field table, the same one the reader works from, so a new field
      // is filled here without a change to this code.
      fill_fields(*static_cast<const json::RecordDesc*>(kind.detail), out);
    } else if (kind.read == tagged_read() || kind.read == named_read()) {
      // Tagged and named enums share this description. The variant is drawn first, and emplace
      // must run before anything is filled, since it makes the chosen alternative and returns
      // where its payload lies. Filling is then done by payload form: a newtype through its inner
      // kind, inline fields through their table. A variant without data is finished after emplace.
      const auto& d = *static_cast<const json::EnumDesc*>(kind.detail);
      const std::size_t v = rng() % d.variants.size();
      void* payload = d.emplace(out, v);
      const auto& variant = d.variants[v];
      if (variant.payload == json::Payload::newtype)
        fill(*variant.inner, payload);
      else if (variant.payload == json::Payload::fields)
        fill_fields(variant.fields, payload);
    } else {
      // A kind with a new scalar type or shape ends up here and needs its own branch above. FAIL
      // returns from the function, which GoogleTest allows only where the return type is void.
      FAIL() << "no filler for " << kind.expecting;
    }
  }

  // The access function turns the address of the record into that of the member. Together with
  // fill this recurses down through nested records, optionals and variants.
  void fill_fields(const json::RecordDesc& r, void* out) {
    for (const auto& f : r.fields) fill(*f.kind, f.access(out));
  }

  // Each of these three takes the read function from one sample type: a record, a tagged enum and
  // an enum of bare names. The sample stands for its whole shape, which works as long as other
  // types of that shape use the same read function.
  static json::Kind::ReadFn record_read() { return json::kind_of<TlsConfig>().read; }
  static json::Kind::ReadFn tagged_read() { return json::kind_of<SshAuth>().read; }
  static json::Kind::ReadFn named_read() { return json::kind_of<HttpProtocol>().read; }
};

// Members are reversed in every object at every depth. Arrays keep their order, because position
// carries meaning there, and only their elements are visited. For example,
// {"type":"T","options":{"path":1,"readonly":2}} becomes
// {"options":{"readonly":2,"path":1},"type":"T"}. The tree is changed in place.
void reverse_members(json::Value& v) {
  if (v.type() == json::Type::array) {
    for (auto& e : v.as_array()) reverse_members(e);
  } else if (v.type() == json::Type::object) {
    auto& members = v.as_object();
    std::reverse(members.begin(), members.end());
    for (auto& m : members) reverse_members(m.value);
  }
}

TEST(ConnectionRoundTrip, EveryKindReadsBackEqualFromEveryForm) {
  // With the seed fixed and the choices made by remainder, not by a library distribution, the
  // sequence of draws repeats from run to run, so a failing round can be reproduced.
  Filler filler{std::mt19937(20261215)};
  std::size_t seen[connection_kind_count] = {};
  for (int round = 0; round < 2000; ++round) {
    ConnectionConfig original;
    filler.fill(json::kind_of<ConnectionConfig>(), &original);
    // Counted before any check can leave the test, so the table holds which kinds were drawn and
    // not which ones passed.
    ++seen[original.index()];
    const std::string text = connection_config_text(original);
    // On a failure the whole written configuration is printed with the message, which is enough to
    // replay that round by hand. The content is made up of the filler's samples.
    SCOPED_TRACE(text);

    auto from_text = read_connection_config_from_text(text);
    ASSERT_TRUE(from_text) << from_text.error().display();
    EXPECT_EQ(*from_text, original);

    // The value form goes through a tree that may order members differently from the text, so this
    // checks that reading does not depend on the order written.
    auto value = json::parse_value(text);
    ASSERT_TRUE(value);
    auto from_value = read_connection_config_from_value(*value);
    ASSERT_TRUE(from_value) << from_value.error().display();
    EXPECT_EQ(*from_value, original);

    // Members in reverse order: "options" before "type" at every level.
    auto reversed = json::parse_content(text);
    ASSERT_TRUE(reversed);
    // The content tree keeps the written order, so it has to be reversed explicitly to put options
    // ahead of type. The reader must then hold each record back until its tag turns up, at each
    // nested envelope as well.
    reverse_members(*reversed);
    auto from_content = read_connection_config_from_content(*reversed);
    ASSERT_TRUE(from_content) << from_content.error().display();
    EXPECT_EQ(*from_content, original);
    // The reversed tree is written out as text and read again, so the text reader meets options
    // before type too.
    auto from_reversed_text = read_connection_config_from_text(json::to_text(*reversed));
    ASSERT_TRUE(from_reversed_text) << from_reversed_text.error().display();
    EXPECT_EQ(*from_reversed_text, original);

    // Written again, the text is the same bytes.
    EXPECT_EQ(connection_config_text(*from_text), text);
  }
  // A kind that was never drawn would otherwise pass without being tested. 2000 rounds over 25
  // kinds give roughly 80 draws each, so a zero points to a kind the filler cannot reach.
  for (std::size_t i = 0; i < connection_kind_count; ++i) EXPECT_GT(seen[i], 0u) << connection_tags[i];
}

}  // namespace
}  // namespace tessalune::config
