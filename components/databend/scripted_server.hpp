#pragma once
// Test support: a scripted Databend query API on loopback. Replies are queued per statement
// (the "sql" of a POST to /v1/query) or per page path (a GET); everything unscripted gets a
// 500 naming it. Every request is recorded, so a test reads as the exchange it expects.
// Like the server, it checks the account's Basic credential on every request, pages included,
// and answers a wrong or missing one with 401 and the server's error document.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "databend/client.hpp"
#include "httptest/server.hpp"
#include "json/value.hpp"

namespace tessalune::databend::testing {

class ScriptedDatabend {
 public:
  // The server's one account: the user "root" with `password`.
  explicit ScriptedDatabend(std::string password = "secret") : password_(std::move(password)) {
    server_.set_handler([this](const httptest::ReceivedRequest& request) {
      if (request.header("Authorization").value_or("") != "Basic " + core::base64_encode("root:" + password_))
        return httptest::Reply::json(401, R"({"error":{"code":401,"message":"wrong password for user root"}})");
      const std::string key = key_of(request);
      std::function<httptest::Reply(const httptest::ReceivedRequest&)> fallback;
      {
        std::lock_guard lock(mutex_);
        auto found = script_.find(key);
        if (found != script_.end() && !found->second.empty()) {
          auto reply = std::move(found->second.front());
          found->second.pop_front();
          return reply;
        }
        fallback = fallback_;
      }
      if (fallback) return fallback(request);
      return httptest::Reply::text(500, "unscripted: " + key);
    });
  }

  void on_post(const std::string& sql, httptest::Reply reply) { add("POST " + sql, std::move(reply)); }
  void on_get(const std::string& path, httptest::Reply reply) { add("GET " + path, std::move(reply)); }
  // Queues `reply` for the next POST to `path` that carries no statement (a kill).
  void on_post_to(const std::string& path, httptest::Reply reply) { add("POST " + path, std::move(reply)); }
  void otherwise(std::function<httptest::Reply(const httptest::ReceivedRequest&)> answer) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(answer);
  }

  // A 200 reply: `members` are JSON members; "state", "data" and "stats" are added when absent.
  static httptest::Reply page(std::string members = "") {
    std::string body = "{" + members;
    const auto add = [&](std::string_view key, std::string_view member) {
      if (members.find("\"" + std::string(key) + "\"") != std::string::npos) return;
      if (body.size() > 1) body += ",";
      body += member;
    };
    add("state", R"("state":"Succeeded")");
    add("data", R"("data":[])");
    add("stats", R"("stats":{"running_time_ms":1.5})");
    return httptest::Reply::json(200, body + "}");
  }

  // "POST <sql>" or "GET <path>" for each request in arrival order.
  [[nodiscard]] std::vector<std::string> conversation() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(key_of(r));
    return out;
  }
  [[nodiscard]] std::vector<httptest::ReceivedRequest> requests() const { return server_.requests(); }
  [[nodiscard]] std::uint16_t port() const { return server_.port(); }

  [[nodiscard]] ClientSettings settings() const {
    ClientSettings s;
    s.host = "127.0.0.1";
    s.port = server_.port();
    s.user = "root";
    s.password = password_;
    s.database = "default";
    return s;
  }

  // The "sql" of a statement-starting body, or the path of a page request.
  static std::string key_of(const httptest::ReceivedRequest& request) {
    if (request.method != "POST") return "GET " + request.target;
    auto body = json::parse_value(request.body);
    const json::Value* sql = body ? body->find("sql") : nullptr;
    // A POST without a statement (a kill) is keyed by its path.
    return "POST " + (sql && sql->type() == json::Type::string ? sql->as_string() : request.target);
  }

 private:
  void add(std::string key, httptest::Reply reply) {
    std::lock_guard lock(mutex_);
    script_[std::move(key)].push_back(std::move(reply));
  }
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<httptest::Reply>> script_;
  std::function<httptest::Reply(const httptest::ReceivedRequest&)> fallback_;
  std::string password_;
  httptest::ScriptedServer server_;
};

}  // namespace tessalune::databend::testing
