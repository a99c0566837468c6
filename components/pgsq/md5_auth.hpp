#pragma once
// The MD5 password answer: "md5" + hex(md5(hex(md5(password + user)) + salt)), 35 characters.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessalune::pgsq {

[[nodiscard]] std::string pg_md5_answer(std::string_view user, std::string_view password,
                                        const std::array<std::uint8_t, 4>& salt);

}  // namespace tessalune::pgsq
