// Result collection of the simple-query exchange: one Query, then messages up to
// ReadyForQuery.
//
// | message            | action                                                   |
// |--------------------|----------------------------------------------------------|
// | RowDescription     | open a Rows entry                                        |
// | DataRow            | a row of the open Rows entry, else an error              |
// | CommandComplete    | a Command entry with the tag's count                     |
// | EmptyQueryResponse | ReadyForQuery must follow; the list is empty             |
// | ErrorResponse      | ReadyForQuery must follow; the server's error, no results|
// | ReadyForQuery      | done                                                     |
#include <charconv>

#include <fmt/format.h>

#include "pgsq/lib.hpp"

namespace tessalune::pgsq {
namespace {

constexpr std::string_view results_expected =
    "RowDescription, DataRow, CommandComplete, ErrorResponse, ReadyForQuery, EmptyQueryResponse";

}  // namespace

std::uint64_t pg_command_rows(std::string tag) {
  const auto space = tag.rfind(' ');
  std::string_view last = space == std::string::npos ? std::string_view(tag) : std::string_view(tag).substr(space + 1);
  if (!last.empty() && last[0] == '+') last.remove_prefix(1);
  if (last.empty()) return 0;
  for (char c : last)
    if (c < '0' || c > '9') return 0;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), n);
  if (ec != std::errc() || end != last.data() + last.size()) return 0;
  return n;
}

namespace {

// Checks each DataRow against the open set and keeps it there, or hands it to the caller's sink.
class RowChecker final : public PgDataRowReader {
 public:
  RowChecker(std::vector<PgQueryResult>& results, PgRowSink* sink) : results_(results), sink_(sink) {}

  Result<void, PgError> data_row(std::string_view body) override {
    auto count = PgRow::check(body);
    if (!count) return Unexpected(PgError::codec(std::move(count.error())));
    auto* rows = results_.empty() ? nullptr : std::get_if<PgRows<FieldDescription>>(&results_.back());
    if (!rows) return Unexpected(PgError::message("missing 'RowDescription' before 'DataRow'"));
    // Every later step indexes a row by its columns; a row of another width is refused here.
    if (*count != rows->columns.size())
      return Unexpected(PgError::message(
          fmt::format("'DataRow' has {} cells but 'RowDescription' has {} fields", *count, rows->columns.size())));
    if (sink_) {
      sink_->row(body);
    } else {
      auto row = PgRow::parse(std::string(body));
      if (!row) return Unexpected(PgError::codec(std::move(row.error())));
      rows->rows.push_back(std::move(*row));
    }
    return {};
  }

 private:
  std::vector<PgQueryResult>& results_;
  PgRowSink* sink_;
};

Task<Result<std::vector<PgQueryResult>, PgError>> read_results(PgClient& client, std::string sql, PgRowSink* sink) {
  auto sent = co_await pg_send_message(client.socket, encode_query(sql));
  if (!sent) co_return Unexpected(std::move(sent.error()));

  std::vector<PgQueryResult> results;
  RowChecker checker(results, sink);
  for (;;) {
    auto m = co_await client.socket.read_message(checker);
    if (!m) co_return Unexpected(std::move(m.error()));
    switch (m->kind) {
      case BackendKind::RowDescription:
        if (sink) sink->open(m->columns);
        results.emplace_back(PgRows<FieldDescription>{std::move(m->columns), {}});
        break;
      case BackendKind::CommandComplete: results.emplace_back(PgCommand{pg_command_rows(std::move(m->text))}); break;
      case BackendKind::EmptyQueryResponse: {
        auto ready = co_await pg_expect_ready_for_query(client.socket);
        if (!ready) co_return Unexpected(std::move(ready.error()));
        co_return std::vector<PgQueryResult>{};
      }
      case BackendKind::ErrorResponse: {
        auto fields = std::move(m->fields);
        results.clear();
        auto ready = co_await pg_expect_ready_for_query(client.socket);
        if (!ready) co_return Unexpected(std::move(ready.error()));
        co_return Unexpected(pg_error_response_text(std::move(fields)));
      }
      case BackendKind::ReadyForQuery: co_return std::move(results);
      default: co_return Unexpected(pg_unexpected_message(results_expected, *m));
    }
  }
}

}  // namespace

Task<Result<std::vector<PgQueryResult>, PgError>> pg_read_results(PgClient& client, std::string sql) {
  return read_results(client, std::move(sql), nullptr);
}

Task<Result<std::vector<PgQueryResult>, PgError>> pg_read_results(PgClient& client, std::string sql, PgRowSink& rows) {
  return read_results(client, std::move(sql), &rows);
}

}  // namespace tessalune::pgsq
