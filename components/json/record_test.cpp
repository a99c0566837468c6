// The record-reading framework, through example records taken from the connection, proxy, chart,
// key-value and URL records: one golden harness runs each case through every input form.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/declare.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace tessalune::json {
namespace {

// ---- example records, declared the way later components declare theirs ------------------

struct SshPassword {
  std::string password;
};
// The two members differ in presence. An unencrypted key can be given as {"key":"K"}; the
// passphrase then stays unset and is written back as an explicit null, giving
// {"key":"K","password":null}.
struct SshKey {
  std::string key;
  std::optional<std::string> password;
};
// With its sole member optional, an empty object is a complete body for this alternative. An unset
// endpoint is written back as null rather than left out.
struct SshAgent {
  std::optional<std::string> agent_endpoint;
};
using SshAuth = std::variant<SshPassword, SshKey, SshAgent>;
// The brace initialisation in the writing test relies on this member order. The order of the JSON
// array form comes from the field list in json_kind instead, so reordering one does not reorder
// the other.
struct SshProxyConfig {
  std::string host;
  std::optional<std::uint16_t> port;
  std::string user;
  SshAuth auth;
};
using ProxyConfig = std::variant<SshProxyConfig>;
// The members match those of DuckDbConfig by name and type, which lets file_fields describe both.
// They remain separate types because readonly must be given here and may be left out there.
struct SqliteConfig {
  std::string path;
  bool readonly = false;
  std::optional<std::string> initial;
};
struct DuckDbConfig {
  std::string path;
  bool readonly = false;
  std::optional<std::string> initial;
};
struct RqliteConfig {
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
};
using ConnectionConfig = std::variant<SqliteConfig, DuckDbConfig, RqliteConfig>;
struct PostgresConfig {
  std::string host;
  std::string user;
};
// Names are matched to enumerators by position in the list given to named_enum, so the enumerators
// must keep that order. Disabled has to stay third, because the fallback passed there is the index
// 2.
enum class MySqlTlsMode { Required, RequiredVerify, Disabled };
struct MySqlConfig {
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::string user;
  std::optional<std::string> password;
  std::optional<std::string> database;
  bool readonly = false;
  // The initializer serves objects built in code. It does not stand in for an absent JSON member,
  // since the field list declares tls as required, unlike readonly and compress beside it.
  MySqlTlsMode tls = MySqlTlsMode::Disabled;
  bool compress = false;
  std::optional<ProxyConfig> proxy;
};
struct SqlServerAuth {
  std::string user;
  std::string password;
};
// Carries no data, so it is declared as a unit variant and is written as the tag alone, with no
// content member.
struct Integrated {};
using MsSqlAuthConfig = std::variant<SqlServerAuth, Integrated>;
struct TableConfig {};
enum class ChartLayout { horizontal, vertical };
// The initializers are what a defaulted member holds when JSON leaves it out. For
// {"layout":"horizontal","scale":3} the vector stays empty and is written as [], while scale is
// replaced by 3.
struct Chart {
  ChartLayout layout = ChartLayout::horizontal;
  float scale = 0;
  std::vector<std::uint32_t> sizes;
};
struct UrlOption {
  std::string scheme;
  std::optional<std::string> host;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::uint16_t> port;
  std::string path;
  // The ordered map decides the written order of the pairs: {"b":"2","a":"1"} comes back with "a"
  // first, whichever input form was read.
  std::map<std::string, std::string> query;
};
struct HistoryPage {
  std::int32_t page = 0;
  // Takes JSON of whatever shape without checking it against a record. When the member is absent,
  // the default value is written as null.
  Value config;
};
struct BatchInsertOptions {
  std::string entry;
  // The C++ type is 64 bits wide on each platform, but the field list names a kind for it
  // explicitly, and that kind's name is the one seen in range errors.
  std::uint64_t count = 0;
};
// A key-value key: both variants carry a text, so the enum is a variant of std types and is
// declared through json::Declared rather than by ADL.
using Key = std::variant<std::string, std::string>;

// The pointer parameter is unnamed and never read: it exists to select the overload for a type.
// The description is a function-local static, so it is built once on the first call and the
// returned reference stays valid afterwards. The variants must be listed in the order of the
// std::variant alternatives, because position links the two: index 1 is the key form, as the
// [1,{"key":"k"}] case shows.
const Kind& json_kind(const SshAuth*) {
  static const EnumKind k(tagged_enum<SshAuth>(
      "SshAuth", "type", "options",
      {struct_variant("password", "Password",
                      {field<&SshPassword::password>("password", Presence::required, "the SSH user's password")}),
       struct_variant("key", "Key",
                      {field<&SshKey::key>("key", Presence::required, "the private key text"),
                       field<&SshKey::password>("password", Presence::optional, "the key's passphrase")}),
       struct_variant("agent", "Agent",
                      {field<&SshAgent::agent_endpoint>("agent_endpoint", Presence::optional, "the agent socket")})}));
  return k.kind();
}
// The list order governs three things: the positions of the array form, the order in which members
// are written, and which absent member is named first. With ["h",null,"u",{...}] the null lands on
// port, and {"port":1} reports host although user and auth are missing as well.
const Kind& json_kind(const SshProxyConfig*) {
  using R = SshProxyConfig;
  static const RecordKind k("SshProxyConfig", {field<&R::host>("host", Presence::required, "SSH server host"),
                                               field<&R::port>("port", Presence::optional, "SSH port; none is 22"),
                                               field<&R::user>("user", Presence::required, "SSH login user"),
                                               field<&R::auth>("auth", Presence::required, "how the login proves itself")});
  return k.kind();
}
// A newtype variant passes its content to the reader of the alternative's own type, so the proxy
// members are described once, in the SshProxyConfig overload. That also means the content may be
// written as an array.
const Kind& json_kind(const ProxyConfig*) {
  static const EnumKind k(tagged_enum<ProxyConfig>("ProxyConfig", "type", "options", {newtype_variant("ssh", "Ssh")}));
  return k.kind();
}
// The member pointers belong to a concrete record type, so the shared list is a template
// instantiated once per record. The presence of readonly is a parameter because it is the one
// point where the two descriptions differ.
template <class R>
std::vector<FieldDesc> file_fields(Presence readonly) {
  return {field<&R::path>("path", Presence::required, "database file"),
          field<&R::readonly>("readonly", readonly, "open read-only"),
          field<&R::initial>("initial", Presence::optional, "SQL run after connecting")};
}
const Kind& json_kind(const SqliteConfig*) {
  // Required, so {"path":"p"} fails with a missing readonly, even though the struct has an
  // initializer for it.
  static const RecordKind k("SqliteConfig", file_fields<SqliteConfig>(Presence::required));
  return k.kind();
}
const Kind& json_kind(const DuckDbConfig*) {
  // Defaulted, so {"path":"p"} reads with readonly false. Absence is what triggers the default; an
  // explicit null is still refused as not being a boolean.
  static const RecordKind k("DuckDbConfig", file_fields<DuckDbConfig>(Presence::defaulted));
  return k.kind();
}
const Kind& json_kind(const RqliteConfig*) {
  static const RecordKind k("RqliteConfig", {field<&RqliteConfig::host>("host", Presence::optional, "server host"),
                                             field<&RqliteConfig::port>("port", Presence::optional, "server port")});
  return k.kind();
}
// The second list maps readable names to variant indexes and fixes their order in the "unknown
// variant" message. Two names share index 2, so there are four names but three variants, and an
// index is checked against the three. Writing goes from the index to the name in the variant list,
// so both spellings come back as "Rqlite".
const Kind& json_kind(const ConnectionConfig*) {
  // "ZoroDUVazo" is an older name of the Rqlite kind: read, listed in its place, never written.
  static const EnumKind k(tagged_enum<ConnectionConfig>(
      "ConnectionConfig", "type", "options",
      {newtype_variant("SQLite", "Sqlite"), newtype_variant("DuckDB", "DuckDb"), newtype_variant("Rqlite", "Rqlite")},
      {{"SQLite", 0}, {"DuckDB", 1}, {"ZoroDUVazo", 2}, {"Rqlite", 2}}));
  return k.kind();
}
const Kind& json_kind(const PostgresConfig*) {
  static const RecordKind k("PostgresConfig", {field<&PostgresConfig::host>("host", Presence::required, "server host"),
                                               field<&PostgresConfig::user>("user", Presence::required, "login user")});
  return k.kind();
}
// The final argument is the index to use for an unlisted name. "Whatever" therefore becomes index
// 2 and is written back as "Disabled", so the original spelling is lost on a round trip.
// ChartLayout passes no such index and refuses unknown names.
const Kind& json_kind(const MySqlTlsMode*) {
  // Every name but the two verified modes reads as Disabled.
  static const EnumKind k(named_enum<MySqlTlsMode>("MySqlTlsMode", {"Required", "RequiredVerify", "Disabled"}, {}, 2));
  return k.kind();
}
// Nine entries, with the two defaulted flags on either side of the required tls. A five-element
// array runs out at readonly, which is passed over with its default, and then stops at tls, so the
// reported length is 6 and not 5.
const Kind& json_kind(const MySqlConfig*) {
  using R = MySqlConfig;
  static const RecordKind k("MySqlConfig", {field<&R::host>("host", Presence::optional, "server host"),
                                            field<&R::port>("port", Presence::optional, "server port"),
                                            field<&R::user>("user", Presence::required, "login user"),
                                            field<&R::password>("password", Presence::optional, "login password"),
                                            field<&R::database>("database", Presence::optional, "default schema"),
                                            field<&R::readonly>("readonly", Presence::defaulted, "read-only session"),
                                            field<&R::tls>("tls", Presence::required, "TLS mode"),
                                            field<&R::compress>("compress", Presence::defaulted, "protocol compression"),
                                            field<&R::proxy>("proxy", Presence::optional, "SSH tunnel")});
  return k.kind();
}
// Mixes a variant with required members and one without data. For the first, the "options" member
// must be present; for the second, it may be absent or null.
const Kind& json_kind(const MsSqlAuthConfig*) {
  static const EnumKind k(tagged_enum<MsSqlAuthConfig>(
      "MsSqlAuthConfig", "type", "options",
      {struct_variant("sqlserver", "SqlServer",
                      {field<&SqlServerAuth::user>("user", Presence::required, "SQL login"),
                       field<&SqlServerAuth::password>("password", Presence::required, "SQL password")}),
       unit_variant("integrated", "Integrated")}));
  return k.kind();
}
// An empty field list is still a record: it takes an object, skipping whatever members that has,
// or an empty array, and is written as {}.
const Kind& json_kind(const TableConfig*) {
  static const RecordKind k("TableConfig", {});
  return k.kind();
}
// There is no fallback index here, and names match by exact case, so "Vertical" is an error that
// lists both accepted names.
const Kind& json_kind(const ChartLayout*) {
  static const EnumKind k(named_enum<ChartLayout>("ChartLayout", {"horizontal", "vertical"}));
  return k.kind();
}
const Kind& json_kind(const Chart*) {
  static const RecordKind k("Chart", {field<&Chart::layout>("layout", Presence::required, "bar direction"),
                                      field<&Chart::scale>("scale", Presence::defaulted, "zoom factor"),
                                      field<&Chart::sizes>("sizes", Presence::defaulted, "bar widths")});
  return k.kind();
}
// The query field is required although its map may be empty. An array that ends after the path is
// therefore refused with length 6, while one more element {} completes it.
const Kind& json_kind(const UrlOption*) {
  using R = UrlOption;
  static const RecordKind k(
      "UrlOption",
      {field<&R::scheme>("scheme", Presence::required, "URL scheme"), field<&R::host>("host", Presence::optional, "host"),
       field<&R::username>("username", Presence::required, "user"),
       field<&R::password>("password", Presence::optional, "password"), field<&R::port>("port", Presence::optional, "port"),
       field<&R::path>("path", Presence::required, "path"), field<&R::query>("query", Presence::required, "query pairs")});
  return k.kind();
}
// Both members are defaulted, so either may be given alone. The page is a signed 32-bit number and
// is range-checked, whereas config has no type to fail against.
const Kind& json_kind(const HistoryPage*) {
  static const RecordKind k("HistoryPage", {field<&HistoryPage::page>("page", Presence::defaulted, "page number"),
                                            field<&HistoryPage::config>("config", Presence::defaulted, "any JSON")});
  return k.kind();
}
const Kind& json_kind(const BatchInsertOptions*) {
  using R = BatchInsertOptions;
  // The extra argument on count replaces the kind that would follow from its C++ type. It affects
  // how the number is checked and named: -1 is reported as not being a usize.
  static const RecordKind k("BatchInsertOptions", {field<&R::entry>("entry", Presence::required, "table"),
                                                   field<&R::count>("count", Presence::required, "rows to make", &usize_kind())});
  return k.kind();
}

}  // namespace

