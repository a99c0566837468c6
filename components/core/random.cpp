/*
 * Draws kernel random bytes, shapes sixteen of them into UUID text, and reads the system clock in
 * milliseconds.
 */
#include "core/random.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tessalune::core {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // The call may give fewer bytes than asked for, so each round requests only the rest.
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::perror("getrandom");
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  fill_random(b);
  // The low four bits stay random: 0xab becomes 0x4b.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  // The low six bits stay random: 0xff becomes 0xbf.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Two digits per byte put the hyphens after 8, 12, 16 and 20 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[b[i] >> 4];
    text += digits[b[i] & 0x0f];
  }
  return text;
}

std::int64_t unix_millis() noexcept {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tessalune::core
