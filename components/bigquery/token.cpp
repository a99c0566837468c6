/*
 * Turns a service-account key into OAuth access tokens by the JWT bearer grant. The key's JSON is
 * read first, then create() checks the endpoint and loads the private key, and token() hands out
 * the kept token or signs a new assertion and posts it for another. The mutex guards the kept
 * token and its expiry; the key and the account fields are set in create() and only read
 * afterwards. Setup failures are Auth errors, while signing and request failures are Api errors.
 */
#include "bigquery/token.hpp"

#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/base64.hpp"
#include "core/form_urlencoded.hpp"
#include "core/http_status.hpp"
#include "core/utf8.hpp"
#include "json/declare.hpp"

namespace tessalune::bigquery {

namespace {

constexpr std::string_view default_token_uri = "https://oauth2.googleapis.com/token";
constexpr std::string_view jwt_bearer = "urn:ietf:params:oauth:grant-type:jwt-bearer";
// Added to iat to give exp, so an assertion issued at 1000 ends at 4600. Google's endpoint refuses
// a span longer than an hour.
constexpr std::int64_t assertion_lifetime_s = 3600;
// A kept token is renewed this long before it runs out, so no request carries a stale one.
constexpr std::chrono::seconds renew_before{60};
// The longest token reply read: a real one is a few hundred bytes.
constexpr std::uint64_t max_token_reply_bytes = 1 << 20;

// JWT parts use the URL alphabet without padding: the bytes FB FF encode as "+/8=" and leave here
// as "-_8".
std::string base64url(std::string_view bytes) {
  std::string out = core::base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string openssl_text() {
  // Takes the oldest queued error, then empties the queue so that leftovers cannot be reported as
  // the cause of a later failure.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

bool is_loopback_host(std::string host) {
  // curl gives an IPv6 host in its brackets, so "[::1]" must lose them before the comparison.
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// Why `uri` cannot be the token endpoint; none when it can.
std::optional<std::string> token_uri_problem(const std::string& uri) {
  // c_str() would end at the NUL, so curl would check just the part before it while the whole
  // string went into the request and the audience.
  if (uri.find('\0') != std::string::npos) return std::string("token_uri contains a NUL byte");
  CURLU* parsed = curl_url();
  if (!parsed) return std::string("out of memory");
  std::optional<std::string> problem;
  // With no flags curl does not guess a scheme, so "example.com/token" fails here.
  if (const CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, uri.c_str(), 0); rc != CURLUE_OK) {
    problem = fmt::format("token_uri is not a URL: {}", curl_url_strerror(rc));
  } else {
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed, CURLUPART_HOST, &host, 0);
    // Copies both parts before curl_free releases them; a part curl did not return becomes an
    // empty string, which fails the scheme test below.
    const std::string s = scheme ? scheme : "";
    const std::string h = host ? host : "";
    curl_free(scheme);
    curl_free(host);
    if (s != "https" && !(s == "http" && is_loopback_host(h)))
      problem = std::string("token_uri must be an https URL (plain http only on this machine's loopback)");
  }
  curl_url_cleanup(parsed);
  return problem;
}

}  // namespace

// Owns the parsed key. EVP_PKEY_free accepts null, so a source dropped before its key was loaded
// still destructs properly.
struct TokenSource::Impl {
  EVP_PKEY* key = nullptr;
  std::mutex lock;
  std::string token;
  std::chrono::steady_clock::time_point expires{};
  ~Impl() { EVP_PKEY_free(key); }
};

// Defined after Impl because deleting it through the unique_ptr needs the complete type.
TokenSource::~TokenSource() = default;

// The pointer parameter is unused and just selects the overload for this type. The table is
// static, so it is built once and the returned reference stays valid.
const json::Kind& json_kind(const ServiceAccountKey*) {
  using R = ServiceAccountKey;
  using json::field;
  using json::Presence;
  static const json::RecordKind k(
      "ServiceAccountKey", {field<&R::type>("type", Presence::optional, "the credential's kind, \"service_account\""),
                            field<&R::project_id>("project_id", Presence::optional, "the account's project"),
                            field<&R::private_key_id>("private_key_id", Presence::optional, "names the key in the assertion"),
                            field<&R::private_key>("private_key", Presence::required, "the account's private key (PEM)"),
                            field<&R::client_email>("client_email", Presence::required, "the account that signs"),
                            field<&R::token_uri>("token_uri", Presence::optional, "the OAuth token endpoint")});
  return k.kind();
}

Result<ServiceAccountKey, BigQueryError> read_service_account_key(std::string_view text) {
  auto key = json::from_text<ServiceAccountKey>(text);
  if (!key) return Unexpected(BigQueryError::auth(key.error().display()));
  return std::move(*key);
}

std::string_view token_scopes() {
  // Scopes are separated by single spaces. The literals are joined as they stand, so the space
  // ending each line is part of the list.
  return "https://www.googleapis.com/auth/bigquery https://www.googleapis.com/auth/bigquery.insertdata "
         "https://www.googleapis.com/auth/cloud-platform https://www.googleapis.com/auth/cloud-platform.read-only "
         "https://www.googleapis.com/auth/devstorage.full_control https://www.googleapis.com/auth/devstorage.read_only "
         "https://www.googleapis.com/auth/devstorage.read_write";
}

Result<std::shared_ptr<TokenSource>, BigQueryError> TokenSource::create(const ServiceAccountKey& key) {
  std::shared_ptr<TokenSource> source(new TokenSource());
  source->client_email_ = key.client_email;
  source->key_id_ = key.private_key_id;
  source->token_uri_ = key.token_uri.value_or(std::string(default_token_uri));
  if (auto problem = token_uri_problem(source->token_uri_)) return Unexpected(BigQueryError::auth(std::move(*problem)));
  source->impl_ = std::make_unique<Impl>();
  // The BIO reads the caller's buffer without copying it, so the key text must stay in place until
  // BIO_free.
  BIO* bio = BIO_new_mem_buf(key.private_key.data(), static_cast<int>(key.private_key.size()));
  if (!bio) return Unexpected(BigQueryError::auth("out of memory"));
  // Drops errors left by earlier OpenSSL calls on this thread, so the text below describes this
  // parse.
  ERR_clear_error();
  source->impl_->key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!source->impl_->key) return Unexpected(BigQueryError::auth("private_key is not a PEM private key: " + openssl_text()));
  // The assertion header announces RS256, so a PEM key of another type, such as EC, would load but
  // could not produce a matching signature.
  if (EVP_PKEY_get_base_id(source->impl_->key) != EVP_PKEY_RSA)
    return Unexpected(BigQueryError::auth("private_key is not an RSA key"));
  return source;
}

// Builds header.claims.signature, with now in Unix seconds.
Result<std::string, BigQueryError> TokenSource::assertion(std::int64_t now) const {
  json::Value::Object header{{"alg", json::Value("RS256")}, {"typ", json::Value("JWT")}};
  if (key_id_) header.push_back({"kid", json::Value(*key_id_)});
  const json::Value::Object claims{{"iss", json::Value(client_email_)},
                                   {"scope", json::Value(token_scopes())},
                                   {"aud", json::Value(token_uri_)},
                                   {"iat", json::Value(now)},
                                   {"exp", json::Value(now + assertion_lifetime_s)}};
  // The signature covers exactly these bytes, so the same string is signed and sent; serialising
  // again could change them.
  const std::string signing_input =
      base64url(json::to_text(json::Value(header))) + "." + base64url(json::to_text(json::Value(claims)));

  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return Unexpected(BigQueryError::api("out of memory"));
  std::string signature;
  std::size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(signing_input.data());
  // The call with a null buffer asks for the largest signature size, which the second call needs
  // as its buffer length.
  bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, impl_->key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &length, data, signing_input.size()) == 1;
  if (ok) {
    signature.resize(length);
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length, data, signing_input.size()) == 1;
    // The second call stores the real length, so the string is cut to it; a 2048-bit key gives 256
    // bytes.
    signature.resize(length);
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) return Unexpected(BigQueryError::api("Could not sign the token request: " + openssl_text()));
  return signing_input + "." + base64url(signature);
}

