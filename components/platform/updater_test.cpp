// The updater against a loopback update server over TLS: no update, an update downloaded with
// its progress and installed, a package whose signature fails, and a server that is not there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <sys/stat.h>

#include "core/runtime.hpp"
#include "httptest/server.hpp"
#include "json/value.hpp"
#include "platform/minisign_test_support.hpp"
#include "platform/updater.hpp"
#include "testsupport/run.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::platform {
namespace {

namespace fs = std::filesystem;

// TLS is needed because the updater refuses plain http addresses.
httptest::ServerOptions tls_server() {
  httptest::ServerOptions o;
  o.tls = true;
  return o;
}

// A program as the update server offers it: ELF magic and enough bytes for several reads.
std::string package_bytes() {
  // The literal is split because a hex escape takes every hex digit after it: in one piece, the E
  // of "ELF" would be read as part of the escape.
  std::string p =
      "\x7f"
      "ELF";
  for (int i = 0; p.size() < 300000; ++i) p += static_cast<char>(i * 7);
  return p;
}

// One update server, signing key, program file and runtime per test. Members are built in the
// order written, so `dir` must stay before `program`, and `run` after the runtime it refers to.
struct Fixture {
  httptest::ScriptedServer server{tls_server()};
  Signer signer;
  testsupport::TempDir dir;
  fs::path program = dir.path() / "tessalune";
  core::Runtime runtime{2};

  Fixture() {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // mode is changed.
    std::ofstream(program) << "the running program";
    ::chmod(program.c_str(), 0755);
  }

  // By default the settings match the server and signer of this fixture, so a test changes just
  // the one field it is about. An empty `origin` stands for the fixture's server.
  UpdaterSettings settings(std::string origin = {}) {
    UpdaterSettings s;
    s.origin = origin.empty() ? server.url("") : origin;
    s.public_key = b64(signer.public_text());
    s.extra_root_pem = server.identity().cert_pem;
    s.current_version = "0.1.0";
    s.arch = "x86_64";
    s.install_path = program;
    return s;
  }

  // The values are pasted in without escaping, so they must hold no quotes or backslashes. The
  // package address is the same for whatever version is offered.
  std::string manifest(std::string_view version, std::string_view signature) {
    return "{\"version\":\"" + std::string(version) + "\",\"notes\":\"Faster start\",\"pub_date\":\"2026-12-01T00:00:00Z\"," +
           "\"url\":\"" + server.url("/files/tessalune-0.2.0") + "\",\"signature\":\"" + std::string(signature) + "\"}";
  }

  testsupport::Runner run{runtime};
};

TEST(Updater, NoUpdateWhenTheServerHasNoneOrOnlyTheRunningVersion) {
  Fixture f;
  Updater updater(f.runtime.executor(), f.settings());
  f.server.enqueue(httptest::Reply::text(204, ""));
  auto none = f.run(updater.check());
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/release/linux/x86_64/0.1.0");

  // The signature "x" does no harm here, because a check does not verify signatures; that happens
  // only at installation.
  f.server.enqueue(httptest::Reply::json(200, f.manifest("0.1.0", "x")));
  auto same = f.run(updater.check());
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(*same) << "the running version is no update";

  // Neither check found anything, so there is nothing to install. The body is a JSON string, hence
  // the inner quotes.
  auto answer = f.run(updater.call("download_and_install", {}));
  EXPECT_EQ(answer->body, "\"no update to install: check for updates first\"");
}

TEST(Updater, AnUpdateIsDownloadedWithProgressVerifiedAndInstalled) {
  Fixture f;
  auto package = package_bytes();
  // Runs for each request: the package path gets the package, and any other path gets a manifest
  // signed for exactly those bytes.
  f.server.set_handler([&](const httptest::ReceivedRequest& r) {
    if (r.path == "/files/tessalune-0.2.0") {
      httptest::Reply reply = httptest::Reply::text(200, package);
      reply.chunked = true;
      reply.chunk_bytes = 65536;
      // Longer than the updater's interval of 100 ms, so at least one Progress event is sent
      // before the transfer ends.
      reply.delay_mid_body = std::chrono::milliseconds(150);  // a progress event falls in between
      return reply;
    }
    return httptest::Reply::json(200, f.manifest("0.2.0", b64(f.signer.sign(package))));
  });
  Updater updater(f.runtime.executor(), f.settings());

  auto found = f.run(updater.call("check", {}));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, Reply::Kind::Json);
  // Compared as exact text, so the order of the members matters as well.
  EXPECT_EQ(found->body, R"({"body":"Faster start","currentVersion":"0.1.0","date":"2026-12-01T00:00:00Z","version":"0.2.0"})");

