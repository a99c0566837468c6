#pragma once
// The key-value store interface: one object per connected window, shared by reference counting
// between the open-connection registry and every command running on it, and called from several
// tasks at once. Each operation owns its arguments and answers its result or a KvError.
//
// | operation        | Redis                                  | S3, Workers KV                 |
// |------------------|----------------------------------------|--------------------------------|
// | namespaces       | one per logical database               | buckets, namespaces            |
// | keys             | SCAN, number cursors                   | list calls, string cursors     |
// | get              | type, TTL, memory use and the value     | object, value                  |
// | get_part         | a collection a step at a time          | the whole value, as get        |
// | get_content      | a string's bytes (saving a binary one) | S3 only                        |
// | download_content | refused                                | S3 only                        |
// | set              | refused: written through the console   | put                            |
// | delete_key       | DEL                                    | delete                         |
// | run_command      | the raw command line                   | the console language           |
// | console_drops    | the keys a line deletes or writes over | nothing                        |
// | stop_console     | closes the console's own connection    | S3: ends the console's lines   |
// |                  |                                        | (an upload stops sending)      |
// | stop_transfers   | nothing to stop                        | ends the object reads that run |
// | browse_page_size | 100                                    | S3: the service's page, 1000   |
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/task.hpp"
#include "core/transfer.hpp"
#include "kvdb/error.hpp"
#include "kvdb/records.hpp"

namespace tessalune::kvdb {

class KvStore {
 public:
  virtual ~KvStore() = default;
  // The implementation's name and fields, for diagnostics; never a secret.
  [[nodiscard]] virtual std::string debug_text() const = 0;
  [[nodiscard]] virtual Task<Result<std::vector<NameSpace>, KvError>> namespaces() const = 0;
  [[nodiscard]] virtual Task<Result<KeysPage, KvError>> keys(std::string ns, std::optional<Cursor> cursor, std::uint64_t limit,
                                                             std::optional<std::string> search) const = 0;
  // The pages of a listing without a search that follow `after` and that the store has read
  // ahead already, in order, each taken: it gives each of them once, here or to keys(), and
  // none that failed, is still on its way or is older than it would show. The key list's next
  // calls are answered from them without asking the store again. A store that reads no pages
  // ahead has none.
  [[nodiscard]] virtual std::vector<KeysPage> pages_read_ahead(const std::string& ns, const Cursor& after,
                                                               std::uint64_t limit) const {
    (void)ns;
    (void)after;
    (void)limit;
    return {};
  }
  [[nodiscard]] virtual Task<Result<KvEntry, KvError>> get(std::string ns, Key key) const = 0;
  // The entry with at most `count` elements of a collection, from `from` (the "next" of the part
  // before; none: the first part). A store that reads its values whole answers them whole.
  [[nodiscard]] virtual Task<Result<KvEntry, KvError>> get_part(std::string ns, Key key, std::optional<std::string> from,
                                                                std::uint64_t count) const {
    (void)from;
    (void)count;
    co_return co_await get(std::move(ns), std::move(key));
  }
  [[nodiscard]] virtual Task<Result<GenericValue, KvError>> get_content(std::string ns, Key key) const = 0;
  // `watch`, when given, counts the bytes as they come and may stop the download (Cancel).
  [[nodiscard]] virtual Task<Result<void, KvError>> download_content(
      std::string ns, Key key, std::string path, std::shared_ptr<core::TransferWatch> watch = nullptr) const = 0;
  [[nodiscard]] virtual Task<Result<void, KvError>> set(std::string ns, Key key, KvInput value) const = 0;
  [[nodiscard]] virtual Task<Result<void, KvError>> delete_key(std::string ns, Key key) const = 0;
  [[nodiscard]] virtual Task<Result<ConsoleReply, KvError>> run_command(std::string ns, std::string command,
                                                                        bool readonly) const = 0;
  // What the console line would delete or write over, asked before it runs; none where it
  // drops nothing (or the store cannot tell).
  [[nodiscard]] virtual Task<Result<std::optional<ConsoleDrops>, KvError>> console_drops(std::string, std::string) const {
    co_return std::optional<ConsoleDrops>();
  }
  // run_command with a watch that counts an upload's bytes as they are sent, so that the console
  // can show how far it got. A store that uploads nothing runs the line as run_command does.
  [[nodiscard]] virtual Task<Result<ConsoleReply, KvError>> run_console_line(std::string ns, std::string command, bool readonly,
                                                                             std::shared_ptr<core::TransferWatch> watch) const {
    (void)watch;
    co_return co_await run_command(std::move(ns), std::move(command), readonly);
  }
  // The keys the browser's list asks for at a time.
  [[nodiscard]] virtual std::uint64_t browse_page_size() const { return 100; }
  // Gives up on the console lines that run (Stop), where the store can; true when one ran.
  [[nodiscard]] virtual Task<bool> stop_console() const { co_return false; }
  // Ends every download and content read that runs (the window closes): each fails as
  // cancelled, its connection closed and its part file removed.
  virtual void stop_transfers() const {}
};

}  // namespace tessalune::kvdb
