// The S3 server of the tests (s3rver behind tests/js/s3-verifying-server.js) checks signatures
// as the service does. Its control: the aws command-line client's own requests all pass it,
// over every operation the client makes of it; wrong credentials and requests altered after
// signing are refused with the service's codes; a request that encodes its path or query
// differently from the canonical form, but means the same, still passes, since the service
// signs what it decodes, not the bytes sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <set>

#include "core/runtime.hpp"
#include "http/client.hpp"
#include "s3/signer.hpp"
#include "s3/xml.hpp"
#include "testsupport/servers.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::s3 {
namespace {

namespace ts = tessalune::testsupport;

const ts::S3rverServer& server() {
  static auto s = [] {
    auto started = ts::S3rverServer::start("s3-verifier");
    if (!started) {
      std::cerr << started.error() << "\n";
      std::abort();
    }
    return std::make_unique<ts::S3rverServer>(std::move(*started));
  }();
  return *s;
}

// The aws programs installed: Debian's and any other the PATH finds first.
std::vector<std::string> aws_programs() {
  std::vector<std::string> programs;
  std::set<std::filesystem::path> seen;
  for (std::string candidate : {std::string("aws"), std::string("/usr/bin/aws")}) {
    auto found = ts::find_program(candidate);
    if (!found) continue;
    if (seen.insert(std::filesystem::canonical(*found)).second) programs.push_back(candidate);
  }
  return programs;
}

// The refusals the server reported since `from` (an offset into its output).
std::string refusals_since(std::size_t from) {
  const std::string log = server().output().substr(from);
  std::string out;
  for (std::size_t at = log.find("s3 verifier refused"); at != std::string::npos; at = log.find("s3 verifier refused", at + 1))
    out += log.substr(at, log.find('\n', at) - at) + "\n";
  return out;
}

TEST(VerifyingServer, EveryRequestOfTheAwsClientPasses) {
  const auto programs = aws_programs();
  ASSERT_FALSE(programs.empty()) << "no aws program: scripts/setup installs Debian's awscli";
  ts::TempDir dir("s3-verifier-aws");
  const auto small = dir.write("small.csv", "a,b\n1,2\n");
  const auto large = dir.write("large.bin", std::string((9u << 20) + 7, 'L'));  // past the client's multipart threshold
  const std::size_t log_before = server().output().size();
  // Each program in a bucket and files of its own, all at once: a client's run is mostly its
  // own start-up, a second or two a request.
  auto round = [&](const std::string& aws, const std::string& bucket) {
    SCOPED_TRACE(aws);
    const std::string key = "dir/ü 1%+&=~'()!*.csv";
    const auto got = dir.path() / (bucket + "-got.csv");
    const auto large_out = dir.path() / (bucket + "-large.out");
    auto run = [&](std::vector<std::string> args) {
      auto r = server().aws_program(aws, args);
      EXPECT_EQ(r.exit_code, 0) << r.output;
      return r.output;
    };
    run({"s3api", "create-bucket", "--bucket", bucket});
    run({"s3api", "put-object", "--bucket", bucket, "--key", key, "--body", small.string(), "--content-type", "text/csv",
         "--metadata", "Owner=ada,Note=two  spaces"});
    run({"s3api", "put-object", "--bucket", bucket, "--key", "x/../victim", "--body", small.string()});
    run({"s3", "cp", large.string(), "s3://" + bucket + "/big/large.bin"});
    EXPECT_NE(run({"s3api", "head-object", "--bucket", bucket, "--key", key}).find("\"owner\": \"ada\""), std::string::npos);
    run({"s3api", "get-object", "--bucket", bucket, "--key", key, got.string()});
    EXPECT_EQ(ts::read_file(got), "a,b\n1,2\n");
    run({"s3", "cp", "s3://" + bucket + "/big/large.bin", large_out.string()});
    EXPECT_EQ(std::filesystem::file_size(large_out), std::filesystem::file_size(large));
    // CopyObject (s3rver reads a copy source with reserved characters wrongly: a plain one).
    run({"s3", "cp", "s3://" + bucket + "/x/../victim", "s3://" + bucket + "/copy/of ü.csv"});
    const std::string listed = run({"s3api", "list-objects-v2", "--bucket", bucket, "--prefix", "dir/ü 1%+"});
    EXPECT_NE(listed.find("dir/ü 1%+&=~'()!*.csv"), std::string::npos) << listed;
    run({"s3api", "list-buckets"});
    run({"s3api", "delete-object", "--bucket", bucket, "--key", "x/../victim"});
    run({"s3", "rm", "s3://" + bucket + "/", "--recursive"});  // DeleteObjects: a body with its own checksum
  };
  std::vector<std::future<void>> rounds;
  for (std::size_t i = 0; i < programs.size(); ++i)
    rounds.push_back(std::async(std::launch::async, round, programs[i], "control-" + std::to_string(i)));
  for (auto& r : rounds) r.get();
  // A refusal line names its request by method and target.
  EXPECT_EQ(refusals_since(log_before), "");
}

TEST(VerifyingServer, WrongCredentialsAreRefusedInTheServicesWords) {
  const auto programs = aws_programs();
  ASSERT_FALSE(programs.empty());
  const std::size_t log_before = server().output().size();
  const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, std::string>> cases = {
      {{{"AWS_SECRET_ACCESS_KEY", "not-the-secret"}}, "SignatureDoesNotMatch"},
      {{{"AWS_ACCESS_KEY_ID", "NOT-AN-ACCOUNT"}}, "InvalidAccessKeyId"},
      {{{"AWS_DEFAULT_REGION", "eu-west-1"}}, "AuthorizationHeaderMalformed"},
  };
  // The clients run at once: each is mostly its own start-up.
  std::vector<std::future<ts::CommandResult>> runs;
  for (const auto& [env, code] : cases)
    runs.push_back(std::async(std::launch::async, [&, env] {
      return server().aws_program(programs.front(), {"s3api", "list-buckets"}, env);
    }));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto r = runs[i].get();
    EXPECT_NE(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(cases[i].second), std::string::npos) << r.output;
  }
  const std::string refused = refusals_since(log_before);
  for (const auto& [env, code] : cases) EXPECT_NE(refused.find(": " + code), std::string::npos) << refused;
  EXPECT_EQ(refused.find("not-the-secret"), std::string::npos) << refused;
}

