#pragma once
// SASLprep (RFC 4013) of the SCRAM user attribute, as a stored string: unassigned code
// points are refused. Printable ASCII is returned unchanged without running the profile.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessalune::pgsq {

// The prepared text, or the reason: "prohibited character `{}`" or
// "prohibited bidirectional text".
[[nodiscard]] Result<std::string, std::string> saslprep(std::string_view text);

}  // namespace tessalune::pgsq
