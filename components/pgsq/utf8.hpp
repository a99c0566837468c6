#pragma once
// UTF-8 checks with the decoder texts the client shows in its errors, and the lossy reading
// used for server texts. A sequence is judged by the Unicode "maximal subpart" rule: the
// error length is how many bytes of a sequence were plausible before it broke.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessalune::pgsq {

struct Utf8Error {
    std::size_t valid_up_to = 0;             // bytes before the first bad sequence
    std::optional<std::size_t> error_length;  // absent: the text ends inside a sequence

    // "invalid utf-8 sequence of {} bytes from index {}" or
    // "incomplete utf-8 byte sequence from index {}".
    [[nodiscard]] std::string display() const;
};

// The first fault of `bytes`, or nothing when they are valid UTF-8.
[[nodiscard]] std::optional<Utf8Error> utf8_check(std::string_view bytes);

// `bytes` as UTF-8 text with each maximal invalid subpart replaced by U+FFFD. Never fails.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

}  // namespace tessalune::pgsq
