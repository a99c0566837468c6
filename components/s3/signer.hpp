#pragma once
// AWS Signature Version 4 for S3 requests, signed in the Authorization header.
//
// | step             | form                                                                        |
// |------------------|-----------------------------------------------------------------------------|
// | canonical request| method \n URI \n query \n headers (name:value\n each) \n \n signed \n hash    |
// | URI              | the path, every byte but A-Z a-z 0-9 - . _ ~ and "/" as %XX (upper case)      |
// | query            | name=value pairs, both encoded as the URI but "/" too, sorted by name, "&"  |
// | headers          | names in lower case, sorted; values trimmed, inner runs of blanks as one;    |
// |                  | a name sent twice is one line, its values joined by "," in sending order    |
// | string to sign   | "AWS4-HMAC-SHA256" \n date-time \n scope \n hex SHA-256 of the request       |
// | scope            | yyyymmdd/region/service/aws4_request                                         |
// | signing key      | HMAC chain "AWS4"+secret -> date -> region -> service -> "aws4_request"     |
//
// The secret key takes part only in the HMAC chain; nothing here writes it into any text.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessalune::s3 {

struct Credentials {
  std::string access_key;
  std::string secret_key;
};

struct SigningRequest {
  std::string method;
  std::string canonical_uri;                                 // already encoded (see `uri_encode`)
  std::vector<std::pair<std::string, std::string>> query;    // raw names and values, any order
  std::vector<std::pair<std::string, std::string>> headers;  // every header that is signed
  std::string payload_hash;                                  // hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"
  std::string amz_date;                                      // "20130524T000000Z"
  std::string region;
  std::string service = "s3";
};

// The hex SHA-256 of an empty body.
inline constexpr std::string_view empty_payload_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
inline constexpr std::string_view unsigned_payload = "UNSIGNED-PAYLOAD";

// Percent-encoding of the signature rules; with `keep_slash` a "/" stays as it is (paths).
[[nodiscard]] std::string uri_encode(std::string_view text, bool keep_slash);
[[nodiscard]] std::string sha256_hex(std::string_view data);
// "name=value&..." encoded and sorted as signed; the request's query string as sent.
[[nodiscard]] std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& query);
[[nodiscard]] std::string canonical_request(const SigningRequest& request);
[[nodiscard]] std::string string_to_sign(const SigningRequest& request);
// The hex signature of the request.
[[nodiscard]] std::string signature(const Credentials& credentials, const SigningRequest& request);
// "AWS4-HMAC-SHA256 Credential=AKID/scope, SignedHeaders=a;b, Signature=hex".
[[nodiscard]] std::string authorization(const Credentials& credentials, const SigningRequest& request);
// The request time as the signature writes it: "yyyymmddThhmmssZ" in UTC.
[[nodiscard]] std::string amz_date_now();

}  // namespace tessalune::s3
