/*
 * Follows a backup description from JSON text to the command line it becomes, comparing error
 * texts, argument lists and previews in full; no tool is started. The small helpers build on one
 * another: `with` wraps an options record in its kind, `read` parses and reads it, and `config`
 * unwraps the result for the command-line tests. Those tests therefore run through the real reader
 * as well, so a fault in the reader can fail them too. The last tests call the word splitter, the
 * shell quoting, the port parser and the home expansion directly, without a configuration.
 */
#include "backup/lib.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "json/value.hpp"

namespace tessalune::backup {
namespace {

// Text that is not JSON marks the test as failed but does not stop it: a default value is handed
// on, so the text printed here is the first thing to look at when later checks fail as well.
json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// Keeps the error side of the result, so the refusal tests and the acceptance tests can share it.
Result<BackupConfig, std::string> read(std::string_view text) { return read_backup_config(parse(text)); }

// Shared by several tests, which depend on its details: the quoted values "Custom" and "Insert"
// are searched for and replaced as exactly eight characters, so each must stay in the text. The
// path and the database are empty to bring out the default tool and the absent database argument,
// and the quotes escaped in "custom" make "audit log" one word.
constexpr std::string_view pg_options =
    R"({"pg_dump_path":"","host":"127.0.0.1","port":"5432","username":"postgres","password":"s3cret","database":"",)"
    R"("format":"Custom","statement":"Insert","schemas":["public"],"exclude_schemas":[],"tables":[],)"
    R"("exclude_tables":["public.logs"],"flags":["--no-owner"],"custom":"--lock-wait-timeout=10 --exclude-table-data \"audit log\""})";

// The options go in as raw JSON, neither quoted nor escaped, so a caller can pass an object, an
// array or a bare `true`.
std::string with(std::string_view kind, std::string_view options) {
  return R"({"type":")" + std::string(kind) + R"(","options":)" + std::string(options) + "}";
}