// A specialisation has to sit in a namespace enclosing the primary template, so the unnamed
// namespace is closed before it and opened again after it. It must also come before the first use
// that would instantiate Declared<Key>, which is the test near the end.
template <>
struct Declared<Key> {
  // Both alternatives have the same type, so the variant's index is the sole thing that tells a
  // string from bytes. Code using a Key has to work by index, since std::get by type would not
  // compile. The content member is called "value" here, not "options" as in the other tagged
  // enums.
  static const Kind& kind() {
    static const EnumKind k(
        tagged_enum<Key>("Key", "type", "value", {newtype_variant("string", "String"), newtype_variant("bytes", "Bytes")}));
    return k.kind();
  }
};

namespace {

// ---- the golden harness ------------------------------------------------------------------
//
// Each expectation is "ok " followed by what the read object writes back, or the error's
// display text. An empty content expectation means "as the value form"; "-" skips a form
// (its input cannot be a value tree, e.g. a syntax error or a repeated key).

template <class T>
std::string outcome(const Result<T, ReadError>& r) {
  // Comparing written JSON spares the records an equality operator and exercises the writer in the
  // same step. It also makes defaults visible: an optional that was never given shows up as null
  // in the expected text.
  return r ? "ok " + to_json(*r) : r.error().display();
}

// Form 0 reads the text directly, so its errors carry a line and column. Forms 1 and 2 first parse
// a tree and read from that, so their errors have no position. A value tree sorts members and
// keeps the last of a repeated key, while content keeps the written order and the repeats; this is
// why the two may disagree.
template <class T>
std::string run_form(int form, std::string_view input) {
  if (form == 0) return outcome(from_text<T>(input));
  // The conditional expression has one type, so both parsers' results are held in the same kind of
  // variable. The tree's type does not record which parser made it, and the form has to be tested
  // again below to call the matching reader.
  auto tree = form == 1 ? parse_value(input) : parse_content(input);
  // The prefix separates a failed parse from an error of the record reader. No expectation in the
  // tables starts with it, so a case whose input yields no tree must skip that form or it fails
  // here.
  if (!tree) return "input is no JSON: " + tree.error().display();
  return form == 1 ? outcome(from_value<T>(*tree)) : outcome(from_content<T>(*tree));
}

// The views own nothing. Several tests pass strings made on the spot; these temporaries live until
// the end of the full expression that contains the check call, so the views stay valid while it
// runs but must not be stored beyond it.
struct Case {
  std::string_view input;
  std::string_view text;
  std::string_view value;
  std::string_view content = {};
};

// Runs each case in three forms and keeps going after a mismatch, since EXPECT_EQ does not leave
// the function. One run can therefore report several failing forms of the same input.
template <class T>
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Because an empty entry copies the value expectation, a "-" given for the value form skips
    // content too. To skip the value form alone, the content text has to be spelled out, as the
    // case with a repeated "options" does.
    const std::string_view content = c.content.empty() ? c.value : c.content;
    // The order must match the form numbers in run_form: 0 text, 1 value, 2 content. The names
    // array below follows the same order, so failure messages name the right form.
    const std::string_view expected[3] = {c.text, c.value, content};
    const char* names[3] = {"text", "value", "content"};
    for (int form = 0; form < 3; ++form) {
      // Skipped before run_form is called, so the parse failure or other result that the input
      // would give is not looked at.
      if (expected[form] == "-") continue;
      EXPECT_EQ(run_form<T>(form, c.input), expected[form]) << names[form] << " form of " << c.input;
    }
  }
}

