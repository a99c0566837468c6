// The typed form of the simple-query exchange: results collected as pg_read_results does,
// then each column's type named, and the session re-opened after a failure that may have
// left its stream out of step with the server.
//
// | failure                                   | session afterwards                      |
// |-------------------------------------------|-----------------------------------------|
// | none                                      | as it was, cache grown by any lookups   |
// | Server (ErrorResponse then ReadyForQuery) | as it was: still in step                |
// | any other kind, from the SQL or a lookup  | replaced by a new one from its settings |
// | the re-open fails as well                 | the old one, untouched                  |
// | any, after the owner cut the link         | the old one, not re-opened              |
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "pgsq/decode.hpp"
#include "pgsq/lib.hpp"
#include "pgsq/results.hpp"

namespace tessalune::pgsq {
namespace {

// Lookups run after the whole exchange has ended, one at a time in column order; each goes
// into the cache before the next column, so an OID that fills several columns costs one.
Task<Result<PgType, PgError>> column_type(PgClient& client, std::uint32_t oid) {
  if (pg_builtin_type_name(oid)) co_return PgType{PgTypeKnown{oid}};
  if (auto cached = client.type_names.find(oid); cached != client.type_names.end()) co_return PgType{PgTypeNamed{cached->second}};
  auto name = co_await pg_lookup_type_name(client, oid);
  if (!name) co_return Unexpected(std::move(name.error()));
  co_return PgType{PgTypeNamed{std::move(*name)}};
}

Task<Result<std::vector<PgTypedResult>, PgError>> typed_results(PgClient& client, std::string sql, PgRowSink* rows) {
  auto collected = co_await detail::read_results(client, std::move(sql), rows);
  if (!collected) co_return Unexpected(std::move(collected.error()));

  std::vector<PgTypedResult> out;
  out.reserve(collected->size());
  for (auto& entry : *collected) {
    if (auto* command = std::get_if<PgCommand>(&entry)) {
      out.emplace_back(*command);
      continue;
    }
    auto& described = std::get<PgRows<FieldDescription>>(entry);
    PgRows<PgColumn> typed;
    typed.columns.reserve(described.columns.size());
    for (auto& field : described.columns) {
      auto type = co_await column_type(client, field.type_oid);
      if (!type) co_return Unexpected(std::move(type.error()));
      typed.columns.push_back(PgColumn{std::move(field.name), std::move(*type), field.format == 0});
    }
    typed.rows = std::move(described.rows);
    out.emplace_back(std::move(typed));
  }
  co_return std::move(out);
}

}  // namespace

Task<Result<std::string, PgError>> pg_lookup_type_name(PgClient& client, std::uint32_t oid) {
  // Collected without naming, so a lookup never starts another.
  auto results = co_await pg_read_results(client, fmt::format("SELECT typname FROM pg_type WHERE oid = {}", oid));
  if (!results) co_return Unexpected(std::move(results.error()));
  std::string name;
  if (!results->empty()) {
    const auto* rows = std::get_if<PgRows<FieldDescription>>(&results->front());
    if (rows && !rows->rows.empty() && rows->rows.front().size() > 0) {
      if (auto cell = rows->rows.front().cell(0)) name = pg_parse_text(*cell);
    }
  }
  client.type_names.insert_or_assign(oid, name);
  co_return std::move(name);
}

namespace {

Task<Result<std::vector<PgTypedResult>, PgError>> simple_query(PgClient& client, std::string sql, PgRowSink* rows) {
  auto typed = co_await typed_results(client, std::move(sql), rows);
  if (typed || typed.error().is_server()) co_return std::move(typed);
  // A link its owner cut stays cut: the owner has let go of the session.
  if (client.socket.link_cut()) co_return std::move(typed);

  auto executor = co_await boost::asio::this_coro::executor;
  auto reopened = co_await pg_connect(executor, client.config);
  if (!reopened) co_return Unexpected(std::move(reopened.error()));
  client = std::move(*reopened);
  co_return std::move(typed);
}

}  // namespace

Task<Result<std::vector<PgTypedResult>, PgError>> pg_simple_query(PgClient& client, std::string sql) {
  return simple_query(client, std::move(sql), nullptr);
}

Task<Result<std::vector<PgTypedResult>, PgError>> pg_simple_query(PgClient& client, std::string sql, PgRowSink& rows) {
  return simple_query(client, std::move(sql), &rows);
}

}  // namespace tessalune::pgsq
