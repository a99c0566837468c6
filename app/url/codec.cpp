#include "app/url/codec.hpp"

#include <vector>

#include "core/form_urlencoded.hpp"
#include "core/utf8.hpp"
#include "url/host.hpp"
#include "url/parser.hpp"
#include "url/percent.hpp"

namespace tessalune::url {
namespace {

using Failure = Unexpected<UrlError>;

Failure fail(UrlErrorCode code) { return Failure(UrlError{code}); }

std::string without_tab_or_newline(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// The scheme setter, stricter than the standard's in one way: nothing may follow the ":".
// The URL starts non-special, so special schemes are refused rather than silently ignored.
Result<std::string, UrlError> set_scheme(std::string_view value) {
  std::string text = without_tab_or_newline(value);
  if (!text.empty() && text.back() == ':') text.pop_back();
  if (text.empty()) return fail(UrlErrorCode::InvalidScheme);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char& c = text[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && (i == 0 || !other)) return fail(UrlErrorCode::InvalidScheme);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (is_special_scheme(text)) return fail(UrlErrorCode::InvalidScheme);
  return text;
}

// Sets a present host: a bare IP address as an IP host, anything else with the hostname setter
// read as an opaque host, cut at the first ":" outside brackets (a port never comes from here).
Result<std::string, UrlError> set_host(std::string_view value) {
  const std::string text = core::decode_utf8_lossy(value);
  if (is_dotted_quad(text)) return text;
  if (text.find(':') != std::string::npos && text.front() != '[') {
    if (auto address = parse_ipv6(text)) return "[" + serialize_ipv6(*address) + "]";
  }
  std::string host = without_tab_or_newline(text);
  bool inside_brackets = false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '[') inside_brackets = true;
    if (host[i] == ']') inside_brackets = false;
    if (host[i] == ':' && !inside_brackets) {
      if (i == 0) return fail(UrlErrorCode::InvalidDomainCharacter);
      host.resize(i);
      break;
    }
  }
  return parse_host(host, true);
}

bool is_dot_segment(std::string_view segment) { return segment == "." || segment == ".."; }

std::vector<std::string_view> split_slashes(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = text.find('/', start);
    parts.push_back(text.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// The pathname setter, made lossless. The standard setter drops tab and newline, keeps "%" as
// it is (so "%41" would read back as "A"), and resolves "." and ".." segments (so "/a/../b.db"
// would read back as "/b.db"). Here every segment is encoded with "%" included, and a "/" next
// to a dot segment is written "%2F", which joins the dot segment to its neighbour so that no
// segment of the URL is a dot segment any more. Without a host the two texts this cannot carry
// (an empty path, and "/." or "/.." alone) are written as opaque paths; with a host, "/." and
// "/.." alone have no lossless form and are resolved as the standard does.
void set_path(UrlRecord& url, std::string_view value) {
  const std::string text = core::decode_utf8_lossy(value);
  url.path.clear();
  url.has_opaque_path = false;
  if (text.empty()) {
    if (!url.host) url.has_opaque_path = true;  // "scheme:" reads back with the empty path
    return;
  }
  std::string_view rest = text;
  if (rest.front() == '/') rest.remove_prefix(1);
  const auto segments = split_slashes(rest);
  if (segments.size() == 1 && is_dot_segment(segments[0])) {
    if (url.host) {
      url.path.emplace_back();
    } else {
      url.has_opaque_path = true;
      url.opaque_path = "%2F";
      url.opaque_path += segments[0];
    }
    return;
  }
  std::string current;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    append_encoded(current, segments[i], EncodeSet::Path, true);
    if (i + 1 == segments.size()) break;
    if (is_dot_segment(segments[i]) || is_dot_segment(segments[i + 1])) {
      current += "%2F";
    } else {
      url.path.push_back(std::move(current));
      current.clear();
    }
  }
  url.path.push_back(std::move(current));
}

}  // namespace

Result<UrlOption, UrlError> decode_url(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed) return Failure(parsed.error());
  UrlRecord& url = *parsed;
  UrlOption option;
  if (url.query) {
    for (auto& [name, value] : core::form_urlencoded_parse(*url.query)) {
      option.query.insert(std::move(name), std::move(value));
    }
  }
  option.scheme = std::move(url.scheme);
  option.host = std::move(url.host);
  option.username = std::move(url.username);
  if (!url.password.empty()) option.password = std::move(url.password);
  option.port = url.port;
  option.path = serialize_path(url);
  return option;
}

Result<std::string, UrlError> encode_url(const UrlOption& option) {
  // The seed "protoctl://localhost/", of which only the host and the path survive to here.
  UrlRecord url;
  url.host = "localhost";
  url.path = {""};

  auto scheme = set_scheme(option.scheme);
  if (!scheme) return Failure(scheme.error());
  url.scheme = std::move(*scheme);

  if (!option.host) {
    // Without a host there is no authority: user name, password and port have nowhere to go.
    url.host.reset();
  } else {
    auto host = set_host(*option.host);
    if (!host) return Failure(host.error());
    url.host = std::move(*host);
    // An empty host cannot carry credentials or a port; the user name is the first to fail.
    if (url.host->empty()) return fail(UrlErrorCode::InvalidUsername);
    append_encoded(url.username, core::decode_utf8_lossy(option.username), EncodeSet::Userinfo, true);
    if (option.password) {
      append_encoded(url.password, core::decode_utf8_lossy(*option.password), EncodeSet::Userinfo, true);
    }
    url.port = option.port;
  }

  set_path(url, option.path);

  if (!option.query.empty()) {
    std::string query;
    for (const auto& [name, value] : option.query) {
      if (!query.empty()) query.push_back('&');
      core::form_urlencode_append(query, core::decode_utf8_lossy(name));
      query.push_back('=');
      core::form_urlencode_append(query, core::decode_utf8_lossy(value));
    }
    url.query = std::move(query);
  }
  return serialize_url(url);
}

}  // namespace tessalune::url
