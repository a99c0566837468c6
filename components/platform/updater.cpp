/*
 * Asks a release server for a newer version, then fetches that version's package, verifies it and
 * writes it over the program file. Pages enter through `call`, which runs `check` or
 * `download_and_install` and turns the outcome into a JSON reply. The two operations are joined
 * only by `found_`: `check` stores the manifest it accepted and `call` copies it out later, both
 * under `mutex_`, so an install needs an earlier successful check. The package stays in memory
 * until its signature and its leading bytes have passed, and only then does anything reach the
 * disk. Failures travel as plain text in a `Result` and become JSON strings in `call`.
 */
#include "platform/updater.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/blocking.hpp"
#include "core/version.hpp"
#include "http/client.hpp"
#include "json/value.hpp"
#include "platform/file_access.hpp"
#include "platform/minisign.hpp"
#include "platform/text.hpp"

#ifndef TESSALUNE_UPDATE_ORIGIN
// Lets the code compile when the build passes no value; `updater_settings` reads it as the
// fallback for the environment variable.
#define TESSALUNE_UPDATE_ORIGIN ""
#endif
#ifndef TESSALUNE_UPDATE_PUBKEY
#define TESSALUNE_UPDATE_PUBKEY ""
#endif

namespace tessalune::platform {

namespace asio = boost::asio;

namespace {

// The updater's own failures, written once.
constexpr std::string_view no_origin = "no update server is set up for this build";
constexpr std::string_view no_key = "no update public key is set up for this build";
constexpr std::string_view no_checked_update = "no update to install: check for updates first";
constexpr std::string_view cannot_install = "this program cannot install updates";
constexpr std::string_view not_a_program = "the update package is not a program for this system";
constexpr std::string_view package_too_large = "the update package is too large";
constexpr std::string_view package_not_https = "the update package's address must use https";

constexpr auto connect_limit = std::chrono::seconds(30);
constexpr auto manifest_limit = std::chrono::seconds(60);
constexpr auto progress_interval = std::chrono::milliseconds(100);  // events a second, at most ten

// Appends the last entry of the error's source list after a colon. An empty entry is skipped so
// that the message does not end in a bare ": ".
std::string http_failure(const http::HttpError& e) {
  auto text = e.display();
  if (!e.sources().empty() && !e.sources().back().text.empty()) text += ": " + e.sources().back().text;
  return text;
}

std::string manifest_error(std::string_view reason) { return "the update manifest cannot be read: " + std::string(reason); }

// Keeps "unset" (nothing) apart from "set but empty" (an empty string). The text is copied because
// the pointer from getenv can be invalidated by later changes to the environment.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

struct Version {
  std::vector<std::uint64_t> numbers;
  std::string pre;  // after "-"; empty for a release
};

// Splits "v1.2.3-beta+7" into the numbers 1, 2, 3 and the pre-release "beta". Build data is cut
// before the dash is looked for, since it may hold a dash itself: "1.2.3+a-b" has to become
// "1.2.3", not a pre-release. A dash with nothing after it is refused.
std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);  // build data
  Version v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  // Each turn takes the text up to the next dot; without a dot, `substr` takes the rest and the
  // loop ends after that part.
  for (;;) {
    auto dot = text.find('.');
    auto part = text.substr(0, dot);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // The end pointer has to reach the end of the part, or "1x" would pass as 1. Empty parts
    // ("1..2", or an empty text) and numbers beyond 64 bits are refused too.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    v.numbers.push_back(n);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return v;
}

// A missing member and one of another type look the same to the caller: a numeric "notes" is
// dropped silently, while a numeric "url" makes the manifest unreadable.
std::optional<std::string> text_member(const json::Value& v, std::string_view key) {
  auto* m = v.find(key);
  if (m == nullptr || m->type() != json::Type::string) return std::nullopt;
  return m->as_string();
}

// Three outcomes: an error for an unusable manifest, an empty optional when the offered version is
// not newer, and the filled `UpdateInfo` otherwise. With 0.1.0 running, an offered 0.1.0 compares
// as 0 and counts as no update.
Result<std::optional<UpdateInfo>, std::string> read_manifest(std::string_view body, std::string_view current) {
  auto parsed = json::parse_value(body);
  if (!parsed) return Unexpected(manifest_error(parsed.error().display()));
  if (parsed->type() != json::Type::object) return Unexpected(manifest_error("expected a JSON object"));
  UpdateInfo info;
  info.current_version = std::string(current);
  // The slots point into the local `info`, so it must not be moved from until the loop has filled
  // them. Members are tried in this order, and the first one missing is named in the error.
  const std::pair<const char*, std::string*> required[] = {
      {"version", &info.version}, {"url", &info.url}, {"signature", &info.signature}};
  for (auto [key, slot] : required) {
    auto value = text_member(*parsed, key);
    if (!value) return Unexpected(manifest_error("no text `" + std::string(key) + "`"));
    *slot = std::move(*value);
  }
  info.date = text_member(*parsed, "pub_date");
  info.body = text_member(*parsed, "notes");
  auto order = compare_versions(info.version, current);
  if (!order) return Unexpected(manifest_error("`" + info.version + "` is no version"));
  if (*order <= 0) return std::optional<UpdateInfo>();
  return std::optional<UpdateInfo>(std::move(info));
}

// `data` is pasted in as it is and must already be valid JSON; only the event name is escaped.
// Empty data leaves the key out, giving {"event":"Finished"}.
std::string progress_payload(std::string_view event, std::string_view data) {
  std::string out = "{\"event\":" + json_string(event);
  if (!data.empty()) out += ",\"data\":" + std::string(data);
  return out + "}";
}

}  // namespace