// Requests built by hand, signed with the account's secret, then sent as signed or altered.
class HandSigned : public ::testing::Test {
 protected:
  struct Sent {
    std::uint16_t status = 0;
    std::string code;  // of the error document
  };
  // Signs `method canonical_path?query` with `headers` and `payload_hash`, then sends
  // `sent_path` (the path as written on the wire) with `sent_headers` added unsigned.
  Sent send(std::string method, std::string canonical_path, std::string sent_path,
            std::vector<std::pair<std::string, std::string>> query, std::string body,
            std::optional<std::string> payload_hash = std::nullopt, std::string amz_date = amz_date_now(),
            std::vector<std::pair<std::string, std::string>> sent_headers = {}) {
    const std::string host = "127.0.0.1:" + std::to_string(server().port());
    SigningRequest signing;
    signing.method = method;
    signing.canonical_uri = canonical_path;
    signing.query = query;
    signing.payload_hash = payload_hash.value_or(sha256_hex(body));
    signing.amz_date = amz_date;
    signing.region = "us-east-1";
    signing.headers = {{"host", host}, {"x-amz-date", amz_date}, {"x-amz-content-sha256", signing.payload_hash}};
    http::Request request;
    request.method = method;
    request.url = "http://" + host + sent_path + (query.empty() ? "" : "?" + canonical_query(query));
    for (const auto& [name, value] : signing.headers) request.headers.push_back(http::Header{name, value});
    request.headers.push_back(
        http::Header{"authorization", authorization({ts::S3rverServer::access_key, ts::S3rverServer::secret_key}, signing)});
    for (const auto& [name, value] : sent_headers) request.headers.push_back(http::Header{name, value});
    if (!body.empty() || method == "PUT") request.body = body;
    auto response = core::block_on(runtime_, client_.send(std::move(request)));
    EXPECT_TRUE(response) << response.error().display();
    if (!response) return {};
    Sent out{response->status, ""};
    if (auto document = parse_error_reply(response->body)) out.code = document->code;
    return out;
  }
  static http::Client make_client(core::Runtime& runtime) {
    http::ClientOptions options;
    options.path_as_is = true;
    options.accept_encoding = "";
    return *http::Client::create(runtime.executor(), std::move(options));
  }

