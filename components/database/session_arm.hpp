#pragma once
// The arm of an HTTP engine whose window connection is one server session: one client behind the
// window's lock, so one exchange runs on it at a time. `connect`
// builds the window's client and sends nothing, so an unreachable server or a wrong password
// shows at the first statement; `test` runs the family's version statement on a client of its
// own and answers the first cell's text.
//
// select, query and execute hold the window's lock for one statement; a transaction holds it
// for all its statements. A batch insert holds the lock only to copy the client; its INSERTs
// then run several at a time on that copy, so the window is not held while they run.
//
// A family is a struct of static members (`SessionArm<XFamily>` is its arm):
//
// | member                      | what                                                           |
// |-----------------------------|----------------------------------------------------------------|
// | family                      | its ConnectionVariant                                          |
// | Client                      | the client                                                     |
// | State                       | what a window holds: `lock`, `client`, `in_flight`, built from a Client |
// | kind                        | its one kind, whose configuration record `client_config` reads |
// | client_config, ClientSettings, client_new | the record as HttpEngineClientSettings, the client's settings type, and the client's builder (sends nothing) |
// | error                       | the client's error as the layer's DatabaseError                 |
// | run(Client, sql)            | Task<Result<R, DatabaseError>>: a statement on a client of its own (test, batch); R with columns, rows and the duration |
// | statement(State&, sql)      | the same on the window's client, under the lock, through `in_flight` |
// | in_session(State&, texts)   | Task<Result<void, DatabaseError>>: a transaction's texts on the window's client, under the lock |
// | version_statement           | what `test` runs                                               |
// | affected                    | whether the server reports a count of changed rows             |
// | batch_statements_in_flight  | INSERTs of one batch in flight at once                         |
//
// Stop and a close are the family's own (cancel_statement, abandon_statement on
// SessionConnection<XFamily>): each server is asked to cancel in its own way.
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
#include "database/settings.hpp"
#include "proxy/lib.hpp"

namespace tessalune::database {

// A session client's settings (`ClientSettings`, the clickhouse/ and databend/ shape) from the
// completed configuration; a configured SSH tunnel carries every connection of the client.
template <class ClientSettings>
ClientSettings session_client_settings(HttpEngineClientSettings completed) {
  ClientSettings settings{completed.protocol,
                          std::move(completed.host),
                          completed.port,
                          std::move(completed.user),
                          std::move(completed.password),
                          std::move(completed.database),
                          nullptr};
  if (completed.proxy)
    settings.connector = proxy::ssh_http_connector(std::get<config::SshProxyConfig>(std::move(*completed.proxy)));
  return settings;
}

// What an open window connection of a session family holds; copies share it.
template <class Family>
struct SessionConnection {
  std::shared_ptr<typename Family::State> state;
};

template <class Family>
struct SessionArm {
  using Connection = SessionConnection<Family>;
  using Client = typename Family::Client;
  using State = typename Family::State;
  static constexpr ConnectionVariant family = Family::family;

  static Task<Result<std::optional<std::string>, DatabaseError>> test(config::ConnectionConfig config) {
    auto client = open(std::move(config), co_await boost::asio::this_coro::executor);
    if (!client) co_return Unexpected(std::move(client.error()));
    co_return version_of_statement(co_await Family::run(std::move(*client), std::string(Family::version_statement)));
  }

  static Task<Result<Connection, DatabaseError>> connect(config::ConnectionConfig config) {
    auto client = open(std::move(config), co_await boost::asio::this_coro::executor);
    if (!client) co_return Unexpected(std::move(client.error()));
    co_return Connection{std::make_shared<State>(std::move(*client))};
  }

  static Task<Result<Rows, DatabaseError>> select(Connection connection, std::string sql) {
    co_return rows_of_statement(co_await locked_statement(std::move(connection.state), std::move(sql)));
  }

  static Task<Result<SqlQueryResult, DatabaseError>> query(Connection connection, std::string sql) {
    co_return query_result_of_statement<Family::affected>(co_await locked_statement(std::move(connection.state), std::move(sql)));
  }

  static Task<Result<void, DatabaseError>> execute(Connection connection, std::string sql) {
    co_return done_of_statement(co_await locked_statement(std::move(connection.state), std::move(sql)));
  }

  static Task<Result<void, DatabaseError>> transaction(Connection connection, std::vector<std::string> statements) {
    return timed_under_lock(std::move(connection.state), nullptr, [statements = std::move(statements)](State& s) mutable {
      return InFlight::run(s.in_flight, Family::in_session(s, std::move(statements)));
    });
  }

  static Task<Result<void, DatabaseError>> batch_insert(Connection connection, batch_insert::BatchInsertStatements statements) {
    std::optional<Client> copy;
    {
      auto guard = co_await connection.state->lock.lock();
      copy = connection.state->client;
    }
    StatementAction action = [copy = std::move(*copy)](std::string sql) { return dropped(copy, std::move(sql)); };
    co_return co_await InFlight::run(
        connection.state->in_flight,
        execute_concurrently(std::move(statements), Family::batch_statements_in_flight, std::move(action)));
  }

 private:
  static Result<Client, DatabaseError> open(config::ConnectionConfig config, boost::asio::any_io_executor executor) {
    auto completed = Family::client_config(std::move(std::get<config::kind_index(Family::kind)>(config)));
    auto client =
        Family::client_new(session_client_settings<typename Family::ClientSettings>(std::move(completed)), std::move(executor));
    if (!client) return Unexpected(Family::error(std::move(client.error())));
    return std::move(*client);
  }

  static auto locked_statement(std::shared_ptr<State> state, std::string sql) {
    return timed_under_lock(std::move(state), nullptr,
                            [sql = std::move(sql)](State& s) mutable { return Family::statement(s, std::move(sql)); });
  }

  static Task<Result<void, DatabaseError>> dropped(Client client, std::string sql) {
    co_return done_of_statement(co_await Family::run(std::move(client), std::move(sql)));
  }
};

}  // namespace tessalune::database
