// Error rendering, the library-number classification behind the connection-swap rule, and
// the Manticore statement trim.
#include <gtest/gtest.h>

#include "mysql/error.hpp"
#include "mysql/lib.hpp"

namespace tessalune::mysql {
namespace {

// The display text is what the user reads, so a changed prefix shows up to the user and fails
// here. MySqlValueError has prefixes of its own, and its text takes none from MySqlError.
TEST(MySqlErrors, EachKindHasItsFixedPrefix) {
  EXPECT_EQ(MySqlError::driver("x").display(), "Driver error: x");
  EXPECT_EQ(MySqlError::io("x").display(), "Input/output error: x");
  EXPECT_EQ(MySqlError::other("x").display(), "Other error: x");
  EXPECT_EQ(MySqlError::server("x").display(), "Server error: x");
  EXPECT_EQ(MySqlError::url("x").display(), "URL error: x");
  EXPECT_EQ(MySqlValueError(MySqlValueError::Kind::ParseInt, "invalid digit found in string").display(),
            "parse int: invalid digit found in string");
}

// The number alone picks the kind: 4025 lies between the client ranges 2000-2999 and 5000-5999, so
// it counts as the server's. Io and Driver errors break the connection whatever their number,
// while a Server error does so just for 1053 and 1927.
TEST(MySqlErrors, LibraryNumbersAreClassifiedAndOnlyLinkFailuresBreakTheConnection) {
  struct Case {
    unsigned code;
    MySqlErrorKind kind;
    bool breaks;
  } cases[] = {
      {1064, MySqlErrorKind::Server, false},  // syntax error: the session lives on
      {1146, MySqlErrorKind::Server, false},  // missing table
      {1045, MySqlErrorKind::Server, false},  // access denied
      {4025, MySqlErrorKind::Server, false},  // constraint failed (a server number above 4000)
      {1927, MySqlErrorKind::Server, true},   // connection killed
      {1053, MySqlErrorKind::Server, true},   // server shutting down
      {2002, MySqlErrorKind::Io, true},      {2006, MySqlErrorKind::Io, true},
      {2013, MySqlErrorKind::Io, true},      {2026, MySqlErrorKind::Io, true},
      {5014, MySqlErrorKind::Io, true},      {2014, MySqlErrorKind::Driver, true},  // commands out of sync
      {2027, MySqlErrorKind::Driver, true},                                         // malformed packet
  };
  for (const Case& c : cases) {
    const MySqlError e = mysql_error_from_library(c.code, "HY000", "m");
    EXPECT_EQ(e.kind(), c.kind) << c.code;
    EXPECT_EQ(e.breaks_connection(), c.breaks) << c.code;
  }
  // A server error's text gains its number and SQL state, whereas a client-side one keeps the bare
  // message and drops both.
  EXPECT_EQ(mysql_error_from_library(1064, "42000", "bad SQL").display(), "Server error: ERROR 1064 (42000): bad SQL");
  EXPECT_EQ(mysql_error_from_library(2002, "HY000", "Can't connect").display(), "Input/output error: Can't connect");
  EXPECT_FALSE(MySqlError::other("parse int: x").breaks_connection());
  EXPECT_FALSE(MySqlError::url("x").breaks_connection());
}

// The expected texts fix the order of the trim: trailing whitespace goes first, Unicode spaces
// included, then the run of semicolons before it. Whitespace uncovered by that second step stays,
// so "SELECT 1; ;" keeps its last space.
TEST(MySqlTrim, OnlyTheManticoreMarkerTrims) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"SELECT 1;;  ", "SELECT 1"},
      {"SELECT 1; ;", "SELECT 1; "},
      {"SELECT 1\t\n\u3000\u00A0", "SELECT 1"},
      {";; \n", ""},
      {" \t", ""},
      {";;", ""},
      {"", ""},
      {"SELECT ';'", "SELECT ';'"},
  };
  for (const Case& c : cases) EXPECT_EQ(mysql_trim_statement(true, c.in), c.out) << c.in;
  // With the flag off the statement comes back unchanged, semicolons and spaces included.
  EXPECT_EQ(mysql_trim_statement(false, "SELECT 1;;  "), "SELECT 1;;  ");
}

}  // namespace
}  // namespace tessalune::mysql
