#pragma once
// Test support: a scripted ClickHouse HTTP interface on loopback. Replies are queued per
// statement text (the POST body); a statement without a queued reply gets the fallback
// answer, else a 500 naming it. Every request is recorded, so a test reads as the exchange it
// expects; `max_overlap` tells how many requests of one session were ever sent at once.
// Like the server, it checks the account on every request (403 with AUTHENTICATION_FAILED when
// the user or key does not match) and refuses a request of a session while another request of
// that session runs (SESSION_IS_LOCKED), before any scripted reply is taken.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clickhouse/client.hpp"
#include "core/form_urlencoded.hpp"
#include "httptest/server.hpp"

namespace tessalune::clickhouse::testing {

class ScriptedClickHouse {
 public:
  // The server's one account: the user "default" (also an empty user) with `password`.
  explicit ScriptedClickHouse(std::string password = "secret") : password_(std::move(password)) {
    server_.set_handler([this](const httptest::ReceivedRequest& request) {
      if (auto refused = refusal(request)) return std::move(*refused);
      const std::string session = query_value(request.query, "session_id").value_or("");
      int now = 0;
      {
        std::lock_guard lock(mutex_);
        now = ++in_flight_[session];
        max_overlap_ = std::max(max_overlap_, now);
      }
      // Requests without a session (a kill) never wait on one.
      if (!session.empty() && now > 1) {
        std::lock_guard lock(mutex_);
        --in_flight_[session];
        return exception(500,
                         "Code: 373. DB::Exception: Session " + session +
                             " is locked by a concurrent client. (SESSION_IS_LOCKED) (version 24.8.1.1 (official build))\n",
                         "373");
      }
      httptest::Reply reply = answer(request);
      if (hold_.count() > 0) std::this_thread::sleep_for(hold_);
      {
        std::lock_guard lock(mutex_);
        --in_flight_[session];
      }
      return reply;
    });
  }

  // Queues `reply` for the next POST whose body is `sql`.
  void on(const std::string& sql, httptest::Reply reply) {
    std::lock_guard lock(mutex_);
    script_[sql].push_back(std::move(reply));
  }
  // Answers every statement that has no queued reply.
  void otherwise(std::function<httptest::Reply(const httptest::ReceivedRequest&)> answer) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(answer);
  }
  // Keeps each request open this long before answering it.
  void hold_each_request(std::chrono::milliseconds hold) { hold_ = hold; }

  // A JSONCompactStrings result: `meta` and `data` are JSON texts of the two lists.
  static httptest::Reply result(const std::string& meta, const std::string& data, std::string elapsed_ns = "1000000") {
    auto reply = httptest::Reply::json(200, R"({"meta":)" + meta + R"(,"data":)" + data + R"(,"rows":0,"statistics":{}})");
    reply.headers.emplace_back("X-ClickHouse-Summary", R"({"read_rows":"0","elapsed_ns":")" + elapsed_ns + R"("})");
    return reply;
  }
  // The acknowledgement of a statement without a result set.
  static httptest::Reply ack(std::string elapsed_ns = "2000000") {
    httptest::Reply reply = httptest::Reply::text(200, "");
    reply.headers = {{"Content-Type", "text/plain; charset=UTF-8"},
                     {"X-ClickHouse-Summary", R"({"elapsed_ns":")" + elapsed_ns + R"("})"}};
    return reply;
  }
  // A server exception as the interface sends it: the status and its text in the body, and
  // the exception's code in a header where one is given.
  static httptest::Reply exception(std::uint16_t status, const std::string& text, std::string code = {}) {
    httptest::Reply reply = httptest::Reply::text(status, text);
    if (!code.empty()) reply.headers.emplace_back("X-ClickHouse-Exception-Code", std::move(code));
    return reply;
  }

  [[nodiscard]] std::uint16_t port() const { return server_.port(); }
  [[nodiscard]] std::vector<httptest::ReceivedRequest> requests() const { return server_.requests(); }
  [[nodiscard]] std::vector<std::string> statements() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.body);
    return out;
  }
  [[nodiscard]] int max_overlap() const {
    std::lock_guard lock(mutex_);
    return max_overlap_;
  }
  [[nodiscard]] httptest::ScriptedServer& server() { return server_; }

  // The value of `name` in a query string.
  static std::optional<std::string> query_value(const std::string& query, std::string_view name) {
    for (auto& [key, value] : core::form_urlencoded_parse(query))
      if (key == name) return value;
    return std::nullopt;
  }

  [[nodiscard]] ClientSettings settings() const {
    ClientSettings s;
    s.host = "127.0.0.1";
    s.port = server_.port();
    s.user = "default";
    s.password = password_;
    s.database = "default";
    return s;
  }

 private:
  // The login failure the server answers before it reads the statement.
  std::optional<httptest::Reply> refusal(const httptest::ReceivedRequest& request) const {
    std::string user = request.header("X-ClickHouse-User").value_or("");
    if (user.empty()) user = "default";
    if (user == "default" && request.header("X-ClickHouse-Key").value_or("") == password_) return std::nullopt;
    return exception(403,
                     "Code: 516. DB::Exception: " + user +
                         ": Authentication failed: password is incorrect, or there is no user with such name. "
                         "(AUTHENTICATION_FAILED) (version 24.8.1.1 (official build))\n",
                     "516");
  }

  httptest::Reply answer(const httptest::ReceivedRequest& request) {
    std::function<httptest::Reply(const httptest::ReceivedRequest&)> fallback;
    {
      std::lock_guard lock(mutex_);
      auto found = script_.find(request.body);
      if (found != script_.end() && !found->second.empty()) {
        auto reply = std::move(found->second.front());
        found->second.pop_front();
        return reply;
      }
      fallback = fallback_;
    }
    if (fallback) return fallback(request);
    return httptest::Reply::text(500, "unscripted: " + request.body);
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<httptest::Reply>> script_;
  std::function<httptest::Reply(const httptest::ReceivedRequest&)> fallback_;
  std::map<std::string, int> in_flight_;
  int max_overlap_ = 0;
  std::chrono::milliseconds hold_{0};
  std::string password_;
  httptest::ScriptedServer server_;
};

}  // namespace tessalune::clickhouse::testing
