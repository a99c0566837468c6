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
//
// A read-only session runs each statement of the text on its own instead, with the extended
// query protocol, whose Parse takes one statement only: a text the splitter cut wrongly is
// refused by the server, never run as two. Each statement goes in one Sync segment:
//
// | step                       | answers                                                 |
// |----------------------------|---------------------------------------------------------|
// | BEGIN READ ONLY            | ParseComplete, BindComplete, NoData, CommandComplete    |
// | the statement              | ParseComplete, BindComplete, RowDescription or NoData,  |
// |                            | DataRow*, CommandComplete or EmptyQueryResponse         |
// | the write check            | ParseComplete, BindComplete, RowDescription, DataRow    |
// |                            | (t or f), CommandComplete                               |
// | Sync                       | ReadyForQuery                                           |
//
// then COMMIT when the check found nothing written, ROLLBACK otherwise (or after an error).
// The server's read-only transaction refuses ordinary writes with its own error. It is not
// enough alone: a statement can lift it for its own transaction (RESET transaction_read_only,
// or set_config with a null value, skips the server's check) and so can the session default,
// so what decides is whether the transaction took a transaction id, which every change of a
// table or the catalog does. A single statement cannot end the transaction it runs in after
// writing (a procedure or DO block that commits is refused inside a transaction block), so
// nothing it did outlives the check.
#include <charconv>

#include <fmt/format.h>

#include "pgsq/lib.hpp"
#include "pgsq/results.hpp"
#include "query/dialect.hpp"
#include "query/tokenizer.hpp"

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

}  // namespace

std::vector<std::string> pg_split_statements(std::string_view sql) {
  std::vector<std::string> out;
  query::Lexer lexer(sql, query::dialect_rules(query::Dialect::postgresql));
  query::Token token;
  std::size_t begin = 0;
  bool significant = false;
  auto cut = [&](std::size_t end) {
    if (significant) out.emplace_back(sql.substr(begin, end - begin));
    significant = false;
  };
  while (lexer.next(token)) {
    if (token.kind == query::TokenKind::semicolon) {
      cut(token.offset);
      begin = token.offset + token.length;
    } else if (!token.is_trivia()) {
      significant = true;
    }
  }
  // Text the lexer cannot read (an open quote or comment) goes as it is: the server says what
  // is wrong with it.
  if (lexer.error()) significant = true;
  cut(sql.size());
  return out;
}

namespace {

constexpr std::string_view read_only_begin = "BEGIN READ ONLY";
// Schema-qualified, so a function of that name in a schema the user put first is not called.
constexpr std::string_view write_check = "SELECT pg_catalog.txid_current_if_assigned() IS NULL";

// The rows of the user's statement go to the checker; the write check's one cell is kept.
class GuardedRows final : public PgDataRowReader {
 public:
  GuardedRows(RowChecker& user, const int& step) : user_(user), step_(step) {}
  Result<void, PgError> data_row(std::string_view body) override {
    if (step_ == 1) return user_.data_row(body);
    auto row = PgRow::parse(std::string(body));
    if (!row) return Unexpected(PgError::codec(std::move(row.error())));
    if (step_ != 2 || row->size() != 1) return Unexpected(PgError::message("unexpected 'DataRow' in a read-only exchange"));
    nothing_written = row->cell(0) == std::optional<std::string_view>("t");
    return {};
  }
  bool nothing_written = false;

