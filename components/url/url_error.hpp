#pragma once
// The failures of the URL parser and of the connection-URL codec built on it (app/url). Each one
// has exactly one text, the one the pages show; the texts are written once, in url_error.cpp.
#include <cstdint>
#include <string_view>

namespace tessalune::url {

enum class UrlErrorCode : std::uint8_t {
  // Failures of the URL parser (decoding, and the host given to encoding).
  EmptyHost,
  InvalidInternationalDomainName,
  InvalidPortNumber,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  SetHostOnCannotBeABaseUrl,
  Overflow,
  // Failures of the codec's steps of encoding.
  InvalidScheme,
  CannotSetHostToEmpty,
  InvalidIpHost,
  InvalidUsername,
  InvalidPassword,
  InvalidPort,
};

struct UrlError {
  UrlErrorCode code;

  // The text the pages receive for this failure.
  [[nodiscard]] std::string_view display() const;
  friend bool operator==(const UrlError&, const UrlError&) = default;
};

}  // namespace tessalune::url