  core::Runtime runtime_{2};
  http::Client client_ = make_client(runtime_);
};

TEST_F(HandSigned, AlteredRequestsAreRefusedAndEquivalentEncodingsPass) {
  ASSERT_EQ(server().aws({"s3api", "create-bucket", "--bucket", "hand"}).exit_code, 0);
  const auto put = [&](std::string canonical, std::string sent, std::string body) {
    return send("PUT", std::move(canonical), std::move(sent), {}, std::move(body));
  };
  EXPECT_EQ(put("/hand/victim", "/hand/victim", "mine").status, 200);
  // The path as signed, and the path as a client that resolves dot segments sends it.
  EXPECT_EQ(put("/hand/x/../victim", "/hand/victim", "overwritten").code, "SignatureDoesNotMatch");
  EXPECT_EQ(put("/hand/x/../victim", "/hand/x/../victim", "own").status, 200);
  // The service signs what it decodes: other spellings of the same path and query pass.
  EXPECT_EQ(put("/hand/%C3%BC~.txt", "/hand/%c3%bc%7E.txt", "u").status, 200);
  EXPECT_EQ(send("GET", "/hand", "/hand", {{"list-type", "2"}, {"prefix", "\xc3\xbc~"}}, "").status, 200);
  // A path signed in another spelling than the canonical one does not.
  EXPECT_EQ(put("/hand/%7E.txt", "/hand/%7E.txt", "t").code, "SignatureDoesNotMatch");

  // The body is checked against its declared hash; an unsigned payload is taken as it is.
  EXPECT_EQ(send("PUT", "/hand/b", "/hand/b", {}, "body", sha256_hex("other")).code, "XAmzContentSHA256Mismatch");
  EXPECT_EQ(send("PUT", "/hand/b", "/hand/b", {}, "body", std::string(unsigned_payload)).status, 200);
  // Fields of the service's own that were not signed, and a request time long past.
  EXPECT_EQ(send("PUT", "/hand/m", "/hand/m", {}, "m", std::nullopt, amz_date_now(), {{"x-amz-meta-owner", "eve"}}).code,
            "AccessDenied");
  EXPECT_EQ(send("GET", "/hand/b", "/hand/b", {}, "", std::nullopt, "20200101T000000Z").code, "RequestTimeTooSkewed");

  // What was refused changed nothing.
  ts::TempDir dir("s3-verifier-hand");
  auto got = server().aws({"s3api", "get-object", "--bucket", "hand", "--key", "victim", (dir.path() / "victim").string()});
  EXPECT_EQ(got.exit_code, 0) << got.output;
  EXPECT_EQ(ts::read_file(dir.path() / "victim"), "mine");
}

TEST(VerifyingServerRequests, AnUnsignedRequestIsDenied) {
  core::Runtime runtime{1};
  auto client = http::Client::create(runtime.executor(), {});
  ASSERT_TRUE(client);
  auto response = core::block_on(runtime, client->get(server().endpoint() + "/"));
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 403);
  auto document = parse_error_reply(response->body);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->code, "AccessDenied");
}

}  // namespace
}  // namespace tessalune::s3
