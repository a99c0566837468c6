#include <gtest/gtest.h>

#include "http/error.hpp"
#include "http/headers.hpp"

namespace tessalune::http {
namespace {

TEST(DescribeRequestFailure, StatusErrorWithoutSourceNamesCodeAndReason) {
  EXPECT_EQ(describe_request_failure(HttpError::status(404, "http://h/x")), "kind=status, cause=404 Not Found, url=http://h/x");
  EXPECT_EQ(describe_request_failure(HttpError::status(599, "")), "kind=status, cause=599 <unknown status code>");
}

TEST(DescribeRequestFailure, TimeoutThenConnectThenOwnKind) {
  struct Case {
    ErrorKind kind;
    std::vector<ErrorSource> sources;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // A time-out anywhere wins, even below a connect failure; the cause is the deepest text.
      {ErrorKind::Request,
       {{SourceKind::Connect, "tcp connect"}, {SourceKind::Timeout, "timed out"}},
       "kind=timeout, cause=timed out"},
      {ErrorKind::Body, {{SourceKind::Timeout, "slow"}, {SourceKind::Io, "reset"}}, "kind=timeout, cause=reset"},
      {ErrorKind::Request, {{SourceKind::Io, "x"}, {SourceKind::Connect, "refused"}}, "kind=connect, cause=refused"},
      {ErrorKind::Redirect, {{SourceKind::Other, "too many"}}, "kind=redirect, cause=too many"},
      {ErrorKind::Decode, {{SourceKind::Other, "bad gzip"}}, "kind=decode, cause=bad gzip"},
      {ErrorKind::Body, {}, "kind=body, cause=reading"},
  };
  for (const Case& c : cases) {
    HttpError error(c.kind, "reading");
    for (const ErrorSource& source : c.sources) error.caused_by(source.kind, source.text);
    EXPECT_EQ(describe_request_failure(error), c.expected);
    EXPECT_EQ(http_error_text(error), c.expected);
  }
}

TEST(DescribeRequestFailure, CauseIsCutAfter200ScalarValues) {
  // Two-byte characters: a byte count would cut in the wrong place.
  const std::string exactly_200 = std::string(199, 'a') + "\xC3\xA9";
  const std::string over_200 = exactly_200 + "b";
  HttpError whole(ErrorKind::Request, "r");
  whole.caused_by(SourceKind::Other, exactly_200);
  EXPECT_EQ(describe_request_failure(whole), "kind=request, cause=" + exactly_200);
  HttpError cut(ErrorKind::Request, "r");
  cut.caused_by(SourceKind::Other, over_200);
  EXPECT_EQ(describe_request_failure(cut), "kind=request, cause=" + exactly_200 + "...");
}

TEST(RedactUrl, RemovesUserInfoAndCredentialValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://user:pa55@db.example:8443/v1?x=1", "https://db.example:8443/v1?x=1"},
      {"http://a@b@host/", "http://host/"},
      {"http://host/p?password=s3&db=main#frag", "http://host/p?password=REDACTED&db=main#frag"},
      {"http://host/?access_token=t&X-Amz-Signature=ab&X-Amz-Credential=c&prefix=k",
       "http://host/?access_token=REDACTED&X-Amz-Signature=REDACTED&X-Amz-Credential=REDACTED"
       "&prefix=k"},
      {"http://host/?api-key=1&key=2&keys=3&sig=4", "http://host/?api-key=REDACTED&key=REDACTED&keys=3&sig=REDACTED"},
      {"http://host/?pass%77ord=x", "http://host/?pass%77ord=REDACTED"},
      {"http://host/path", "http://host/path"},
      {"http://host/?flag", "http://host/?flag"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(redact_url(input), expected) << input;
}

TEST(HttpError, UrlIsRedactedBeforeItIsKept) {
  HttpError error(ErrorKind::Request, "error sending request");
  error.with_url("http://me:secret@host/?token=abc");
  EXPECT_EQ(error.display(), "error sending request for url (http://host/?token=REDACTED)");
}

TEST(HeaderChecks, NamesAreTokensAndValuesHaveNoControls) {
  for (std::string_view good : {"x-a", "Content-Type", "a!#$%&'*+.^_`|~9"}) EXPECT_TRUE(is_valid_header_name(good)) << good;
  for (std::string_view bad : {"", "a b", "a:b", "a\r\nb", "caf\xC3\xA9"}) EXPECT_FALSE(is_valid_header_name(bad)) << bad;
  for (std::string_view good : {"", "plain", "tab\there", "caf\xC3\xA9"}) EXPECT_TRUE(is_valid_header_value(good)) << good;
  for (std::string bad :
       {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("a\x7f"), std::string("\x1b[0m")})
    EXPECT_FALSE(is_valid_header_value(bad));
}

}  // namespace
}  // namespace tessalune::http