// Holding self by value keeps the source alive while the coroutine is suspended, even if the
// caller drops its own pointer.
Task<Result<std::string, BigQueryError>> TokenSource::token(std::shared_ptr<TokenSource> self, http::Client http) {
  {
    // The lock ends with this block, as a std::mutex must not be held across co_await, where
    // another thread may resume. Callers that find no fresh token at the same time therefore each
    // request one, and the last to finish is kept.
    std::lock_guard guard(self->impl_->lock);
    if (!self->impl_->token.empty() && std::chrono::steady_clock::now() + renew_before < self->impl_->expires)
      co_return self->impl_->token;
  }
  // The claims need wall-clock time, while expiry is tracked on the steady clock, which clock
  // adjustments do not move.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto signed_assertion = self->assertion(now);
  if (!signed_assertion) co_return Unexpected(std::move(signed_assertion.error()));
  http::Request request;
  request.method = "POST";
  request.url = self->token_uri_;
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = core::form_urlencoded_serialize({{"grant_type", std::string(jwt_bearer)}, {"assertion", *signed_assertion}});
  request.max_body_bytes = max_token_reply_bytes;
  // Taken before sending, so time spent on the request counts against the token's lifetime.
  const auto asked = std::chrono::steady_clock::now();
  auto sent = co_await http.send(std::move(request));
  if (!sent) co_return Unexpected(BigQueryError::api("Token request failed: " + http::http_error_text(sent.error())));
  auto parsed = json::parse_value(sent->body);
  if (!sent->is_success()) {
    // The endpoint's own words: {"error": ..., "error_description": ...}.
    std::string why = core::decode_utf8_lossy(sent->body);
    if (parsed) {
      const json::Value* error = parsed->find("error");
      const json::Value* description = parsed->find("error_description");
      // An error of "invalid_grant" with the description "bad signature" reads "invalid_grant: bad
      // signature". Without a text error member, the whole body is shown.
      if (error && error->type() == json::Type::string) {
        why = error->as_string();
        if (description && description->type() == json::Type::string) why += ": " + description->as_string();
      }
    }
    co_return Unexpected(
        BigQueryError::api(fmt::format("Token request failed: {}: {}", core::http_status_text(sent->status), why)));
  }
  const json::Value* access = parsed ? parsed->find("access_token") : nullptr;
  // An empty token is refused too, since an empty string marks the cache as unfilled.
  if (!access || access->type() != json::Type::string || access->as_string().empty())
    co_return Unexpected(BigQueryError::api("Token request failed: the reply holds no access_token"));
  // Used when expires_in is absent or not an unsigned integer; larger values are capped at a day.
  // With 3599, the token is reused until 3539 seconds after the request began, and with 60 or less
  // it is not reused.
  std::int64_t lifetime = 3600;
  if (const json::Value* expires = parsed->find("expires_in"); expires && expires->type() == json::Type::u64)
    lifetime = static_cast<std::int64_t>(std::min<std::uint64_t>(expires->as_u64(), 86400));
  std::lock_guard guard(self->impl_->lock);
  self->impl_->token = access->as_string();
  self->impl_->expires = asked + std::chrono::seconds(lifetime);
  // The copy for the caller is made while the guard is still held, so another caller cannot
  // replace the token midway.
  co_return self->impl_->token;
}

}  // namespace tessalune::bigquery