// A complete auth value in its shortest object form, since the agent variant has no required
// member. Tests that are about other fields use it as filler.
constexpr std::string_view agent = R"({"type":"agent","options":{}})";

// The column shows where reading stopped. A bad scalar is reported at its last byte: in
// ["h","u",...] the "u" ends at column 8. A bad array or object is reported one byte before its
// opening bracket: in {"host":[1]} the bracket is at column 9 and the error says 8. A missing
// member is reported at the closing brace, because only there is it known to be absent.
TEST(RecordReading, ObjectAndArrayFormsOfAProxyRecord) {
  // Extra elements are found differently per form. The text reader stops at the fifth element,
  // here at column 43, without counting further, while both tree readers know the full length and
  // report 5. Member faults surface as they are read, so {"auth":1} reports the wrong type of auth
  // before the absent host is noticed.
  check<SshProxyConfig>({
      {R"({"host":"h","port":22,"user":"u","auth":{"type":"password","options":{"password":"p"}}})",
       R"(ok {"host":"h","port":22,"user":"u","auth":{"type":"password","options":{"password":"p"}}})",
       R"(ok {"host":"h","port":22,"user":"u","auth":{"type":"password","options":{"password":"p"}}})"},
      // Unknown members, a member differing only in case, nested junk: all skipped.
      {R"({"Host":"x","host":"h","user":"u","x":[1,{"a":[]}],"auth":{"type":"agent","options":{},"z":0}})",
       R"(ok {"host":"h","port":null,"user":"u","auth":{"type":"agent","options":{"agent_endpoint":null}}})",
       R"(ok {"host":"h","port":null,"user":"u","auth":{"type":"agent","options":{"agent_endpoint":null}}})"},
      // A key written with an escape matches after decoding.
      {R"({"ho\u0073t":"h","user":"u","auth":{"type":"agent","options":{}}})",
       R"(ok {"host":"h","port":null,"user":"u","auth":{"type":"agent","options":{"agent_endpoint":null}}})",
       R"(ok {"host":"h","port":null,"user":"u","auth":{"type":"agent","options":{"agent_endpoint":null}}})"},
      {R"(["h",null,"u",{"type":"key","options":{"key":"K"}}])",
       R"(ok {"host":"h","port":null,"user":"u","auth":{"type":"key","options":{"key":"K","password":null}}})",
       R"(ok {"host":"h","port":null,"user":"u","auth":{"type":"key","options":{"key":"K","password":null}}})"},
      {R"(["h",null,"u"])", "invalid length 3, expected struct SshProxyConfig with 4 elements at line 1 column 14",
       "invalid length 3, expected struct SshProxyConfig with 4 elements"},
      // Leaving out the optional port shifts the user into its place.
      {R"(["h","u",{"type":"agent","options":{}}])", R"(invalid type: string "u", expected u16 at line 1 column 8)",
       R"(invalid type: string "u", expected u16)"},
      {R"(["h",22,"u",{"type":"agent","options":{}},1])", "trailing characters at line 1 column 43",
       "invalid length 5, expected fewer elements in array", "invalid length 5, expected 4 elements in sequence"},
      {R"(["h",22,"u",{"type":"agent","options":{}},])", "trailing comma at line 1 column 43", "-"},
      {"{}", "missing field `host` at line 1 column 2", "missing field `host`"},
      // Two members missing: the first declared is named.
      {R"({"auth":1})", "invalid type: integer `1`, expected adjacently tagged enum SshAuth at line 1 column 9",
       "invalid type: integer `1`, expected adjacently tagged enum SshAuth"},
      {R"({"port":1})", "missing field `host` at line 1 column 10", "missing field `host`"},
      {"5", "invalid type: integer `5`, expected struct SshProxyConfig at line 1 column 1",
       "invalid type: integer `5`, expected struct SshProxyConfig"},
      {R"({"host":[1]})", "invalid type: sequence, expected a string at line 1 column 8",
       "invalid type: sequence, expected a string"},
  });
}