// Several inputs hold more than one fault, so the table also fixes which fault is reported first.
TEST(BackupConfigReader, RefusesWithTheReadersTexts) {
  struct Case {
    // Owned, because `with` returns temporaries; the expected error can be a view since it refers
    // to a literal.
    std::string json;
    std::string_view error;
  };
  // The valid counterpart of the SQLite cases whose "tables" is null or holds a number. It is read
  // at the end to show that those fail for that member alone.
  const std::string sqlite_ok = R"({"sqlite3_path":"","database_path":"a.db","tables":[]})";
  // A bad value that is present wins over a missing member: {"port":1,"format":"plain"} also lacks
  // "pg_dump_path", yet the format is reported. With only good values present, the first missing
  // member in the record's order is named, so a lone "pg_dump_path" gives "host". Names must match
  // exactly, in case and spacing: "Column Insert" has one space, and neither the enumerator's
  // spelling nor two spaces will do.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected adjacently tagged enum BackupConfig"},
      {R"({"options":{}})", "missing field `type`"},
      {R"({"type":"SQLite"})", "missing field `options`"},
      {"[]", "invalid length 0, expected adjacently tagged enum BackupConfig"},
      {R"(["SQLite"])", "invalid length 1, expected adjacently tagged enum BackupConfig"},
      {R"([1, {}])", "invalid type: integer `1`, expected variant identifier"},
      {R"(["SQLite", ["", "a.db", []], 3])", "invalid length 3, expected fewer elements in array"},
      // The kind is known before the options are looked at.
      {R"({"type":"Other","options":5})",
       "unknown variant `Other`, expected one of `SQLite`, `DuckDB`, `PostgreSQL`, `MySQL`, `Redis`"},
      {with("postgresql", "{}"),
       "unknown variant `postgresql`, expected one of `SQLite`, `DuckDB`, `PostgreSQL`, `MySQL`, `Redis`"},
      {with("SQLite", "true"), "invalid type: boolean `true`, expected struct SqliteBackupConfig"},
      {R"(["SQLite", ["", "a.db"]])", "invalid length 2, expected struct SqliteBackupConfig with 3 elements"},
      {with("SQLite", R"(["", "a.db", [], 1])"), "invalid length 4, expected 3 elements in sequence"},
      // A PostgreSQL record under the kind SQLite: its keys are ignored, SQLite's are missing.
      {with("SQLite", pg_options), "missing field `sqlite3_path`"},
      {with("SQLite", R"({"sqlite3_path":"","database_path":"a.db","tables":null})"), "invalid type: null, expected a sequence"},
      {with("SQLite", R"({"sqlite3_path":"","database_path":"a.db","tables":[7]})"),
       "invalid type: integer `7`, expected a string"},
      {with("PostgreSQL", R"({"pg_dump_path":""})"), "missing field `host`"},
      {with("PostgreSQL", R"({"pg_dump_path":"","host":"h","port":5432})"), "invalid type: integer `5432`, expected a string"},
      // "format" sorts before "port": its fault is the one reported.
      {with("PostgreSQL", R"({"port":1,"format":"plain"})"), "unknown variant `plain`, expected one of `Plain`, `Custom`, `Tar`"},
      {with("PostgreSQL", R"({"statement":"ColumnInsert"})"),
       "unknown variant `ColumnInsert`, expected one of `Copy`, `Insert`, `Column Insert`"},
      {with("PostgreSQL", R"({"statement":"Column  Insert"})"),
       "unknown variant `Column  Insert`, expected one of `Copy`, `Insert`, `Column Insert`"},
      {with("PostgreSQL", R"({"format":{"Plain":null,"Tar":null}})"), "invalid value: map, expected map with a single key"},
      {with("PostgreSQL", R"({"format":1})"), "invalid type: integer `1`, expected string or map"},
      {with("PostgreSQL", R"({"format":{"Tar":3}})"), "invalid type: integer `3`, expected unit"},
      {with("Redis", R"({"redis_cli_path":"","host":"h","port":"1","tls":{"enabled":true}})"), "missing field `insecure`"},
      {with("Redis", R"({"redis_cli_path":"","host":"h","port":"1","tls":{}})"), "missing field `enabled`"},
      {with("Redis", R"({"redis_cli_path":"","host":"h","port":"1","tls":[true]})"),
       "invalid length 1, expected struct RedisBackupTlsConfig with 2 elements"},
      {with("Redis", R"({"redis_cli_path":"","host":"h","port":"1","tls":{"enabled":"yes","insecure":false}})"),
       "invalid type: string \"yes\", expected a boolean"},
      {with("Redis", R"({"redis_cli_path":"","host":"h","port":"1","tls":true})"),
       "invalid type: boolean `true`, expected struct RedisBackupTlsConfig"},
      {with("Redis", R"({"redis_cli_path":"","host":"h","port":"1","proxy":{"type":"socks","options":{}}})"),
       "unknown variant `socks`, expected `ssh`"},
  };
  // An input that is accepted ends the test here, because there would be no error to compare; a
  // differing text lets the remaining cases run.
  for (const auto& c : cases) {
    auto r = read(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
  EXPECT_TRUE(read(with("SQLite", sqlite_ok)));
}

TEST(BackupConfigReader, ReadsBothFormsAndTheOptionalMembers) {
  // Members in either order, named values as one-member objects.
  auto pg = read(R"({"options":)" + std::string(pg_options) + R"(,"type":{"PostgreSQL":null}})");
  ASSERT_TRUE(pg) << pg.error();
  const auto& p = std::get<PostgresBackupConfig>(*pg);
  EXPECT_EQ(p.format, PgDumpFormat::Custom);
  EXPECT_FALSE(p.proxy);
  // Swaps the eight characters of "Custom", quotes included, for an object whose single member
  // names the format. The key "custom" is not hit, as the search is case-sensitive.
  auto tar =
      read(with("PostgreSQL", std::string(pg_options).replace(std::string(pg_options).find("\"Custom\""), 8, R"({"Tar":null})")));
  ASSERT_TRUE(tar) << tar.error();
  EXPECT_EQ(std::get<PostgresBackupConfig>(*tar).format, PgDumpFormat::Tar);
  // An empty username counts as given, so the password is the first member found missing.
  // PostgreSQL requires it, unlike MySQL below.
  EXPECT_EQ(read(with("PostgreSQL", R"({"pg_dump_path":"","host":"h","port":"1","username":""})")).error(),
            "missing field `password`");

  // MySQL: no password and a null one read as none; an empty one is present.
  const std::string mysql = R"("mysqldump_path":"","host":"h","port":"3306","username":"u","databases":[],"tables":[],)"
                            R"("ignore_tables":[],"flags":[],"custom":"")";
  // `mysql` holds the members without their braces, so that each line can append its own password
  // member before closing the object.
  EXPECT_FALSE(std::get<MySqlBackupConfig>(*read(with("MySQL", "{" + mysql + "}"))).password);
  EXPECT_FALSE(std::get<MySqlBackupConfig>(*read(with("MySQL", "{" + mysql + R"(,"password":null})"))).password);
  EXPECT_EQ(std::get<MySqlBackupConfig>(*read(with("MySQL", "{" + mysql + R"(,"password":""})"))).password, "");

  // Redis with only its three required members; then TLS in array form.
  auto redis = read(with("Redis", R"({"redis_cli_path":"","host":"h","port":"6379"})"));
  ASSERT_TRUE(redis);
  const auto& rc = std::get<RedisBackupConfig>(*redis);
  EXPECT_FALSE(rc.username || rc.password || rc.tls || rc.proxy);
  // In array form the position decides the member, so the absent username, password and proxy are
  // held by nulls. The inner array is `enabled`, then `insecure`.
  auto tls = read(R"(["Redis", ["", "h", "1", null, null, [true, true], null]])");
  ASSERT_TRUE(tls) << tls.error();
  EXPECT_TRUE(std::get<RedisBackupConfig>(*tls).tls->insecure);
  EXPECT_TRUE(read(R"(["SQLite", ["", "a.db", []]])"));
}

TEST(BackupConfigReader, AnEmptyObjectUnderTheNameIsAUnitOnlyInBufferedContent) {
  // The object form holds "options" until "type" is read (buffered content); the array form
  // reads it as a plain value.
  const std::string options = std::string(pg_options).replace(std::string(pg_options).find("\"Insert\""), 8, R"({"Insert":{}})");
  // `with` writes "type" first, yet the options are still read as buffered content: the order in
  // the text does not decide this, just as "format" was reported before an earlier "port".
  auto buffered = read(with("PostgreSQL", options));
  ASSERT_TRUE(buffered) << buffered.error();
  EXPECT_EQ(std::get<PostgresBackupConfig>(*buffered).statement, DumpDataMode::Insert);
  // The same options text as above; only the outer array differs, and it turns the accepted empty
  // object into an error.
  auto value = read(R"(["PostgreSQL",)" + options + "]");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "invalid type: map, expected unit");
}

