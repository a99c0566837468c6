#pragma once
// The arm of a request/response engine: every statement is an exchange of its own with the
// service (one HTTP request, or a few), so a window's connection is the client and what it has
// in flight, with no session and no lock, and several statements may run at once. `connect`
// builds the client and sends nothing, so wrong credentials show at the first statement;
// `test` builds one of its own and runs the family's test statement on it.
//
// A family is a struct of static members (`RequestArm<XFamily>` is its arm):
//
// | member                     | what                                                            |
// |----------------------------|-----------------------------------------------------------------|
// | family                     | its ConnectionVariant                                           |
// | Client                     | the client: cheap to copy, copies share the HTTP client         |
// | open(config, executor)     | Result<Client, DatabaseError>: builds the client, sends nothing |
// | run                        | the client's statement: Task<Result<R, E>>(Client, std::string), R with columns, rows and the duration |
// | error                      | the client's error E as the layer's DatabaseError               |
// | test_statement             | what `test` runs                                                |
// | select, execute (optional) | the client's calls for a statement's rows only or its effect only (else `run`) |
// | version(Client) (optional) | Task<Result<std::optional<std::string>, DatabaseError>>: the version text `test` answers after its statement (else none) |
//
// and its transaction policy. A family whose kinds write names `batch_statements_in_flight`
// (the INSERTs of one batch kept in flight at once, each on a copy of the client) and, when the
// service runs a list of statements as one transaction in one request, `transaction(Client,
// statements)`; without it a transaction sends its statements one after another and stops at
// the first failure (those already run stay applied). A family whose kinds never write (rows
// marked ReadOnly::Always) has no writes and names their refusal, `read_only_error()`; its
// query results carry no count of changed rows, since no statement changes any.
//
// Stop and a close (cancel_statement, abandon_statement) abort the requests in flight: these
// services have no cancel of their own, so they may still finish the statements.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "database/arm.hpp"
#include "database/client_rows.hpp"
#include "database/concurrent.hpp"
#include "database/in_flight.hpp"

namespace tessalune::database {

// What an open window connection of a request/response family holds; copies share the client
// and what is in flight.
template <class Family>
struct RequestConnection {
  typename Family::Client client;
  std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();
};

template <class Family>
struct RequestArm {
  using Connection = RequestConnection<Family>;
  using Client = typename Family::Client;
  static constexpr ConnectionVariant family = Family::family;
  static constexpr bool writes = !family_never_writes(Family::family);
  static_assert(
      writes || requires { Family::read_only_error(); }, "a family that never writes names its refusal");

  static Task<Result<std::optional<std::string>, DatabaseError>> test(config::ConnectionConfig config) {
    auto client = Family::open(std::move(config), co_await boost::asio::this_coro::executor);
    if (!client) co_return Unexpected(std::move(client.error()));
    auto probe = done_of_statement(co_await Family::run(*client, std::string(Family::test_statement)), Family::error);
    if (!probe) co_return Unexpected(std::move(probe.error()));
    if constexpr (requires(Client c) { Family::version(c); })
      co_return co_await Family::version(std::move(*client));
    else
      co_return std::optional<std::string>();
  }

  static Task<Result<Connection, DatabaseError>> connect(config::ConnectionConfig config) {
    auto client = Family::open(std::move(config), co_await boost::asio::this_coro::executor);
    if (!client) co_return Unexpected(std::move(client.error()));
    co_return Connection{std::move(*client)};
  }

  static Task<Result<Rows, DatabaseError>> select(Connection connection, std::string sql) {
    return InFlight::run(connection.in_flight, select_rows(std::move(connection.client), std::move(sql)));
  }

  static Task<Result<SqlQueryResult, DatabaseError>> query(Connection connection, std::string sql) {
    return InFlight::run(connection.in_flight, query_result(std::move(connection.client), std::move(sql)));
  }

  static Task<Result<void, DatabaseError>> execute(Connection connection, std::string sql) requires writes {
    return InFlight::run(connection.in_flight, execute_one(std::move(connection.client), std::move(sql)));
  }

  static Task<Result<void, DatabaseError>> transaction(Connection connection,
                                                       std::vector<std::string> statements) requires writes {
    return InFlight::run(connection.in_flight, in_transaction(std::move(connection.client), std::move(statements)));
  }

  static Task<Result<void, DatabaseError>> batch_insert(Connection connection,
                                                        batch_insert::BatchInsertStatements statements) requires writes {
    StatementAction action = [client = connection.client](std::string sql) { return execute_one(client, std::move(sql)); };
    return InFlight::run(connection.in_flight,
                         execute_concurrently(std::move(statements), Family::batch_statements_in_flight, std::move(action)));
  }

  static DatabaseError read_only_error() requires(!writes) { return Family::read_only_error(); }

 private:
  static constexpr auto select_call = [] {
    if constexpr (requires { Family::select; })
      return Family::select;
    else
      return Family::run;
  }();
  static constexpr auto execute_call = [] {
    if constexpr (requires { Family::execute; })
      return Family::execute;
    else
      return Family::run;
  }();
  static constexpr RowsAffected affected = writes ? RowsAffected::counted : RowsAffected::uncounted;

  static Task<Result<Rows, DatabaseError>> select_rows(Client client, std::string sql) {
    co_return rows_of_statement(co_await select_call(std::move(client), std::move(sql)), Family::error);
  }

  static Task<Result<SqlQueryResult, DatabaseError>> query_result(Client client, std::string sql) {
    co_return query_result_of_statement<affected>(co_await Family::run(std::move(client), std::move(sql)), Family::error);
  }

  static Task<Result<void, DatabaseError>> execute_one(Client client, std::string sql) {
    co_return done_of_statement(co_await execute_call(std::move(client), std::move(sql)), Family::error);
  }

  static Task<Result<void, DatabaseError>> in_transaction(Client client, std::vector<std::string> statements) {
    if constexpr (requires { Family::transaction; }) {
      co_return done_of_statement(co_await Family::transaction(std::move(client), std::move(statements)), Family::error);
    } else {
      for (auto& statement : statements) {
        auto done = co_await execute_one(client, std::move(statement));
        if (!done) co_return Unexpected(std::move(done.error()));
      }
      co_return Result<void, DatabaseError>();
    }
  }
};

template <class Family>
Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const RequestConnection<Family>& connection) {
  co_return abort_without_server_cancel(*connection.in_flight);
}

template <class Family>
Task<void> abandon_statement(const RequestConnection<Family>& connection) {
  (void)connection.in_flight->abort();
  co_return;
}

}  // namespace tessalune::database
