#include "s3/signer.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace tessalune::s3 {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

std::string to_hex(const unsigned char* data, std::size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += hex_digits[data[i] >> 4];
    out += hex_digits[data[i] & 0x0f];
  }
  return out;
}

using Digest = std::array<unsigned char, 32>;

Digest hmac(std::string_view key, std::string_view data) {
  Digest out{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       out.data(), &size);
  return out;
}

std::string_view as_text(const Digest& d) { return {reinterpret_cast<const char*>(d.data()), d.size()}; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Leading and trailing blanks removed, inner runs of blanks as one space.
std::string trimmed(std::string_view value) {
  std::string out;
  bool pending_space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

// One entry per name, in lower case, sorted. A field sent more than once (names that differ
// only in case, such as metadata "A" and "a") is one field to the service: its values joined
// by "," in the order they are sent.
std::vector<std::pair<std::string, std::string>> sorted_headers(const SigningRequest& request) {
  std::vector<std::pair<std::string, std::string>> headers;
  headers.reserve(request.headers.size());
  for (const auto& [name, value] : request.headers) {
    std::string key = lower(name);
    auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == key; });
    if (same == headers.end()) {
      headers.emplace_back(std::move(key), trimmed(value));
    } else {
      same->second += ',';
      same->second += trimmed(value);
    }
  }
  std::sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return headers;
}

std::string signed_header_names(const std::vector<std::pair<std::string, std::string>>& sorted) {
  std::string out;
  for (const auto& [name, value] : sorted) {
    if (!out.empty()) out += ';';
    out += name;
  }
  return out;
}

std::string scope(const SigningRequest& request) {
  return fmt::format("{}/{}/{}/aws4_request", request.amz_date.substr(0, 8), request.region, request.service);
}

}  // namespace

std::string uri_encode(std::string_view text, bool keep_slash) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                            c == '_' || c == '~';
    if (unreserved || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 0x0f];
    }
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return to_hex(digest, sizeof digest);
}

std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) encoded.emplace_back(uri_encode(name, false), uri_encode(value, false));
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

std::string canonical_request(const SigningRequest& request) {
  const auto headers = sorted_headers(request);
  std::string out = fmt::format("{}\n{}\n{}\n", request.method, request.canonical_uri, canonical_query(request.query));
  for (const auto& [name, value] : headers) out += fmt::format("{}:{}\n", name, value);
  out += '\n';
  out += signed_header_names(headers);
  out += '\n';
  out += request.payload_hash;
  return out;
}

std::string string_to_sign(const SigningRequest& request) {
  return fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", request.amz_date, scope(request), sha256_hex(canonical_request(request)));
}

std::string signature(const Credentials& credentials, const SigningRequest& request) {
  const Digest date_key = hmac("AWS4" + credentials.secret_key, request.amz_date.substr(0, 8));
  const Digest region_key = hmac(as_text(date_key), request.region);
  const Digest service_key = hmac(as_text(region_key), request.service);
  const Digest signing_key = hmac(as_text(service_key), "aws4_request");
  const Digest signed_text = hmac(as_text(signing_key), string_to_sign(request));
  return to_hex(signed_text.data(), signed_text.size());
}

std::string authorization(const Credentials& credentials, const SigningRequest& request) {
  return fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}", credentials.access_key, scope(request),
                     signed_header_names(sorted_headers(request)), signature(credentials, request));
}

std::string amz_date_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[17];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace tessalune::s3
