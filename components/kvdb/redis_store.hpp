#pragma once
// The Redis store. Every operation on keys, and every console line, is one pipeline that
// begins with SELECT and the namespace, so it runs on that database however other operations
// use the shared connection. Before a pipeline is sent, the namespace is checked against the
// server's database count: a SELECT the server would refuse never lets the command behind it
// run on whatever database was selected before. A server that refuses CONFIG (hosted servers
// often do) is counted by trying SELECT instead, and its database 0 carries a note saying so.
//
// A listing read page after page (no search) asks for its next page as soon as it answers one,
// so the key list that reads on finds it read; a write through the store drops that page.
//
// The browser's reads keep the shared connection's reply limit for each request; a key's value
// is read in steps of a bounded number of elements (ranges and the SCAN family), and a value
// that would pass the answer memory limit is refused with a text that says so.
//
// Console lines run on a connection of their own, opened at the first line, which waits for
// each reply however long it takes (a blocking command for its own timeout, a slow script to
// its end): a reply is never given up while the server may still act on it. Stop (stop_console)
// gives up on the lines that run and closes that connection, so the server ends what it ran for
// it; the next line opens a new one.
//
// The console refuses, before anything is sent: SELECT (the database list chooses), commands
// that change the shared connection's state and would put every later reply out of step
// (MULTI, SUBSCRIBE and its kin, MONITOR, CLIENT REPLY, RESET, HELLO, QUIT, SYNC, PSYNC), and on
// a read-only connection every command the server flags as writing, and scripts that may write.
#include <atomic>
#include <memory>
#include <string>

#include "kvdb/store.hpp"
#include "redis/client.hpp"

namespace tessalune::proxy {
class TunnelStop;
}

namespace tessalune::kvdb {

// A value read from the server holds its elements' bytes as they are. When any text of it is
// not UTF-8 (a binary string, a HyperLogLog, a list element of bytes), every text of it is put
// in the console's escaped form, which shows each byte and reads back to exactly those bytes;
// answers whether it did. A value that is all UTF-8 stays as it is.
bool escape_if_binary(RedisValue& value);

class RedisStore final : public KvStore {
 public:
  // `tunnel`, when present, keeps the SSH tunnel the connection runs through alive. Once one
  // of the tunnel's connections failed (its SSH session dropped, or a new one could not be
  // opened), the store's connection is taken as gone with it: every operation fails with the
  // tunnel's own text until the window connects again, rather than each saying that the
  // server closed the connection or running on a connection the user was told had gone.
  RedisStore(redis::RedisClient conn, std::shared_ptr<const proxy::TunnelStop> tunnel);

  [[nodiscard]] std::string debug_text() const override;
  [[nodiscard]] Task<Result<std::vector<NameSpace>, KvError>> namespaces() const override;
  [[nodiscard]] Task<Result<KeysPage, KvError>> keys(std::string ns, std::optional<Cursor> cursor, std::uint64_t limit,
                                                     std::optional<std::string> search) const override;
  [[nodiscard]] std::vector<KeysPage> pages_read_ahead(const std::string& ns, const Cursor& after,
                                                       std::uint64_t limit) const override;
  [[nodiscard]] Task<Result<KvEntry, KvError>> get(std::string ns, Key key) const override;
  // A list, set, sorted set, hash or stream in parts of at most `count` elements: LRANGE and
  // ZRANGE by index, SSCAN and HSCAN by the server's cursor, XRANGE after the last id; a string
  // or JSON document whole.
  [[nodiscard]] Task<Result<KvEntry, KvError>> get_part(std::string ns, Key key, std::optional<std::string> from,
                                                        std::uint64_t count) const override;
  [[nodiscard]] Task<Result<GenericValue, KvError>> get_content(std::string ns, Key key) const override;
  [[nodiscard]] Task<Result<void, KvError>> download_content(std::string ns, Key key, std::string path,
                                                             std::shared_ptr<core::TransferWatch> watch = nullptr) const override;
  [[nodiscard]] Task<Result<void, KvError>> set(std::string ns, Key key, KvInput value) const override;
  [[nodiscard]] Task<Result<void, KvError>> delete_key(std::string ns, Key key) const override;
  [[nodiscard]] Task<Result<ConsoleReply, KvError>> run_command(std::string ns, std::string command,
                                                                bool readonly) const override;
  // From the server's command table (COMMAND INFO, COMMAND GETKEYSANDFLAGS): the keys of the
  // line that it removes (RM) or overwrites (OW) and that exist, or for a keyless write the
  // server counts as dangerous, FLUSHDB's keys of the database and FLUSHALL's of the server.
  [[nodiscard]] Task<Result<std::optional<ConsoleDrops>, KvError>> console_drops(std::string ns,
                                                                                 std::string command) const override;
  [[nodiscard]] Task<bool> stop_console() const override;