// For options that are meant to be valid. If they are refused the test is marked as failed and
// goes on with a default BackupConfig, which is an empty SQLite one, the variant's first
// alternative. The error is only evaluated when the check fails.
BackupConfig config(std::string_view kind, std::string_view options) {
  auto r = read(with(kind, options));
  EXPECT_TRUE(r) << r.error();
  return r ? std::move(*r) : BackupConfig{};
}

TEST(BackupCommandLine, ArgumentsPerKind) {
  struct Case {
    std::string_view kind;
    std::string options;
    std::vector<std::string> args;
  };
  const std::string redis = R"("redis_cli_path":"","host":"h","port":"6379")";
  // A dot command and its tables form one argument, ".dump users orders", and a path with a space
  // stays unquoted since no shell splits it. An entry of "flags" is also kept whole ("--jobs 4"),
  // while "custom" is split into words. Default choices differ per kind: Copy adds no argument
  // where Insert adds --inserts, and an empty MySQL database list becomes --all-databases. For
  // Redis, --insecure appears without --tls, and a present but empty username still gives --user
  // and an empty argument.
  const Case cases[] = {
      {"SQLite",
       R"({"sqlite3_path":"","database_path":"/data/my db.sqlite","tables":["users","orders"]})",
       {"/data/my db.sqlite", ".dump users orders"}},
      {"DuckDB", R"({"duckdb_path":"","database_path":"","tables":[]})", {"", ".dump"}},
      // A path that starts with "-" would be taken for an option.
      {"SQLite", R"({"sqlite3_path":"","database_path":"-init.db","tables":[]})", {"./-init.db", ".dump"}},
      {"PostgreSQL",
       std::string(pg_options),
       {"--host", "127.0.0.1", "--port", "5432", "--username", "postgres", "--no-password", "--format", "custom", "--inserts",
        "--schema", "public", "--exclude-table", "public.logs", "--no-owner", "--lock-wait-timeout=10", "--exclude-table-data",
        "audit log"}},
      {"PostgreSQL",
       R"({"pg_dump_path":"","host":"h","port":"1","username":"","password":"","database":"","format":"Plain","statement":"Copy",)"
       R"("schemas":["s"],"exclude_schemas":["x"],"tables":["t"],"exclude_tables":[],"flags":["--jobs 4"],"custom":""})",
       {"--host", "h", "--port", "1", "--no-password", "--format", "plain", "--schema", "s", "--exclude-schema", "x", "--table",
        "t", "--jobs 4"}},
      {"MySQL",
       R"({"mysqldump_path":"","host":"h","port":"3306","username":"","databases":[],"tables":["t1"],)"
       R"("ignore_tables":["shop.logs"],"flags":[],"custom":""})",
       {"--host", "h", "--port", "3306", "--routines", "--events", "--all-databases", "--tables", "t1",
        "--ignore-table=shop.logs"}},
      {"MySQL",
       R"({"mysqldump_path":"","host":"h","port":"3306","username":"root","databases":["a","b"],"tables":[],"ignore_tables":[],)"
       R"("flags":["--hex-blob"],"custom":"--lock-all-tables"})",
       {"--host", "h", "--port", "3306", "--user", "root", "--routines", "--events", "--databases", "a", "b", "--hex-blob",
        "--lock-all-tables"}},
      {"Redis", "{" + redis + "}", {"-h", "h", "-p", "6379", "--rdb", "-"}},
      {"Redis",
       "{" + redis + R"(,"username":"","tls":{"enabled":false,"insecure":true}})",
       {"-h", "h", "-p", "6379", "--user", "", "--insecure", "--rdb", "-"}},
      {"Redis", "{" + redis + R"(,"tls":{"enabled":true,"insecure":false}})", {"-h", "h", "-p", "6379", "--tls", "--rdb", "-"}},
  };
  // Compares the order too, so moving an argument in the builder fails here even if the tool would
  // accept it.
  for (const auto& c : cases) EXPECT_EQ(build_backup_args(config(c.kind, c.options)), c.args) << c.options;
}

