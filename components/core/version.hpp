#pragma once
#include <string_view>

namespace tessalune {

// The product's version, as the update check and the About texts show it.
std::string_view version() noexcept;

}  // namespace tessalune