  // The commands the console refuses whatever the connection: SELECT and the connection-state
  // ones. The text of the refusal, or none.
  [[nodiscard]] static std::optional<std::string> console_refusal(const std::vector<std::string>& words);

 private:
  // The database count, asked once and kept (a server cannot change it while it runs).
  Task<Result<std::uint64_t, KvError>> database_count() const;
  // The namespace as a database index the server has, or the error that says why not.
  Task<Result<void, KvError>> check_namespace(std::string ns) const;
  // The count found by SELECT alone, for a server that refuses CONFIG.
  Task<Result<std::uint64_t, KvError>> databases_by_select() const;
  // SELECT ns, then `commands`, in one write on `conn`; any error reply fails the whole pipeline.
  Task<Result<std::vector<redis::Reply>, KvError>> selected(std::string ns, std::vector<redis::Command> commands) const;
  // `console`: the user's own line, whose keys the store does not know (a refusal names its
  // command only).
  Task<Result<std::vector<redis::Reply>, KvError>> selected_on(redis::RedisClient conn, std::string ns,
                                                               std::vector<redis::Command> commands, bool console = false) const;
  // TYPE, TTL and MEMORY USAGE of a key that exists.
  Task<Result<RedisData, KvError>> details(std::string ns, std::string key) const;
  // The value of a key of `type`, read in bounded steps as its row of the type table says.
  Task<Result<RedisValue, KvError>> read_value(std::string ns, std::string key, std::string type) const;
  Task<Result<bool, KvError>> writes(std::vector<std::string> words) const;
  // The server's COMMAND INFO entry of the line's command (its subcommand's where it has one);
  // none for a command the server does not know.
  Task<Result<std::optional<redis::Reply>, KvError>> command_entry(std::vector<std::string> words) const;

  // The tunnel's failure as the store reports it, once there is one.
  [[nodiscard]] std::optional<KvError> tunnel_failure() const;
  // A client failure as the store reports it: a lost connection through a failed tunnel is the
  // tunnel's failure.
  [[nodiscard]] KvError failure_of(const redis::RedisError& error) const;

  struct Console;
  // The console's connection, opened when there is none; Stopped when a Stop came after `began`.
  Task<Result<redis::RedisClient, KvError>> console_connection(std::uint64_t began) const;

  struct ReadAhead;
  struct ReadAheadStart;
  void read_ahead(ReadAheadStart start) const;
  static void read_page_ahead(redis::RedisClient conn, std::shared_ptr<ReadAhead> ahead, ReadAheadStart start);

  redis::RedisClient conn_;
  std::shared_ptr<const proxy::TunnelStop> tunnel_;
  std::shared_ptr<Console> console_;
  std::shared_ptr<ReadAhead> read_ahead_;               // the listing's next pages, asked for ahead
  mutable std::atomic<std::uint64_t> databases_{0};     // 0: not asked yet
  mutable std::atomic<bool> counted_by_select_{false};  // CONFIG was refused
};

}  // namespace tessalune::kvdb
