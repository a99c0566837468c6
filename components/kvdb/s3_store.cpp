/*
 * Turns store calls and console lines into S3 requests, and their answers and failures into the
 * values and sentences the browser shows. A console line is parsed first and then runs through the
 * same helpers as the direct calls: list_page, entry_of, put and remove. Those helpers take a
 * watch, through which a running request can be ended from outside. Registered puts a watch on one
 * of two shared lists, transfers_ for content reads and downloads and console_ for console lines,
 * and takes it off when the operation's frame ends. stop_transfers and stop_console walk these
 * lists, so an operation has to register before its request starts.
 */
#include "kvdb/s3_store.hpp"

#include <climits>
#include <cmath>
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

// The arguments are the expected type, then the received one.
KvError key_mismatch() { return KvError(KvErrorKind::DataTypeMismatch, {"String", "Bytes"}); }

// A failed request as the browser shows it.
KvError request_error(const s3::S3Error& error) { return KvError::message(error.display()); }

// A failed read of one object: a missing object has its own sentence.
KvError read_error(const s3::S3Error& error) {
  // The code is compared only for an answer of the service; a body that breaks off while streaming
  // gets its own prefix, and the rest reads as a failed request does.
  if (error.kind() == s3::S3ErrorKind::Service && error.code() == "NoSuchKey") return KvError(KvErrorKind::KeyMissing);
  if (error.kind() == s3::S3ErrorKind::Stream) return KvError::message("Failed to get content: " + error.cause());
  return request_error(error);
}

// A read registered with its store while it runs, so that stop_transfers can end it.
class Registered {
 public:
  // Without a watch from the caller a fresh one is made, so watch() is not null and a read that
  // shows no progress can still be stopped.
  Registered(std::shared_ptr<S3Store::Transfers> transfers, std::shared_ptr<core::TransferWatch> watch)
      : transfers_(std::move(transfers)), watch_(watch ? std::move(watch) : std::make_shared<core::TransferWatch>()) {
    std::lock_guard lock(transfers_->mutex);
    transfers_->running.push_back(watch_);
  }
  // Not copyable: the destructor of a copy would take the watch off the list while the read still
  // runs, and a stop would miss it.
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;
  ~Registered() {
    std::lock_guard lock(transfers_->mutex);
    // Erases by pointer, so one watch must not serve two registrations on the same list at once:
    // the first to end would remove both.
    std::erase(transfers_->running, watch_);
  }
  [[nodiscard]] const std::shared_ptr<core::TransferWatch>& watch() const noexcept { return watch_; }

 private:
  // Shared ownership keeps the list and its mutex alive for the destructor, even when the store is
  // gone before the read ends.
  std::shared_ptr<S3Store::Transfers> transfers_;
  std::shared_ptr<core::TransferWatch> watch_;
};

// One page of object names: the continuation token is the string cursor.
Task<Result<KeysPage, KvError>> list_page(s3::S3Client client, std::string ns, std::optional<Cursor> cursor, std::uint64_t limit,
                                          std::optional<std::string> search, std::shared_ptr<core::TransferWatch> watch) {
  // Null both for no cursor and for a cursor of another kind, so the next line also asks whether
  // there was a cursor. It points into the parameter, which the coroutine frame owns, and its
  // token may be moved out.
  auto* from = cursor ? std::get_if<TokenCursor>(&*cursor) : nullptr;
  if (cursor && !from) co_return Unexpected(KvError(KvErrorKind::CursorKind, {"String"}));
  s3::ListObjectsRequest request;
  request.bucket = std::move(ns);
  request.prefix = std::move(search);
  if (from) request.continuation_token = std::move(from->token);
  // The callers ask for 100 or 1000; a larger count is sent as the largest the request holds.
  request.max_keys = static_cast<std::int32_t>(std::min<std::uint64_t>(limit, INT32_MAX));
  auto page = co_await client.list_objects_v2(std::move(request), std::move(watch));
  if (!page) co_return Unexpected(request_error(page.error()));
  KeysPage out;
  out.keys.reserve(page->keys.size());
  for (auto& key : page->keys) {
    // One nameless entry fails the whole page instead of being dropped from it.
    if (!key) co_return Unexpected(KvError::message("Key should not be empty"));
    out.keys.push_back(string_key(std::move(*key)));
  }
  // Without a token the cursor stays empty, which tells the caller that this was the last page.
  if (page->next_continuation_token) out.cursor = TokenCursor{std::move(*page->next_continuation_token)};
  co_return out;
}