TEST(RecordReading, PortWidthAndNumberClasses) {
  // The port comes first so that columns are easy to derive: {"port": takes 8 bytes and the error
  // sits on the token's last byte, giving 8 + 5 = 13 for 65536 and 8 + 2 = 10 for -1.
  auto port = [](std::string_view p) {
    return std::string(R"({"port":)") + std::string(p) + R"(,"host":"h","user":"u","auth":)" + std::string(agent) + "}";
  };
  // A shortened row: a successful result is given as "ok " plus the port alone, and the rest of
  // the written record is filled in by the fix lambda.
  struct P {
    std::string_view port, text, value;
  };
  // The number's class is checked before its range. 22.0 and 1e2 are floats and so have the wrong
  // type although their values are whole and would fit, while 65536 and -1 are integers with an
  // invalid value. The last row is 2 to the 64th power, one more than the largest unsigned 64-bit
  // integer, which is why it turns into a float.
  const P table[] = {
      {"65535", "ok 65535", "ok 65535"},
      {"0", "ok 0", "ok 0"},
      {"null", "ok null", "ok null"},
      {"65536", "invalid value: integer `65536`, expected u16 at line 1 column 13",
       "invalid value: integer `65536`, expected u16"},
      {"-1", "invalid value: integer `-1`, expected u16 at line 1 column 10", "invalid value: integer `-1`, expected u16"},
      {"22.0", "invalid type: floating point `22.0`, expected u16 at line 1 column 12",
       "invalid type: floating point `22.0`, expected u16"},
      {"1e2", "invalid type: floating point `100.0`, expected u16 at line 1 column 11",
       "invalid type: floating point `100.0`, expected u16"},
      {"\"22\"", R"(invalid type: string "22", expected u16 at line 1 column 12)", R"(invalid type: string "22", expected u16)"},
      {"true", "invalid type: boolean `true`, expected u16 at line 1 column 12", "invalid type: boolean `true`, expected u16"},
      // Integers beyond 64 bits are floats.
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u16 at line 1 column 28",
       "invalid type: floating point `1.8446744073709552e19`, expected u16"},
  };
  for (const auto& p : table) {
    // Errors pass through unchanged. For a success, substr(3) drops "ok " and the remainder is
    // placed in the full record, so "ok 0" becomes ok {"host":"h","port":0,...}. The host stands
    // first there because writing follows the declaration, not the input.
    auto fix = [](std::string_view e) {
      if (!e.starts_with("ok ")) return std::string(e);
      return std::string(R"(ok {"host":"h","port":)") + std::string(e.substr(3)) +
             R"(,"user":"u","auth":{"type":"agent","options":{"agent_endpoint":null}}})";
    };
    // Named rather than passed directly, because the Case holds a view of it.
    const std::string input = port(p.port);
    check<SshProxyConfig>({{input, fix(p.text), fix(p.value)}});
  }
}

// In the first case "host" sorts before "user", so the value form meets the boolean first and the
// others meet the 5. A repeat is noticed once its key is read, before its value: in
// {"host":"a","host":"b"} the second key ends at column 18. After the value tree has dropped the
// repeat, the absent user is what remains to report.
TEST(RecordReading, MemberOrderDecidesWhichFaultIsReported) {
  // A value tree presents "host" first; text and content keep the written order.
  check<PostgresConfig>({{R"({"user":5,"host":true})", "invalid type: integer `5`, expected a string at line 1 column 9",
                          "invalid type: boolean `true`, expected a string", "invalid type: integer `5`, expected a string"}});
  // A repeated member: refused in text and content, the last one kept in a value tree.
  check<PostgresConfig>({{R"({"host":"a","host":"b"})", "duplicate field `host` at line 1 column 18", "missing field `user`",
                          "duplicate field `host`"},
                         {R"({"host":"a","user":"u","host":"a"})", "duplicate field `host` at line 1 column 29",
                          R"(ok {"host":"a","user":"u"})", "duplicate field `host`"}});
}