Result<UpdaterSettings, std::string> updater_settings(std::optional<std::filesystem::path> install_path) {
  UpdaterSettings s;
  // A variable that is set but empty still replaces the build's value, and `check` then reports
  // that no server is set up.
  s.origin = env("TESSALUNE_UPDATE_ORIGIN").value_or(TESSALUNE_UPDATE_ORIGIN);
  s.public_key = env("TESSALUNE_UPDATE_PUBKEY").value_or(TESSALUNE_UPDATE_PUBKEY);
  // Here an empty variable counts as unset, so no file is read. A named file that cannot be read
  // fails the whole call instead of being ignored.
  if (auto ca = env("TESSALUNE_UPDATE_CA_FILE"); ca && !ca->empty()) {
    auto pem = read_whole_file(*ca);
    if (!pem) return Unexpected(pem.error());
    s.extra_root_pem = std::move(*pem);
  }
  s.current_version = std::string(version());
  s.arch = std::string(update_arch());
  s.install_path = std::move(install_path);
  return s;
}

// Chosen when the program is compiled, so it names the architecture of this executable. The result
// becomes part of the manifest address, "unknown" included.
std::string_view update_arch() noexcept {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return std::nullopt;
  // The shorter version is padded with zeros, which makes "1.0" equal to "1.0.0". The parts
  // compare as numbers, so 0.1.10 comes after 0.1.9.
  auto n = std::max(x->numbers.size(), y->numbers.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto p = i < x->numbers.size() ? x->numbers[i] : 0, q = i < y->numbers.size() ? y->numbers[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  if (x->pre == y->pre) return 0;
  if (x->pre.empty()) return 1;  // a release comes after its pre-releases
  if (y->pre.empty()) return -1;
  return x->pre < y->pre ? -1 : 1;
}

Updater::Updater(asio::any_io_executor executor, UpdaterSettings settings)
    : executor_(std::move(executor)), settings_(std::move(settings)) {}

namespace {

// Every check and every download builds its own client, so both get the same connect limit and the
// same extra trusted roots.
Result<http::Client, std::string> make_client(asio::any_io_executor executor, const UpdaterSettings& s) {
  http::ClientOptions options;
  options.user_agent = "Tessalune/" + s.current_version;
  options.connect_timeout = connect_limit;
  options.accept_encoding = "";
  options.tls.extra_root_pem = s.extra_root_pem;
  auto client = http::Client::create(std::move(executor), std::move(options));
  if (!client) return Unexpected(http_failure(client.error()));
  return std::move(*client);
}

}  // namespace

// Both settings are tested before any request goes out. A failing check returns before it reaches
// `found_` and leaves the earlier finding in place; a 204 or a readable manifest replaces it.
Task<Result<std::optional<UpdateInfo>, std::string>> Updater::check() {
  using Out = Result<std::optional<UpdateInfo>, std::string>;
  if (settings_.origin.empty()) co_return Out(Unexpected(std::string(no_origin)));
  if (settings_.public_key.empty()) co_return Out(Unexpected(std::string(no_key)));
  // The manifest path begins with a slash, so trailing slashes are removed from a copy of the
  // origin to avoid a doubled one.
  auto origin = settings_.origin;
  while (origin.ends_with('/')) origin.pop_back();
  auto url = update_manifest_url(origin + std::string(update_manifest_path), settings_.target, settings_.arch,
                                 settings_.current_version);
  if (!url) co_return Out(Unexpected(url.error()));
  auto client = make_client(executor_, settings_);
  if (!client) co_return Out(Unexpected(client.error()));

  http::Request request;
  request.url = *url;
  request.headers.push_back({"Accept", "application/json"});
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(manifest_limit);
  // The counter and the buffer are shared because the callback moves away with the request while
  // this coroutine still reads both afterwards. `size` also counts the piece that was refused,
  // which is how the excess shows after the transfer.
  auto size = std::make_shared<std::size_t>(0);
  auto body = std::make_shared<std::string>();
  request.sink = http::BodyCallback([size, body](std::string_view piece) {
    *size += piece.size();
    // Tested before appending, so the buffer never exceeds the limit. Exactly 1048576 bytes still
    // pass; one more stops the transfer.
    if (*size > max_manifest_bytes) return false;
    body->append(piece);
    return true;
  });
  auto response = co_await client->send(std::move(request));
  // Has to come before the test of `response`, so that a transfer stopped by the callback is
  // reported as an oversized manifest and not with the client's own message.
  if (*size > max_manifest_bytes) co_return Out(Unexpected(manifest_error("larger than a manifest can be")));
  if (!response) co_return Out(Unexpected(http_failure(response.error())));
  if (response->status == 204) {
    std::lock_guard lock(mutex_);
    found_.reset();
    co_return Out(std::optional<UpdateInfo>());
  }
  if (response->status != 200) {
    co_return Out(Unexpected("the update server answered " + std::to_string(response->status)));
  }
  auto manifest = read_manifest(*body, settings_.current_version);
  if (!manifest) co_return Out(Unexpected(manifest.error()));
  // Taken only after the last co_await: a std::mutex must be unlocked by the thread that locked
  // it, and a coroutine may resume on another one.
  std::lock_guard lock(mutex_);
  found_ = *manifest;
  co_return Out(std::move(*manifest));
}

// Returns the whole package as bytes that nobody has verified yet; the caller has to do that. The
// address comes from the manifest, so its scheme is tested here separately from the origin's. A
// failed transfer ends the events without "Finished".
Task<Result<std::string, std::string>> Updater::download(std::string url, ProgressSink progress) {
  using Out = Result<std::string, std::string>;
  if (!url.starts_with("https://")) co_return Out(Unexpected(std::string(package_not_https)));
  auto client = make_client(executor_, settings_);
  if (!client) co_return Out(Unexpected(client.error()));

  // Events leave in order through one strand, never from the transfer's own strand.
  auto events = asio::make_strand(executor_);
  // Shared by the transfer callback and the coroutine, which takes `data` out once the transfer is
  // over.
  struct Flow {
    std::string data;
    std::uint64_t pending = 0;  // bytes not yet reported
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    bool too_large = false;
  };
  auto flow = std::make_shared<Flow>();
  auto report = [progress, events](std::string payload) {
    // The payload moves into the posted job, so the callback does not wait for the page. Without a
    // sink nothing is posted.
    if (progress) asio::post(events, [progress, payload = std::move(payload)] { progress(payload); });
  };
  report(progress_payload("Started", "{\"contentLength\":null}"));

  http::Request request;
  request.url = std::move(url);
  request.sink = http::BodyCallback([flow, report](std::string_view piece) {
    if (flow->data.size() + piece.size() > max_package_bytes) {
      flow->too_large = true;
      return false;
    }
    flow->data.append(piece);
    flow->pending += piece.size();
    auto now = std::chrono::steady_clock::now();
    // Pieces are summed until the interval has passed. If pieces of 65536 bytes arrive 40, 80 and
    // 120 ms after the last report, only the third sends an event, with chunkLength 196608.
    if (now - flow->last >= progress_interval) {
      report(progress_payload("Progress", "{\"chunkLength\":" + std::to_string(flow->pending) + "}"));
      flow->pending = 0;
      flow->last = now;
    }
    return true;
  });
  auto response = co_await client->send(std::move(request));
  if (flow->too_large) co_return Out(Unexpected(std::string(package_too_large)));
  if (!response) co_return Out(Unexpected(http_failure(response.error())));
  if (!response->is_success()) {
    co_return Out(Unexpected("the update server answered " + std::to_string(response->status)));
  }
  // Reports the bytes left since the last event, without which the lengths would fall short of the
  // package size.
  if (flow->pending > 0) report(progress_payload("Progress", "{\"chunkLength\":" + std::to_string(flow->pending) + "}"));
  report(progress_payload("Finished", ""));
  // Wait until every event has gone, so the page hears "Finished" before the call's answer.
  co_await asio::post(events, asio::use_awaitable);
  co_return Out(std::move(flow->data));
}

// A missing key or install path is found before anything is downloaded. The signature is verified
// before the file type is looked at, and the write comes last, so a refused package leaves the
// program file untouched.
Task<Result<void, std::string>> Updater::download_and_install(UpdateInfo update, ProgressSink progress) {
  using Out = Result<void, std::string>;
  if (settings_.public_key.empty()) co_return Out(Unexpected(std::string(no_key)));
  if (!settings_.install_path) co_return Out(Unexpected(std::string(cannot_install)));
  auto package = co_await download(update.url, std::move(progress));
  if (!package) co_return Out(Unexpected(package.error()));
  if (auto verified = verify_minisign(settings_.public_key, update.signature, *package); !verified) {
    co_return Out(Unexpected(verified.error()));
  }
  // A signed package that is no executable (an archive of another channel, say) would leave a
  // program that cannot start.
  if (!package->starts_with("\x7f"
                            "ELF"))
    co_return Out(Unexpected(std::string(not_a_program)));
  // A named job: g++ 12 destroys a lambda temporary of a co_await expression twice.
  auto job = [path = *settings_.install_path, data = std::move(*package)] { return write_file_atomic(path, data); };
  auto written = co_await core::run_blocking(std::move(job));
  // Two layers of failure: the outer one is that of running the job, the inner one that of writing
  // the file.
  if (!written) co_return Out(Unexpected(written.error().display()));
  if (!*written) co_return Out(Unexpected(written->error()));
  co_return Out();
}

Task<std::optional<Reply>> Updater::call(std::string operation, ProgressSink progress) {
  // The text is encoded as a JSON string, so a failure body is valid JSON just like an answer.
  auto fail = [](std::string text) { return std::optional<Reply>(Reply::failure(json_string(text))); };
  if (operation == "check") {
    auto found = co_await check();
    if (!found) co_return fail(found.error());
    if (!*found) co_return Reply::json("null");
    json::Value::Object answer;
    auto& u = **found;
    // The address and the signature are not handed to the page; an install takes them from
    // `found_` instead.
    answer.push_back({"body", u.body ? json::Value(*u.body) : json::Value()});
    answer.push_back({"currentVersion", json::Value(u.current_version)});
    answer.push_back({"date", u.date ? json::Value(*u.date) : json::Value()});
    answer.push_back({"version", json::Value(u.version)});
    co_return Reply::json(json::to_text(json::Value(std::move(answer))));
  }
  if (operation == "download_and_install") {
    std::optional<UpdateInfo> update;
    {
      // The block ends the lock before the co_await below. The copy also keeps the install on one
      // update, even if another check replaces `found_` meanwhile.
      std::lock_guard lock(mutex_);
      update = found_;
    }
    if (!update) co_return fail(std::string(no_checked_update));
    auto installed = co_await download_and_install(std::move(*update), std::move(progress));
    if (!installed) co_return fail(installed.error());
    co_return Reply::json("null");
  }
  co_return std::nullopt;
}

}  // namespace tessalune::platform
