#pragma once
// Test support: a scripted BigQuery REST API and OAuth token endpoint on one loopback server,
// a service-account key whose "token_uri" points at it (with a fresh RSA key pair, so the
// endpoint can check the assertion's signature), and a runner for the client's tasks.
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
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

class FakeBigQuery {
 public:
  FakeBigQuery() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    private_pem_.assign(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    key_ = key;
    server_.set_handler([this](const httptest::ReceivedRequest& r) { return answer(r); });
  }
  ~FakeBigQuery() { EVP_PKEY_free(key_); }

  // The key text: the account, its PEM key, the token endpoint here, and `project` when given.
  [[nodiscard]] std::string key_text(std::optional<std::string> project = "key-project") const {
    json::Value::Object key{{"type", json::Value("service_account")},
                            {"private_key_id", json::Value("kid-1")},
                            {"private_key", json::Value(private_pem_)},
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

 private:
  httptest::Reply answer(const httptest::ReceivedRequest& r) {
    std::unique_lock lock(mutex_);
    if (r.path == "/token") {
      if (token_refusal_) return *token_refusal_;
      std::string assertion;
      for (auto& [name, value] : core::form_urlencoded_parse(r.body))
        if (name == "assertion") assertion = value;
      if (!verify(assertion))
        return httptest::Reply::json(400, R"({"error":"invalid_grant","error_description":"bad signature"})");
      return httptest::Reply::json(
          200, R"({"access_token":"token-)" + std::to_string(++tokens_) + R"(","expires_in":3599,"token_type":"Bearer"})");
    }
    if (r.header("authorization") != "Bearer token-" + std::to_string(tokens_))
      return httptest::Reply::json(401, R"({"error":{"code":401,"message":"Request had invalid authentication credentials."}})");
    // The script runs unlocked, so that it may hold one request while others arrive.
    const Rest rest = rest_;
    lock.unlock();
    if (rest) return rest(r);
    return httptest::Reply::json(404, R"({"error":{"code":404,"message":"Not found"}})");
  }

  bool verify(const std::string& assertion) {
    const auto first = assertion.find('.');
    const auto second = assertion.rfind('.');
    if (first == std::string::npos || second == first) return false;
    const std::string input = assertion.substr(0, second);
    const std::string signature = base64url_decode(assertion.substr(second + 1));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return false;
    auto header = json::parse_value(base64url_decode(assertion.substr(0, first)));
    auto claims = json::parse_value(base64url_decode(assertion.substr(first + 1, second - first - 1)));
    if (!header || !claims) return false;
    const json::Value* alg = header->find("alg");
    if (!alg || alg->type() != json::Type::string || alg->as_string() != "RS256") return false;
    claims_.push_back(std::move(*claims));
    return true;
  }

  mutable std::mutex mutex_;
  EVP_PKEY* key_ = nullptr;
  std::string private_pem_;
  Rest rest_;
  std::optional<httptest::Reply> token_refusal_;
  int tokens_ = 0;
  std::vector<json::Value> claims_;
  httptest::ScriptedServer server_;
};

// Runs a task to its end on a private io_context.
template <class T>
T run_on(boost::asio::io_context& io, Task<T> task) {
  auto wrapped = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
  auto future = boost::asio::co_spawn(io, wrapped(std::move(task)), boost::asio::use_future);
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    io.restart();
    io.run_one_for(std::chrono::milliseconds(50));
  }
  return std::move(*future.get());
}

}  // namespace tessalune::bigquery::testing
