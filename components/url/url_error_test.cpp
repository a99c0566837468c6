// The URL parser's and codec's failure texts, each exactly as the pages compare it.
#include "url/url_error.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace tessalune::url {
namespace {

// Texts the pages compare, including those no input of this program reaches (a base URL, a
// host setter on an opaque path, 4 GB of text, the setters after the user name).
TEST(UrlError, TextsOfEveryFailure) {
  const std::pair<UrlErrorCode, const char*> texts[] = {
      {UrlErrorCode::EmptyHost, "empty host"},
      {UrlErrorCode::InvalidInternationalDomainName, "invalid international domain name"},
      {UrlErrorCode::InvalidPortNumber, "invalid port number"},
      {UrlErrorCode::InvalidIpv4Address, "invalid IPv4 address"},
      {UrlErrorCode::InvalidIpv6Address, "invalid IPv6 address"},
      {UrlErrorCode::InvalidDomainCharacter, "invalid domain character"},
      {UrlErrorCode::RelativeUrlWithoutBase, "relative URL without a base"},
      {UrlErrorCode::RelativeUrlWithCannotBeABaseBase, "relative URL with a cannot-be-a-base base"},
      {UrlErrorCode::SetHostOnCannotBeABaseUrl, "a cannot-be-a-base URL doesn\xE2\x80\x99t have a host to set"},
      {UrlErrorCode::Overflow, "URLs more than 4 GB are not supported"},
      {UrlErrorCode::InvalidScheme, "Invalid URL Scheme"},
      {UrlErrorCode::CannotSetHostToEmpty, "Cannot set host to empty"},
      {UrlErrorCode::InvalidIpHost, "Invalid IP Host"},
      {UrlErrorCode::InvalidUsername, "Invalid URL Username"},
      {UrlErrorCode::InvalidPassword, "Invalid URL Password"},
      {UrlErrorCode::InvalidPort, "Invalid URL Port"},
  };
  for (const auto& [code, text] : texts) EXPECT_EQ(UrlError{code}.display(), text);
}

}  // namespace
}  // namespace tessalune::url
