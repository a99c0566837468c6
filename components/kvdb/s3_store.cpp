#include "kvdb/s3_store.hpp"

#include <climits>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "core/blocking.hpp"
#include "core/utf8.hpp"
#include "kvdb/command.hpp"
#include "results/limit.hpp"
#include "s3/content_type.hpp"

namespace tessalune::kvdb {

namespace {

KvError key_mismatch() { return KvError(KvErrorKind::DataTypeMismatch, {"String", "Bytes"}); }

// A failed request as the browser shows it.
KvError request_error(const s3::S3Error& error) { return KvError::message(error.display()); }

// A failed read of one object: a missing object has its own sentence.
KvError read_error(const s3::S3Error& error) {
  if (error.kind() == s3::S3ErrorKind::Service && error.code() == "NoSuchKey") return KvError(KvErrorKind::KeyMissing);
  if (error.kind() == s3::S3ErrorKind::Stream) return KvError::message("Failed to get content: " + error.cause());
  return request_error(error);
}

// A read registered with its store while it runs, so that stop_transfers can end it.
class Registered {
 public:
  Registered(std::shared_ptr<S3Store::Transfers> transfers, std::shared_ptr<core::TransferWatch> watch)
      : transfers_(std::move(transfers)), watch_(watch ? std::move(watch) : std::make_shared<core::TransferWatch>()) {
    std::lock_guard lock(transfers_->mutex);
    transfers_->running.push_back(watch_);
  }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;
  ~Registered() {
    std::lock_guard lock(transfers_->mutex);
    std::erase(transfers_->running, watch_);
  }
  [[nodiscard]] const std::shared_ptr<core::TransferWatch>& watch() const noexcept { return watch_; }