bool was_stopped(const s3::S3Error& error) { return error.kind() == s3::S3ErrorKind::Cancelled; }
// The cause text is the one sign of a request that had gone out whole, so this has to compare with
// the client's own constant.
bool sent_whole(const s3::S3Error& error) { return error.cause() == s3::cancelled_after_sending_text; }

// What a console line that Stop ended had done, in its own words.
KvError stopped_read() { return KvError::message("Stopped: the read was ended."); }

// A size as the page writes the upload's progress beside it: "3.1 MB", "33 MB", "512 B".
std::string size_text(std::uint64_t bytes) {
  static constexpr const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Steps are of 1000, not 1024. The second condition keeps the index on the last unit, so a huge
  // size is written as many TB.
  while (value >= 1000 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  // Cut, not rounded, so that progress is not overstated: 3190000 becomes 3.19 after two steps,
  // floor(31.9) / 10 gives "3.1 MB". From 10 up the fraction goes: 33554432 is 33.55 and reads "33
  // MB".
  if (value < 10 && unit > 0) return fmt::format("{:.1f} {}", std::floor(value * 10) / 10, units[unit]);
  return fmt::format("{} {}", static_cast<std::uint64_t>(value), units[unit]);
}

KvError stopped_upload(const std::string& key, const s3::S3Error& error, const core::TransferWatch& watch) {
  // Tested first: once all of the body has gone out, "nothing was stored" can no longer be
  // promised.
  if (sent_whole(error))
    return KvError::message(
        fmt::format("Stopped after the whole of \"{}\" was sent: the service may have stored it. Refresh the list to see.", key));
  // With no known total the count so far stands for it, and both sizes read the same. The min
  // below keeps the first size from passing the second.
  const auto total = watch.total().value_or(watch.received());
  return KvError::message(
      fmt::format("Stopped: the upload of \"{}\" was ended after {} of {}, so nothing was stored and \"{}\" is as it was.", key,
                  size_text(std::min(watch.received(), total)), size_text(total), key));
}

KvError stopped_delete(const std::string& key, const s3::S3Error& error) {
  // As for an upload, a request that went out whole may have been acted on, so the sentence leaves
  // the outcome open.
  if (sent_whole(error))
    return KvError::message(fmt::format(
        "Stopped after the delete of \"{}\" was sent: the service may have deleted it. Refresh the list to see.", key));
  return KvError::message("Stopped: nothing was deleted.");
}

// Deleting a name that is no object answers success and removes nothing: refused, saying why.
KvError nothing_to_delete(const std::string& bucket, const std::string& key, std::size_t under, bool more) {
  if (under == 0)
    return KvError::message(fmt::format("Nothing was deleted: there is no object \"{}\" in the bucket \"{}\".", key, bucket));
  // With more pages to come the count is a lower bound, so this case goes before the singular:
  // 1000 names and a token read "1000 or more objects".
  const std::string count = more         ? fmt::format("{} or more objects", under)
                            : under == 1 ? "1 object"
                                         : fmt::format("{} objects", under);
  return KvError::message(
      fmt::format("Nothing was deleted: \"{}\" is not an object but the beginning of the names of {} (a prefix is not an "
                  "object). Delete each object by its full name.",
                  key, count));
}

// Declared ahead because get uses it before its definition. The unnamed namespace further down is
// the same one within this source file, so both name one function.
Task<Result<KvEntry, KvError>> entry_of(s3::S3Client client, std::string ns, Key key, std::shared_ptr<core::TransferWatch> watch);

KvError bucket_list_endless() {
  return KvError::message(
      fmt::format("The bucket list did not end after {} pages; set the default bucket and turn off \"List all buckets\"",
                  s3_max_bucket_pages));
}

// Both a sentence for the user and a marker: get_content hands it to the client and recognises the
// refusal by comparing the cause with it. The same limit must give the same text.
std::string content_too_large(std::uint64_t limit) {
  return fmt::format(
      "The object is larger than the answer memory limit of {} and was not read; download it instead, or raise the "
      "limit in the settings.",
      results::memory_amount(limit));
}

GenericValue value_from_body(std::string body) {
  // The whole body decides: one invalid sequence makes it bytes. The bytes E9 00 78 are no UTF-8
  // and become 233, 0, 120; an empty body is valid and becomes an empty text.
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
      // The error_code form does not throw; a missing file, a directory or an empty path ends as
      // false here.
      std::error_code ec;
      const auto bytes = std::filesystem::file_size(path, ec);
      return !ec && bytes != static_cast<std::uintmax_t>(-1);
    };
    // The file system may block, so the size is asked for off the coroutine. The lambda holds its
    // own copy of the path, as the original is moved into the body below.
    auto size = co_await core::run_blocking(std::move(readable));
    // Two failures share one sentence: the blocking call itself failed, or it ran and the size
    // could not be read.
    if (!size || !*size) co_return Unexpected(KvError::message("Read file failed: IO error"));
    co_return s3::UploadBody(s3::UploadFile{std::move(path)});
  }
  GenericValue& generic = std::get<GenericValue>(value);
  if (auto* text = std::get_if<TextValue>(&generic)) co_return s3::UploadBody(std::move(text->text));
  if (const auto* bytes = std::get_if<BytesValue>(&generic))
    co_return s3::UploadBody(std::string(bytes->bytes.begin(), bytes->bytes.end()));
  // What is left is a Redis value, which has no form as an object body.
  co_return Unexpected(KvError(KvErrorKind::DataTypeMismatch, {"Bytes|String", "Redis Value"}));
}

}  // namespace

