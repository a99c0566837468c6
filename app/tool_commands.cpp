/*
 * Answers the editor's text tool commands: SQL minifying, formatting and analysis, batch insert
 * previews and exports, and connection URLs. Each command reads its arguments by name, answers
 * with the first one that fails, hands the values to the query, batch_insert or url code, and
 * turns the result into a JSON answer. The Declared specialisations describe the records that
 * json::to_json writes for two of the commands. Only the export is a coroutine, and it takes its
 * invocation by value.
 */
#include "app/tool_commands.hpp"

#include <cstdint>

#include "app/args.hpp"
#include "app/url/codec.hpp"
#include "app/url/url_json.hpp"
#include "batch-insert/lib.hpp"
#include "config/kinds.hpp"
#include "json/declare.hpp"
#include "json/writer.hpp"
#include "query/analysis.hpp"
#include "query/dialect.hpp"
#include "query/text_tools.hpp"

// The answers of the text tools as the editor reads them.
namespace tessalune::json {

template <>
struct Declared<query::StatementPosition> {
  static const Kind& kind() {
    using R = query::StatementPosition;
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const RecordKind k("StatementPosition",
                              {field<&R::start_line>("startLine", Presence::required, "line of the first character, from 1"),
                               field<&R::start_column>("startColumn", Presence::required, "its column, from 1"),
                               field<&R::end_line>("endLine", Presence::required, "line just after the last character"),
                               field<&R::end_column>("endColumn", Presence::required, "column just after it")});
    return k.kind();
  }
};

template <>
struct Declared<query::DdlType> {
  static const Kind& kind() {
    using R = query::DdlType;
    static const RecordKind k("DdlType", {field<&R::table>("table", Presence::required, "the schema tree must be read again"),
                                          field<&R::suggest>("suggest", Presence::required, "completions may have changed")});
    return k.kind();
  }
};

}  // namespace tessalune::json

namespace tessalune::app {

namespace {

// The "db" argument names one of the SQL kinds by its display name; its position picks the
// dialect of the text tools.
enum class KindArg : std::uint8_t {};

// The pointer is never read; its type alone selects this overload for KindArg.
const json::Kind& json_kind(const KindArg*) {
  static const json::EnumKind k(json::named_enum<KindArg>(
      "DatabaseKind", std::vector<std::string_view>(config::database_kind_names.begin(), config::database_kind_names.end())));
  return k.kind();
}

// The enum value is used directly as an index, so the order of config::database_kind_names must
// agree with what dialect_for_kind expects. A name that cannot be read comes back as error text
// for the caller to answer with.
Result<query::Dialect, std::string> read_dialect_arg(const Invocation& in) {
  auto kind = read_arg<KindArg>(in, "db");
  if (!kind) return Unexpected(std::move(kind.error()));
  return config::dialect_for_kind(static_cast<std::size_t>(*kind));
}

Answer boolean(bool b) { return Answer::json(b ? "true" : "false"); }

}  // namespace

namespace commands {

// The dialect is read first, so when both arguments are bad the answer is about "db". The result
// is plain SQL and goes through json_text; Answer::json is for text that is already JSON.
Answer minify(Invocation& in) {
  auto dialect = read_dialect_arg(in);
  if (!dialect) return failure_text(dialect.error());
  auto sql = read_text_arg(in, "sql");
  if (!sql) return failure_text(sql.error());
  return json_text(query::minify(*dialect, *sql));
}

// Takes no "db" argument, so the layout does not depend on the dialect.
Answer format(Invocation& in) {
  auto sql = read_string_arg(in, "sql");
  if (!sql) return failure_text(sql.error());
  return json_text(query::format(*sql));
}

// The whole list gets one answer, with a single pair of flags for all its statements.
Answer ddl_type(Invocation& in) {
  auto dialect = read_dialect_arg(in);
  if (!dialect) return failure_text(dialect.error());
  auto sqls = read_string_list_arg(in, "sqls");
  if (!sqls) return failure_text(sqls.error());
  auto kind = query::ddl_type(*dialect, *sqls);
  return Answer::json(json::to_json(kind));
}

// A bad argument fails with a text and rejected SQL with null, so the two can be told apart.
Answer statements_position(Invocation& in) {
  auto dialect = read_dialect_arg(in);
  if (!dialect) return failure_text(dialect.error());
  auto sql = read_text_arg(in, "sql");
  if (!sql) return failure_text(sql.error());
  auto positions = query::statements_position(*dialect, *sql);
  // Text the tokenizer rejects has no positions; the editor is told so with a bare null.
  if (!positions) return Answer::failure("null");
  return Answer::json(json::to_json(*positions));
}

Answer statement_readonly(Invocation& in) {
  auto dialect = read_dialect_arg(in);
  if (!dialect) return failure_text(dialect.error());
  auto sql = read_text_arg(in, "sql");
  if (!sql) return failure_text(sql.error());
  return boolean(query::statement_readonly(*dialect, *sql));
}

Answer sql_batch_insert_preview(Invocation& in) {
  auto options = read_arg<batch_insert::BatchInsertOptions>(in, "options");
  if (!options) return failure_text(options.error());
  auto preview = batch_insert::sql_batch_insert_preview(std::move(*options));
  if (!preview) return failure_text(preview.error());
  return json_text(*preview);
}

// The invocation is taken by value because the coroutine can be suspended while the export runs,
// and a reference might then outlive the caller's object. The path is checked before the options,
// so a path that was not granted ends the command first.
Task<Answer> sql_export_batch_insert(Invocation in) {
  // Only a file the user chose in the save dialog is written.
  auto path = read_granted_path_arg(in, "path");
  if (!path) co_return failure_text(path.error());
  auto options = read_arg<batch_insert::BatchInsertOptions>(in, "options");
  if (!options) co_return failure_text(options.error());
  // The temporary path string lives until the whole co_await expression is finished, so it lasts
  // through the export.
  auto written = co_await batch_insert::sql_export_batch_insert(path->string(), std::move(*options));
  if (!written) co_return failure_text(written.error());
  co_return json_null();
}

// Errors of the url code are objects rather than strings, so display() makes the text for the
// page.
Answer decode_url(Invocation& in) {
  auto text = read_text_arg(in, "url");
  if (!text) return failure_text(text.error());
  auto option = url::decode_url(*text);
  if (!option) return failure_text(option.error().display());
  return Answer::json(json::to_json(*option));
}

Answer encode_url(Invocation& in) {
  auto option = read_arg<url::UrlOption>(in, "option");
  if (!option) return failure_text(option.error());
  auto text = url::encode_url(*option);
  if (!text) return failure_text(text.error().display());
  return json_text(*text);
}

}  // namespace commands
}  // namespace tessalune::app
