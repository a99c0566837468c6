/*
 * Maps each error code to its fixed text by using the code as an array index, so the table must
 * follow the order of the enumerators.
 */
#include "url/url_error.hpp"

#include <array>
#include <cstddef>

namespace tessalune::url {
namespace {

// Indexed by UrlErrorCode; the pages compare some of these texts, so they never change.
constexpr std::array<std::string_view, 16> error_texts = {
    "empty host",
    "invalid international domain name",
    "invalid port number",
    "invalid IPv4 address",
    "invalid IPv6 address",
    "invalid domain character",
    "relative URL without a base",
    "relative URL with a cannot-be-a-base base",
    "a cannot-be-a-base URL doesn\u2019t have a host to set",
    "URLs more than 4 GB are not supported",
    "Invalid URL Scheme",
    "Cannot set host to empty",
    "Invalid IP Host",
    "Invalid URL Username",
    "Invalid URL Password",
    "Invalid URL Port",
};
// Catches a missing or surplus text, 15 + 1 = 16, but not two swapped ones. It relies on
// InvalidPort staying the last enumerator.
static_assert(error_texts.size() == static_cast<std::size_t>(UrlErrorCode::InvalidPort) + 1);

}  // namespace

std::string_view UrlError::display() const { return error_texts[static_cast<std::size_t>(code)]; }

}  // namespace tessalune::url
