/*
 * Checks URLs with libcurl's parser and chooses the origin an API client talks to. Both parser
 * functions refuse a NUL byte, make a handle, set the text on it and release the handle before
 * they return. The origin functions do without libcurl: the override reads an environment variable
 * and takes its value only when the strict loopback check accepts the text.
 */
#include "http/url.hpp"

#include <cstdlib>

#include <curl/curl.h>

namespace tessalune::http {

namespace {

// A NUL byte would end the text early for the parser, so it is refused before it.
constexpr const char* nul_byte = "the URL contains a NUL byte";

}  // namespace

std::optional<std::string> url_parse_error(const std::string& url) {
  if (url.find('\0') != std::string::npos) return std::string(nul_byte);
  CURLU* parsed = curl_url();
  if (!parsed) return std::string("out of memory");
  // With flags 0 libcurl guesses no scheme, so "example.com/x" is an error here.
  const CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(parsed);
  if (rc == CURLUE_OK) return std::nullopt;
  return std::string(curl_url_strerror(rc));
}

Result<std::string, std::string> written_url(const std::string& text) {
  if (text.find('\0') != std::string::npos) return Unexpected(std::string(nul_byte));
  CURLU* parsed = curl_url();
  if (!parsed) return Unexpected(std::string("out of memory"));
  const CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(parsed);
    return Unexpected(std::string(curl_url_strerror(rc)));
  }
  char* written = nullptr;
  std::string out;
  if (curl_url_get(parsed, CURLUPART_URL, &written, CURLU_NO_DEFAULT_PORT) == CURLUE_OK && written) out = written;
  // libcurl allocated this string, so it is copied first and then released with curl_free, which
  // accepts null.
  curl_free(written);
  curl_url_cleanup(parsed);
  return out;
}

bool is_loopback_origin(std::string_view origin) {
  std::string_view rest = origin;
  if (rest.starts_with("https://"))
    rest.remove_prefix(8);
  else if (rest.starts_with("http://"))
    rest.remove_prefix(7);
  else
    return false;
  bool host = false;
  // The colon is part of each prefix, so "localhost.x:80" matches none of them.
  for (std::string_view loopback : {"127.0.0.1:", "[::1]:", "localhost:"})
    if (rest.starts_with(loopback)) {
      rest.remove_prefix(loopback.size());
      host = true;
      break;
    }
  if (!host) return false;
  std::size_t digits = 0;
  unsigned port = 0;
  // At most five digits are read: "123456" gives 12345, and the "6" left over fails the final
  // check.
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 5)
    port = port * 10 + static_cast<unsigned>(rest[digits++] - '0');
  if (digits == 0 || port == 0 || port > 65535) return false;
  rest.remove_prefix(digits);
  return rest.find_first_not_of('/') == std::string_view::npos;
}

std::string loopback_override(const char* variable, std::string_view public_origin) {
  const char* set = std::getenv(variable);
  std::string origin = set && is_loopback_origin(set) ? std::string(set) : std::string(public_origin);
  while (origin.ends_with('/')) origin.pop_back();
  return origin;
}

}  // namespace tessalune::http