 private:
  std::shared_ptr<S3Store::Transfers> transfers_;
  std::shared_ptr<core::TransferWatch> watch_;
};

KvError bucket_list_endless() {
  return KvError::message(fmt::format(
      "The bucket list did not end after {} pages; set the default bucket and turn off \"List all buckets\"",
      s3_max_bucket_pages));
}

std::string content_too_large(std::uint64_t limit) {
  return fmt::format(
      "The object is larger than the answer memory limit of {} and was not read; download it instead, or raise the "
      "limit in the settings.",
      results::memory_amount(limit));
}

GenericValue value_from_body(std::string body) {
  if (core::is_valid_utf8(body)) return TextValue{std::move(body)};
  return BytesValue{std::vector<std::uint8_t>(body.begin(), body.end())};
}

S3Data s3_data(s3::ObjectAttributes attributes) {
  return S3Data{attributes.content_length, std::move(attributes.content_type), std::move(attributes.metadata),
                std::move(attributes.raw)};
}

// The upload body of a value: its bytes, or the file of a path once its size could be read.
Task<Result<s3::UploadBody, KvError>> body_from_value(InputValue value) {
  if (auto* file = std::get_if<FileValue>(&value)) {
    std::string path = std::move(file->path);
    // Named before the co_await: g++ 12 destroys a lambda temporary of a co_await twice.
    auto readable = [path] {
      std::error_code ec;
      const auto bytes = std::filesystem::file_size(path, ec);
      return !ec && bytes != static_cast<std::uintmax_t>(-1);
    };
    auto size = co_await core::run_blocking(std::move(readable));
    if (!size || !*size) co_return Unexpected(KvError::message("Read file failed: IO error"));
    co_return s3::UploadBody(s3::UploadFile{std::move(path)});
  }
  GenericValue& generic = std::get<GenericValue>(value);
  if (auto* text = std::get_if<TextValue>(&generic)) co_return s3::UploadBody(std::move(text->text));
  if (const auto* bytes = std::get_if<BytesValue>(&generic))
    co_return s3::UploadBody(std::string(bytes->bytes.begin(), bytes->bytes.end()));
  co_return Unexpected(KvError(KvErrorKind::DataTypeMismatch, {"Bytes|String", "Redis Value"}));
}

}  // namespace

std::string console_content_type(const InputValue& value) {
  if (const auto* file = std::get_if<FileValue>(&value)) return s3::content_type_for_path(file->path);
  if (std::holds_alternative<TextValue>(std::get<GenericValue>(value))) return "text/plain";
  return std::string(s3::octet_stream);
}

std::string S3Store::debug_text() const {
  return fmt::format("S3 {{ client: {}, list_all_buckets: {}, default_bucket: \"{}\" }}", client_.debug_text(), list_all_buckets_,
                     default_bucket_);
}

Task<Result<std::vector<NameSpace>, KvError>> S3Store::namespaces() const {
  std::vector<NameSpace> spaces;
  if (list_all_buckets_) {
    std::optional<std::string> token;
    std::set<std::string> tokens_sent;
    results::AnswerBudget held;
    for (std::size_t pages = 0;; ++pages) {
      if (pages == s3_max_bucket_pages) co_return Unexpected(bucket_list_endless());
      auto page = co_await client_.list_buckets(token);
      if (!page) co_return Unexpected(request_error(page.error()));
      for (auto& name : page->names) {
        if (!name) co_return Unexpected(KvError::message("Bucket name should not be empty"));
        if (!held.take(name->size() + sizeof(NameSpace))) co_return Unexpected(KvError::message(held.failure()));
        spaces.push_back(NameSpace{std::move(*name), std::nullopt});
      }
      if (page->continuation_token && !held.take(page->continuation_token->size()))
        co_return Unexpected(KvError::message(held.failure()));
      // An empty token, or one already sent, would ask for the same page again: the list ends.
      if (!page->continuation_token || page->continuation_token->empty() || !tokens_sent.insert(*page->continuation_token).second)
        break;
      token = std::move(page->continuation_token);
    }
  }
  if (spaces.empty()) {
    spaces.push_back(NameSpace{default_bucket_, std::nullopt});
    co_return spaces;
  }
  const auto found = std::find_if(spaces.begin(), spaces.end(), [&](const NameSpace& n) { return n.id == default_bucket_; });
  if (found != spaces.end()) std::rotate(spaces.begin(), found, found + 1);
  co_return spaces;
}

Task<Result<KeysPage, KvError>> S3Store::keys(std::string ns, std::optional<Cursor> cursor, std::uint64_t limit,
                                              std::optional<std::string> search) const {
  auto* from = cursor ? std::get_if<TokenCursor>(&*cursor) : nullptr;
  if (cursor && !from) co_return Unexpected(KvError(KvErrorKind::CursorKind, {"String"}));
  s3::ListObjectsRequest request;
  request.bucket = std::move(ns);
  request.prefix = std::move(search);
  if (from) request.continuation_token = std::move(from->token);
  // The callers ask for 100 or 1000; a larger count is sent as the largest the request holds.
  request.max_keys = static_cast<std::int32_t>(std::min<std::uint64_t>(limit, INT32_MAX));
  auto page = co_await client_.list_objects_v2(std::move(request));
  if (!page) co_return Unexpected(request_error(page.error()));
  KeysPage out;
  out.keys.reserve(page->keys.size());
  for (auto& key : page->keys) {
    if (!key) co_return Unexpected(KvError::message("Key should not be empty"));
    out.keys.push_back(string_key(std::move(*key)));
  }
  if (page->next_continuation_token) out.cursor = TokenCursor{std::move(*page->next_continuation_token)};
  co_return out;
}

Task<Result<KvEntry, KvError>> S3Store::get(std::string ns, Key key) const {
  auto* name = text_key(key);
  if (!name) co_return Unexpected(key_mismatch());
  auto object = co_await client_.get_object(std::move(ns), std::move(*name), s3_inline_limit);
  if (!object) co_return Unexpected(read_error(object.error()));
  KvEntry entry;
  if (object->body) entry.value = value_from_body(std::move(*object->body));
  entry.s3 = s3_data(std::move(object->attributes));
  co_return entry;
}

Task<Result<GenericValue, KvError>> S3Store::get_content(std::string ns, Key key) const {
  auto* name = text_key(key);
  if (!name) co_return Unexpected(key_mismatch());
  Registered read(transfers_, nullptr);
  const std::uint64_t limit = results::answer_memory_limit();
  auto object = co_await client_.get_object(std::move(ns), std::move(*name), std::nullopt, read.watch(), limit,
                                            content_too_large(limit));
  if (!object) {
    if (object.error().kind() == s3::S3ErrorKind::Response && object.error().cause() == content_too_large(limit))
      co_return Unexpected(KvError::message(content_too_large(limit)));
    co_return Unexpected(read_error(object.error()));
  }
  co_return value_from_body(std::move(object->body).value_or(std::string()));
}

Task<Result<void, KvError>> S3Store::download_content(std::string ns, Key key, std::string path,
                                                      std::shared_ptr<core::TransferWatch> watch) const {
  auto* name = text_key(key);
  if (!name) co_return Unexpected(key_mismatch());
  Registered download(transfers_, std::move(watch));
  auto saved = co_await client_.download_object(std::move(ns), std::move(*name), std::move(path), download.watch());
  if (!saved) {
    const auto kind = saved.error().kind();
    if (kind == s3::S3ErrorKind::File || kind == s3::S3ErrorKind::Stream || kind == s3::S3ErrorKind::Cancelled)
      co_return Unexpected(KvError(KvErrorKind::Io, {saved.error().cause()}));
    co_return Unexpected(read_error(saved.error()));
  }
  co_return Result<void, KvError>();
}

void S3Store::stop_transfers() const {
  std::lock_guard lock(transfers_->mutex);
  for (const auto& watch : transfers_->running) watch->stop();
}

Task<Result<void, KvError>> S3Store::set(std::string ns, Key key, KvInput value) const {
  auto body = co_await body_from_value(std::move(value.value));
  if (!body) co_return Unexpected(std::move(body.error()));
  s3::PutObjectRequest request;
  if (value.s3) {
    request.content_type = std::move(value.s3->content_type);
    request.metadata = std::move(value.s3->metadata);
  }
  auto* name = text_key(key);
  if (!name) co_return Unexpected(key_mismatch());
  request.bucket = std::move(ns);
  request.key = std::move(*name);
  request.body = std::move(*body);
  auto put = co_await client_.put_object(std::move(request));
  if (!put) co_return Unexpected(request_error(put.error()));
  co_return Result<void, KvError>();
}

Task<Result<void, KvError>> S3Store::delete_key(std::string ns, Key key) const {
  auto* name = text_key(key);
  if (!name) co_return Unexpected(key_mismatch());
  auto deleted = co_await client_.delete_object(std::move(ns), std::move(*name));
  if (!deleted) co_return Unexpected(request_error(deleted.error()));
  co_return Result<void, KvError>();
}

Task<Result<ConsoleReply, KvError>> S3Store::run_command(std::string ns, std::string command, bool readonly) const {
  auto parsed = parse_console_command(command);
  if (!parsed) co_return Unexpected(KvError::command(parsed.error()));
  const bool writes = std::holds_alternative<ConsoleSet>(*parsed) || std::holds_alternative<ConsoleDelete>(*parsed);
  if (writes && readonly) co_return Unexpected(KvError(KvErrorKind::ReadOnly));
  if (auto* search = std::get_if<ConsoleSearch>(&*parsed)) {
    auto page = co_await keys(std::move(ns), std::nullopt, 1000, std::move(search->prefix));
    if (!page) co_return Unexpected(std::move(page.error()));
    co_return filter_keys_by_regex(std::move(*page), search->regex);
  }
  if (auto* get_line = std::get_if<ConsoleGetKey>(&*parsed)) {
    auto entry = co_await get(std::move(ns), string_key(get_line->key));
    if (!entry) co_return Unexpected(std::move(entry.error()));
    co_return ConsoleReply(ConsoleGet{string_key(std::move(get_line->key)), std::move(*entry)});
  }
  if (auto* set_line = std::get_if<ConsoleSet>(&*parsed)) {
    KvInput input;
    input.s3 = S3Data{std::nullopt, console_content_type(set_line->value), {}, {}};
    input.value = std::move(set_line->value);
    auto done = co_await set(std::move(ns), string_key(std::move(set_line->key)), std::move(input));
    if (!done) co_return Unexpected(std::move(done.error()));
    co_return ConsoleReply(ConsoleDone{});
  }
  auto& delete_line = std::get<ConsoleDelete>(*parsed);
  auto done = co_await delete_key(std::move(ns), string_key(std::move(delete_line.key)));
  if (!done) co_return Unexpected(std::move(done.error()));
  co_return ConsoleReply(ConsoleDone{});
}

}  // namespace tessalune::kvdb