std::string console_content_type(const InputValue& value) {
  // Goes by the path's name alone; the file is not opened.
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
  // Without this setting nothing is sent, and the default bucket is returned alone further down.
  if (list_all_buckets_) {
    std::optional<std::string> token;
    std::set<std::string> tokens_sent;
    // Counts the memory of the names and tokens kept, so that a long list fails with a message
    // instead of growing without end.
    results::AnswerBudget held;
    for (std::size_t pages = 0;; ++pages) {
      // Checked before the request: pages 0 to 999 are fetched, and the request after them is not
      // sent.
      if (pages == s3_max_bucket_pages) co_return Unexpected(bucket_list_endless());
      auto page = co_await client_.list_buckets(token);
      if (!page) co_return Unexpected(request_error(page.error()));
      for (auto& name : page->names) {
        if (!name) co_return Unexpected(KvError::message("Bucket name should not be empty"));
        if (!held.take(name->size() + sizeof(NameSpace))) co_return Unexpected(KvError::message(held.failure()));
        spaces.push_back(NameSpace{std::move(*name), std::nullopt});
      }
      // Tokens count as well, because tokens_sent keeps a copy of each one until the list ends.
      if (page->continuation_token && !held.take(page->continuation_token->size()))
        co_return Unexpected(KvError::message(held.failure()));
      // An empty token, or one already sent, would ask for the same page again: the list ends.
      if (!page->continuation_token || page->continuation_token->empty() || !tokens_sent.insert(*page->continuation_token).second)
        break;
      token = std::move(page->continuation_token);
    }
  }
  // Reached when listing is off and also when the account shows no buckets. Whether the default
  // bucket exists is not asked.
  if (spaces.empty()) {
    spaces.push_back(NameSpace{default_bucket_, std::nullopt});
    co_return spaces;
  }
  // The rotation moves one element to the front and keeps the order of the others: a, main, c
  // becomes main, a, c. A default bucket that was not listed is not added.
  const auto found = std::find_if(spaces.begin(), spaces.end(), [&](const NameSpace& n) { return n.id == default_bucket_; });
  if (found != spaces.end()) std::rotate(spaces.begin(), found, found + 1);
  co_return spaces;
}

Task<Result<KeysPage, KvError>> S3Store::keys(std::string ns, std::optional<Cursor> cursor, std::uint64_t limit,
                                              std::optional<std::string> search) const {
  // No watch and no registration: stop_transfers does not end a listing.
  co_return co_await list_page(client_, std::move(ns), std::move(cursor), limit, std::move(search), nullptr);
}

Task<Result<KvEntry, KvError>> S3Store::get(std::string ns, Key key) const {
  // Registered as the other reads are: a window that closes lets go of its detail's read at once.
  Registered read(transfers_, nullptr);
  // The result is awaited here, not passed on as a task, so that the registration lives until the
  // read is over.
  co_return co_await entry_of(client_, std::move(ns), std::move(key), read.watch());
}

namespace {

// The detail of one object: its attributes, and its body below the inline limit.
Task<Result<KvEntry, KvError>> entry_of(s3::S3Client client, std::string ns, Key key,
                                        std::shared_ptr<core::TransferWatch> watch) {
  // Points into the key parameter and is null for a bytes key, which is refused before a request
  // is made.
  auto* name = text_key(key);
  if (!name) co_return Unexpected(key_mismatch());
  auto object = co_await client.get_object(std::move(ns), std::move(*name), s3_inline_limit, std::move(watch));
  // Tested before read_error, which would word a stop as a failed request.
  if (!object && was_stopped(object.error())) co_return Unexpected(stopped_read());
  if (!object) co_return Unexpected(read_error(object.error()));
  KvEntry entry;
  // At or above the inline limit there is no body, and the value stays empty while the attributes
  // are still filled in.
  if (object->body) entry.value = value_from_body(std::move(*object->body));
  entry.s3 = s3_data(std::move(object->attributes));
  co_return entry;
}

}  // namespace

