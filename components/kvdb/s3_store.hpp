#pragma once
// The S3 store: buckets are the namespaces, objects the keys. Every operation addresses the
// bucket named by the namespace and the object named by a string key (a bytes key is refused
// before anything is sent), keeps nothing between calls and may run beside any other.
//
// | operation        | request       | notes                                                        |
// |------------------|---------------|--------------------------------------------------------------|
// | namespaces       | ListBuckets   | all pages (at most 1000); the default bucket first; alone     |
// |                  |               | when not listing                                             |
// | keys             | ListObjectsV2 | one page; the continuation token is the string cursor        |
// | get              | GetObject     | the body inline only below 512 KiB; attributes and metadata  |
// | get_content      | GetObject     | the whole body, up to the answer memory limit                |
// | download_content | GetObject     | streamed to a new file that replaces the target at the end  |
// | set              | PutObject     | text, bytes or a file streamed; content type and metadata    |
// | delete_key       | HeadObject,   | only an object that exists; a name that is none (a prefix,   |
// |                  | DeleteObject  | "reports/") is refused: nothing was deleted, and why         |
// | run_command      | the above     | get, set, search (one page of 1000), delete                  |
//
// A failed request reads "Status: {status or None}, Source: {cause}" (a missing object on a
// read: "Key does not exist"). A server silent for a minute fails the request that waits on
// it, and passing faults are tried again (s3/client.hpp). Content reads and downloads are
// registered while they run, so that stop_transfers (the window closes) ends them, closing
// their connections and removing the download's part file. Console lines are registered too:
// stop_console (Stop, or the window closes) ends them; an upload stopped before all of it was
// sent leaves nothing stored, and the line says how far it got, or that the service may have
// acted when the whole request had gone out.
#include <mutex>
#include <vector>

#include "kvdb/store.hpp"
#include "s3/client.hpp"

namespace tessalune::kvdb {

// Objects below this size come with their detail; larger ones are shown without content.
inline constexpr std::int64_t s3_inline_limit = 512 * 1024;
// Bucket list pages followed at most: an account's buckets fit in far fewer, so a server that
// hands out new tokens past it is not ending its list.
inline constexpr std::size_t s3_max_bucket_pages = 1000;
// The keys of one listing page: the most the service sends at a time.
inline constexpr std::uint64_t s3_page_keys = 1000;

class S3Store final : public KvStore {
 public:
  S3Store(s3::S3Client client, bool list_all_buckets, std::string default_bucket)
      : client_(std::move(client)), list_all_buckets_(list_all_buckets), default_bucket_(std::move(default_bucket)) {}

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
  [[nodiscard]] Task<Result<ConsoleReply, KvError>> run_console_line(std::string ns, std::string command, bool readonly,
                                                                     std::shared_ptr<core::TransferWatch> watch) const override;
  [[nodiscard]] Task<bool> stop_console() const override;
  void stop_transfers() const override;
  [[nodiscard]] std::uint64_t browse_page_size() const override { return s3_page_keys; }

  // The watches of the reads that run; shared with each read's registration.
  struct Transfers {
    std::mutex mutex;
    std::vector<std::shared_ptr<core::TransferWatch>> running;
  };

 private:
  [[nodiscard]] Task<Result<void, KvError>> put(std::string ns, Key key, KvInput value,
                                                std::shared_ptr<core::TransferWatch> watch) const;
  [[nodiscard]] Task<Result<void, KvError>> remove(std::string ns, Key key, std::shared_ptr<core::TransferWatch> watch) const;

  s3::S3Client client_;
  std::shared_ptr<Transfers> transfers_ = std::make_shared<Transfers>();
  std::shared_ptr<Transfers> console_ = std::make_shared<Transfers>();  // the console lines that run
  bool list_all_buckets_;
  std::string default_bucket_;
};

// The content type a console set gives its object: "text/plain" for a text, the file
// extension's type for a path.
[[nodiscard]] std::string console_content_type(const InputValue& value);

}  // namespace tessalune::kvdb
