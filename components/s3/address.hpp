#pragma once
// Where an S3 request goes. The endpoint is the connection's URL (scheme, host, optional port
// and base path). A bucket whose name can stand as a DNS label (3 to 63 lower-case letters,
// digits and hyphens, beginning and ending with a letter or digit) is addressed virtual-hosted,
// as a sub-domain of the endpoint's host; any other name, and every bucket of an endpoint that
// is an IP address or localhost, path-style, as the first segment of the path.
//
//   virtual-hosted  https://photos.s3.example.com/2024/a%20b.png
//   path-style      http://127.0.0.1:9000/photos/2024/a%20b.png
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessalune::s3 {

struct Endpoint {
  std::string scheme;  // "http" or "https"
  std::string host;    // as in a URL: an IPv6 address keeps its brackets
  std::optional<std::uint16_t> port;
  std::string base_path;  // without a trailing "/"; empty for the root
};

// The endpoint of a URL text, or why it is not one.
[[nodiscard]] Result<Endpoint, std::string> parse_endpoint(std::string_view url);

struct Address {
  std::string url;            // without the query
  std::string host;           // the Host field, as signed: host[:port] (no default port)
  std::string canonical_uri;  // the encoded path, as signed
};

[[nodiscard]] bool uses_path_style(const Endpoint& endpoint, std::string_view bucket);
// The address of `key` in `bucket`; an empty bucket is the service itself (ListBuckets), an
// empty key the bucket (ListObjectsV2).
[[nodiscard]] Address address_of(const Endpoint& endpoint, std::string_view bucket, std::string_view key);

}  // namespace tessalune::s3
