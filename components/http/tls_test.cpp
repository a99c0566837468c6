// TLS against the scripted server's generated certificates: verification on and off, an
// extra root, host-name checks and a client identity.
#include <gmock/gmock.h>

#include "http/test_support.hpp"
#include "httptest/server.hpp"

namespace tessalune::http {
namespace {

using httptest::CertificateAuthority;
using httptest::Reply;
using httptest::ScriptedServer;
using httptest::ServerOptions;
using ::testing::StartsWith;

ServerOptions tls_server(httptest::TlsIdentity identity = {}, std::string client_ca = {}) {
  ServerOptions options;
  options.tls = true;
  options.identity = std::move(identity);
  options.client_ca_pem = std::move(client_ca);
  return options;
}

TlsOptions trust(std::string root, bool verify_host = true) {
  TlsOptions tls;
  tls.extra_root_pem = std::move(root);
  tls.verify_host = verify_host;
  return tls;
}

TlsOptions identity(std::string root, std::string cert, std::string key) {
  TlsOptions tls = trust(std::move(root));
  tls.client_cert_pem = std::move(cert);
  tls.client_key_pem = std::move(key);
  return tls;
}

class Tls_ : public testing::ClientFixture {
 protected:
  void answer(ScriptedServer& server) {
    server.set_handler([](const httptest::ReceivedRequest&) { return Reply::text(200, "secure"); });
  }
  bool reaches(ScriptedServer& server, TlsOptions tls, std::string* failure = nullptr) {
    ClientOptions options;
    options.tls = std::move(tls);
    auto response = get(make_client(options), server.url("/"));
    if (!response && failure) *failure = describe_request_failure(response.error());
    return response && response->body == "secure";
  }
};

TEST_F(Tls_, SelfSignedServerNeedsTrustOrVerificationOff) {
  ScriptedServer server(tls_server());
  answer(server);
  std::string failure;
  EXPECT_FALSE(reaches(server, {}, &failure));
  EXPECT_THAT(failure, StartsWith("kind=connect, cause="));
  TlsOptions off;
  off.verify_peer = false;
  off.verify_host = false;
  EXPECT_TRUE(reaches(server, off));
  EXPECT_TRUE(reaches(server, trust(server.identity().cert_pem)));
}

TEST_F(Tls_, ExtraRootTrustsItsIssuedCertificatesAndChecksTheHost) {
  CertificateAuthority ca;
  ScriptedServer right(tls_server(ca.issue({"127.0.0.1"})));
  ScriptedServer wrong(tls_server(ca.issue({"db.internal"})));
  answer(right);
  answer(wrong);
  EXPECT_TRUE(reaches(right, trust(ca.root().cert_pem)));
  EXPECT_FALSE(reaches(right, {}));  // the system roots do not know this CA
  std::string failure;
  EXPECT_FALSE(reaches(wrong, trust(ca.root().cert_pem), &failure));
  EXPECT_THAT(failure, StartsWith("kind=connect, cause="));
  EXPECT_TRUE(reaches(wrong, trust(ca.root().cert_pem, false)));
}

TEST_F(Tls_, ClientIdentityFromPem) {
  CertificateAuthority ca;
  const auto client = ca.issue({"tessalune-client"});
  ScriptedServer server(tls_server(ca.issue({"127.0.0.1"}), ca.root().cert_pem));
  answer(server);
  EXPECT_FALSE(reaches(server, trust(ca.root().cert_pem)));
  EXPECT_TRUE(reaches(server, identity(ca.root().cert_pem, client.cert_pem, client.key_pem)));
}

TEST_F(Tls_, UnusableMaterialIsRefusedWhenTheClientIsBuilt) {
  CertificateAuthority ca;
  const auto one = ca.issue({"a"});
  const auto other = ca.issue({"b"});
  const std::vector<TlsOptions> bad = {
      trust("not a certificate"),
      identity("", one.cert_pem, ""),  // no key
      identity("", "garbage", one.key_pem),
      identity("", one.cert_pem, "garbage"),
      identity("", one.cert_pem, other.key_pem),  // not its key
  };
  for (const TlsOptions& tls : bad) {
    ClientOptions options;
    options.tls = tls;
    auto client = Client::create(io.get_executor(), options);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind(), ErrorKind::Builder);
    // The key material never shows up in the text.
    EXPECT_THAT(describe_request_failure(client.error()), ::testing::Not(::testing::HasSubstr("PRIVATE KEY")));
  }
}

}  // namespace
}  // namespace tessalune::http