  // The sink is called on the runtime's threads while the vector belongs to the test thread.
  std::mutex m;
  std::vector<std::string> events;
  auto installed = f.run(updater.call("download_and_install", [&](std::string payload) {
    std::lock_guard lock(m);
    events.push_back(std::move(payload));
  }));
  ASSERT_TRUE(installed);
  ASSERT_EQ(installed->kind, Reply::Kind::Json) << installed->body;
  EXPECT_EQ(testsupport::read_file(f.program), package);
  struct stat st {};
  ::stat(f.program.c_str(), &st);
  // The fixture gave the old file mode 0755, and replacing the file has to keep it.
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "the new program stays executable";

  std::lock_guard lock(m);
  // The pause forces one Progress event, and the bytes after it bring at least one more; with
  // Started and Finished that makes four.
  ASSERT_GE(events.size(), 4u) << "Started, at least two Progress, Finished";
  EXPECT_EQ(events.front(), R"({"event":"Started","data":{"contentLength":null}})");
  EXPECT_EQ(events.back(), R"({"event":"Finished"})");
  std::uint64_t total = 0;
  // Leaves out the first and the last event, which carry no chunk length.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    auto v = json::parse_value(events[i]);
    ASSERT_TRUE(v) << events[i];
    EXPECT_EQ(v->find("event")->as_string(), "Progress");
    total += v->find("data")->find("chunkLength")->as_u64();
  }
  EXPECT_EQ(total, package.size()) << "the chunk lengths add up to the package";
}