// Three kinds of presence are compared on similar records. An optional member may be absent from
// an object but still needs a place in an array, where null fills it.
TEST(RecordReading, RequiredOptionalAndDefaultedMembers) {
  // ["p",true] fails because the array ends at index 2, where the optional initial stands; the
  // length given is the index at which reading stopped. An empty string is a real value for
  // initial and is kept distinct from null.
  check<SqliteConfig>({
      {R"({"path":"p"})", "missing field `readonly` at line 1 column 12", "missing field `readonly`"},
      {R"(["p",true])", "invalid length 2, expected struct SqliteConfig with 3 elements at line 1 column 10",
       "invalid length 2, expected struct SqliteConfig with 3 elements"},
      {R"(["p",true,null])", R"(ok {"path":"p","readonly":true,"initial":null})",
       R"(ok {"path":"p","readonly":true,"initial":null})"},
      {R"({"path":"p","readonly":false,"initial":""})", R"(ok {"path":"p","readonly":false,"initial":""})",
       R"(ok {"path":"p","readonly":false,"initial":""})"},
  });
  // For ["p"] the reader takes the path at index 0, lets readonly default at index 1 and stops at
  // initial, so the message says length 2 for an array of one element.
  check<DuckDbConfig>({
      {R"({"path":"p"})", R"(ok {"path":"p","readonly":false,"initial":null})",
       R"(ok {"path":"p","readonly":false,"initial":null})"},
      // A defaulted flag given null is refused, unlike an optional member.
      {R"({"path":"p","readonly":null})", "invalid type: null, expected a boolean at line 1 column 27",
       "invalid type: null, expected a boolean"},
      // A short array passes over the defaulted member, not over the optional one.
      {R"(["p"])", "invalid length 2, expected struct DuckDbConfig with 3 elements at line 1 column 5",
       "invalid length 2, expected struct DuckDbConfig with 3 elements"},
  });
  // The second case fills all nine places and shows the fallback at work inside a record: the
  // unknown tls name is accepted and not reported.
  check<MySqlConfig>({
      {R"([null,null,"u",null,null])", "invalid length 6, expected struct MySqlConfig with 9 elements at line 1 column 25",
       "invalid length 6, expected struct MySqlConfig with 9 elements"},
      {R"([null,null,"u",null,null,true,"Whatever",false,null])",
       R"(ok {"host":null,"port":null,"user":"u","password":null,"database":null,"readonly":true,"tls":"Disabled","compress":false,"proxy":null})",
       R"(ok {"host":null,"port":null,"user":"u","password":null,"database":null,"readonly":true,"tls":"Disabled","compress":false,"proxy":null})"},
  });
  // A negative count is an integer of the right class but out of range, so the message is about an
  // invalid value and not an invalid type.
  check<BatchInsertOptions>({{R"({"entry":"t","count":-1})", "invalid value: integer `-1`, expected usize at line 1 column 23",
                              "invalid value: integer `-1`, expected usize"}});
}

// The smallest 32-bit value, -2147483648, is accepted, and the integers just outside either end of
// the range are refused. Inside config a repeated "b" is allowed even when read from text, unlike
// a repeat among a record's own members, and the later 2 replaces the 1.
TEST(RecordReading, SignedWidthsAndAnyJson) {
  check<HistoryPage>({
      {R"({"page":-2147483648})", R"(ok {"page":-2147483648,"config":null})", R"(ok {"page":-2147483648,"config":null})"},
      {R"({"page":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 18",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"page":-2147483649})", "invalid value: integer `-2147483649`, expected i32 at line 1 column 19",
       "invalid value: integer `-2147483649`, expected i32"},
      // A JSON member is kept as a value tree whatever form it came from: sorted, last one kept.
      {R"({"config":{"b":1,"a":[true,{"d":0,"c":1.5}],"b":2}})", R"(ok {"page":0,"config":{"a":[true,{"c":1.5,"d":0}],"b":2}})",
       R"(ok {"page":0,"config":{"a":[true,{"c":1.5,"d":0}],"b":2}})"},
  });
}

// With no fields to match, an object of any content gives the same empty record. The array form is
// stricter: it must have no elements, and the text reader stops at the first one, column 2 in [1].
TEST(RecordReading, RecordWithoutFields) {
  check<TableConfig>({
      {R"({"a":1,"b":[{}]})", "ok {}", "ok {}"},
      {"[]", "ok {}", "ok {}"},
      {"[1]", "trailing characters at line 1 column 2", "invalid length 1, expected fewer elements in array",
       "invalid length 1, expected 0 elements in sequence"},
  });
}

// When the content comes before the tag, the reader cannot yet know its type and has to buffer it
// until the tag is read. The cases check that both orders give the same record, with unknown
// members skipped before, between and after the two. If both known members are missing, the tag is
// the one named.
TEST(RecordReading, TaggedEnumInBothMemberOrders) {
  // One expected text is shared by inputs that differ in member order, spacing and the way the
  // name is written.
  const std::string_view sqlite = R"(ok {"type":"SQLite","options":{"path":"p","readonly":true,"initial":null}})";
  check<ConnectionConfig>({
      {R"({"type":"SQLite","options":{"path":"p","readonly":true,"x":1}})", sqlite, sqlite},
      {R"({"options":{"path":"p","readonly":true,"x":1},"type":"SQLite"})", sqlite, sqlite},
      {R"({"a":0,"options":{"path":"p","readonly":true},"b":[],"type":{"SQLite":null},"c":{}})", sqlite, sqlite},
      {" {\n \"options\" : [ \"p\" , true , null ] ,\t\"type\" : { \"SQLite\" : null } , \"c\" : { } } \n", sqlite, sqlite},
      {R"({"options":{"path":"p","readonly":true},"type":"SQLite")", "EOF while parsing an object at line 1 column 55", "-"},
      {R"({"type":"SQLite"})", "missing field `options` at line 1 column 17", "missing field `options`"},
      {R"({"options":{}})", "missing field `type` at line 1 column 14", "missing field `type`"},
      {"{}", "missing field `type` at line 1 column 2", "missing field `type`"},
      {R"({"type":"SQLite","type":"SQLite","options":{}})", "duplicate field `type` at line 1 column 23", "-"},
      {R"({"type":"ZoroDUVazo","options":{"host":null,"port":null}})",
       R"(ok {"type":"Rqlite","options":{"host":null,"port":null}})",
       R"(ok {"type":"Rqlite","options":{"host":null,"port":null}})"},
      // The tag decides before the content is looked at.
      {R"({"type":"sqlite","options":5})",
       "unknown variant `sqlite`, expected one of `SQLite`, `DuckDB`, `ZoroDUVazo`, `Rqlite` at line 1 column 16",
       "unknown variant `sqlite`, expected one of `SQLite`, `DuckDB`, `ZoroDUVazo`, `Rqlite`"},
      {"5", "invalid type: integer `5`, expected adjacently tagged enum ConnectionConfig at line 1 column 1",
       "invalid type: integer `5`, expected adjacently tagged enum ConnectionConfig"},
      {"null", "invalid type: null, expected adjacently tagged enum ConnectionConfig at line 1 column 4",
       "invalid type: null, expected adjacently tagged enum ConnectionConfig"},
      // A newtype hands null to the record's reader, which refuses it.
      {R"({"type":"SQLite","options":null})", "invalid type: null, expected struct SqliteConfig at line 1 column 31",
       "invalid type: null, expected struct SqliteConfig"},
  });
}

