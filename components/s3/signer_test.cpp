// Signature Version 4 against the example requests published with the S3 API's documentation
// (credentials AKIAIOSFODNN7EXAMPLE, 24 May 2013, us-east-1, bucket examplebucket).
#include <gtest/gtest.h>

#include "s3/signer.hpp"

namespace tessalune::s3 {
namespace {

const Credentials example{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};

SigningRequest example_request(std::string method, std::string uri, std::vector<std::pair<std::string, std::string>> query,
                               std::vector<std::pair<std::string, std::string>> extra, std::string payload_hash) {
  SigningRequest r;
  r.method = std::move(method);
  r.canonical_uri = std::move(uri);
  r.query = std::move(query);
  r.headers = {
      {"Host", "examplebucket.s3.amazonaws.com"}, {"x-amz-date", "20130524T000000Z"}, {"x-amz-content-sha256", payload_hash}};
  r.headers.insert(r.headers.end(), extra.begin(), extra.end());
  r.payload_hash = std::move(payload_hash);
  r.amz_date = "20130524T000000Z";
  r.region = "us-east-1";
  return r;
}

TEST(SignerTest, PublishedExampleSignatures) {
  struct Case {
    const char* name;
    SigningRequest request;
    const char* signature;
  };
  const std::string empty(empty_payload_hash);
  const std::vector<Case> cases = {
      {"GET object with a range", example_request("GET", "/test.txt", {}, {{"Range", "bytes=0-9"}}, empty),
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object",
       example_request("PUT", "/" + uri_encode("test$file.text", true), {},
                       {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
                       sha256_hex("Welcome to Amazon S3.")),
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET bucket lifecycle", example_request("GET", "/", {{"lifecycle", ""}}, {}, empty),
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"GET bucket listing", example_request("GET", "/", {{"prefix", "J"}, {"max-keys", "2"}}, {}, empty),
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(signature(example, c.request), c.signature) << c.name << "\n" << canonical_request(c.request);
  }
  EXPECT_EQ(sha256_hex("Welcome to Amazon S3."), "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
}

TEST(SignerTest, CanonicalFormsOfTheGetExample) {
  const auto r = example_request("GET", "/test.txt", {}, {{"Range", "bytes=0-9"}}, std::string(empty_payload_hash));
  EXPECT_EQ(canonical_request(r),
            "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
            "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "x-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(string_to_sign(r),
            "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
  EXPECT_EQ(authorization(example, r),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  // The secret never appears in what is sent.
  EXPECT_EQ(authorization(example, r).find(example.secret_key), std::string::npos);
}

// Metadata names that differ only in case are one field to the service, its values joined
// in sending order; signing them as two lines was refused.
TEST(SignerTest, AFieldSentTwiceIsSignedAsOne) {
  const auto r = example_request("PUT", "/k", {}, {{"x-amz-meta-A", " one  two "}, {"x-amz-meta-a", "three"}},
                                 std::string(empty_payload_hash));
  const std::string canonical = canonical_request(r);
  EXPECT_NE(canonical.find("\nx-amz-meta-a:one two,three\n"), std::string::npos) << canonical;
  EXPECT_TRUE(canonical.ends_with("\nhost;x-amz-content-sha256;x-amz-date;x-amz-meta-a\n" + std::string(empty_payload_hash)))
      << canonical;
  EXPECT_NE(authorization(example, r).find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-meta-a, "),
            std::string::npos);
}

TEST(SignerTest, EncodingOfPathsAndQueries) {
  EXPECT_EQ(uri_encode("a b/ü~._-%+*", true), "a%20b/%C3%BC~._-%25%2B%2A");
  EXPECT_EQ(uri_encode("a/b", false), "a%2Fb");
  // Sorted by encoded name; empty values keep their "=".
  EXPECT_EQ(canonical_query({{"prefix", "a b"}, {"list-type", "2"}, {"continuation-token", "x/y=="}}),
            "continuation-token=x%2Fy%3D%3D&list-type=2&prefix=a%20b");
  EXPECT_EQ(canonical_query({{"lifecycle", ""}}), "lifecycle=");
}

}  // namespace
}  // namespace tessalune::s3
