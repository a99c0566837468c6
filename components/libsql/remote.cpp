/*
 * Runs SQL on a libSQL server through HTTP POSTs. remote_open settles the pipeline URL and the
 * root certificates once and builds the client. Each operation then writes a body, sends it
 * through send_pipeline and reads the result at index 0. remote_execute and remote_query open and
 * close a stream within one request, while remote_transaction sends one statement per request
 * through on_stream and passes the baton along, so that they all share a stream.
 */
#include "libsql/remote.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/http_status.hpp"
#include "core/utf8.hpp"
#include "libsql/protocol.hpp"
#include "url/parser.hpp"

namespace tessalune::libsql {

namespace {

// How much of an error reply's body its text quotes.
constexpr std::size_t quoted_body_bytes = 200;

// The certificates of `pem` that parse, as PEM again; counts the blocks that do not.
void collect_certificates(const std::string& pem, std::string& out, std::size_t& valid, std::size_t& invalid) {
  std::size_t at = 0;
  constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view end = "-----END CERTIFICATE-----";
  // Each search resumes after the last END marker, so text between blocks, such as comments, is
  // skipped.
  while ((at = pem.find(begin, at)) != std::string::npos) {
    const std::size_t stop = pem.find(end, at);
    if (stop == std::string::npos) {
      // A BEGIN without an END counts as one bad block and stops the scan, as no complete block
      // can follow.
      ++invalid;
      break;
    }
    const std::string block = pem.substr(at, stop + end.size() - at) + "\n";
    // The BIO reads the block in place without copying, so the string has to outlive it.
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    // Parsed only as a check: the certificate object is freed and the PEM text is what gets
    // collected.
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert) {
      X509_free(cert);
      out += block;
      ++valid;
    } else {
      ++invalid;
    }
    at = stop + end.size();
  }
}

// A file that cannot be opened reads as empty, so it adds neither a valid nor an invalid
// certificate.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The coroutine holds the database by reference, so the caller must keep it alive until the task
// ends. The operations below do so by taking it by value.
Task<Result<PipelineResponse, LibSqlError>> send_pipeline(const RemoteDatabase& db, std::string body) {
  http::Request request;
  request.method = "POST";
  request.url = db.pipeline_url;
  request.headers.push_back({"Content-Type", "application/json"});
  // An empty token sends no Authorization header at all.
  if (!db.token.empty()) request.headers.push_back({"Authorization", "Bearer " + db.token});
  request.body = std::move(body);
  auto reply = co_await db.http.send(std::move(request));
  if (!reply) co_return Unexpected(LibSqlError{http::describe_request_failure(reply.error())});
  if (!reply->is_success()) {
    // The cut at 200 bytes can fall inside a UTF-8 character, hence the lossy decoding.
    std::string text = core::decode_utf8_lossy(std::string_view(reply->body).substr(0, quoted_body_bytes));
    if (text.empty()) co_return Unexpected(LibSqlError{fmt::format("HTTP status {}", core::http_status_text(reply->status))});
    co_return Unexpected(LibSqlError{fmt::format("HTTP status {}: {}", core::http_status_text(reply->status), text)});
  }
  // A success status covers only the request as a whole; the error of a single statement is inside
  // the reply and is left to statement_result.
  auto parsed = read_pipeline_response(reply->body);
  if (!parsed) co_return Unexpected(LibSqlError{"invalid reply from the server: " + parsed.error().display()});
  co_return std::move(*parsed);
}

// One stream request of a transaction: `sql` on the stream of `baton`, which moves on to the
// reply's. Closing requests end the stream.
Task<Result<StmtResult, LibSqlError>> on_stream(const RemoteDatabase& db, std::optional<std::string>& baton, std::string sql,
                                                bool close) {
  // No rows are requested, because a transaction reports only success or failure.
  std::vector<PipelineStatement> statements{{std::move(sql), false}};
  std::string body = pipeline_request_body(baton, statements, close);
  auto reply = co_await send_pipeline(db, std::move(body));
  if (!reply) co_return Unexpected(std::move(reply.error()));
  // Taken over before the statement's own result is looked at, so after a failed statement the
  // ROLLBACK still goes to the same stream. If the request itself failed, the old baton stays.
  baton = reply->baton;
  co_return statement_result(*reply, 0);
}

}  // namespace

Result<std::string, LibSqlError> remote_pipeline_url(const std::string& configured) {
  std::string text = configured;
  if (text.starts_with("libsql://"))
    text = "https://" + text.substr(9);
  else if (text.find("://") == std::string::npos)
    text = "https://" + text;
  auto parsed = url::parse_url(text);
  if (!parsed) return Unexpected(LibSqlError{fmt::format("invalid database URL: {}", parsed.error().display())});
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return Unexpected(LibSqlError{fmt::format("unsupported URL scheme: {}", parsed->scheme)});
  parsed->query.reset();
  // Trailing slashes are stripped next, or the joined path would contain a double slash.
  std::string base = url::serialize_url(*parsed);
  while (base.ends_with('/')) base.pop_back();
  return base + "/v2/pipeline";
}

