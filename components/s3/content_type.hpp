#pragma once
// The content type of an uploaded file, from its name's extension: the text after the last dot
// of the last path component (a name without a dot, whose only dot leads, or "..", has none),
// looked up without regard to case. Unknown or missing: "application/octet-stream".
#include <string>
#include <string_view>

namespace tessalune::s3 {

inline constexpr std::string_view octet_stream = "application/octet-stream";

[[nodiscard]] std::string_view file_extension(std::string_view path);
[[nodiscard]] std::string content_type_for_path(std::string_view path);

}  // namespace tessalune::s3
