#include "core/lower_case.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace tessalune::core {
namespace {

TEST(LowerCase, MapsAsciiAndUnicodeTheSameInEveryLocale) {
  const struct {
    const char* text;
    const char* lowered;
  } cases[] = {
      {"Nullable(Int32)", "nullable(int32)"},
      {"DateTime64(3)", "datetime64(3)"},
      {"Enum8('Ä' = 1)", "enum8('ä' = 1)"},
      {"ΣΊΣΥΦΟΣ", "σίσυφος"},                                  // the final sigma, which a letter-by-letter mapping misses
      {"Enum8('Ä' = 1, 'I' = 2)", "enum8('ä' = 1, 'i' = 2)"},  // never the dotless i of a Turkish locale
  };
  const icu::Locale before = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  for (const char* locale : {"en_US", "tr_TR"}) {
    icu::Locale::setDefault(icu::Locale(locale), status);
    for (const auto& c : cases) EXPECT_EQ(lower_case(c.text), c.lowered) << c.text << " in " << locale;
  }
  icu::Locale::setDefault(before, status);
}

}  // namespace
}  // namespace tessalune::core
