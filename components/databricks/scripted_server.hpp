#pragma once
// Test support: a scripted SQL warehouse over HTTPS on loopback. It decodes every call with the
// independent decoder of thrift_tree.hpp, records it, and answers from per-call queues of
// scripted replies (whole HTTP replies, so 503 runs, EXCEPTION messages and broken bytes are
// as easy as good answers). Calls without a script get the ordinary answer: a session for
// OpenSession, success for the closes, 500 otherwise. Time is virtual (VirtualClock).
// Like the workspace's gateway, it reads the bearer token of every request before the call:
// none gets 401, another than the workspace's gets 403 "Invalid access token.". A session or
// operation handle it did not issue, or has closed, gets an error status as the warehouse's.
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "databricks/lib.hpp"
#include "databricks/thrift_tree.hpp"
#include "httptest/server.hpp"
#include "testsupport/run.hpp"

namespace tessalune::databricks::testing {

// Pauses return at once and move the clock on; each pause is logged.
class VirtualClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return start_ + elapsed_;
  }
  Task<void> sleep(std::chrono::milliseconds d) override {
    {
      std::lock_guard lock(mutex_);
      elapsed_ += d;
      pauses_.push_back(d);
    }
    co_return;
  }
  [[nodiscard]] std::vector<std::chrono::milliseconds> pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds elapsed_{0};
  std::vector<std::chrono::milliseconds> pauses_;
};

inline T status(int code = 0) { return St({{1, I32(code)}}); }
inline T handle_id(std::string guid, std::string secret) { return St({{1, Str(std::move(guid))}, {2, Str(std::move(secret))}}); }
inline T operation_handle(bool has_result_set, std::optional<double> modified = std::nullopt) {
  Fields f{{1, handle_id("op-guid-16-bytes", "op-secret-16-byt")}, {2, I32(0)}, {3, Bool(has_result_set)}};
  if (modified) f.emplace_back(4, Dbl(*modified));
  return St(std::move(f));
}
// A finished operation status, with the counts given.
inline T finished(std::optional<std::int64_t> rows = std::nullopt, std::optional<bool> has_result_set = std::nullopt) {
  Fields f{{1, status()}, {2, I32(2)}, {7, I64(1000)}, {8, I64(1250)}};
  if (rows) f.emplace_back(11, I64(*rows));
  if (has_result_set) f.emplace_back(9, Bool(*has_result_set));
  return St(std::move(f));
}
inline T state(int s) { return St({{1, status()}, {2, I32(s)}}); }
// A schema of (name, primitive type id) columns.
inline T schema(std::vector<std::pair<std::string, int>> columns) {
  std::vector<T> descs;
  int position = 1;
  for (auto& [name, type] : columns)
    descs.push_back(St({{1, Str(name)}, {2, St({{1, List(12, {St({{1, St({{1, I32(type)}})}})})}})}, {3, I32(position++)}}));
  return St({{1, List(12, std::move(descs))}});
}
// COLUMN_BASED_SET in resultFormat, field 1281 as a warehouse sends it.
inline T metadata(T schema_record) { return St({{1, status()}, {2, std::move(schema_record)}, {1281, I32(1)}}); }
// A column-wise page: one string column of `values`.
inline T string_column(std::vector<std::string> values, std::string nulls = {}) {
  std::vector<T> items;
  for (auto& v : values) items.push_back(Str(v));
  return St({{7, St({{1, List(11, std::move(items))}, {2, Str(std::move(nulls))}})}});
}
inline T i64_column(std::vector<std::int64_t> values) {
  std::vector<T> items;
  for (auto v : values) items.push_back(I64(v));
  return St({{5, St({{1, List(10, std::move(items))}, {2, Str("")}})}});
}
inline T page(std::vector<T> columns, std::optional<bool> more = false) {
  Fields f{{1, status()}, {3, St({{1, I64(0)}, {2, List(12, {})}, {3, List(12, std::move(columns))}})}};
  if (more) f.emplace_back(2, Bool(*more));
  return St(std::move(f));
}

class ScriptedWarehouse {
 public:
  ScriptedWarehouse() : server_(tls_options()) {
    server_.set_handler([this](const httptest::ReceivedRequest& request) { return answer(request); });
  }

  // The workspace's one valid personal access token (by default the tests' own).
  void set_token(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }

