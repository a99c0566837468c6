#pragma once
// Test support: a scripted BigQuery REST API and OAuth token endpoint on one loopback server,
// and a service-account key whose "token_uri" points at it (with a fresh RSA key pair, so the
// endpoint can check the assertion's signature).
//
// It refuses what Google refuses, with Google's bodies: the token endpoint a grant of another
// type, an assertion whose signature does not check with the account's key, one for another
// account or audience, and one outside a short time span (400 invalid_grant); the REST API any
// call whose bearer token the endpoint never issued, or revoked (401 UNAUTHENTICATED).
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "bigquery/client.hpp"
#include "core/base64.hpp"
#include "core/form_urlencoded.hpp"
#include "httptest/server.hpp"
#include "json/value.hpp"

namespace tessalune::bigquery::testing {

inline std::string base64url_decode(std::string text) {
  for (auto& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4) text += '=';
  auto bytes = core::base64_decode(text);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

class ScriptedBigQuery {
 public:
  ScriptedBigQuery() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    private_pem_ = pem_of(key);
    key_ = key;
    server_.set_handler([this](const httptest::ReceivedRequest& r) { return answer(r); });
  }
  ~ScriptedBigQuery() { EVP_PKEY_free(key_); }

  // The key text: the account, its PEM key, the token endpoint here, and `project` when given.
  [[nodiscard]] std::string key_text(std::optional<std::string> project = "key-project") const {
    return key_with(private_pem_, std::move(project));
  }
  // A key of the same account signed by a private key the service does not hold (a deleted
  // key, or another account's file with this one's name): its every assertion is refused.
  [[nodiscard]] std::string foreign_key_text() const {
    EVP_PKEY* other = EVP_RSA_gen(2048);
    std::string pem = pem_of(other);
    EVP_PKEY_free(other);
    return key_with(pem, "key-project");
  }
  // Forgets every token issued so far, as the service does for a revoked one.
  void revoke_tokens() {
    std::lock_guard lock(mutex_);
    issued_.clear();
  }
  // The key text with `pem` as its private key.
  [[nodiscard]] std::string key_with(const std::string& pem, std::optional<std::string> project) const {
    json::Value::Object key{{"type", json::Value("service_account")},
                            {"private_key_id", json::Value("kid-1")},
                            {"private_key", json::Value(pem)},
                            {"client_email", json::Value("robot@example.iam")},
                            {"token_uri", json::Value(server_.url("/token"))}};
    if (project) key.push_back({"project_id", json::Value(*project)});
    return json::to_text(json::Value(std::move(key)));
  }
  [[nodiscard]] std::string origin() const {
    auto url = server_.url("/");
    url.pop_back();
    return url;
  }

  // Answers each REST call ("METHOD path", the query text for jobs.query in `body`).
  using Rest = std::function<httptest::Reply(const httptest::ReceivedRequest& request)>;
  void on_rest(Rest rest) {
    std::lock_guard lock(mutex_);
    rest_ = std::move(rest);
  }
  // A token endpoint that refuses with this reply.
  void refuse_tokens(httptest::Reply reply) {
    std::lock_guard lock(mutex_);
    token_refusal_ = std::move(reply);
  }

  [[nodiscard]] std::vector<httptest::ReceivedRequest> requests() const { return server_.requests(); }
  [[nodiscard]] std::vector<httptest::ReceivedRequest> rest_requests() const {
    std::vector<httptest::ReceivedRequest> out;
    for (auto& r : server_.requests())
      if (r.path != "/token") out.push_back(r);
    return out;
  }
  [[nodiscard]] std::size_t token_requests() const {
    std::size_t n = 0;
    for (auto& r : server_.requests()) n += r.path == "/token";
    return n;
  }
  // The claims of every assertion whose signature checked out with the account's public key.
  [[nodiscard]] std::vector<json::Value> verified_claims() const {
    std::lock_guard lock(mutex_);
    return claims_;
  }

  static httptest::Reply query_reply(const std::string& members) { return httptest::Reply::json(200, "{" + members + "}"); }

  // A query service as the client meets it: jobs.insert answered with the job (in `location`),
  // its id kept; jobs.cancel answered and counted; every other call (the polls and pages of
  // getQueryResults, a dataset listing) answered by `results`.
  void on_jobs(Rest results, std::string location = "US") {
    on_rest([this, results = std::move(results), location](const httptest::ReceivedRequest& r) {
      if (r.method == "POST" && r.path.ends_with("/jobs")) {
        auto body = json::parse_value(r.body);
        const json::Value* reference = body ? body->find("jobReference") : nullptr;
        const json::Value* id = reference ? reference->find("jobId") : nullptr;
        if (!id || id->type() != json::Type::string)
          return httptest::Reply::json(400, R"({"error":{"code":400,"message":"Job ID must be given"}})");
        const json::Value* configuration = body->find("configuration");
        const json::Value* query = configuration ? configuration->find("query") : nullptr;
        const json::Value* text = query ? query->find("query") : nullptr;
        {
          std::lock_guard lock(mutex_);
          job_ids_.push_back(id->as_string());
          queries_[id->as_string()] = text && text->type() == json::Type::string ? text->as_string() : std::string();
        }
        return httptest::Reply::json(200, R"({"kind":"bigquery#job","jobReference":{"projectId":"p","jobId":")" +
                                              id->as_string() + R"(","location":")" + location +
                                              R"("},"status":{"state":"RUNNING"}})");
      }
      if (r.method == "POST" && r.path.ends_with("/cancel")) {
        std::lock_guard lock(mutex_);
        cancelled_.push_back(r.path);
        return httptest::Reply::json(200, R"({"kind":"bigquery#jobCancelResponse","job":{"status":{"state":"RUNNING"}}})");
      }
      return results(r);
    });
  }
  // The statement of the job a getQueryResults call (".../queries/{job id}") asks for; empty for
  // a job never inserted.
  [[nodiscard]] std::string query_of(const httptest::ReceivedRequest& r) const {
    const auto slash = r.path.rfind('/');
    std::lock_guard lock(mutex_);
    const auto found = queries_.find(r.path.substr(slash + 1));
    return found == queries_.end() ? std::string() : found->second;
  }
  // The ids of the jobs inserted so far, and the paths of the cancels asked for.
  [[nodiscard]] std::vector<std::string> job_ids() const {
    std::lock_guard lock(mutex_);
    return job_ids_;
  }
  [[nodiscard]] std::vector<std::string> cancels() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