// Has three outcomes: no value when neither variable is set, the collected PEM when at least one
// certificate parses, and an error otherwise. A variable set to an empty string counts as set, so
// on its own it leads to the error.
Result<std::optional<std::string>, LibSqlError> environment_roots() {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  if (!file && !dir) return std::optional<std::string>();
  std::string pem;
  std::size_t valid = 0;
  std::size_t invalid = 0;
  if (file && *file) collect_certificates(read_file(file), pem, valid, invalid);
  if (dir && *dir) {
    // SSL_CERT_DIR may list several folders, separated by colons.
    std::string_view list(dir);
    // For "/a:/b" the first pass takes "/a" and leaves "/b"; the second finds no colon, takes the
    // rest and empties the list, which ends the loop.
    while (!list.empty()) {
      const std::size_t colon = list.find(':');
      const std::filesystem::path folder(std::string(list.substr(0, colon)));
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
      std::error_code ec;
      // Uses the overloads that do not throw, so a folder that is missing or unreadable adds
      // nothing and the next one is tried. Subfolders are not entered.
      for (std::filesystem::directory_iterator it(folder, ec), last; !ec && it != last; it.increment(ec))
        if (it->is_regular_file(ec)) collect_certificates(read_file(it->path()), pem, valid, invalid);
    }
  }
  // Bad blocks are tolerated as long as one certificate is valid; their number appears only in
  // this error.
  if (valid == 0) return Unexpected(LibSqlError{fmt::format("no valid native root CA certificates found ({} invalid)", invalid)});
  return std::optional<std::string>(std::move(pem));
}

Result<RemoteDatabase, LibSqlError> remote_open(const std::string& url, std::string token,
                                                boost::asio::any_io_executor executor) {
  auto pipeline = remote_pipeline_url(url);
  if (!pipeline) return Unexpected(std::move(pipeline.error()));
  http::ClientOptions options;
  options.user_agent = "Tessalune";
  // Plain http skips the certificate lookup, so a bad SSL_CERT_FILE cannot make such an open fail.
  if (pipeline->starts_with("https:")) {
    auto roots = environment_roots();
    if (!roots) return Unexpected(std::move(roots.error()));
    if (*roots) options.tls.extra_root_pem = std::move(**roots);
  }
  auto client = http::Client::create(std::move(executor), std::move(options));
  if (!client) return Unexpected(LibSqlError{http::describe_request_failure(client.error())});
  // No statement has been sent at this point, so a token the server rejects shows up only with the
  // first operation.
  return RemoteDatabase{std::move(*pipeline), std::move(token), std::move(*client)};
}

// The database and the SQL are taken by value so that they live in the coroutine frame while it is
// suspended.
Task<Result<std::uint64_t, LibSqlError>> remote_execute(RemoteDatabase db, std::string sql) {
  std::vector<PipelineStatement> statements{{std::move(sql), false}};
  // No baton and a close: the stream begins and ends within this request. The reply then has a
  // second result for the close, which is not read.
  std::string body = pipeline_request_body(std::nullopt, statements, true);
  auto reply = co_await send_pipeline(db, std::move(body));
  if (!reply) co_return Unexpected(std::move(reply.error()));
  auto result = statement_result(*reply, 0);
  if (!result) co_return Unexpected(std::move(result.error()));
  co_return result->affected_row_count;
}

Task<Result<LibSqlRows, LibSqlError>> remote_query(RemoteDatabase db, std::string sql) {
  std::vector<PipelineStatement> statements{{std::move(sql), true}};
  std::string body = pipeline_request_body(std::nullopt, statements, true);
  auto reply = co_await send_pipeline(db, std::move(body));
  if (!reply) co_return Unexpected(std::move(reply.error()));
  auto result = statement_result(*reply, 0);
  if (!result) co_return Unexpected(std::move(result.error()));
  co_return remote_rows(std::move(*result));
}

Task<Result<void, LibSqlError>> remote_transaction(RemoteDatabase db, std::vector<std::string> statements) {
  std::optional<std::string> baton;
  // The baton is still empty, so this request opens the stream; the reply's baton ties the next
  // statement to the same transaction.
  auto begun = co_await on_stream(db, baton, "BEGIN DEFERRED", false);
  if (!begun) co_return Unexpected(std::move(begun.error()));
  for (auto& statement : statements) {
    auto ran = co_await on_stream(db, baton, std::move(statement), false);
    if (ran) continue;
    // Rolls back and closes the stream in one request. If that fails, its error is answered in
    // place of the statement's.
    auto rolled = co_await on_stream(db, baton, "ROLLBACK", true);
    if (!rolled) co_return Unexpected(std::move(rolled.error()));
    co_return Unexpected(std::move(ran.error()));
  }
  // The close travels with the COMMIT, so the stream is not used again and no ROLLBACK follows a
  // failed commit.
  auto committed = co_await on_stream(db, baton, "COMMIT", true);
  if (!committed) co_return Unexpected(std::move(committed.error()));
  co_return Result<void, LibSqlError>();
}

}  // namespace tessalune::libsql