  // The warehouse restarted: every session and operation it issued is unknown to it now.
  void restart() {
    std::lock_guard lock(mutex_);
    sessions_.clear();
    operations_.clear();
  }

  // Queues an HTTP reply for the next call of `name`.
  void on(const std::string& name, httptest::Reply reply) {
    std::lock_guard lock(mutex_);
    script_[name].push_back([reply = std::move(reply)](const Call&) { return reply; });
  }
  // Queues a REPLY message whose result holds `response`, with the call's own sequence id.
  void reply_with(const std::string& name, T response) {
    std::lock_guard lock(mutex_);
    script_[name].push_back(
        [name, response = std::move(response)](const Call& call) { return ok(reply(name, call.sequence, response)); });
  }
  // Queues `answer` for the next call of `name`; it sees the call (its sequence id, say).
  void on_call(const std::string& name, std::function<httptest::Reply(const Call&)> answer) {
    std::lock_guard lock(mutex_);
    script_[name].push_back(std::move(answer));
  }
  // Every further call of `name` gets `answer` once the queue is empty.
  void always(const std::string& name, std::function<httptest::Reply(const Call&)> answer) {
    std::lock_guard lock(mutex_);
    fallback_[name] = std::move(answer);
  }

  static httptest::Reply ok(std::string body) {
    httptest::Reply r;
    r.status = 200;
    r.headers = {{"Content-Type", "application/x-thrift"}};
    r.body = std::move(body);
    return r;
  }

