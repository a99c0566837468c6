/*
 * Implements the key-value store interface on top of the Cloudflare Workers KV client. Each
 * listing, read or write checks its arguments, awaits one client call (one per page for
 * namespaces) and maps the client's error to a KvError. Console commands are parsed and then
 * routed through the same keys, get, set and delete_key methods. The coroutines reach client_ and
 * config_ through this, so the store must outlive their pending tasks.
 */
#include "kvdb/cloudflare_kv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/blocking.hpp"
#include "json/writer.hpp"
#include "kvdb/command.hpp"
#include "kvdb/text.hpp"

namespace tessalune::kvdb {

namespace {

namespace wkv = workers_kv;

// Http and Url errors keep their kind, so callers can still tell them apart; the rest becomes a
// plain message with the client's text.
KvError kv_error(wkv::WorkersKvError error) {
  switch (error.kind()) {
    case wkv::WorkersKvErrorKind::Http: return KvError(KvErrorKind::Http, {error.text()});
    case wkv::WorkersKvErrorKind::Url: return KvError(KvErrorKind::Url, {error.text()});
    case wkv::WorkersKvErrorKind::Message: break;
  }
  return KvError::message(error.text());
}

KvError text_key_only() { return KvError(KvErrorKind::DataTypeMismatch, {"String", "Bytes"}); }

std::string os_error(int code) { return std::system_category().message(code); }

// The whole file, as raw bytes; the text of the failure otherwise.
Result<std::string, std::string> read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unexpected(os_error(errno));
  std::string out;
  struct stat st {};
  // The size only serves to reserve memory. If fstat fails or the path is no regular file, the
  // loop below still reads until read returns 0, so a file that grows meanwhile is also handled.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is tried again.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int code = errno;
      ::close(fd);
      return Unexpected(os_error(code));
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Not a coroutine: the job, and the path it owns, is built outside any coroutine frame.
Task<Result<Result<std::string, std::string>, core::JoinError>> read_on_pool(std::string path) {
  return core::run_blocking([path = std::move(path)] { return read_whole(path); });
}

// Two layers can fail: the outer result says whether the pool job ran to its end, the inner one
// whether the file could be read. Both come out as an Io error carrying the text of the cause.
Task<Result<std::string, KvError>> read_file(std::string path) {
  auto read = co_await read_on_pool(std::move(path));
  if (!read) co_return Unexpected(KvError(KvErrorKind::Io, {read.error().display()}));
  if (!*read) co_return Unexpected(KvError(KvErrorKind::Io, {std::move(read->error())}));
  co_return std::move(**read);
}

// The value text and base64 flag a write sends.
Task<Result<std::pair<std::string, bool>, KvError>> value_text(InputValue value) {
  // Files and raw bytes go through base64_encode_text, which supplies both the text and the flag;
  // a text value is sent as it is with the flag false. Any other kind of value is a type mismatch.
  // The moves are possible because value belongs to this coroutine.
  if (auto* file = std::get_if<FileValue>(&value)) {
    auto bytes = co_await read_file(std::move(file->path));
    if (!bytes) co_return Unexpected(std::move(bytes.error()));
    co_return base64_encode_text(std::move(*bytes));
  }
  auto& generic = std::get<GenericValue>(value);
  if (auto* text = std::get_if<TextValue>(&generic)) co_return std::make_pair(std::move(text->text), false);
  if (const auto* raw = std::get_if<BytesValue>(&generic))
    co_return base64_encode_text(std::string(raw->bytes.begin(), raw->bytes.end()));
  co_return Unexpected(KvError(KvErrorKind::DataTypeMismatch, {"String|Bytes", "Redis Value"}));
}

}  // namespace

// The API token is never formatted: a fixed placeholder stands in its place. The account id and
// default namespace are quoted and escaped as JSON strings, and doubled braces in the format give
// single ones.
std::string CloudflareKv::debug_text() const {
  std::string account, fallback;
  json::append_escaped(account, config_.account_id);
  json::append_escaped(fallback, config_.default_namespace);
  return fmt::format(
      "CloudflareKv {{ client: Client {{ .. }}, config: CloudflareKvConfig {{ account_id: {}, api_token: \"<redacted>\", "
      "default_namespace: {}, readonly: {} }} }}",
      account, fallback, config_.readonly);
}

Task<Result<std::vector<NameSpace>, KvError>> CloudflareKv::namespaces() const {
  std::vector<NameSpace> out;
  // Pages count from 1, and a page shorter than namespaces_per_page is taken as the last. When the
  // total is an exact multiple of the page size, one more request returns an empty page and ends
  // the loop. An error on a later page discards what was gathered before it.
  for (std::uint64_t page = 1;; ++page) {
    auto listed = co_await wkv::list_namespaces_page(client_, page, namespaces_per_page);
    if (!listed) co_return Unexpected(kv_error(std::move(listed.error())));
    const std::size_t size = listed->result.size();
    for (auto& ns : listed->result) out.push_back(NameSpace{std::move(ns.id), std::move(ns.title)});
    if (size < namespaces_per_page) break;
  }
  if (out.empty()) co_return Unexpected(KvError::message("No namespaces found in Cloudflare KV"));
  // The first namespace titled as the default one comes first; the others keep their order.
  auto match = std::find_if(out.begin(), out.end(), [&](const NameSpace& ns) { return ns.title == config_.default_namespace; });
  // Rotating just this range moves one element and shifts those before it: with C as the match, A
  // B C D becomes C A B D.
  if (match != out.end()) std::rotate(out.begin(), match, match + 1);
  co_return out;
}

Task<Result<KeysPage, KvError>> CloudflareKv::keys(std::string ns, std::optional<Cursor> cursor, std::uint64_t limit,
                                                   std::optional<std::string> search) const {
  std::optional<std::string> after;
  // Only a token cursor can continue a listing here; another kind is refused before any request.
  if (cursor) {
    auto* token = std::get_if<TokenCursor>(&*cursor);
    if (!token) co_return Unexpected(KvError(KvErrorKind::CursorKind, {"String"}));
    after = std::move(token->token);
  }
  auto listed = co_await wkv::list_keys(client_, std::move(ns), std::move(after), limit, std::move(search));
  if (!listed) co_return Unexpected(kv_error(std::move(listed.error())));
  KeysPage page;
  page.keys.reserve(listed->result.size());
  for (auto& item : listed->result) page.keys.push_back(string_key(std::move(item.name)));
  // An empty cursor from the service means there are no further keys, so page.cursor stays unset
  // and the caller can stop.
  if (!listed->result_info.cursor.empty()) page.cursor = TokenCursor{std::move(listed->result_info.cursor)};
  co_return page;
}

// Three outcomes are kept apart: a key absent from the response map is an unexpected reply, a key
// present without data is reported as KeyMissing, and a key with data gives a text value plus its
// expiration and metadata.
Task<Result<KvEntry, KvError>> CloudflareKv::get(std::string ns, Key key) const {
  auto* name = text_key(key);
  if (!name) co_return Unexpected(text_key_only());
  std::string text = std::move(*name);
  // text is passed without a move because the lookup in the response needs it again.
  auto read = co_await wkv::bulk_get(client_, std::move(ns), text);
  if (!read) co_return Unexpected(kv_error(std::move(read.error())));
  auto& values = read->result.values;
  auto found = values.find(text);
  if (found == values.end()) co_return Unexpected(KvError::message("Key not found in response"));
  if (!found->second) co_return Unexpected(KvError(KvErrorKind::KeyMissing));
  wkv::GetData& data = *found->second;
  KvEntry entry;
  entry.value = TextValue{std::move(data.value)};
  entry.cloudflare = CloudflareData{data.expiration, std::move(data.metadata)};
  co_return entry;
}

// This and download_content answer with an error of their own kind and never use the client.
Task<Result<GenericValue, KvError>> CloudflareKv::get_content(std::string, Key) const {
  co_return Unexpected(KvError(KvErrorKind::GetContentUnsupported));
}

Task<Result<void, KvError>> CloudflareKv::download_content(std::string, Key, std::string,
                                                           std::shared_ptr<core::TransferWatch>) const {
  co_return Unexpected(KvError(KvErrorKind::DownloadContentUnsupported));
}

Task<Result<void, KvError>> CloudflareKv::set(std::string ns, Key key, KvInput value) const {
  // Local checks in this order, all before anything is sent: the URL, the value (a file is read
  // whole), the key's kind.
  if (auto url = wkv::namespace_url(client_, ns, "/bulk"); !url) co_return Unexpected(kv_error(std::move(url.error())));
  auto text = co_await value_text(std::move(value.value));
  if (!text) co_return Unexpected(std::move(text.error()));
  auto* name = text_key(key);
  if (!name) co_return Unexpected(text_key_only());
  wkv::BulkWriteEntry entry{std::move(*name), std::move(text->first), text->second, std::nullopt, std::nullopt};
  // Without Cloudflare data in the input, the entry goes out with neither expiration nor metadata.
  if (value.cloudflare) {
    entry.expiration = value.cloudflare->expiration;
    entry.metadata = std::move(value.cloudflare->metadata);
  }
  // The parameter lives until the coroutine ends, so what is left in it is released before the
  // network wait. This must come after the expiration and metadata have been taken over.
  value = KvInput{};
  auto done = co_await wkv::bulk_put(client_, std::move(ns), std::move(entry));
  if (!done) co_return Unexpected(kv_error(std::move(done.error())));
  co_return Result<void, KvError>();
}

Task<Result<void, KvError>> CloudflareKv::delete_key(std::string ns, Key key) const {
  // As in set, the URL comes before the key's kind, so when both are wrong the URL error is the
  // one returned.
  if (auto url = wkv::namespace_url(client_, ns, "/bulk/delete"); !url) co_return Unexpected(kv_error(std::move(url.error())));
  auto* name = text_key(key);
  if (!name) co_return Unexpected(text_key_only());
  auto done = co_await wkv::bulk_delete(client_, std::move(ns), std::move(*name));
  if (!done) co_return Unexpected(kv_error(std::move(done.error())));
  co_return Result<void, KvError>();
}

Task<Result<ConsoleReply, KvError>> CloudflareKv::run_command(std::string ns, std::string command, bool readonly) const {
  auto parsed = parse_console_command(command);
  if (!parsed) co_return Unexpected(KvError::command(parsed.error()));
  const bool writes = std::holds_alternative<ConsoleSet>(*parsed) || std::holds_alternative<ConsoleDelete>(*parsed);
  // Tested before the branches below, so a refused write sends nothing.
  if (readonly && writes) co_return Unexpected(KvError(KvErrorKind::ReadOnly));
  if (auto* search = std::get_if<ConsoleSearch>(&*parsed)) {
    // The prefix narrows the listing request, while the regex sees only the single page fetched
    // here, at most console_search_limit keys requested.
    auto page = co_await keys(std::move(ns), std::nullopt, console_search_limit, std::move(search->prefix));
    if (!page) co_return Unexpected(std::move(page.error()));
    co_return filter_keys_by_regex(std::move(*page), search->regex);
  }
  if (auto* get_key = std::get_if<ConsoleGetKey>(&*parsed)) {
    Key key = string_key(std::move(get_key->key));
    // get receives a copy of the key, since the reply below returns the key with its entry.
    auto entry = co_await get(std::move(ns), key);
    if (!entry) co_return Unexpected(std::move(entry.error()));
    co_return ConsoleReply(ConsoleGet{std::move(key), std::move(*entry)});
  }
  if (auto* write = std::get_if<ConsoleSet>(&*parsed)) {
    // A console write carries no options, so set sends no expiration or metadata with it.
    KvInput input{std::move(write->value), std::nullopt, std::nullopt, std::nullopt};
    auto done = co_await set(std::move(ns), string_key(std::move(write->key)), std::move(input));
    if (!done) co_return Unexpected(std::move(done.error()));
    co_return ConsoleReply(ConsoleDone{});
  }
  // The other three commands have returned by now. A new command type needs its own branch above,
  // or std::get throws here.
  auto& removal = std::get<ConsoleDelete>(*parsed);
  auto done = co_await delete_key(std::move(ns), string_key(std::move(removal.key)));
  if (!done) co_return Unexpected(std::move(done.error()));
  co_return ConsoleReply(ConsoleDone{});
}

Result<std::unique_ptr<KvStore>, KvError> connect_cloudflare_kv(config::CloudflareKvConfig config,
                                                                boost::asio::any_io_executor executor) {
  // The client is created first because it reads the account id and token from config, which is
  // moved into the store afterwards.
  auto client = workers_kv::workers_kv_client_new(config.account_id, config.api_token, std::move(executor));
  if (!client) return Unexpected(kv_error(std::move(client.error())));
  return std::unique_ptr<KvStore>(std::make_unique<CloudflareKv>(std::move(*client), std::move(config)));
}

}  // namespace tessalune::kvdb
