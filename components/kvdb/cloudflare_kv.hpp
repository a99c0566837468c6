#pragma once
// The Workers KV store: the KvStore of a "Cloudflare Workers KV" connection over the REST
// client of workers-kv/. It holds the client and the connection's settings and changes
// neither, so its operations may run at the same time without a lock.
//
// | operation        | what it does                                                           |
// |------------------|------------------------------------------------------------------------|
// | namespaces       | every page of 100 (a page of 100 or more asks for the next); the first |
// |                  | namespace titled `default_namespace` (byte for byte) moves to the front |
// | keys             | one page; a number cursor is refused, an empty cursor ends the listing  |
// | get              | one bulk read with metadata; the value always comes back as text       |
// | get_content      | refused (GetContentUnsupported), nothing sent                          |
// | download_content | refused (DownloadContentUnsupported), nothing sent, no file made       |
// | set              | one bulk write: text as is; bytes and files as text when UTF-8, else   |
// |                  | base64; a typed Redis value is refused                                 |
// | delete_key       | one bulk delete                                                        |
// | run_command      | the console language: search (one page of 1000), get, set, delete      |
//
// Keys must be of the text kind for get, set and delete. Every local check (URL, file read,
// value kind, key kind) comes before anything is sent. The store never consults the
// connection's read-only setting: the commands and the console's caller decide.
#include "config/records.hpp"
#include "kvdb/store.hpp"
#include "workers-kv/client.hpp"

namespace tessalune::kvdb {

class CloudflareKv final : public KvStore {
 public:
  CloudflareKv(workers_kv::WorkersKvClient client, config::CloudflareKvConfig config)
      : client_(std::move(client)), config_(std::move(config)) {}

  // Names the type, the client and the settings; the API token is shown redacted.
  [[nodiscard]] std::string debug_text() const override;
  [[nodiscard]] Task<Result<std::vector<NameSpace>, KvError>> namespaces() const override;
  [[nodiscard]] Task<Result<KeysPage, KvError>> keys(std::string ns, std::optional<Cursor> cursor, std::uint64_t limit,
                                                     std::optional<std::string> search) const override;
  [[nodiscard]] Task<Result<KvEntry, KvError>> get(std::string ns, Key key) const override;
  [[nodiscard]] Task<Result<GenericValue, KvError>> get_content(std::string ns, Key key) const override;
  [[nodiscard]] Task<Result<void, KvError>> download_content(std::string ns, Key key, std::string path,
                                                             std::shared_ptr<core::TransferWatch> watch = nullptr) const override;
  [[nodiscard]] Task<Result<void, KvError>> set(std::string ns, Key key, KvInput value) const override;
  [[nodiscard]] Task<Result<void, KvError>> delete_key(std::string ns, Key key) const override;
  [[nodiscard]] Task<Result<ConsoleReply, KvError>> run_command(std::string ns, std::string command,
                                                                bool readonly) const override;

  // The page size of the namespace listing.
  static constexpr std::uint64_t namespaces_per_page = 100;
  // The one page a console search lists.
  static constexpr std::uint64_t console_search_limit = 1000;

 private:
  workers_kv::WorkersKvClient client_;
  config::CloudflareKvConfig config_;
};

// The store of a Workers KV connection, with a fresh HTTP client; nothing is sent.
[[nodiscard]] Result<std::unique_ptr<KvStore>, KvError> connect_cloudflare_kv(config::CloudflareKvConfig config,
                                                                              boost::asio::any_io_executor executor);

}  // namespace tessalune::kvdb
