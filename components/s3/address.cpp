/*
 * Turns an endpoint URL into checked, normalised parts, and joins those parts with a bucket and a
 * key into the URL, Host field and encoded path of a request. parse_endpoint does the checking, so
 * address_of has no failure to report: it counts on a host that keeps its IPv6 brackets, a port
 * that is set only when it is not the scheme's default, and a base path without a trailing slash.
 * The calls share no state.
 */
#include "s3/address.hpp"

#include <arpa/inet.h>

#include <charconv>

#include "s3/signer.hpp"

namespace tessalune::s3 {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_ip_or_localhost(std::string_view host) {
  if (host.starts_with('[')) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1) return true;
  return host == "localhost" || host.ends_with(".localhost");
}

// A dot fails this test too, so "my.bucket" goes path-style. As a sub-domain it would add two
// labels, and a wildcard TLS certificate covers just one.
bool is_dns_label(std::string_view name) {
  if (name.size() < 3 || name.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(name.front()) || !alnum(name.back())) return false;
  for (char c : name)
    if (!alnum(c) && c != '-') return false;
  return true;
}

}  // namespace

Result<Endpoint, std::string> parse_endpoint(std::string_view url) {
  Endpoint e;
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return Unexpected(std::string("the endpoint URL has no scheme"));
  e.scheme = lower(url.substr(0, colon));
  if (e.scheme != "http" && e.scheme != "https")
    return Unexpected("the endpoint URL's scheme must be http or https, not " + e.scheme);
  std::string_view rest = url.substr(colon + 3);
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // Query and fragment are dropped: "/base/?x=1" becomes "/base/" here and "/base" once the
  // trailing slashes are removed below.
  if (const std::size_t cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (authority.find('@') != std::string_view::npos)
    return Unexpected(std::string("the endpoint URL must not carry a user name or password"));
  std::string_view port_text;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Unexpected(std::string("the endpoint URL's IPv6 host is not closed"));
    e.host = std::string(authority.substr(0, close + 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Unexpected(std::string("the endpoint URL's host is malformed"));
      port_text = after.substr(1);
    }
  } else {
    const std::size_t port_colon = authority.rfind(':');
    e.host = lower(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) port_text = authority.substr(port_colon + 1);
  }
  if (e.host.empty() || e.host == "[]") return Unexpected(std::string("the endpoint URL has no host"));
  for (char c : e.host)
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || (c == '%' && !e.host.starts_with('[')))
      return Unexpected(std::string("the endpoint URL's host is malformed"));
  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || p != port_text.data() + port_text.size() || value == 0 || value > 65535)
      return Unexpected(std::string("the endpoint URL's port is not a number from 1 to 65535"));
    // address_of copies a set port into the signed Host field, so https with 443 leaves e.port
    // unset and the field is the bare host.
    const bool default_port = (e.scheme == "http" && value == 80) || (e.scheme == "https" && value == 443);
    if (!default_port) e.port = static_cast<std::uint16_t>(value);
  }
  while (path.ends_with('/')) path.remove_suffix(1);
  e.base_path = std::string(path);
  return e;
}

bool uses_path_style(const Endpoint& endpoint, std::string_view bucket) {
  return is_ip_or_localhost(endpoint.host) || !is_dns_label(bucket);
}

Address address_of(const Endpoint& endpoint, std::string_view bucket, std::string_view key) {
  Address a;
  std::string host = endpoint.host;
  std::string path = endpoint.base_path;
  if (!bucket.empty()) {
    if (uses_path_style(endpoint, bucket)) {
      path += '/';
      path += uri_encode(bucket, false);
    } else {
      host = std::string(bucket) + "." + host;
    }
  }
  // The path must not end up empty: a virtual-hosted bucket without a key, at an endpoint without
  // a base path, gets "/". A path-style bucket without a key stays "/photos", with no slash added.
  if (!key.empty() || path.empty()) {
    path += '/';
    path += uri_encode(key, true);
  }
  a.host = endpoint.port ? host + ":" + std::to_string(*endpoint.port) : host;
  // The URL and the canonical URI take the same encoded string, so the path that is sent is the
  // path that is signed.
  a.canonical_uri = path;
  a.url = endpoint.scheme + "://" + a.host + path;
  return a;
}

}  // namespace tessalune::s3