  // The REST API's answer to a call without a token it issued.
  static constexpr std::string_view unauthenticated_body =
      R"({"error":{"code":401,"message":"Request had invalid authentication credentials. Expected OAuth 2 access token, )"
      R"(login cookie or other valid authentication credential. See https://developers.google.com/identity/sign-in/web/devconsole-project.",)"
      R"("errors":[{"message":"Invalid Credentials","domain":"global","reason":"authError","location":"Authorization",)"
      R"("locationType":"header"}],"status":"UNAUTHENTICATED"}})";

 private:
  static std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
  }

  static httptest::Reply grant_refused(std::string error, std::string description) {
    json::Value::Object body{{"error", json::Value(std::move(error))},
                             {"error_description", json::Value(std::move(description))}};
    return httptest::Reply::json(400, json::to_text(json::Value(std::move(body))));
  }

  // A claim as whole seconds, when it is one.
  static std::optional<std::int64_t> seconds(const json::Value& claims, std::string_view name) {
    const json::Value* v = claims.find(name);
    if (!v) return std::nullopt;
    if (v->type() == json::Type::u64 && v->as_u64() <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<std::int64_t>(v->as_u64());
    if (v->type() == json::Type::i64) return v->as_i64();
    return std::nullopt;
  }
  static bool text_claim_is(const json::Value& claims, std::string_view name, std::string_view expected) {
    const json::Value* v = claims.find(name);
    return v && v->type() == json::Type::string && v->as_string() == expected;
  }

  httptest::Reply answer(const httptest::ReceivedRequest& r) {
    std::unique_lock lock(mutex_);
    if (r.path == "/token") {
      if (token_refusal_) return *token_refusal_;
      std::string grant_type, assertion;
      for (auto& [name, value] : core::form_urlencoded_parse(r.body)) {
        if (name == "grant_type") grant_type = value;
        if (name == "assertion") assertion = value;
      }
      if (grant_type != "urn:ietf:params:oauth:grant-type:jwt-bearer")
        return grant_refused("unsupported_grant_type", "Invalid grant_type: " + grant_type);
      auto claims = verify(assertion);
      if (!claims) return grant_refused("invalid_grant", "Invalid JWT Signature.");
      // The audience is the token endpoint: this one, or the service's own.
      if (!text_claim_is(*claims, "iss", "robot@example.iam") ||
          !(text_claim_is(*claims, "aud", server_.url("/token")) ||
            text_claim_is(*claims, "aud", "https://oauth2.googleapis.com/token")))
        return grant_refused("invalid_grant", "Invalid JWT: Failed audience check.");
      const auto iat = seconds(*claims, "iat");
      const auto exp = seconds(*claims, "exp");
      const std::int64_t now = std::time(nullptr);
      if (!iat || !exp || *iat > now + 300 || *exp <= now || *exp - *iat > 3600)
        return grant_refused("invalid_grant",
                             "Invalid JWT: Token must be a short-lived token (60 minutes) and in a reasonable timeframe. Check "
                             "your iat and exp values in the JWT claim.");
      const std::string token = "token-" + std::to_string(++tokens_);
      issued_.insert(token);
      return httptest::Reply::json(200, R"({"access_token":")" + token + R"(","expires_in":3599,"token_type":"Bearer"})");
    }
    const auto bearer = r.header("authorization");
    if (!bearer || !bearer->starts_with("Bearer ") || !issued_.contains(bearer->substr(7)))
      return httptest::Reply::json(401, std::string(unauthenticated_body));
    // The script runs unlocked, so that it may hold one request while others arrive.
    const Rest rest = rest_;
    lock.unlock();
    if (rest) return rest(r);
    return httptest::Reply::json(404, R"({"error":{"code":404,"message":"Not found"}})");
  }

  // The claims of an assertion whose signature checks with the account's key (RS256).
  std::optional<json::Value> verify(const std::string& assertion) {
    const auto first = assertion.find('.');
    const auto second = assertion.rfind('.');
    if (first == std::string::npos || second == first) return std::nullopt;
    const std::string input = assertion.substr(0, second);
    const std::string signature = base64url_decode(assertion.substr(second + 1));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return std::nullopt;
    auto header = json::parse_value(base64url_decode(assertion.substr(0, first)));
    auto claims = json::parse_value(base64url_decode(assertion.substr(first + 1, second - first - 1)));
    if (!header || !claims) return std::nullopt;
    const json::Value* alg = header->find("alg");
    if (!alg || alg->type() != json::Type::string || alg->as_string() != "RS256") return std::nullopt;
    claims_.push_back(*claims);
    return std::move(*claims);
  }

  mutable std::mutex mutex_;
  EVP_PKEY* key_ = nullptr;
  std::string private_pem_;
  Rest rest_;
  std::optional<httptest::Reply> token_refusal_;
  int tokens_ = 0;
  std::set<std::string> issued_;  // the tokens a call may carry
  std::vector<json::Value> claims_;
  std::vector<std::string> job_ids_;
  std::map<std::string, std::string> queries_;  // job id to its statement
  std::vector<std::string> cancelled_;
  httptest::ScriptedServer server_;
};

}  // namespace tessalune::bigquery::testing
