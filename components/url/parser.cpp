/*
 * Turns URL text into a UrlRecord and back. parse_url cleans the input with preprocess, then runs
 * a state machine over its bytes, gathering scheme, authority, host, port and path text in one
 * shared buffer that moves to the record when a delimiter ends the part. A state that meets a byte
 * meant for the next one steps the position back, so that the next state reads it again. Hosts go
 * through parse_host, and the first failure ends the parse without a record. The serializers join
 * the stored parts without encoding them, so a record built by hand must hold encoded text.
 */
#include "url/parser.hpp"

#include <array>
#include <utility>

#include "core/utf8.hpp"
#include "url/host.hpp"
#include "url/percent.hpp"

namespace tessalune::url {
namespace {

using Failure = Unexpected<UrlError>;

Failure fail(UrlErrorCode code) { return Failure(UrlError{code}); }

// Bytes are read as 0 to 255, so -1 cannot be mistaken for one.
constexpr int eof = -1;

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};
constexpr std::array<SpecialScheme, 6> special_schemes = {{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// The result is empty both for file and for a scheme outside the table, so it cannot tell whether
// a scheme is special. Names compare exactly, which relies on the scheme being lower-cased as it
// is read.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const auto& s : special_schemes) {
    if (s.name == scheme) return s.default_port;
  }
  return std::nullopt;
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The path buffer is tested after encoding, which leaves "%" alone there, so "%2E" arrives
// unchanged and counts as a dot in either letter case.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) { return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e"); }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

void shorten_path(UrlRecord& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Leading and trailing C0 controls and spaces go, and so does every tab and newline.
std::string preprocess(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return core::decode_utf8_lossy(out);
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialAuthoritySlashes,
  PathOrAuthority,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  for (const auto& s : special_schemes) {
    if (s.name == scheme) return true;
  }
  return false;
}

Result<UrlRecord, UrlError> parse_url(std::string_view raw) {
  if (raw.size() >= max_url_length) return fail(UrlErrorCode::Overflow);
  const std::string input = preprocess(raw);
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : eof;
  };

  UrlRecord url;
  State state = State::SchemeStart;
  // Empty whenever a new state is entered, with two exceptions: Scheme starts with the first
  // letter already in it, and a drive letter found by FileHost stays for Path.
  std::string buffer;
  bool special = false;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(to_lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(to_lower(c));
        } else if (c == ':') {
          url.scheme = std::exchange(buffer, {});
          special = is_special_scheme(url.scheme);
          if (url.scheme == "file") {
            state = State::File;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.has_opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          p = -1;  // start over from the first code point
        }
        break;

      case State::NoScheme:
        // There is never a base URL to resolve against.
        return fail(UrlErrorCode::RelativeUrlWithoutBase);

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // Only the last "@" ends the userinfo, so an earlier one was data and is put back as
          // "%40": "a@b@c" gives the user name "a%40b" and the host "c".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // The first ":" splits name from password and is dropped; later ones are encoded as
            // "%3A". The flag outlives this loop, so text before a further "@" still goes to the
            // password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            std::string& target = password_token_seen ? url.password : url.username;
            append_encoded(target, std::string_view(&b, 1), EncodeSet::Userinfo, false);
          }
          buffer.clear();
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(UrlErrorCode::EmptyHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address: in "[::1]:80" only the one after "]"
        // starts the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(UrlErrorCode::EmptyHost);
          auto host = parse_host(buffer, !special);
          if (!host) return Failure(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return fail(UrlErrorCode::EmptyHost);
          auto host = parse_host(buffer, !special);
          if (!host) return Failure(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checking after each digit keeps the previous value at 65535 or less, so the next
              // step reaches at most 655359 and cannot overflow, however many digits follow.
              if (port > 65535) return fail(UrlErrorCode::InvalidPortNumber);
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return fail(UrlErrorCode::InvalidPortNumber);
        }
        break;

      case State::File:
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/" names a drive, not a host: the buffer becomes the first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return Failure(host.error());
            url.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          state = State::Fragment;
        } else if (c != eof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // With no slash after it, a dot segment leaves an empty last segment that preserves
            // the trailing slash: "/a/b/.." becomes "/a/". After a slash, the next segment fills
            // that place.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            state = State::Fragment;
          }
        } else {
          const auto byte = static_cast<char>(c);
          append_encoded(buffer, std::string_view(&byte, 1), EncodeSet::Path, false);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is kept visible as "%20".
          const int next = at(p + 1);
          url.opaque_path += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != eof) {
          const auto byte = static_cast<char>(c);
          append_encoded(url.opaque_path, std::string_view(&byte, 1), EncodeSet::C0Control, false);
        }
        break;

      case State::Query:
        // Kept raw: the codec form-decodes it, and percent-encoding first would change nothing
        // that the decoding does not undo.
        if (c == '#') {
          state = State::Fragment;
        } else if (c != eof) {
          // Each state that switches to Query sets url.query first, so the optional holds a value
          // here, and a bare "?" yields an empty query rather than none.
          url.query->push_back(static_cast<char>(c));
        }
        break;

      case State::Fragment:
        // The fragment is never returned; the rest of the input is read and dropped.
        p = n;
        break;
    }
    // Tested after the switch, so the end of input is handled by a state like any byte. A state
    // that steps back there leaves p below n, and the loop runs on until a state accepts the end.
    if (p >= n) break;
  }
  return url;
}

std::string serialize_path(const UrlRecord& url) {
  if (url.has_opaque_path) return url.opaque_path;
  std::string out;
  for (const auto& segment : url.path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string serialize_url(const UrlRecord& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out.push_back('@');
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  } else if (!url.has_opaque_path && url.path.size() > 1 && url.path[0].empty()) {
    // Without the "/." a path starting with "//" would read back as an authority.
    out += "/.";
  }
  out += serialize_path(url);
  if (url.query) out += "?" + *url.query;
  return out;
}

}  // namespace tessalune::url