// Buffered values do not keep their own positions, so the column is where the text reader stood
// when it handed the buffer over. In the first case the faulty 1 is at column 20, but the error
// says 54, the final brace.
TEST(RecordReading, BufferedContentTakesThePositionAfterTheTag) {
  check<ConnectionConfig>({
      // The tag is the last member: the error points at the closing brace.
      {R"({"options":{"path":1,"readonly":true},"type":"SQLite"})",
       "invalid type: integer `1`, expected a string at line 1 column 54", "invalid type: integer `1`, expected a string"},
      // More members follow: it points at the comma after the tag's value.
      {R"({"options":{"path":1},"type":"SQLite","x":0})", "invalid type: integer `1`, expected a string at line 1 column 38",
       "invalid type: integer `1`, expected a string"},
      {R"({"options":{"path":"p"},"options":{}})", "duplicate field `options` at line 1 column 33", "-",
       "duplicate field `options`"},
  });
  // Content buffered inside buffered content: the error still takes the outer text's point.
  check<ProxyConfig>(
      {{R"({"options":{"host":"h","user":"u","auth":{"options":{"password":1},"type":"password"}},"type":"ssh"})",
        "invalid type: integer `1`, expected a string at line 1 column 100", "invalid type: integer `1`, expected a string"}});
  // The text and content forms refuse the second "options" at its key, even though the first was
  // already read for the known tag. The value tree has kept just the later {}, so there the
  // password is missing instead.
  check<SshAuth>({{R"({"options":{"password":"p"},"type":"password","options":{}})",
                   "duplicate field `options` at line 1 column 55", "missing field `password`", "duplicate field `options`"}});
}