TEST(BackupCommandLine, ProgramPasswordAndPreview) {
  auto pg = config("PostgreSQL", pg_options);
  EXPECT_EQ(backup_program(pg), "pg_dump");
  EXPECT_EQ(backup_password_env(pg), (std::pair<std::string, std::string>{"PGPASSWORD", "s3cret"}));
  const std::string preview = backup_command_preview(pg);
  EXPECT_EQ(preview,
            "pg_dump --host 127.0.0.1 --port 5432 --username postgres --no-password --format custom --inserts --schema public "
            "--exclude-table public.logs --no-owner --lock-wait-timeout=10 --exclude-table-data 'audit log'");
  // Guards the rule that the password reaches the tool through its variable only, even if the
  // expected preview above is edited later.
  EXPECT_EQ(preview.find("s3cret"), std::string::npos);

  auto tool = config("SQLite", R"({"sqlite3_path":"/opt/my tools/sqlite3","database_path":"a.db","tables":[]})");
  EXPECT_EQ(backup_command_preview(tool), "'/opt/my tools/sqlite3' a.db .dump");
  // A single space is not empty, so it is kept as the program instead of giving way to "sqlite3".
  EXPECT_EQ(backup_program(config("SQLite", R"({"sqlite3_path":" ","database_path":"","tables":[]})")), " ");
  EXPECT_EQ(backup_password_env(tool), std::nullopt);

  const std::string mysql = R"({"mysqldump_path":"","host":"h","port":"1","username":"","databases":[],"tables":[],)"
                            R"("ignore_tables":[],"flags":[],"custom":"")";
  auto no_password = config("MySQL", mysql + "}");
  EXPECT_EQ(backup_program(no_password), "mysqldump");
  EXPECT_EQ(backup_password_env(no_password), std::nullopt);
  // An empty password still yields a variable, with an empty value, whereas the absent one above
  // yields none.
  EXPECT_EQ(backup_password_env(config("MySQL", mysql + R"(,"password":""})"))->second, "");
  auto redis = config("Redis", R"({"redis_cli_path":"","host":"h","port":"1","username":"","password":"pw"})");
  EXPECT_EQ(backup_password_env(redis)->first, "REDISCLI_AUTH");
  // The empty username is shown as '' because a shell would otherwise drop the word and --user
  // would swallow --rdb. The password "pw" does not appear.
  EXPECT_EQ(backup_command_preview(redis), "redis-cli -h h -p 1 --user '' --rdb -");
}

