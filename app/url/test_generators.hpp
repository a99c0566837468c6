#pragma once
// Generated inputs for the codec's property and differential tests. Texts are drawn from pieces
// that the URL syntax treats specially, so that short texts meet the hard cases often.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/url/url_option.hpp"
#include "core/form_urlencoded.hpp"
#include "core/utf8.hpp"

namespace tessalune::url::testing_support {

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : random_(seed) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  bool chance(unsigned percent) { return below(100) < percent; }

  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

  // A text of up to `max_pieces` pieces of URL syntax, escapes, white space and non-ASCII.
  std::string text(std::size_t max_pieces) {
    static const char* const pieces[] = {
        "a",
        "Z",
        "0",
        "9",
        "%",
        "%41",
        "%2e",
        "%2E",
        "%2F",
        "%zz",
        ".",
        "..",
        "/",
        "?",
        "#",
        "@",
        ":",
        ";",
        "=",
        "&",
        "+",
        "[",
        "]",
        "\\",
        "|",
        "^",
        "`",
        "{",
        "}",
        "<",
        ">",
        "\"",
        "'",
        "~",
        "*",
        "$",
        "!",
        " ",
        "\t",
        "\n",
        "\r",
        "\x01",
        "\x7f",
        "\xC3\xA9",
        "\xE6\x97\xA5",
        "\xF0\x9F\x98\x80",
        "db",
        "user",
    };
    std::string out;
    for (std::size_t i = below(max_pieces + 1); i > 0; --i) out += pick(pieces);
    return out;
  }

  // A path made of segments, dot segments among them, with or without a leading "/".
  std::string path() {
    static const char* const segments[] = {".", "..", "", "a", "b.db", "%2e", "C:"};
    std::string out = chance(70) ? "/" : "";
    for (std::size_t i = below(5); i > 0; --i) {
      out += chance(50) ? std::string(pick(segments)) : text(3);
      if (i > 1) out += "/";
    }
    return out;
  }

 private:
  std::mt19937 random_;
};

// How the connection list page reads a user name, password or path back: percent-decoded as
// UTF-8.
inline std::string page_decode(std::string_view text) { return core::decode_utf8_lossy(core::percent_decode(text)); }

}  // namespace tessalune::url::testing_support