TEST(Updater, APackageThatDoesNotVerifyIsRefusedAndNothingChanges) {
  Fixture f;
  auto package = package_bytes();
  Signer stranger;
  struct Case {
    std::string name;
    std::string served;     // the package the server sends
    std::string signature;  // the manifest's signature
    std::string failure;
  };
  auto tampered = package;
  // Flips one bit far behind the leading magic bytes, so the package still looks like a program
  // and only the signature can refuse it.
  tampered[1000] ^= 1;
  // The last case is signed correctly for its own bytes, so it gets past verification and is
  // stopped by the test for an executable.
  const Case cases[] = {
      {"tampered", tampered, b64(f.signer.sign(package)), "the update's signature does not match"},
      {"another key", package, b64(stranger.sign(package)), "the update's signature does not match"},
      {"not base64", package, "%%%", "malformed signature"},
      {"signed but no program", "PK\x03\x04 an archive", b64(f.signer.sign("PK\x03\x04 an archive")),
       "the update package is not a program for this system"},
  };
  for (auto& c : cases) {
    f.server.set_handler([&](const httptest::ReceivedRequest& r) {
      if (r.path.starts_with("/files/")) return httptest::Reply::text(200, c.served);
      return httptest::Reply::json(200, f.manifest("0.2.0", c.signature));
    });
    // A new updater for each case, so no update found in an earlier case can be installed.
    Updater updater(f.runtime.executor(), f.settings());
    // The result has to hold an update: a bad signature does not show until the install.
    ASSERT_TRUE(f.run(updater.check()).value()) << c.name;
    auto answer = f.run(updater.call("download_and_install", {}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, Reply::Kind::Failure) << c.name;
    EXPECT_EQ(answer->body, "\"" + c.failure + "\"") << c.name;
    // The old content must still be there, whichever step refused the package.
    EXPECT_EQ(testsupport::read_file(f.program), "the running program") << c.name;
  }
}

TEST(Updater, FailuresOfTheServerOrTheSettingsSayWhatWentWrong) {
  Fixture f;
  // Runs one check with the given settings and returns its error text. Success gives "no failure",
  // so an unexpected success shows up in the comparison.
  auto check = [&](UpdaterSettings s) {
    Updater updater(f.runtime.executor(), std::move(s));
    auto r = f.run(updater.check());
    return r ? std::string("no failure") : r.error();
  };

  // A port nobody listens on: taken from a server that is gone.
  std::string gone;
  {
    // The server ends with this block, while its address is kept for the connection attempt below.
    httptest::ScriptedServer closed{tls_server()};
    gone = closed.url("");
  }
  auto unreachable = check(f.settings(gone));
  EXPECT_NE(unreachable.find("Failed to connect to 127.0.0.1"), std::string::npos) << unreachable;

  f.server.enqueue(httptest::Reply::text(500, "down"));
  EXPECT_EQ(check(f.settings()), "the update server answered 500");
  // "version" is present, so the missing "url" is the first gap reported.
  f.server.enqueue(httptest::Reply::json(200, "{\"version\":\"0.2.0\"}"));
  EXPECT_EQ(check(f.settings()), "the update manifest cannot be read: no text `url`");
  f.server.enqueue(httptest::Reply::json(200, f.manifest("soon", "x")));
  EXPECT_EQ(check(f.settings()), "the update manifest cannot be read: `soon` is no version");

  auto plain = f.settings();
  // Refused for its scheme while the address is built, before a client exists, so it does not
  // matter whether anything listens there.
  plain.origin = "http://127.0.0.1:1";
  EXPECT_EQ(check(plain), "update endpoints must use https");
  auto untrusted = f.settings();
  untrusted.extra_root_pem.clear();
  // Only the fact of a failure is tested here, not its wording.
  EXPECT_NE(check(untrusted), "no failure") << "the server's certificate is not trusted without its root";
  auto no_origin = f.settings();
  no_origin.origin.clear();
  EXPECT_EQ(check(no_origin), "no update server is set up for this build");
  auto no_key = f.settings();
  no_key.public_key.clear();
  EXPECT_EQ(check(no_key), "no update public key is set up for this build");
}

TEST(Updater, WithoutAnInstallPathNothingIsDownloaded) {
  Fixture f;
  // The signature need not be valid, since the install stops before verification.
  f.server.enqueue(httptest::Reply::json(200, f.manifest("0.2.0", "x")));
  auto s = f.settings();
  s.install_path.reset();
  Updater updater(f.runtime.executor(), s);
  ASSERT_TRUE(f.run(updater.check()).value());
  EXPECT_EQ(f.run(updater.call("download_and_install", {}))->body, "\"this program cannot install updates\"");
  // The single request is the check's own; the missing install path is noticed before the download
  // starts.
  EXPECT_EQ(f.server.requests().size(), 1u) << "nothing is downloaded that cannot be installed";
}

TEST(UpdateVersions, CompareAsReleasesDo) {
  struct Case {
    std::string_view a, b;
    std::optional<int> order;
  };
  // Covers number order, zero padding, the leading "v", pre-releases and ignored build data; the
  // entries without an order are texts that do not parse.
  const Case cases[] = {
      {"0.2.0", "0.1.0", 1},        {"0.1.10", "0.1.9", 1},        {"1.0", "1.0.0", 0},
      {"v1.2.3", "1.2.3", 0},       {"1.2.0-beta", "1.2.0", -1},   {"1.2.0-beta.2", "1.2.0-beta.1", 1},
      {"1.2.3+7", "1.2.3", 0},      {"1..2", "1.0", std::nullopt}, {"", "1.0", std::nullopt},
      {"1.x", "1.0", std::nullopt},
  };
  for (auto& c : cases) {
    auto r = compare_versions(c.a, c.b);
    // Reduces the result to its sign, because the function promises only negative, zero or
    // positive, not exactly -1 or 1.
    if (r) *r = *r < 0 ? -1 : *r > 0 ? 1 : 0;
    EXPECT_EQ(r, c.order) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace tessalune::platform
