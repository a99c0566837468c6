/*
 * Prepares a user name by the SASLprep profile, using ICU. Printable ASCII is returned at once;
 * other text goes from UTF-8 to UTF-16, through the profile, and back to UTF-8. A refusal comes
 * back as a readable message that names the offending character where ICU's error context shows
 * it.
 */
#include "pgsq/saslprep.hpp"

#include <unicode/usprep.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace tessalune::pgsq {
namespace {

struct ProfileCloser {
  void operator()(UStringPrepProfile* p) const { usprep_close(p); }
};

// The first call only measures: with no room it sets the needed size and an overflow status. That
// status must be reset, since ICU functions return at once when handed a failure.
std::string to_utf8(const UChar* text, int32_t length) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strToUTF8(nullptr, 0, &needed, text, length, &status);
  std::string out(static_cast<std::size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), needed, nullptr, text, length, &status);
  return out;
}

std::string prohibited(const UChar* text, int32_t length) {
  return fmt::format("prohibited character `{}`", to_utf8(text, length));
}

}  // namespace

Result<std::string, std::string> saslprep(std::string_view text) {
  // The profile leaves these characters unchanged, so ICU is not needed; empty text also returns
  // here. Bytes of 0x80 and above fail the test whether char is signed or not.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) return std::string(text);

  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 never needs more units than UTF-8 has bytes (a four-byte character takes two), so this
  // size is enough with one spare for the terminator.
  std::vector<UChar> source(text.size() + 1);
  int32_t source_length = 0;
  // Invalid UTF-8 becomes U+FFFD, which the profile then refuses as a prohibited character.
  u_strFromUTF8WithSub(source.data(), static_cast<int32_t>(source.size()), &source_length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return Unexpected(std::string("prohibited character `\xEF\xBF\xBD`"));

  status = U_ZERO_ERROR;
  // The owner closes the profile on every return below.
  std::unique_ptr<UStringPrepProfile, ProfileCloser> profile(usprep_openByType(USPREP_RFC4013_SASLPREP, &status));
  if (U_FAILURE(status)) return Unexpected(fmt::format("profile unavailable: {}", u_errorName(status)));

  // NFKC can grow a text; a few rounds of retry with the size ICU reports.
  std::vector<UChar> out(static_cast<std::size_t>(source_length) * 4 + 16);
  UParseError where{};
  int32_t length = 0;
  // A second round runs only after an overflow, with the buffer resized to the reported length.
  for (int round = 0; round < 2; ++round) {
    status = U_ZERO_ERROR;
    length = usprep_prepare(profile.get(), source.data(), source_length, out.data(), static_cast<int32_t>(out.size()),
                            USPREP_DEFAULT, &where, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    out.resize(static_cast<std::size_t>(length) + 1);
  }
  if (status == U_STRINGPREP_CHECK_BIDI_ERROR) return Unexpected(std::string("prohibited bidirectional text"));
  // USPREP_DEFAULT does not allow unassigned code points, so they are refused like prohibited
  // ones.
  if (status == U_STRINGPREP_PROHIBITED_ERROR || status == U_STRINGPREP_UNASSIGNED_ERROR) {
    // ICU reports where the refused character starts; its context holds the text around it.
    const UChar* post = where.postContext;
    int32_t n = 0;
    while (n < U_PARSE_CONTEXT_LEN && post[n] != 0) ++n;
    // A character beyond U+FFFF is a surrogate pair, and both units are needed to convert it.
    if (n > 0) return Unexpected(prohibited(post, U16_IS_LEAD(post[0]) && n > 1 ? 2 : 1));
    const UChar* pre = where.preContext;
    int32_t m = 0;
    while (m < U_PARSE_CONTEXT_LEN && pre[m] != 0) ++m;
    // With no text after the reported position, the last unit before it is named.
    if (m > 0) return Unexpected(prohibited(pre + m - 1, 1));
    return Unexpected(std::string("prohibited character ``"));
  }
  // Catches the remaining failures, including an overflow that persists after the second round.
  if (U_FAILURE(status)) return Unexpected(fmt::format("preparation failed: {}", u_errorName(status)));
  return to_utf8(out.data(), length);
}

}  // namespace tessalune::pgsq
