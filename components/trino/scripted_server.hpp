#pragma once
// Test support: a scripted coordinator on loopback that records every request, and a runner
// for the client's tasks on a private io_context. Replies are queued per statement text or
// page path, so a test reads as the conversation it expects.
//
// With an account set (require_password), it refuses what a coordinator with password
// authentication refuses, on every request, pages and cancels included: no Basic credential
// gets 401 "Unauthorized", a wrong one 401 "Access Denied: Invalid credentials", each with the
// challenge `WWW-Authenticate: Basic realm="Trino"` ("Presto" for the Presto header family).
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "httptest/server.hpp"
#include "testsupport/run.hpp"
#include "trino/client.hpp"

namespace tessalune::trino::testing {

class ScriptedCoordinator {
 public:
  ScriptedCoordinator() {
    server_.set_handler([this](const httptest::ReceivedRequest& request) {
      std::lock_guard lock(mutex_);
      if (auto refused = refusal(request)) return std::move(*refused);
      const std::string key = request.method == "POST" ? "POST " + request.body : request.method + " " + request.path;
      auto found = script_.find(key);
      if (found == script_.end() || found->second.empty()) {
        for (const auto& [prefix, answer] : answers_)
          if (request.method == "POST" && request.body.starts_with(prefix)) return answer(request.body);
        for (const auto& [prefix, answer] : page_answers_)
          if (request.method == "GET" && request.path.starts_with(prefix)) return answer(request.path);
        return httptest::Reply::text(500, "unscripted: " + key);
      }
      auto reply = std::move(found->second.front());
      found->second.pop_front();
      return reply;
    });
  }

  // From now on every request must carry `user` and `password` as its Basic credential.
  void require_password(std::string user, std::string password) {
    std::lock_guard lock(mutex_);
    account_ = "Basic " + core::base64_encode(user + ":" + password);
  }

  // Queues `reply` for the next POST of `sql` (as sent) or GET of `path`.
  void on_post(const std::string& sql, httptest::Reply reply) { add("POST " + sql, std::move(reply)); }
  void on_get(const std::string& path, httptest::Reply reply) { add("GET " + path, std::move(reply)); }
  // Queues `reply` for the next DELETE of `path` (a statement's cancel).
  void on_delete(const std::string& path, httptest::Reply reply) { add("DELETE " + path, std::move(reply)); }
  // Answers every POST that begins with `prefix` and has no queued reply.
  void on_posts_starting(std::string prefix, std::function<httptest::Reply(const std::string&)> answer) {
    std::lock_guard lock(mutex_);
    answers_.emplace_back(std::move(prefix), std::move(answer));
  }
  // Answers every GET of a path that begins with `prefix` and has no queued reply.
  void on_gets_starting(std::string prefix, std::function<httptest::Reply(const std::string&)> answer) {
    std::lock_guard lock(mutex_);
    page_answers_.emplace_back(std::move(prefix), std::move(answer));
  }
  [[nodiscard]] std::size_t posts_starting(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.method == "POST" && r.body.starts_with(prefix);
    return n;
  }

  // A 200 document; "stats" is added when the body names none, "{}" gives {"stats":{}}.
  static httptest::Reply document(const std::string& members, http::Headers headers = {}) {
    std::string body = "{" + members;
    if (members.find("\"stats\"") == std::string::npos) body += std::string(members.empty() ? "" : ",") + "\"stats\":{}";
    body += "}";
    auto reply = httptest::Reply::json(200, body);
    for (auto& h : headers) reply.headers.emplace_back(h.name, h.value);
    return reply;
  }

  [[nodiscard]] std::string url(const std::string& path) const { return server_.url(path); }
  [[nodiscard]] std::uint16_t port() const { return server_.port(); }
  [[nodiscard]] std::vector<httptest::ReceivedRequest> requests() const { return server_.requests(); }
  // "POST <body>", "GET <path>" or "DELETE <path>" for each request in arrival order.
  [[nodiscard]] std::vector<std::string> conversation() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.method == "POST" ? "POST " + r.body : r.method + " " + r.path);
    return out;
  }

  [[nodiscard]] ClientSettings settings() const {
    ClientSettings s;
    s.host = "127.0.0.1";
    s.port = server_.port();
    s.user = "alice";
    return s;
  }

 private:
  // The password authenticator's answer to a request whose credential is not the account's.
  std::optional<httptest::Reply> refusal(const httptest::ReceivedRequest& request) const {
    if (!account_) return std::nullopt;
    const auto sent = request.header("authorization");
    if (sent == account_) return std::nullopt;
    const bool presto = request.header("x-presto-user") && !request.header("x-trino-user");
    auto reply =
        httptest::Reply::text(401, sent && sent->starts_with("Basic ") ? "Access Denied: Invalid credentials" : "Unauthorized");
    reply.headers.emplace_back("WWW-Authenticate", presto ? R"(Basic realm="Presto")" : R"(Basic realm="Trino")");
    return reply;
  }

  void add(std::string key, httptest::Reply reply) {
    std::lock_guard lock(mutex_);
    script_[std::move(key)].push_back(std::move(reply));
  }
  std::mutex mutex_;
  std::optional<std::string> account_;  // the Authorization value every request must carry
  std::map<std::string, std::deque<httptest::Reply>> script_;
  std::vector<std::pair<std::string, std::function<httptest::Reply(const std::string&)>>> answers_;
  std::vector<std::pair<std::string, std::function<httptest::Reply(const std::string&)>>> page_answers_;
  httptest::ScriptedServer server_;
};

// Records each retry wait instead of sleeping.
struct WaitLog {
  std::shared_ptr<std::vector<std::chrono::milliseconds>> waits = std::make_shared<std::vector<std::chrono::milliseconds>>();
  static Task<void> record(std::shared_ptr<std::vector<std::chrono::milliseconds>> waits, std::chrono::milliseconds d) {
    waits->push_back(d);
    co_return;
  }
  [[nodiscard]] RetryWait wait() const {
    return [waits = waits](std::chrono::milliseconds d) { return record(waits, d); };
  }
};

class CoordinatorTest : public ::testing::Test {
 protected:
  testsupport::Runner run{io};

  // A client of `family` on the scripted coordinator, its retry waits logged in `waits`.
  StatementClient client(const HeaderFamily& family = trino_family) { return client_with(family, coordinator.settings()); }
  StatementClient client_with(const HeaderFamily& family, ClientSettings settings) {
    auto made = statement_client_new(family, std::move(settings), io.get_executor());
    if (!made) {
      ADD_FAILURE() << made.error().display();
      std::abort();
    }
    made->wait = waits.wait();
    return std::move(*made);
  }

  boost::asio::io_context io;
  ScriptedCoordinator coordinator;
  WaitLog waits;
};

}  // namespace tessalune::trino::testing
