/*
 * Answers three commands about the SSH host keys that the process-wide KnownHostStore holds for a
 * host and port. Each body reads its arguments first, packs the store call into a job holding its
 * own copies of them, and awaits on_store, which runs the job through core::run_blocking. The job
 * builds the Answer itself, turning a store error into a failure text.
 */
#include "app/host_key_commands.hpp"

#include <cstdint>
#include <limits>
#include <memory>

#include "app/args.hpp"
#include "core/blocking.hpp"
#include "json/value.hpp"
#include "proxy/known_hosts.hpp"

namespace tessalune::app::commands {

namespace {

using proxy::KnownHostStore;

Result<std::uint16_t, std::string> read_port_arg(const Invocation& in, std::string_view key) {
  auto port = read_integer_arg(in, key);
  if (!port) return Unexpected(std::move(port.error()));
  // Tested before the cast, which keeps only the low 16 bits: 65558 would otherwise pass as port
  // 22.
  if (*port == 0 || *port > std::numeric_limits<std::uint16_t>::max()) return Unexpected(std::string("invalid SSH port"));
  return static_cast<std::uint16_t>(*port);
}

json::Value key_value(const std::optional<proxy::HostKey>& key) {
  if (!key) return json::Value();
  json::Value::Object out;
  out.push_back({"algorithm", json::Value(key->algorithm)});
  out.push_back({"fingerprint", json::Value(proxy::fingerprint(*key))});
  return json::Value(std::move(out));
}

// The store reads and writes its file: off the thread that called. `job` is built by the caller
// before the co_await (g++ 12 and lambdas inside one).
template <class F>
Task<Answer> on_store(F job) {
  auto done = co_await core::run_blocking(std::move(job));
  // An error here means the job gave no answer at all; a refusal by the store is a failure Answer
  // inside `done` and passes through unchanged.
  if (!done) co_return failure_text(done.error().display());
  Answer answer = std::move(*done);
  co_return answer;
}

}  // namespace

Task<Answer> ssh_host_key(Invocation in) {
  TS_ARG(host, read_string_arg, "host");
  TS_ARG(port, read_port_arg, "port");
  auto job = [host, port]() -> Answer {
    auto state = KnownHostStore::process()->state(host, port);
    if (!state) return failure_text(state.error());
    json::Value::Object out;
    out.push_back({"recorded", key_value(state->recorded)});
    out.push_back({"refused", key_value(state->refused)});
    return Answer::json(json::to_text(json::Value(std::move(out))));
  };
  Answer answer = co_await on_store(std::move(job));
  co_return answer;
}

Task<Answer> trust_ssh_host_key(Invocation in) {
  TS_ARG(host, read_string_arg, "host");
  TS_ARG(port, read_port_arg, "port");
  TS_ARG(shown, read_string_arg, "fingerprint");
  auto job = [host, port, shown]() -> Answer {
    // The store gets the fingerprint the user compared, not just host and port, so a different key
    // refused in the meantime is not accepted unseen.
    auto trusted = KnownHostStore::process()->trust_refused(host, port, shown);
    return trusted ? json_null() : failure_text(trusted.error());
  };
  Answer answer = co_await on_store(std::move(job));
  co_return answer;
}

Task<Answer> forget_ssh_host_key(Invocation in) {
  TS_ARG(host, read_string_arg, "host");
  TS_ARG(port, read_port_arg, "port");
  auto job = [host, port]() -> Answer {
    auto forgotten = KnownHostStore::process()->forget(host, port);
    return forgotten ? json_null() : failure_text(forgotten.error());
  };
  Answer answer = co_await on_store(std::move(job));
  co_return answer;
}

}  // namespace tessalune::app::commands
