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

namespace tessalune::app {

namespace {

// The "db" argument names one of the SQL kinds by its display name; its position picks the
// dialect of the text tools.
enum class KindArg : std::uint8_t {};

const json::Kind& json_kind(const KindArg*) {
  static const json::EnumKind k(json::named_enum<KindArg>(
      "DatabaseKind", std::vector<std::string_view>(config::database_kind_names.begin(), config::database_kind_names.end())));
  return k.kind();
}

Result<query::Dialect, std::string> read_dialect_arg(const Invocation& in) {
  auto kind = read_arg<KindArg>(in, "db");
  if (!kind) return Unexpected(std::move(kind.error()));
  return config::dialect_for_kind(static_cast<std::size_t>(*kind));
}

Answer boolean(bool b) { return Answer::json(b ? "true" : "false"); }

}  // namespace

namespace commands {

Answer minify(Invocation& in) {
  auto dialect = read_dialect_arg(in);
  if (!dialect) return failure_text(dialect.error());
  auto sql = read_text_arg(in, "sql");
  if (!sql) return failure_text(sql.error());
  return json_text(query::minify(*dialect, *sql));
}

Answer format(Invocation& in) {
  auto sql = read_string_arg(in, "sql");
  if (!sql) return failure_text(sql.error());
  return json_text(query::format(*sql));
}

Answer ddl_type(Invocation& in) {
  auto dialect = read_dialect_arg(in);
  if (!dialect) return failure_text(dialect.error());
  auto sqls = read_string_list_arg(in, "sqls");
  if (!sqls) return failure_text(sqls.error());
  auto kind = query::ddl_type(*dialect, *sqls);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("table");
  w.boolean(kind.table);
  w.key("suggest");
  w.boolean(kind.suggest);
  w.end_object();
  return Answer::json(std::move(out));
}

Answer statements_position(Invocation& in) {
  auto dialect = read_dialect_arg(in);
  if (!dialect) return failure_text(dialect.error());
  auto sql = read_text_arg(in, "sql");
  if (!sql) return failure_text(sql.error());
  auto positions = query::statements_position(*dialect, *sql);
  // Text the tokenizer rejects has no positions; the editor is told so with a bare null.
  if (!positions) return Answer::failure("null");
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& p : *positions) {
    w.begin_object();
    w.key("startLine");
    w.u64(p.start_line);
    w.key("startColumn");
    w.u64(p.start_column);
    w.key("endLine");
    w.u64(p.end_line);
    w.key("endColumn");
    w.u64(p.end_column);
    w.end_object();
  }
  w.end_array();
  return Answer::json(std::move(out));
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

Task<Answer> sql_export_batch_insert(Invocation in) {
  auto path = read_string_arg(in, "path");
  if (!path) co_return failure_text(path.error());
  auto options = read_arg<batch_insert::BatchInsertOptions>(in, "options");
  if (!options) co_return failure_text(options.error());
  auto written = co_await batch_insert::sql_export_batch_insert(std::move(*path), std::move(*options));
  if (!written) co_return failure_text(written.error());
  co_return json_null();
}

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