Task<Result<GenericValue, KvError>> S3Store::get_content(std::string ns, Key key) const {
  auto* name = text_key(key);
  if (!name) co_return Unexpected(key_mismatch());
  Registered read(transfers_, nullptr);
  // Read once: the text given to the client and the one compared below come from the same number,
  // even if the setting changes during the read.
  const std::uint64_t limit = results::answer_memory_limit();
  auto object =
      co_await client_.get_object(std::move(ns), std::move(*name), std::nullopt, read.watch(), limit, content_too_large(limit));
  if (!object) {
    if (object.error().kind() == s3::S3ErrorKind::Response && object.error().cause() == content_too_large(limit))
      co_return Unexpected(KvError::message(content_too_large(limit)));
    co_return Unexpected(read_error(object.error()));
  }
  // An answer without a body counts as an empty text.
  co_return value_from_body(std::move(object->body).value_or(std::string()));
}

Task<Result<void, KvError>> S3Store::download_content(std::string ns, Key key, std::string path,
                                                      std::shared_ptr<core::TransferWatch> watch) const {
  auto* name = text_key(key);
  if (!name) co_return Unexpected(key_mismatch());
  // The caller's watch is the one registered, so its progress and stop_transfers concern the same
  // transfer.
  Registered download(transfers_, std::move(watch));
  auto saved = co_await client_.download_object(std::move(ns), std::move(*name), std::move(path), download.watch());
  if (!saved) {
    const auto kind = saved.error().kind();
    // Failures of the local file, a broken stream and a stop are shown as IO errors with their
    // cause; the others, such as a missing object, are worded as for a read.
    if (kind == s3::S3ErrorKind::File || kind == s3::S3ErrorKind::Stream || kind == s3::S3ErrorKind::Cancelled)
      co_return Unexpected(KvError(KvErrorKind::Io, {saved.error().cause()}));
    co_return Unexpected(read_error(saved.error()));
  }
  co_return Result<void, KvError>();
}

void S3Store::stop_transfers() const {
  std::lock_guard lock(transfers_->mutex);
  // Runs under the lock that ~Registered takes too, and the mutex is not recursive: stop() must
  // not end a registered read on this very call stack. The entries stay until their reads end.
  for (const auto& watch : transfers_->running) watch->stop();
}

Task<Result<void, KvError>> S3Store::set(std::string ns, Key key, KvInput value) const {
  co_return co_await put(std::move(ns), std::move(key), std::move(value), nullptr);
}

Task<Result<void, KvError>> S3Store::put(std::string ns, Key key, KvInput value,
                                         std::shared_ptr<core::TransferWatch> watch) const {
  // The value is checked before the key, so with both unusable the value's error is the one shown.
  auto body = co_await body_from_value(std::move(value.value));
  if (!body) co_return Unexpected(std::move(body.error()));
  s3::PutObjectRequest request;
  if (value.s3) {
    // A content length in value.s3 is not passed on.
    request.content_type = std::move(value.s3->content_type);
    request.metadata = std::move(value.s3->metadata);
  }
  auto* name = text_key(key);
  if (!name) co_return Unexpected(key_mismatch());
  // stopped_upload reads the progress from the watch, so there has to be one even when the caller
  // gave none.
  if (!watch) watch = std::make_shared<core::TransferWatch>();
  request.bucket = std::move(ns);
  request.key = *name;
  request.body = std::move(*body);
  auto put = co_await client_.put_object(std::move(request), watch);
  if (!put && was_stopped(put.error())) co_return Unexpected(stopped_upload(*name, put.error(), *watch));
  if (!put) co_return Unexpected(request_error(put.error()));
  co_return Result<void, KvError>();
}

Task<Result<void, KvError>> S3Store::delete_key(std::string ns, Key key) const {
  co_return co_await remove(std::move(ns), std::move(key), nullptr);
}