// The array form takes exactly two elements, the tag and then the content. The content may itself
// be an object or an array when the variant is a newtype around a record, as
// ["SQLite",["p",false,null]] shows.
TEST(RecordReading, TaggedEnumArrayForm) {
  const std::string_view sqlite = R"(ok {"type":"SQLite","options":{"path":"p","readonly":false,"initial":null}})";
  check<ConnectionConfig>({
      {R"(["SQLite",{"path":"p","readonly":false}])", sqlite, sqlite},
      {R"(["SQLite",["p",false,null]])", sqlite, sqlite},
      {R"(["SQLite"])", "invalid length 1, expected adjacently tagged enum ConnectionConfig at line 1 column 10",
       "invalid length 1, expected adjacently tagged enum ConnectionConfig"},
      {"[]", "invalid length 0, expected adjacently tagged enum ConnectionConfig at line 1 column 2",
       "invalid length 0, expected adjacently tagged enum ConnectionConfig"},
      {R"(["SQLite",{"path":"p","readonly":false},1])", "trailing characters at line 1 column 41",
       "invalid length 3, expected fewer elements in array", "invalid length 3, expected 2 elements in sequence"},
      // Only buffered content takes a variant's index in place of its name.
      {R"([0,{"path":"p","readonly":false}])", "invalid type: integer `0`, expected variant identifier at line 1 column 2",
       "invalid type: integer `0`, expected variant identifier", sqlite},
      {R"([5,{}])", "invalid type: integer `5`, expected variant identifier at line 1 column 2",
       "invalid type: integer `5`, expected variant identifier", "invalid value: integer `5`, expected variant index 0 <= i < 3"},
      // The single-member object form of a name is not taken as the identifier.
      {R"([{"SQLite":null},{}])", "invalid type: map, expected variant identifier at line 1 column 1",
       "invalid type: map, expected variant identifier"},
  });
  // The same rules on struct variants. For a bare index the limit is the number of variants, so 3
  // is the first one out of range; it is checked for content alone, since the other forms refuse a
  // number as a tag in any case.
  check<SshAuth>({
      {R"(["key"])", "invalid length 1, expected adjacently tagged enum SshAuth at line 1 column 7",
       "invalid length 1, expected adjacently tagged enum SshAuth"},
      {R"([1,{"key":"k"}])", "invalid type: integer `1`, expected variant identifier at line 1 column 2",
       "invalid type: integer `1`, expected variant identifier", R"(ok {"type":"key","options":{"key":"k","password":null}})"},
      {R"([3,{}])", "-", "-", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
  });
}

// A struct variant is stricter than a newtype around a record: its content must be an object, and
// ["p"] is refused even though it has the right number of elements.
TEST(RecordReading, StructAndUnitVariantContents) {
  check<SshAuth>({
      {R"({"type":"password","options":["p"]})",
       "invalid type: sequence, expected struct variant SshAuth::Password at line 1 column 29",
       "invalid type: sequence, expected struct variant SshAuth::Password"},
      {R"({"type":"password","options":null})",
       "invalid type: null, expected struct variant SshAuth::Password at line 1 column 33",
       "invalid type: null, expected struct variant SshAuth::Password"},
      // "options" is required also where the variant's members are all optional.
      {R"({"type":"agent"})", "missing field `options` at line 1 column 16", "missing field `options`"},
      {R"({"type":"x","options":{}})", "unknown variant `x`, expected one of `password`, `key`, `agent` at line 1 column 11",
       "unknown variant `x`, expected one of `password`, `key`, `agent`"},
  });
  // For the unit variant the object form accepts a missing or null "options", but the array form
  // still needs its second element, so ["integrated"] fails with length 1. An empty object does
  // not count as null and is refused.
  check<MsSqlAuthConfig>({
      {R"({"type":"integrated"})", R"(ok {"type":"integrated"})", R"(ok {"type":"integrated"})"},
      {R"({"options":null,"type":"integrated"})", R"(ok {"type":"integrated"})", R"(ok {"type":"integrated"})"},
      {R"(["integrated",null])", R"(ok {"type":"integrated"})", R"(ok {"type":"integrated"})"},
      {R"(["integrated"])", "invalid length 1, expected adjacently tagged enum MsSqlAuthConfig at line 1 column 14",
       "invalid length 1, expected adjacently tagged enum MsSqlAuthConfig"},
      {R"({"type":"integrated","options":{}})",
       "invalid type: map, expected unit variant MsSqlAuthConfig::Integrated at line 1 column 31",
       "invalid type: map, expected unit variant MsSqlAuthConfig::Integrated"},
      {R"({"type":"sqlserver"})", "missing field `options` at line 1 column 20", "missing field `options`"},
      {R"({"type":"x"})", "unknown variant `x`, expected `sqlserver` or `integrated` at line 1 column 11",
       "unknown variant `x`, expected `sqlserver` or `integrated`"},
      {R"({"type":"sqlserver","options":{"user":"sa","password":"pw"}})",
       R"(ok {"type":"sqlserver","options":{"user":"sa","password":"pw"}})",
       R"(ok {"type":"sqlserver","options":{"user":"sa","password":"pw"}})"},
  });
}

// A name may be written as a string or as an object with that name as its single key and null as
// the value. The three forms differ in strictness: for {"ssh":{}} the text and value readers
// insist on null, while the content reader also takes the empty object.
TEST(RecordReading, NamesAsStringsAndSingleKeyObjects) {
  // The shared end of each input, including the closing brace. It is a std::string so that a
  // literal can be joined to it with +, and the joined temporaries outlive the check call that
  // views them.
  const std::string ssh = R"("options":["h",null,"u",{"type":"agent","options":{}}]})";
  const std::string ok =
      R"(ok {"type":"ssh","options":{"host":"h","port":null,"user":"u","auth":{"type":"agent","options":{"agent_endpoint":null}}}})";
  // The text reader decides from the next byte and so reports syntax where the tree readers report
  // types. For {"type":5 it says "expected value" at column 9, while the others can name the
  // integer 5.
  check<ProxyConfig>({
      {R"({"type":{"ssh":null},)" + ssh, ok, ok},
      {R"({"type":{"ssh":{}},)" + ssh, "invalid type: map, expected unit at line 1 column 15", "invalid type: map, expected unit",
       ok},
      {R"({"type":{"ssh":1},)" + ssh, "invalid type: integer `1`, expected unit at line 1 column 16",
       "invalid type: integer `1`, expected unit"},
      {R"({"type":{},)" + ssh, "expected value at line 1 column 10", "invalid value: map, expected map with a single key"},
      {R"({"type":{"ssh":null,"x":null},)" + ssh, "expected value at line 1 column 20",
       "invalid value: map, expected map with a single key"},
      {R"({"type":5,)" + ssh, "expected value at line 1 column 9", "invalid type: integer `5`, expected string or map"},
      {R"({"type":{"ssh" null},)" + ssh, "expected `:` at line 1 column 16", "-"},
      {R"({"type":{"ssh":nul},)" + ssh, "expected ident at line 1 column 19", "-"},
      {R"({"type":"ftp",)" + ssh, "unknown variant `ftp`, expected `ssh` at line 1 column 13",
       "unknown variant `ftp`, expected `ssh`"},
  });
  // The same name rules apply to an enum standing alone as the whole input. For a truncated input
  // the trees cannot be built, so those two cases run as text only.
  check<ChartLayout>({
      {R"("vertical")", R"(ok "vertical")", R"(ok "vertical")"},
      {R"({"vertical":null})", R"(ok "vertical")", R"(ok "vertical")"},
      {R"("Vertical")", "unknown variant `Vertical`, expected `horizontal` or `vertical` at line 1 column 10",
       "unknown variant `Vertical`, expected `horizontal` or `vertical`"},
      {"5", "expected value at line 1 column 1", "invalid type: integer `5`, expected string or map"},
      {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
      {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
      {"{", "EOF while parsing a value at line 1 column 1", "-"},
      {R"({"vertical":null)", "EOF while parsing an object at line 1 column 16", "-"},
  });
}

// Covers conversions and element checks. The integer 3 becomes a float and is written as 3.0, but
// the string "3" is not converted. A fault inside a list is reported at the element: -2 ends at
// column 34.
TEST(RecordReading, ScalarsListsAndMaps) {
  check<Chart>({
      // An f32 member takes an integer.
      {R"({"layout":"horizontal","scale":3})", R"(ok {"layout":"horizontal","scale":3.0,"sizes":[]})",
       R"(ok {"layout":"horizontal","scale":3.0,"sizes":[]})"},
      {R"({"layout":"vertical","scale":"3"})", R"(invalid type: string "3", expected f32 at line 1 column 32)",
       R"(invalid type: string "3", expected f32)"},
      {R"({"layout":"vertical","sizes":[1,-2]})", "invalid value: integer `-2`, expected u32 at line 1 column 34",
       "invalid value: integer `-2`, expected u32"},
      {R"({"layout":"vertical","sizes":{}})", "invalid type: map, expected a sequence at line 1 column 29",
       "invalid type: map, expected a sequence"},
  });
  // Seven places have to be filled, nulls included. Map values are checked like record members, so
  // a number in query is refused instead of being turned into text.
  check<UrlOption>({
      {R"(["mysql",null,"u",null,null,"/",{}])",
       R"(ok {"scheme":"mysql","host":null,"username":"u","password":null,"port":null,"path":"/","query":{}})",
       R"(ok {"scheme":"mysql","host":null,"username":"u","password":null,"port":null,"path":"/","query":{}})"},
      {R"(["mysql",null,"u",null,null,"/"])", "invalid length 6, expected struct UrlOption with 7 elements at line 1 column 32",
       "invalid length 6, expected struct UrlOption with 7 elements"},
      {R"(["mysql",null,"u",null,null,"/",{},0])", "trailing characters at line 1 column 36",
       "invalid length 8, expected fewer elements in array", "invalid length 8, expected 7 elements in sequence"},
      // Query pairs are kept in ascending key order.
      {R"({"scheme":"s","username":"u","path":"/","query":{"b":"2","a":"1"}})",
       R"(ok {"scheme":"s","host":null,"username":"u","password":null,"port":null,"path":"/","query":{"a":"1","b":"2"}})",
       R"(ok {"scheme":"s","host":null,"username":"u","password":null,"port":null,"path":"/","query":{"a":"1","b":"2"}})"},
      {R"({"scheme":"s","username":"u","path":"/","query":{"a":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 54", "invalid type: integer `1`, expected a string"},
      {R"({"username":"u","path":"/"})", "missing field `scheme` at line 1 column 27", "missing field `scheme`"},
  });
}

// Repeats the tagged-enum rules with plain strings as content and "value" as the content member.
// Since both variants hold the same type, the written tag is what proves that the right index was
// chosen.
TEST(RecordReading, KeyValueKeyWithContentAfterTheTag) {
  check<Key>({
      {R"({"type":"bytes"})", "missing field `value` at line 1 column 16", "missing field `value`"},
      {R"({"value":"k"})", "missing field `type` at line 1 column 13", "missing field `type`"},
      {R"(["string"])", "invalid length 1, expected adjacently tagged enum Key at line 1 column 10",
       "invalid length 1, expected adjacently tagged enum Key"},
      {R"({"type":{"string":null},"value":"k"})", R"(ok {"type":"string","value":"k"})", R"(ok {"type":"string","value":"k"})"},
      {R"(["bytes","k"])", R"(ok {"type":"bytes","value":"k"})", R"(ok {"type":"bytes","value":"k"})"},
      {R"({"type":"text","value":"k"})", "unknown variant `text`, expected `string` or `bytes` at line 1 column 14",
       "unknown variant `text`, expected `string` or `bytes`"},
      {R"({"value":"k","type":"bytes","value":"k"})", "duplicate field `value` at line 1 column 35", "-",
       "duplicate field `value`"},
  });
}

TEST(RecordReading, NestingLimitAndSkippedValues) {
  // Builds n arrays inside each other with the innermost empty, so nested(2) is [[]].
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // Completes a record after an unknown member, and supplies the two required fields so that
  // nothing but the nesting can make the read fail.
  const std::string tail = R"("path":"p","readonly":true})";
  // Under an unknown key nesting is free; buffered content counts against the limit.
  EXPECT_TRUE(from_text<SqliteConfig>(R"({"x":)" + nested(200) + "," + tail));
  // The content comes before the tag and so is buffered. With the enclosing object, 128 arrays
  // make 129 open containers.
  auto deep = from_text<ConnectionConfig>(R"({"options":)" + nested(128) + R"(,"type":"SQLite"})");
  // Stops the test on an unexpected success, since the next line reads the error, which exists for
  // a failed result only.
  ASSERT_FALSE(deep);
  // Compares the message alone, without the position that display() would add for text input.
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  // 126 arrays inside the tagged object are 127 open containers: still readable.
  auto edge = from_text<ConnectionConfig>(R"({"options":)" + nested(126) + R"(,"type":"SQLite"})");
  // The failure is expected here too, but for another reason: the outermost array is taken as the
  // record's array form, and its first element is an array where the path has to be a string.
  ASSERT_FALSE(edge);
  // The content was buffered; the record then reads its first element as the path.
  EXPECT_EQ(edge.error().message, "invalid type: sequence, expected a string");
  // A skipped value must still be well-formed.
  auto broken = from_text<SqliteConfig>(R"({"x":tru})");
  ASSERT_FALSE(broken);
  // The literal breaks off at the closing brace, which is byte 9 of {"x":tru}, so the skipping
  // reader checks each letter rather than just looking for the end of the value.
  EXPECT_EQ(broken.error().display(), "expected ident at line 1 column 9");
}

// Lines are counted by line feeds, and the column restarts after each. "readonly":"no" stands on
// the third line and ends at its byte 15. Columns count bytes: the two-byte letter in the second
// case puts the 1 at column 25, where counting characters would give 24. White space may follow
// the record, but a second object may not, and empty input is reported at column 0.
TEST(RecordReading, PositionsCountLineFeedsAndBytes) {
  check<SqliteConfig>({
      {"{\r\n\"path\":\"p\",\r\n\"readonly\":\"no\"}", R"(invalid type: string "no", expected a boolean at line 3 column 15)",
       R"(invalid type: string "no", expected a boolean)"},
      {"{\"path\":\"\xC3\xA9\",\"readonly\":1}", "invalid type: integer `1`, expected a boolean at line 1 column 25",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"path":"p","readonly":true} {"x":1})", "trailing characters at line 1 column 30", "-"},
      {"{\"path\":\"p\",\"readonly\":true} \n\t", R"(ok {"path":"p","readonly":true,"initial":null})",
       R"(ok {"path":"p","readonly":true,"initial":null})"},
      {"", "EOF while parsing a value at line 1 column 0", "-"},
  });
}

// The record is built in code, so this checks the writer without a reader having shaped the object
// first.
TEST(RecordWriting, DeclarationOrderNullsAndUnitVariants) {
  MySqlConfig m;
  // The quote and the line feed must come out as escape sequences, or the result would not be
  // valid JSON and could not be read back below.
  m.user = "u\"\n";
  m.port = 3306;
  m.tls = MySqlTlsMode::RequiredVerify;
  // Three levels of alternatives are nested here, and both variants on the way are written with
  // their own "type" and "options" members.
  m.proxy = ProxyConfig{SshProxyConfig{"jump", std::nullopt, "me", SshAuth{SshKey{"KEY", std::nullopt}}}};
  EXPECT_EQ(to_json(m), R"({"host":null,"port":3306,"user":"u\"\n","password":null,"database":null,"readonly":false,)"
                        R"("tls":"RequiredVerify","compress":false,"proxy":{"type":"ssh","options":{"host":"jump","port":null,)"
                        R"("user":"me","auth":{"type":"key","options":{"key":"KEY","password":null}}}}})");
  // What is written reads back the same through every form.
  const std::string text = to_json(m);
  // A second write is compared with the first, so a member that was lost or changed in reading
  // shows up as a difference. Unset optionals are written as null and read back as unset.
  auto back = from_text<MySqlConfig>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(to_json(*back), text);
  // The tree holds its members in sorted order, yet the output has to match the original text,
  // because the writer follows the declared field order.
  auto tree = parse_value(text);
  ASSERT_TRUE(tree);
  auto from_tree = from_value<MySqlConfig>(*tree);
  ASSERT_TRUE(from_tree);
  EXPECT_EQ(to_json(*from_tree), text);
  // No "options" member is written, and the tagged-enum tests show that this short form can be
  // read again.
  EXPECT_EQ(to_json(MsSqlAuthConfig{Integrated{}}), R"({"type":"integrated"})");
  // The alternative is chosen by index 2, the one that has two readable names; the name from the
  // variant list is the one expected in the output.
  EXPECT_EQ(to_json(ConnectionConfig{std::in_place_index<2>, RqliteConfig{}}),
            R"({"type":"Rqlite","options":{"host":null,"port":null}})");
}

}  // namespace
}  // namespace tessalune::json
