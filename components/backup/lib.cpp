/*
 * Reads a backup request from JSON and turns it into what a dump tool is started with: a program,
 * an argument list and, for the servers that take one, an environment variable holding the
 * password. The request is a variant with one record per database kind, and each question about it
 * is answered by visiting that variant. Where an SSH tunnel is configured, resolve_backup_endpoint
 * has to run before build_backup_args, because it replaces the host and port the arguments are
 * made from. The preview is built from the same program and arguments, quoted for a shell. No dump
 * process is started here.
 */
#include "backup/lib.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/overloaded.hpp"
#include "json/declare.hpp"
#include "json/record.hpp"

namespace tessalune::backup {

using json::field;
using json::Presence::optional;
using json::Presence::required;

// ---- Records ------------------------------------------------------------------------------

const json::Kind& json_kind(const SqliteBackupConfig*) {
  using R = SqliteBackupConfig;
  // Built on the first call and kept until the program ends, so the reference returned below stays
  // valid. The function's pointer parameter is unnamed and only selects the overload for the type;
  // the other json_kind functions work the same way.
  static const json::RecordKind k("SqliteBackupConfig",
                                  {field<&R::sqlite3_path>("sqlite3_path", required, "the SQLite shell; empty: sqlite3"),
                                   field<&R::database_path>("database_path", required, "the database file"),
                                   field<&R::tables>("tables", required, "tables to dump; empty: all")});
  return k.kind();
}

const json::Kind& json_kind(const DuckDbBackupConfig*) {
  using R = DuckDbBackupConfig;
  static const json::RecordKind k("DuckDbBackupConfig",
                                  {field<&R::duckdb_path>("duckdb_path", required, "the DuckDB shell; empty: duckdb"),
                                   field<&R::database_path>("database_path", required, "the database file"),
                                   field<&R::tables>("tables", required, "tables to dump; empty: all")});
  return k.kind();
}

const json::Kind& json_kind(const PgDumpFormat*) {
  // The list holds names alone, so their order ties them to the enumerators. postgres_args indexes
  // its own table by the same enum, so a new format has to be added there too.
  static const json::EnumKind k(json::named_enum<PgDumpFormat>("PgDumpFormat", {"Plain", "Custom", "Tar"}));
  return k.kind();
}

const json::Kind& json_kind(const DumpDataMode*) {
  // The JSON text of the last mode has a space in it, unlike the enumerator ColumnInsert.
  static const json::EnumKind k(json::named_enum<DumpDataMode>("DumpDataMode", {"Copy", "Insert", "Column Insert"}));
  return k.kind();
}

const json::Kind& json_kind(const PostgresBackupConfig*) {
  using R = PostgresBackupConfig;
  static const json::RecordKind k(
      "PostgresBackupConfig",
      {field<&R::pg_dump_path>("pg_dump_path", required, "pg_dump; empty: the one on PATH"),
       field<&R::host>("host", required, "server host"), field<&R::port>("port", required, "server port as text"),
       field<&R::username>("username", required, "login; empty: none"),
       field<&R::password>("password", required, "handed over in PGPASSWORD"),
       field<&R::database>("database", required, "database; empty: none"), field<&R::format>("format", required, "output format"),
       field<&R::statement>("statement", required, "how rows are written"),
       field<&R::schemas>("schemas", required, "schemas to include"),
       field<&R::exclude_schemas>("exclude_schemas", required, "schemas to leave out"),
       field<&R::tables>("tables", required, "tables to include"),
       field<&R::exclude_tables>("exclude_tables", required, "tables to leave out"),
       field<&R::flags>("flags", required, "further options, one argument each"),
       field<&R::custom>("custom", required, "further options as one text"),
       field<&R::proxy>("proxy", optional, "SSH tunnel to the server")});
  return k.kind();
}

const json::Kind& json_kind(const MySqlBackupConfig*) {
  using R = MySqlBackupConfig;
  static const json::RecordKind k(
      "MySqlBackupConfig",
      {field<&R::mysqldump_path>("mysqldump_path", required, "mysqldump; empty: the one on PATH"),
       field<&R::host>("host", required, "server host"), field<&R::port>("port", required, "server port as text"),
       field<&R::username>("username", required, "login; empty: none"),
       field<&R::password>("password", optional, "handed over in MYSQL_PWD when present"),
       field<&R::databases>("databases", required, "databases; empty: all"),
       field<&R::tables>("tables", required, "tables to dump"),
       field<&R::ignore_tables>("ignore_tables", required, "tables to leave out"),
       field<&R::flags>("flags", required, "further options, one argument each"),
       field<&R::custom>("custom", required, "further options as one text"),
       field<&R::proxy>("proxy", optional, "SSH tunnel to the server")});
  return k.kind();
}

const json::Kind& json_kind(const RedisBackupTlsConfig*) {
  using R = RedisBackupTlsConfig;
  static const json::RecordKind k("RedisBackupTlsConfig",
                                  {field<&R::enabled>("enabled", required, "connect with TLS"),
                                   field<&R::insecure>("insecure", required, "skip the certificate check")});
  return k.kind();
}

const json::Kind& json_kind(const RedisBackupConfig*) {
  using R = RedisBackupConfig;
  static const json::RecordKind k(
      "RedisBackupConfig",
      {field<&R::redis_cli_path>("redis_cli_path", required, "redis-cli; empty: the one on PATH"),
       field<&R::host>("host", required, "server host"), field<&R::port>("port", required, "server port as text"),
       field<&R::username>("username", optional, "user; a present one is passed"),
       field<&R::password>("password", optional, "handed over in REDISCLI_AUTH when present"),
       field<&R::tls>("tls", optional, "TLS switches"), field<&R::proxy>("proxy", optional, "SSH tunnel to the server")});
  return k.kind();
}

const json::Kind& json_kind(const BackupConfig*) {
  // The kind stands in "type" and its record in "options", as in
  // {"type":"SQLite","options":{...}}.
  static const json::EnumKind k(
      json::tagged_enum<BackupConfig>("BackupConfig", "type", "options",
                                      {json::newtype_variant("SQLite", "SQLite"), json::newtype_variant("DuckDB", "DuckDB"),
                                       json::newtype_variant("PostgreSQL", "PostgreSQL"), json::newtype_variant("MySQL", "MySQL"),
                                       json::newtype_variant("Redis", "Redis")}));
  return k.kind();
}

// Of a failed read only the message is passed on, as plain text.
Result<BackupConfig, std::string> read_backup_config(const json::Value& value) {
  auto read = json::from_value<BackupConfig>(value);
  if (!read) return Unexpected(std::move(read.error().message));
  return std::move(*read);
}

// ---- The command line ---------------------------------------------------------------------

namespace {

std::string or_default(const std::string& path, std::string_view fallback) { return path.empty() ? std::string(fallback) : path; }

// A file path that begins with "-" would be read by the shell tools as an option: "./" keeps
// it naming the same file.
std::string file_argument(const std::string& path) { return !path.empty() && path.front() == '-' ? "./" + path : path; }

// The tables go into the same argument as .dump, because the shell takes each dot command as one
// argument: tables a and b give the two arguments FILE and ".dump a b". With no tables it is a
// bare .dump, which dumps everything.
std::vector<std::string> file_args(const std::string& database_path, const std::vector<std::string>& tables) {
  std::string dump = ".dump";
  for (const auto& t : tables) dump += " " + t;
  return {file_argument(database_path), std::move(dump)};
}

// Repeats the option before each value, so schemas a and b become --schema a --schema b. An empty
// list adds nothing, which leaves the tool's own default in force.
void append(std::vector<std::string>& out, std::string_view option, const std::vector<std::string>& values) {
  for (const auto& v : values) {
    out.emplace_back(option);
    out.push_back(v);
  }
}

// Flags are passed on untouched, one argument each, so a flag may contain spaces; only the custom
// text is split into words. Callers append these last, so that the user's options follow the built
// ones.
void append_words(std::vector<std::string>& out, const std::vector<std::string>& flags, const std::string& custom) {
  out.insert(out.end(), flags.begin(), flags.end());
  if (!custom.empty())
    for (auto& w : split_custom_words(custom)) out.push_back(std::move(w));
}

std::vector<std::string> postgres_args(const PostgresBackupConfig& c) {
  std::vector<std::string> a{"--host", c.host, "--port", c.port};
  if (!c.username.empty()) a.insert(a.end(), {"--username", c.username});
  // Keeps pg_dump from asking for a password on a terminal: a missing or wrong one makes it fail
  // instead of wait. The password itself comes from backup_password_env.
  a.emplace_back("--no-password");
  if (!c.database.empty()) a.insert(a.end(), {"--dbname", c.database});
  static constexpr std::string_view formats[] = {"plain", "custom", "tar"};
  a.emplace_back("--format");
  // The enum's value is the index, so the table above must keep the order of PgDumpFormat and have
  // an entry for each enumerator.
  a.emplace_back(formats[static_cast<std::size_t>(c.format)]);
  // Copy adds no option, since COPY statements are what pg_dump writes by default.
  if (c.statement == DumpDataMode::Insert) a.emplace_back("--inserts");
  if (c.statement == DumpDataMode::ColumnInsert) a.emplace_back("--column-inserts");
  append(a, "--schema", c.schemas);
  append(a, "--exclude-schema", c.exclude_schemas);
  append(a, "--table", c.tables);
  append(a, "--exclude-table", c.exclude_tables);
  append_words(a, c.flags, c.custom);
  return a;
}

std::vector<std::string> mysql_args(const MySqlBackupConfig& c) {
  std::vector<std::string> a{"--host", c.host, "--port", c.port};
  if (!c.username.empty()) a.insert(a.end(), {"--user", c.username});
  // A restore needs the stored procedures, functions and events as much as the tables, and the
  // tool leaves them out unless asked (triggers it keeps by itself); "--skip-routines" or
  // "--skip-events" among the user's options, which come later, still leave them out.
  a.insert(a.end(), {"--routines", "--events"});
  if (c.databases.empty()) {
    a.emplace_back("--all-databases");
  } else {
    // The option is given once and the names follow it as separate arguments, unlike pg_dump's
    // repeated options.
    a.emplace_back("--databases");
    a.insert(a.end(), c.databases.begin(), c.databases.end());
  }
  // Must come after the databases: --tables ends the --databases list, and mysqldump reads the
  // names after it as tables. Database shop with tables a and b gives --databases shop --tables a
  // b, which dumps those two tables of shop.
  if (!c.tables.empty()) {
    a.emplace_back("--tables");
    a.insert(a.end(), c.tables.begin(), c.tables.end());
  }
  // Each name is joined to its option with "=", one option per table; mysqldump expects the name
  // as database.table.
  for (const auto& t : c.ignore_tables) a.push_back("--ignore-table=" + t);
  append_words(a, c.flags, c.custom);
  return a;
}

std::vector<std::string> redis_args(const RedisBackupConfig& c) {
  std::vector<std::string> a{"-h", c.host, "-p", c.port};
  // Tested for presence, not for text: a username that is present but empty is still passed.
  if (c.username) a.insert(a.end(), {"--user", *c.username});
  if (c.tls) {
    // The two switches are looked at separately, so either can add its option without the other.
    if (c.tls->enabled) a.emplace_back("--tls");
    if (c.tls->insecure) a.emplace_back("--insecure");
  }
  // The dash makes redis-cli write the RDB snapshot to its standard output instead of to a named
  // file.
  a.insert(a.end(), {"--rdb", "-"});
  return a;
}

}  // namespace

// A configured path is used as it stands, and an empty one gives the tool's bare name. The visit
// has no catch-all, so a new kind of backup does not compile until it is handled here, in
// build_backup_args and in backup_password_env.
std::string backup_program(const BackupConfig& config) {
  return std::visit(core::overloaded{[](const SqliteBackupConfig& c) { return or_default(c.sqlite3_path, "sqlite3"); },
                                     [](const DuckDbBackupConfig& c) { return or_default(c.duckdb_path, "duckdb"); },
                                     [](const PostgresBackupConfig& c) { return or_default(c.pg_dump_path, "pg_dump"); },
                                     [](const MySqlBackupConfig& c) { return or_default(c.mysqldump_path, "mysqldump"); },
                                     [](const RedisBackupConfig& c) { return or_default(c.redis_cli_path, "redis-cli"); }},
                    config);
}

std::vector<std::string> build_backup_args(const BackupConfig& config) {
  return std::visit(core::overloaded{[](const SqliteBackupConfig& c) { return file_args(c.database_path, c.tables); },
                                     [](const DuckDbBackupConfig& c) { return file_args(c.database_path, c.tables); },
                                     [](const PostgresBackupConfig& c) { return postgres_args(c); },
                                     [](const MySqlBackupConfig& c) { return mysql_args(c); },
                                     [](const RedisBackupConfig& c) { return redis_args(c); }},
                    config);
}

// Gives the variable's name and value, kept apart from the arguments so that the password field
// shows neither in the process list nor in backup_command_preview.
std::optional<std::pair<std::string, std::string>> backup_password_env(const BackupConfig& config) {
  using Env = std::optional<std::pair<std::string, std::string>>;
  auto when = [](std::string_view name, const std::optional<std::string>& password) -> Env {
    // Only an absent password gives no variable; one that is present but empty gives the variable
    // with an empty value.
    if (!password) return std::nullopt;
    return std::pair{std::string(name), *password};
  };
  return std::visit(core::overloaded{[](const SqliteBackupConfig&) -> Env { return std::nullopt; },
                                     [](const DuckDbBackupConfig&) -> Env { return std::nullopt; },
                                     [](const PostgresBackupConfig& c) -> Env {
                                       // The password is not optional in this record, so
                                       // PGPASSWORD is given even when the text is empty.
                                       return std::pair{std::string("PGPASSWORD"), c.password};
                                     },
                                     [&](const MySqlBackupConfig& c) -> Env { return when("MYSQL_PWD", c.password); },
                                     [&](const RedisBackupConfig& c) -> Env { return when("REDISCLI_AUTH", c.password); }},
                    config);
}

// Splits at blanks outside double quotes, using the backslash rules of Windows command lines;
// single quotes are ordinary characters. For example, --where="a b" c gives the two words
// --where=a b and c. Empty words are dropped, so a lone pair of quotes adds no argument, and a
// quote left open runs to the end of the text.
std::vector<std::string> split_custom_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Backslashes are counted rather than written at once, because their meaning depends on whether
  // a double quote follows the run.
  std::size_t backslashes = 0;
  bool quoted = false;
  auto flush_backslashes = [&](std::size_t n) { word.append(n, '\\'); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Before a quote, each pair of backslashes stands for one, and an odd one left over makes
      // the quote literal. Two and a quote give one backslash and open or close the quoting; three
      // and a quote give one backslash and a quote character.
      flush_backslashes(backslashes / 2);
      if (backslashes % 2 == 1) {
        word += '"';
      } else if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        // Inside quotes two double quotes stand for one.
        word += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      backslashes = 0;
      continue;
    }
    // The run was not followed by a quote, so all of it is kept: C:\dir comes through unchanged.
    flush_backslashes(backslashes);
    backslashes = 0;
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0';
    if (blank && !quoted) {
      // The exchange leaves the word empty for the next one; the test before it makes a run of
      // several blanks count as a single separator.
      if (!word.empty()) words.push_back(std::exchange(word, {}));
    } else {
      word += c;
    }
  }
  // Backslashes at the very end have no character after them to write them out in the loop, so
  // they are added here, before the last word is stored.
  flush_backslashes(backslashes);
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Quotes a word so that a POSIX shell reads it back as the same single argument. Words made only
// of plain characters stay bare, to keep the preview readable.
std::string quote_shell_word(std::string_view word) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == ',' || c == '-' ||
           c == '.' || c == '/' || c == '=' || c == '_';
  };
  // An empty word has to be quoted too: written bare it would vanish from the line, where '' keeps
  // it as an argument.
  bool as_is = !word.empty();
  for (char c : word) as_is = as_is && plain(c);
  if (as_is) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, the
    // character written after a backslash, and the quoting opened again: it's becomes 'it'\''s'.
    // The exclamation mark goes the same way because csh and its kin expand it even within single
    // quotes.
    if (c == '\'' || c == '!') {
      out += "'\\";
      out += c;
      out += '\'';
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// The line is for reading or pasting into a shell: quoting belongs to this text only, while
// build_backup_args returns its arguments unquoted. The password variable is not part of the line.
std::string backup_command_preview(const BackupConfig& config) {
  std::string line = quote_shell_word(backup_program(config));
  for (const auto& a : build_backup_args(config)) {
    line += ' ';
    line += quote_shell_word(a);
  }
  return line;
}

// ---- Running ------------------------------------------------------------------------------

namespace {

std::optional<std::string> home_folder() {
  // An empty HOME counts as unset; the user's entry in the password database is asked next.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return std::string(pw->pw_dir);
  return std::nullopt;
}

}  // namespace

// Expands only the user's own home: ~/dumps becomes the home folder followed by /dumps, while
// ~name/dumps or a tilde further in stays as written. The path also stays as it is when no home
// folder is found.
std::string expand_output_path(std::string_view path) {
  if (path == "~" || path.starts_with("~/")) {
    if (auto home = home_folder()) return *home + std::string(path.substr(1));
  }
  return std::string(path);
}

// Takes decimal digits with at most one plus sign before them, so "+5432" gives 5432, while
// blanks, a minus sign or an empty text give nothing. Zero and leading zeros are accepted.
std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the value is at most 65535 before the next step and cannot
    // overflow however long the text is: "65536" is refused at its last digit.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Takes the configuration by value, so it lives in the coroutine's own frame and the pointers into
// it below stay good while the tunnel is awaited.
Task<Result<ResolvedBackup, std::string>> resolve_backup_endpoint(BackupConfig config) {
  // The three server kinds carry host, port and proxy under the same names.
  std::string* host = nullptr;
  std::string* port = nullptr;
  const std::optional<config::ProxyConfig>* proxy = nullptr;
  std::visit(core::overloaded{[](SqliteBackupConfig&) {}, [](DuckDbBackupConfig&) {},
                              [&](auto& c) {
                                host = &c.host;
                                port = &c.port;
                                proxy = &c.proxy;
                              }},
             config);
  // The two file kinds leave the pointer null, and a server without a proxy has an empty optional.
  // Both return unchanged with nothing to stop, and the port text is not checked on this path.
  if (proxy == nullptr || !*proxy) co_return ResolvedBackup{std::move(config), {}, false};
  const auto number = parse_port_text(*port);
  if (!number) co_return Unexpected(std::string(invalid_port_number));
  // A copy, so the configuration returned still carries its proxy: resolving the result again
  // would open a second tunnel. The proxy has to hold the SSH kind, since std::get throws for
  // another.
  config::SshProxyConfig ssh = std::get<config::SshProxyConfig>(**proxy);
  auto tunnel = co_await proxy::start_ssh_tunnel(std::move(ssh), *host, *number);
  if (!tunnel) co_return Unexpected(tunnel.error().display());
  *host = tunnel->local_address.address().to_string();
  *port = std::to_string(tunnel->local_address.port());
  // Host and port now name the tunnel's local end, so arguments built from this configuration go
  // through it. The configuration is moved only here, after the last write through the pointers,
  // and the tunnel's stop passes to the caller, who needs the tunnel for as long as the dump runs.
  co_return ResolvedBackup{std::move(config), std::move(tunnel->stop), true};
}

}  // namespace tessalune::backup