 private:
  RowChecker& user_;
  const int& step_;
};

// Ends the segment's transaction with `decision` and checks that the session is idle again.
Task<Result<void, PgError>> end_transaction(PgClient& client, std::string_view decision) {
  auto sent = co_await pg_send_message(client.socket, encode_query(decision));
  if (!sent) co_return sent;
  for (;;) {
    auto m = co_await client.socket.read_message();
    if (!m) co_return Unexpected(std::move(m.error()));
    if (m->kind == BackendKind::ErrorResponse) continue;  // ReadyForQuery follows; its status decides
    if (m->kind == BackendKind::CommandComplete) continue;
    if (m->kind != BackendKind::ReadyForQuery) co_return Unexpected(pg_unexpected_message("CommandComplete, ReadyForQuery", *m));
    if (m->status == 'I') co_return Result<void, PgError>{};
    // A cancel that arrived late may have stopped the COMMIT itself: the transaction must not
    // stay open for the next statement.
    if (decision != "ROLLBACK") co_return co_await end_transaction(client, "ROLLBACK");
    co_return Unexpected(PgError::message("the read-only transaction did not end"));
  }
}

// One statement of a read-only session (see the table at the top).
Task<Result<void, PgError>> read_only_statement(PgClient& client, std::string sql, std::vector<PgQueryResult>& results,
                                                PgRowSink* sink) {
  std::string segment;
  for (std::string_view step : {read_only_begin, std::string_view(sql), write_check}) {
    auto encoded = encode_statement(step);
    if (!encoded) co_return Unexpected(PgError::codec(std::move(encoded.error())));
    segment += *encoded;
  }
  segment += encode_sync();
  if (auto sent = co_await client.socket.send(std::move(segment)); !sent) co_return sent;

  int step = 0;  // 0 the BEGIN, 1 the statement, 2 the check, 3 past the check
  RowChecker checker(results, sink);
  GuardedRows rows(checker, step);
  std::optional<std::vector<PgErrorField>> failed;
  for (;;) {
    auto m = co_await client.socket.read_message(rows);
    if (!m) co_return Unexpected(std::move(m.error()));
    switch (m->kind) {
      case BackendKind::ParseComplete:
      case BackendKind::BindComplete:
      case BackendKind::NoData: break;
      case BackendKind::RowDescription:
        if (step == 2) break;  // the write check's one column
        if (step != 1) co_return Unexpected(pg_unexpected_message(results_expected, *m));
        if (sink) sink->open(m->columns);
        results.emplace_back(PgRows<FieldDescription>{std::move(m->columns), {}});
        break;
      case BackendKind::CommandComplete:
        if (step == 1) results.emplace_back(PgCommand{pg_command_rows(std::move(m->text))});
        ++step;
        break;
      case BackendKind::EmptyQueryResponse: ++step; break;
      case BackendKind::ErrorResponse: failed = std::move(m->fields); break;
      case BackendKind::ReadyForQuery: {
        if (failed) {
          results.clear();
          if (auto ended = co_await end_transaction(client, "ROLLBACK"); !ended) co_return ended;
          co_return Unexpected(pg_error_response_text(std::move(*failed)));
        }
        if (step != 3) co_return Unexpected(PgError::message("the read-only exchange ended early"));
        if (!rows.nothing_written) {
          results.clear();
          if (auto ended = co_await end_transaction(client, "ROLLBACK"); !ended) co_return ended;
          // In the server's own form, as its refusal of an ordinary write is: the session is in step.
          co_return Unexpected(pg_error_response_text(
              {{'S', "ERROR"}, {'C', std::string(read_only_sqlstate)}, {'M', std::string(read_only_write_undone)}}));
        }
        co_return co_await end_transaction(client, "COMMIT");
      }
      default: co_return Unexpected(pg_unexpected_message(results_expected, *m));
    }
  }
}

Task<Result<std::vector<PgQueryResult>, PgError>> read_only_results(PgClient& client, std::string sql, PgRowSink* sink) {
  std::vector<PgQueryResult> results;
  for (auto& statement : pg_split_statements(sql)) {
    auto done = co_await read_only_statement(client, std::move(statement), results, sink);
    if (!done) co_return Unexpected(std::move(done.error()));
  }
  co_return std::move(results);
}

}  // namespace

namespace detail {

Task<Result<std::vector<PgQueryResult>, PgError>> read_results(PgClient& client, std::string sql, PgRowSink* sink) {
  if (client.config.read_only && client.config.guard_each_statement)
    co_return co_await read_only_results(client, std::move(sql), sink);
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

}  // namespace detail

Task<Result<std::vector<PgQueryResult>, PgError>> pg_read_results(PgClient& client, std::string sql) {
  return detail::read_results(client, std::move(sql), nullptr);
}

Task<Result<std::vector<PgQueryResult>, PgError>> pg_read_results(PgClient& client, std::string sql, PgRowSink& rows) {
  return detail::read_results(client, std::move(sql), &rows);
}

}  // namespace tessalune::pgsq
