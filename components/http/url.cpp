#include "http/url.hpp"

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
  curl_free(written);
  curl_url_cleanup(parsed);
  return out;
}

}  // namespace tessalune::http