TEST(BackupCommandLine, CustomTextSplitsByWindowsRules) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"", {}},
      {"  \t ", {}},
      {R"(a "b c" d)", {"a", "b c", "d"}},
      {R"(a\"b)", {"a\"b"}},
      {R"("x""y")", {"x\"y"}},
      {R"("")", {}},
      {"'a b'", {"'a", "b'"}},
      {R"("unclosed text)", {"unclosed text"}},
      {R"(C:\dir\)", {R"(C:\dir\)"}},
      {R"("C:\dir\\")", {R"(C:\dir\)"}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(split_custom_words(text), words) << text;
}

TEST(BackupCommandLine, WordsAreQuotedForAPosixShell) {
  // A single quote cannot be written inside single quotes, so the group is closed, the character
  // is escaped and a new group is opened: it's becomes 'it' \' 's' run together. The same step for
  // a! leaves an empty pair at the end. Letters means ASCII letters, so żółw is quoted, and an
  // empty word needs '' to remain a word at all.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"it's", R"('it'\''s')"},
      {"a!", R"('a'\!'')"},
      {"a:b", "'a:b'"},
      {"-", "-"},
      {"--ignore-table=db.t", "--ignore-table=db.t"},
      {R"(say "hi")", R"('say "hi"')"},
      {R"(C:\my dir\)", R"('C:\my dir\')"},
      {"", "''"},
      {"żółw", "'żółw'"},
      {"$(rm -rf ~)", "'$(rm -rf ~)'"},
  };
  for (const auto& [word, quoted] : cases) EXPECT_EQ(quote_shell_word(word), quoted) << word;
}

TEST(BackupEndpoint, PortTextsAndHomeExpansion) {
  EXPECT_EQ(parse_port_text("+5432"), 5432);
  // A leading zero does not switch to octal; the text is read as decimal.
  EXPECT_EQ(parse_port_text("05432"), 5432);
  EXPECT_EQ(parse_port_text("65535"), 65535);
  // 65536 is the first value past the range and the eleven-digit text exceeds 32 bits too; both
  // must be refused, not wrapped to a smaller port.
  for (auto bad : {"", "+", "-1", " 1", "65536", "1x", "99999999999"}) EXPECT_EQ(parse_port_text(bad), std::nullopt) << bad;

  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  // The expected paths are built from HOME, so without it the test stops instead of comparing
  // against an empty prefix.
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(expand_output_path("~"), home);
  EXPECT_EQ(expand_output_path("~/dump.sql"), home + "/dump.sql");
  // A tilde counts only as the first character and only when it stands alone or before "/":
  // "~user/x" is not looked up as another user's home.
  for (auto same : {"~user/x", "a/~/b", "dump~.sql", "/tmp/x"}) EXPECT_EQ(expand_output_path(same), same);
}

}  // namespace
}  // namespace tessalune::backup
