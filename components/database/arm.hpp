#pragma once
// The contract of an engine family's arm, and the parts every arm shares.
//
// An arm is a type with the `family` it serves (a ConnectionVariant of the table of kinds), its
// `Connection` (what a window keeps open: cheap to copy, copies share the client) and static
// entry points, each taking its arguments by value:
//
// | entry point  | arguments                                   | answers                          |
// |--------------|---------------------------------------------|----------------------------------|
// | test         | config::ConnectionConfig                    | the server's version text, or none |
// | connect      | config::ConnectionConfig                    | Connection                       |
// | select       | Connection, SQL text                        | Rows of the first result set     |
// | query        | Connection, SQL text                        | SqlQueryResult                   |
// | execute      | Connection, SQL text                        | nothing                          |
// | transaction  | Connection, the statements                  | nothing                          |
// | batch_insert | Connection, batch_insert::BatchInsertStatements | nothing                      |
//
// `test` and `connect` receive only configurations of the arm's own kinds (the rows of its
// family). Every arm has `test` and `connect`; the SQL entry points are the arms' of SQL
// families, and the three writes are left out where the family's kinds never write (rows
// marked ReadOnly::Always): such an arm names its refusal instead, `read_only_error()`. An
// operation an arm leaves out answers the family's refusal (lib.hpp) without reaching the arm;
// operations.hpp checks at compile time that each arm leaves out exactly what its rows say.
//
// Most families write their arm as `Arm<family, Connection>` (TESSALUNE_ENGINE_ARM below, all
// seven entry points); the request/response engines are `RequestArm` (request_arm.hpp) and the
// HTTP session engines `SessionArm` (session_arm.hpp), whose families supply only what differs.
//
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "batch-insert/lib.hpp"
#include "config/connection.hpp"
#include "core/async_mutex.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/error.hpp"
#include "database/lib.hpp"
#include "database/records.hpp"

namespace tessalune::database {

// What every arm has.
template <class A>
concept EngineArm = requires(config::ConnectionConfig config) {
  typename A::Connection;
  requires std::same_as<std::remove_cvref_t<decltype(A::family)>, ConnectionVariant>;
  A::test(config);
  A::connect(config);
};

// An arm that runs SQL text.
template <class A>
concept ReadingArm = EngineArm<A> && requires(typename A::Connection connection, std::string sql) {
  A::select(connection, sql);
  A::query(connection, sql);
};

// An arm that also runs the writes.
template <class A>
concept WritingArm = ReadingArm<A> && requires(typename A::Connection connection, std::string sql,
                                               std::vector<std::string> statements, batch_insert::BatchInsertStatements batch) {
  A::execute(connection, sql);
  A::transaction(connection, statements);
  A::batch_insert(connection, batch);
};

// The arm of one family with all seven entry points: `Arm<ConnectionVariant::X, XConnection>`. The entry points are
// declared here once; the family's header names its arm with
// TESSALUNE_ENGINE_ARM(XArm, ConnectionVariant::X, XConnection) and its source defines each
// entry point as `template <> ... XArm::select(Connection connection, std::string sql)`.
template <ConnectionVariant Family, class C>
struct Arm {
  using Connection = C;
  static constexpr ConnectionVariant family = Family;

  static Task<Result<std::optional<std::string>, DatabaseError>> test(config::ConnectionConfig config);
  static Task<Result<Connection, DatabaseError>> connect(config::ConnectionConfig config);
  static Task<Result<Rows, DatabaseError>> select(Connection connection, std::string sql);
  static Task<Result<SqlQueryResult, DatabaseError>> query(Connection connection, std::string sql);
  static Task<Result<void, DatabaseError>> execute(Connection connection, std::string sql);
  static Task<Result<void, DatabaseError>> transaction(Connection connection, std::vector<std::string> statements);
  static Task<Result<void, DatabaseError>> batch_insert(Connection connection, batch_insert::BatchInsertStatements statements);
};

// Names a family's arm and declares that its entry points are its own (defined in its source).
// clang-format off
#define TESSALUNE_ENGINE_ARM(Name, Family, ConnectionType)                                                          \
  using Name = ::tessalune::database::Arm<Family, ConnectionType>;                                                  \
  template <> Task<Result<std::optional<std::string>, DatabaseError>> Name::test(config::ConnectionConfig);         \
  template <> Task<Result<Name::Connection, DatabaseError>> Name::connect(config::ConnectionConfig);                \
  template <> Task<Result<Rows, DatabaseError>> Name::select(Name::Connection, std::string);                        \
  template <> Task<Result<SqlQueryResult, DatabaseError>> Name::query(Name::Connection, std::string);               \
  template <> Task<Result<void, DatabaseError>> Name::execute(Name::Connection, std::string);                       \
  template <> Task<Result<void, DatabaseError>> Name::transaction(Name::Connection, std::vector<std::string>);      \
  template <> Task<Result<void, DatabaseError>> Name::batch_insert(Name::Connection, batch_insert::BatchInsertStatements)
// clang-format on

// The one text a transaction sends for `statements` on engines that take them as one batch:
// joined by line feeds, so that one ending in a "--" comment cannot swallow the next.
[[nodiscard]] std::string join_transaction_statements(const std::vector<std::string>& statements);

// What asking the server to cancel a window's running statement did.
enum class CancelOutcome : std::uint8_t {
  Sent,         // the server was asked to cancel it
  Idle,         // no statement was running
  Unsupported,  // the server cannot be asked (the engine has no cancel, or has not named the statement yet)
};

// A window's client and the lock that keeps one exchange on it at a time.
template <class Client>
struct LockedClient {
  explicit LockedClient(Client c) : client(std::move(c)) {}
  core::AsyncMutex lock;
  Client client;
};

// Runs `run(*state)` (a callable answering a Task) holding `state->lock`, so one exchange runs on
// a window's client at a time. `duration_ms`, when given, receives the milliseconds from taking
// the lock to the end of the run (core::Stopwatch's rule).
template <class State, class Run>
auto timed_under_lock(std::shared_ptr<State> state, std::uint32_t* duration_ms, Run run) -> decltype(run(*state)) {
  auto guard = co_await state->lock.lock();
  const core::Stopwatch clock;
  auto done = co_await run(*state);
  if (duration_ms) *duration_ms = clock.elapsed_ms();
  co_return done;
}

}  // namespace tessalune::database
