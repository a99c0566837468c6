#pragma once
// Backups made with the engines' own dump tools: what the backup window describes, and the
// command line that description becomes.
//
// | kind ("type") | options record         | default tool | password variable | output      |
// |---------------|------------------------|--------------|-------------------|-------------|
// | "SQLite"      | SqliteBackupConfig     | sqlite3      | none              | SQL text    |
// | "DuckDB"      | DuckDbBackupConfig     | duckdb       | none              | SQL text    |
// | "PostgreSQL"  | PostgresBackupConfig   | pg_dump      | PGPASSWORD        | per format  |
// | "MySQL"       | MySqlBackupConfig      | mysqldump    | MYSQL_PWD         | SQL text    |
// | "Redis"       | RedisBackupConfig      | redis-cli    | REDISCLI_AUTH     | RDB file    |
//
// A password never travels on the command line: the tool gets it through its variable, added
// to the child's copy of the environment only, so neither the arguments nor the preview show it.
// A MySQL dump always holds the databases' routines, events and triggers, so that it restores
// whole. Every text is used as the window sent it (no trimming); the port stays text and reaches the
// tool unchecked unless the backup goes through an SSH tunnel, which needs it as a number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/records.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "proxy/lib.hpp"

namespace tessalune::json {
struct Kind;
}

namespace tessalune::backup {

struct SqliteBackupConfig {
  std::string sqlite3_path;  // empty: "sqlite3"
  std::string database_path;
  std::vector<std::string> tables;  // empty: every table
};

struct DuckDbBackupConfig {
  std::string duckdb_path;  // empty: "duckdb"
  std::string database_path;
  std::vector<std::string> tables;
};

enum class PgDumpFormat : std::uint8_t { Plain, Custom, Tar };
// How table rows are written: the tool's COPY blocks, INSERT statements, or INSERTs that name
// their columns.
enum class DumpDataMode : std::uint8_t { Copy, Insert, ColumnInsert };

struct PostgresBackupConfig {
  std::string pg_dump_path;
  std::string host;
  std::string port;
  std::string username;  // empty: none passed
  std::string password;  // always handed over, even empty
  std::string database;  // empty: none passed
  PgDumpFormat format = PgDumpFormat::Plain;
  DumpDataMode statement = DumpDataMode::Copy;
  std::vector<std::string> schemas;
  std::vector<std::string> exclude_schemas;
  std::vector<std::string> tables;
  std::vector<std::string> exclude_tables;
  std::vector<std::string> flags;  // one argument each, unchanged
  std::string custom;              // split into words
  std::optional<config::ProxyConfig> proxy;
};

struct MySqlBackupConfig {
  std::string mysqldump_path;
  std::string host;
  std::string port;
  std::string username;
  std::optional<std::string> password;  // none: no MYSQL_PWD; empty: an empty one
  std::vector<std::string> databases;   // empty: every database
  std::vector<std::string> tables;
  std::vector<std::string> ignore_tables;
  std::vector<std::string> flags;
  std::string custom;
  std::optional<config::ProxyConfig> proxy;
};

struct RedisBackupTlsConfig {
  bool enabled = false;
  bool insecure = false;  // applied on its own, whatever `enabled` says
};

struct RedisBackupConfig {
  std::string redis_cli_path;
  std::string host;
  std::string port;
  std::optional<std::string> username;  // a present one, even empty, is passed
  std::optional<std::string> password;
  std::optional<RedisBackupTlsConfig> tls;
  std::optional<config::ProxyConfig> proxy;
};

// Variants in this order: "SQLite", "DuckDB", "PostgreSQL", "MySQL", "Redis".
using BackupConfig =
    std::variant<SqliteBackupConfig, DuckDbBackupConfig, PostgresBackupConfig, MySqlBackupConfig, RedisBackupConfig>;

const json::Kind& json_kind(const SqliteBackupConfig*);
const json::Kind& json_kind(const DuckDbBackupConfig*);
const json::Kind& json_kind(const PgDumpFormat*);
const json::Kind& json_kind(const DumpDataMode*);
const json::Kind& json_kind(const PostgresBackupConfig*);
const json::Kind& json_kind(const MySqlBackupConfig*);
const json::Kind& json_kind(const RedisBackupTlsConfig*);
const json::Kind& json_kind(const RedisBackupConfig*);
const json::Kind& json_kind(const BackupConfig*);

// The strict reader: a JSON value (the "config" argument) or the reason it cannot be read.
[[nodiscard]] Result<BackupConfig, std::string> read_backup_config(const json::Value& value);

// ---- The command line ---------------------------------------------------------------------

// The tool: the configured path when it is not empty, else the kind's default name.
[[nodiscard]] std::string backup_program(const BackupConfig& config);
// The tool's arguments, each exactly as the tool receives it (no shell is involved).
[[nodiscard]] std::vector<std::string> build_backup_args(const BackupConfig& config);
// The variable that carries the password to the tool, when the kind has one to give.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> backup_password_env(const BackupConfig& config);
// Splits the "custom" options text into words by the Windows command-line rules the window's
// users write it in: double quotes group, backslashes escape quotes only, no empty word.
[[nodiscard]] std::vector<std::string> split_custom_words(std::string_view text);
// One word quoted for a POSIX shell: unchanged when it is made only of letters, digits and
// + , - . / = _; otherwise in single quotes, with ' and ! written as '\'' and '\!'.
[[nodiscard]] std::string quote_shell_word(std::string_view word);
// The command line as a user would type it: the quoted program and arguments, one space apart.
[[nodiscard]] std::string backup_command_preview(const BackupConfig& config);

// ---- Running ------------------------------------------------------------------------------

// The output path with a leading "~" (alone, or followed by "/") replaced by the home folder.
[[nodiscard]] std::string expand_output_path(std::string_view path);

// A port text as an unsigned 16-bit decimal: an optional "+", then digits, at most 65535.
[[nodiscard]] std::optional<std::uint16_t> parse_port_text(std::string_view text);

inline constexpr std::string_view invalid_port_number = "Invalid port number";

// The configuration as the tool must see it, and what keeps its SSH tunnel open.
struct ResolvedBackup {
  BackupConfig config;
  proxy::TunnelStop stop;  // empty without a tunnel
  bool tunnelled = false;
};

// The options' SSH proxy, if any, as the tool must reach it. Without a proxy the configuration
// comes back unchanged. With one, a local forward to the configured host and port is started
// and the host and port are rewritten to its local end ("127.0.0.1" and its port); the forward
// accepts as long as the returned stop (or a copy) lives. Fails with "Invalid port number" or
// the tunnel error's display text.
[[nodiscard]] Task<Result<ResolvedBackup, std::string>> resolve_backup_endpoint(BackupConfig config);

}  // namespace tessalune::backup
