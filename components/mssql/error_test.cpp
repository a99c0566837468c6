/*
 * Checks, over a table of sample errors, the exact text of each and whether it makes the
 * connection unusable, then that a server error keeps its number.
 */
#include "mssql/error.hpp"

#include <gtest/gtest.h>

namespace tessalune::mssql {
namespace {

TEST(MsSqlErrors, TextsAndWhichBreakTheConnection) {
  // The empty procedure is deliberate input for the text below, where it shows as two spaces.
  TokenError token{208, 1, 16, "Invalid object name 'nope'.", "srv", "", 1};
  struct Case {
    MsSqlError error;
    const char* text;
    bool breaks;
  };
  // Only the Io and Protocol rows expect true. The Utf16 row carries a detail that must not appear
  // in its text.
  const Case cases[] = {
      {MsSqlError::io("Connection reset by peer"),
       "An error occured during the attempt of performing I/O: Connection reset by peer", true},
      {MsSqlError::protocol("bad token"), "Protocol error: bad token", true},
      {MsSqlError::server(token),
       "Token error: 'Invalid object name 'nope'.' on server srv executing  on line 1 (code: 208, state: 1, class: 16)", false},
      {MsSqlError::tls("handshake"), "Error forming TLS connection: handshake", false},
      {MsSqlError::routing("alt", 1444), "Server requested a connection to an alternative address: `alt:1444`", false},
      {MsSqlError(MsSqlErrorKind::Utf16, "ignored"), "UTF-16 error", false},
      {MsSqlError::unimplemented("x"), "Unimplemented: x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(c.error.breaks_connection(), c.breaks) << c.text;
  }
  // The number is kept apart from the text, so callers can compare it without parsing.
  EXPECT_EQ(MsSqlError::server(token).code(), 208);
}

}  // namespace
}  // namespace tessalune::mssql