Task<Result<void, KvError>> S3Store::remove(std::string ns, Key key, std::shared_ptr<core::TransferWatch> watch) const {
  auto* name = text_key(key);
  if (!name) co_return Unexpected(key_mismatch());
  // The bucket and the name are copied because the listing, the delete and the messages still need
  // them.
  auto exists = co_await client_.object_exists(ns, *name, watch);
  if (!exists && was_stopped(exists.error())) co_return Unexpected(stopped_delete(*name, exists.error()));
  // A key allowed to delete but not to read (403), or a service without HeadObject, is deleted
  // unchecked, as before.
  const auto status = exists ? 0 : exists.error().status().value_or(0);
  // Status is 0 when the check answered or failed without a status, so an unreachable server does
  // not lead to an unchecked delete.
  const bool unchecked = status == 403 || status == 405 || status == 501;
  if (!exists && !unchecked) co_return Unexpected(request_error(exists.error()));
  if (exists && !*exists) {
    // What the name begins, as a folder would hold them: "reports" and "reports/" both look in "reports/".
    s3::ListObjectsRequest under;
    under.bucket = ns;
    under.prefix = name->ends_with('/') ? *name : *name + "/";
    under.max_keys = static_cast<std::int32_t>(s3_page_keys);
    auto listed = co_await client_.list_objects_v2(std::move(under), watch);
    if (!listed && was_stopped(listed.error())) co_return Unexpected(stopped_delete(*name, listed.error()));
    // A listing that failed counts as no names: the delete is refused all the same, just without
    // the hint about objects underneath.
    const std::size_t count = listed ? listed->keys.size() : 0;
    co_return Unexpected(nothing_to_delete(ns, *name, count, listed && listed->next_continuation_token.has_value()));
  }
  auto deleted = co_await client_.delete_object(std::move(ns), *name, watch);
  if (!deleted && was_stopped(deleted.error())) co_return Unexpected(stopped_delete(*name, deleted.error()));
  if (!deleted) co_return Unexpected(request_error(deleted.error()));
  co_return Result<void, KvError>();
}

Task<Result<ConsoleReply, KvError>> S3Store::run_command(std::string ns, std::string command, bool readonly) const {
  co_return co_await run_console_line(std::move(ns), std::move(command), readonly, nullptr);
}

Task<Result<ConsoleReply, KvError>> S3Store::run_console_line(std::string ns, std::string command, bool readonly,
                                                              std::shared_ptr<core::TransferWatch> watch) const {
  auto parsed = parse_console_command(command);
  if (!parsed) co_return Unexpected(KvError::command(parsed.error()));
  // Decided before registering and before a request; a line that cannot be parsed has already
  // failed with its own error.
  const bool writes = std::holds_alternative<ConsoleSet>(*parsed) || std::holds_alternative<ConsoleDelete>(*parsed);
  if (writes && readonly) co_return Unexpected(KvError(KvErrorKind::ReadOnly));
  // On the console list, not the transfers': stop_console ends this line, stop_transfers does not.
  Registered line(console_, std::move(watch));
  if (auto* search = std::get_if<ConsoleSearch>(&*parsed)) {
    auto page = co_await list_page(client_, std::move(ns), std::nullopt, 1000, std::move(search->prefix), line.watch());
    // list_page has already turned the S3 error into a message, so the watch has to say whether
    // this was a stop.
    if (!page) co_return Unexpected(line.watch()->stopped() ? stopped_read() : std::move(page.error()));
    co_return filter_keys_by_regex(std::move(*page), search->regex);
  }
  if (auto* get_line = std::get_if<ConsoleGetKey>(&*parsed)) {
    // The key is copied here because the reply below carries it too.
    auto entry = co_await entry_of(client_, std::move(ns), string_key(get_line->key), line.watch());
    if (!entry) co_return Unexpected(std::move(entry.error()));
    co_return ConsoleReply(ConsoleGet{string_key(std::move(get_line->key)), std::move(*entry)});
  }
  if (auto* set_line = std::get_if<ConsoleSet>(&*parsed)) {
    KvInput input;
    // The type is taken from the value before the next line moves the value away.
    input.s3 = S3Data{std::nullopt, console_content_type(set_line->value), {}, {}};
    input.value = std::move(set_line->value);
    auto done = co_await put(std::move(ns), string_key(std::move(set_line->key)), std::move(input), line.watch());
    if (!done) co_return Unexpected(std::move(done.error()));
    co_return ConsoleReply(ConsoleDone{});
  }
  // The one kind left. A new kind of command needs its own branch above, or this std::get throws.
  auto& delete_line = std::get<ConsoleDelete>(*parsed);
  auto done = co_await remove(std::move(ns), string_key(std::move(delete_line.key)), line.watch());
  if (!done) co_return Unexpected(std::move(done.error()));
  co_return ConsoleReply(ConsoleDone{});
}

Task<bool> S3Store::stop_console() const {
  std::lock_guard lock(console_->mutex);
  for (const auto& watch : console_->running) watch->stop();
  // Evaluated while the lock is held. stop() takes nothing off the list, so this tells whether a
  // console line was running when the stop came.
  co_return !console_->running.empty();
}

}  // namespace tessalune::kvdb