  [[nodiscard]] std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.name);
    return out;
  }
  [[nodiscard]] std::vector<httptest::ReceivedRequest> requests() const { return server_.requests(); }
  [[nodiscard]] std::string endpoint() const { return server_.url("/sql/1.0/warehouses/w1"); }
  // A client's settings that reach this warehouse with its valid token (over its own certificate).
  [[nodiscard]] DatabricksSettings settings() const {
    DatabricksSettings s;
    s.endpoint = endpoint();
    {
      std::lock_guard lock(mutex_);
      s.token = token_;
    }
    s.allow_invalid_certs = true;
    return s;
  }
  [[nodiscard]] std::uint16_t port() const { return server_.port(); }
  // Waits until `count` calls of `name` arrived.
  bool wait_for(const std::string& name, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::size_t n = 0;
      for (const auto& c : calls()) n += c.name == name;
      if (n >= count) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  static httptest::ServerOptions tls_options() {
    httptest::ServerOptions options;
    options.tls = true;
    return options;
  }

  inline static const std::string session_guid = "session-guid-16b";
  inline static const std::string session_secret = "session-secret16";

 private:
  httptest::Reply answer(const httptest::ReceivedRequest& request) {
    const std::string authorization = request.header("Authorization").value_or("");
    {
      std::lock_guard lock(mutex_);
      // A value's trailing blank is dropped on reading: a bare "Bearer" carries no token.
      if (authorization == "Bearer" || authorization.empty())
        return httptest::Reply::text(401, "Credential was not sent or was of an unsupported type for this API.");
      if (authorization != "Bearer " + token_) return httptest::Reply::text(403, "Invalid access token.");
    }
    Call call;
    try {
      call = decode_call(request.body);
    } catch (const std::exception& e) {
      return httptest::Reply::text(400, std::string("undecodable call: ") + e.what());
    }
    std::function<httptest::Reply(const Call&)> answer;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
      if (auto refused = unknown_handle(call)) return *refused;
      auto& queue = script_[call.name];
      if (!queue.empty()) {
        answer = std::move(queue.front());
        queue.pop_front();
      } else if (auto f = fallback_.find(call.name); f != fallback_.end()) {
        answer = f->second;
      }
    }
    httptest::Reply out;
    if (answer)
      out = answer(call);
    else if (call.name == "OpenSession")
      out = ok(reply(call.name, call.sequence,
                     St({{1, status()}, {2, I32(42248)}, {3, St({{1, handle_id(session_guid, session_secret)}})}})));
    else if (call.name == "CloseOperation" || call.name == "CloseSession" || call.name == "CancelOperation")
      out = ok(reply(call.name, call.sequence, St({{1, status()}})));
    else
      out = httptest::Reply::text(500, "unscripted " + call.name);
    learn_handles(call, out);
    return out;
  }

  // The identifier a handle record holds (field 1: guid and secret), or null.
  static std::optional<std::string> identifier(const T* handle) {
    const T* id = handle ? handle->at(1) : nullptr;
    const T* guid = id ? id->at(1) : nullptr;
    const T* secret = id ? id->at(2) : nullptr;
    if (!guid || !secret) return std::nullopt;
    return guid->s + "/" + secret->s;
  }

  // Like the warehouse, a call on a session or operation it never issued, or has closed, is
  // answered with an error status naming the handle (in its reply, not as an HTTP failure).
  std::optional<httptest::Reply> unknown_handle(const Call& call) const {
    if (call.name == "OpenSession") return std::nullopt;
    const bool on_session = call.name == "ExecuteStatement" || call.name == "CloseSession";
    const T* handle = call.args.at(1) ? call.args[1].at(1) : nullptr;
    const auto id = identifier(handle);
    const auto& issued = on_session ? sessions_ : operations_;
    if (id && issued.contains(*id)) return std::nullopt;
    const std::string text = on_session ? "Invalid SessionHandle: SessionHandle [" + (id ? *id : "") + "]"
                                        : "Invalid OperationHandle: OperationHandle [" + (id ? *id : "") + "]";
    return ok(reply(call.name, call.sequence, St({{1, St({{1, I32(3)}, {5, Str(text)}})}})));
  }

  // Keeps the sessions and operations the replies issue, and forgets the ones closed.
  void learn_handles(const Call& call, const httptest::Reply& out) {
    if (out.status != 200) return;
    Call sent;
    try {
      sent = decode_call(out.body);
    } catch (const std::exception&) {
      return;  // broken bytes on purpose: nothing issued
    }
    const T* response = sent.kind == 2 ? sent.args.at(0) : nullptr;
    if (!response) return;
    const T* code = response->at(1) ? response->at(1)->at(1) : nullptr;
    const bool succeeded = code && (code->i == 0 || code->i == 1);
    std::lock_guard lock(mutex_);
    if (call.name == "OpenSession") {
      if (auto id = identifier(response->at(3))) sessions_.insert(*id);
    } else if (call.name == "ExecuteStatement") {
      if (auto id = identifier(response->at(2))) operations_.insert(*id);
    } else if (call.name == "CloseSession" && succeeded) {
      if (auto id = identifier(call.req().at(1))) forget(sessions_, *id);
    } else if (call.name == "CloseOperation" && succeeded) {
      if (auto id = identifier(call.req().at(1))) forget(operations_, *id);
    }
  }

  // The scripts reuse one handle for every statement, and a statement's close can reach the
  // warehouse after the next statement was issued: each close forgets one issue of it.
  static void forget(std::multiset<std::string>& issued, const std::string& id) {
    if (auto at = issued.find(id); at != issued.end()) issued.erase(at);
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<std::function<httptest::Reply(const Call&)>>> script_;
  std::map<std::string, std::function<httptest::Reply(const Call&)>> fallback_;
  std::vector<Call> calls_;
  std::multiset<std::string> sessions_;    // issued and not closed, as guid/secret
  std::multiset<std::string> operations_;  // likewise
  std::string token_ = "dapi-token";
  httptest::ScriptedServer server_;
};

class WarehouseTest : public ::testing::Test {
 protected:
  testsupport::Runner run{io};
  // Runs the context until the warehouse has `count` calls of `name` (background closes).
  bool settle(const std::string& name, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::size_t n = 0;
      for (const auto& c : warehouse.calls()) n += c.name == name;
      if (n >= count) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      io.restart();
      io.run_one_for(std::chrono::milliseconds(20));
    }
  }
  // Runs the context a little, so that a close that should not come has had its chance.
  void drain() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_one_for(std::chrono::milliseconds(20));
    }
  }

  [[nodiscard]] DatabricksSettings settings() const {
    auto s = warehouse.settings();
    s.clock = clock;
    return s;
  }
  SharedSession open() {
    auto session = run(databricks_connect(settings()));
    if (!session) {
      ADD_FAILURE() << session.error().display();
      std::abort();
    }
    return std::move(*session);
  }

  boost::asio::io_context io;
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  ScriptedWarehouse warehouse;
};

}  // namespace tessalune::databricks::testing
