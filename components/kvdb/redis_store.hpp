#pragma once
// The Redis store. Every operation on keys, and every console line, is one pipeline that
// begins with SELECT and the namespace, so it runs on that database however other operations
// use the shared connection. Before a pipeline is sent, the namespace is checked against the
// server's database count: a SELECT the server would refuse never lets the command behind it
// run on whatever database was selected before.
//
// The console refuses, before anything is sent: SELECT (the database list chooses), commands
// that change the shared connection's state and would put every later reply out of step
// (MULTI, SUBSCRIBE and its kin, MONITOR, CLIENT REPLY, RESET, HELLO, QUIT, SYNC, PSYNC), and on
// a read-only connection every command the server flags as writing, and scripts that may write.
#include <atomic>
#include <memory>

#include "kvdb/store.hpp"
#include "redis/client.hpp"

namespace tessalune::kvdb {

class RedisStore final : public KvStore {
 public:
  // `tunnel`, when present, keeps the SSH tunnel the connection runs through alive.
  RedisStore(redis::RedisClient conn, std::shared_ptr<void> tunnel) : conn_(std::move(conn)), tunnel_(std::move(tunnel)) {}

  [[nodiscard]] std::string debug_text() const override;
  [[nodiscard]] Task<Result<std::vector<NameSpace>, KvError>> namespaces() const override;
  [[nodiscard]] Task<Result<KeysPage, KvError>> keys(std::string ns, std::optional<Cursor> cursor, std::uint64_t limit,
                                                     std::optional<std::string> search) const override;
  [[nodiscard]] Task<Result<KvEntry, KvError>> get(std::string ns, Key key) const override;
  [[nodiscard]] Task<Result<GenericValue, KvError>> get_content(std::string ns, Key key) const override;
  [[nodiscard]] Task<Result<void, KvError>> download_content(std::string ns, Key key, std::string path) const override;
  [[nodiscard]] Task<Result<void, KvError>> set(std::string ns, Key key, KvInput value) const override;
  [[nodiscard]] Task<Result<void, KvError>> delete_key(std::string ns, Key key) const override;
  [[nodiscard]] Task<Result<ConsoleReply, KvError>> run_command(std::string ns, std::string command,
                                                                bool readonly) const override;

  // The commands the console refuses whatever the connection: SELECT and the connection-state
  // ones. The text of the refusal, or none.
  [[nodiscard]] static std::optional<std::string> console_refusal(const std::vector<std::string>& words);

 private:
  // The database count, asked once and kept (a server cannot change it while it runs).
  Task<Result<std::uint64_t, KvError>> database_count() const;
  // The namespace as a database index the server has, or the error that says why not.
  Task<Result<void, KvError>> check_namespace(std::string ns) const;
  // SELECT ns, then `commands`, in one write; any error reply fails the whole pipeline.
  Task<Result<std::vector<redis::Reply>, KvError>> selected(std::string ns, std::vector<redis::Command> commands) const;
  Task<Result<bool, KvError>> writes(std::vector<std::string> words) const;

  redis::RedisClient conn_;
  std::shared_ptr<void> tunnel_;
  mutable std::atomic<std::uint64_t> databases_{0};  // 0: not asked yet
};

}  // namespace tessalune::kvdb
