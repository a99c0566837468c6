// Round trips of a tiny synchronous and a tiny asynchronous command through the page host's
// HTTP, against the same calls handed straight to the dispatcher in this run (the baseline:
// what the transport adds is the difference).
#include <benchmark/benchmark.h>

#include "bench/report.hpp"

#include <cstdlib>
#include <filesystem>
#include <future>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "app/dispatch.hpp"
#include "app/runtime.hpp"
#include "app/startup.hpp"
#include "tools/page-host/page_host.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace tessalune;

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<page_host::PageHost> host;
  Fixture() {
    char tmpl[] = "/tmp/ts-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    host = std::move(*page_host::PageHost::start(app::async_executor(), {dir, 0, app::invoke_handler, {}, nullptr}));
    app::manage_initial_states(host->app()->states());
    (void)app::setup(*host->app());
  }
  ~Fixture() {
    // The host goes first, while its folder still exists. Left to the implicit member destruction,
    // it would outlive the removal below.
    host.reset();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir, ec);
  }
};

// Built on the first call and shared by all four benchmarks, so the host's set-up stays outside
// the timed loops.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void over_http(benchmark::State& state, const char* command) {
  auto& f = fixture();
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), f.host->port()});
  // Declared outside the loop because a read may leave bytes past one response here, which the
  // next read has to start from.
  boost::beast::flat_buffer buffer;
  for (auto _ : state) {
    // Version 11 is HTTP/1.1, whose connections persist by default, so one socket serves all
    // iterations and connecting is not timed.
    http::request<http::string_body> req{http::verb::post, std::string("/ipc/") + command, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set("X-Window-Label", "connections");
    req.set(http::field::content_type, "application/json");
    req.body() = "{}";
    // Derives Content-Length from the body (2 for "{}"), so it has to follow the body's
    // assignment.
    req.prepare_payload();
    http::write(socket, req);
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    if (res.result_int() != 200) state.SkipWithError("command failed");
  }
  // kIsRate divides by the elapsed time: 2000 iterations in 0.5 s report 4000 per second.
  state.counters["round_trips"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void direct(benchmark::State& state, const char* command) {
  auto& f = fixture();
  for (auto _ : state) {
    // A promise can be fulfilled only once, so each iteration makes its own.
    std::promise<platform::Reply> answered;
    auto future = answered.get_future();
    app::invoke_handler({command, "{}", false, "connections", f.host->app(),
                         [&answered](platform::Reply r) { answered.set_value(std::move(r)); }});
    // Blocks until the callback has set the reply, so an asynchronous command is timed to its
    // answer, not just to its hand-over.
    benchmark::DoNotOptimize(future.get());
  }
  state.counters["round_trips"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SyncCommand_Http(benchmark::State& s) { over_http(s, "get_connections_search"); }
void BM_SyncCommand_Direct(benchmark::State& s) { direct(s, "get_connections_search"); }
void BM_AsyncCommand_Http(benchmark::State& s) { over_http(s, "show_connections_window"); }
void BM_AsyncCommand_Direct(benchmark::State& s) { direct(s, "show_connections_window"); }

// Wall time, since this thread's CPU time would leave out its waits for a reply.
BENCHMARK(BM_SyncCommand_Direct)->UseRealTime();
BENCHMARK(BM_SyncCommand_Http)->UseRealTime();
BENCHMARK(BM_AsyncCommand_Direct)->UseRealTime();
BENCHMARK(BM_AsyncCommand_Http)->UseRealTime();

}  // namespace

TS_BENCH_MAIN()
