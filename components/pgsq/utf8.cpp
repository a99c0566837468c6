/*
 * Checks UTF-8 and repairs it for display. Both public functions walk the text with `step`, which
 * judges one sequence at a time: utf8_check stops at the first bad one, utf8_lossy replaces it and
 * goes on.
 */
#include "pgsq/utf8.hpp"

#include <fmt/format.h>

namespace tessalune::pgsq {
namespace {

// Length of the valid sequence at `at`, or the error: `error_length` 0 means "incomplete".
struct Step {
    std::size_t length;  // bytes of a valid sequence, or of the invalid subpart
    bool valid;
    bool incomplete;
};

// `at` must be inside `s`. The returned length is at least 1, so callers that add it to their
// position always advance.
Step step(std::string_view s, std::size_t at) {
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80) return {1, true, false};
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // A stray continuation byte (80 to BF) or a byte that can start no sequence (C0, C1, F5 to
        // FF).
        return {1, false, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (at + k >= s.size()) return {k, false, true};
        const auto b = static_cast<unsigned char>(s[at + k]);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        // The k bytes before this one were plausible and this one is left for the next step: E2 82
        // 41 gives length 2, then "A" is read on its own.
        if (b < min || b > max) return {k, false, false};
    }
    return {need + 1, true, false};
}

}  // namespace

std::string Utf8Error::display() const {
    if (error_length)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_length, valid_up_to);
    return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Error> utf8_check(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Step s = step(bytes, at);
        if (!s.valid) {
            Utf8Error e;
            e.valid_up_to = at;
            if (!s.incomplete) e.error_length = s.length;
            return e;
        }
        at += s.length;
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
    if (!utf8_check(bytes)) return std::string(bytes);
    std::string out;
    // The replacement takes three bytes and may stand for a single one, so the result can outgrow
    // the input.
    out.reserve(bytes.size() + 8);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Step s = step(bytes, at);
        if (s.valid) {
            out.append(bytes.substr(at, s.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        at += s.length;
    }
    return out;
}

}  // namespace tessalune::pgsq
