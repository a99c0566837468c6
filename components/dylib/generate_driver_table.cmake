# Writes the table of built driver libraries: name, version and the SHA-256 of each built
# file, and the build's own driver folder as the default origin.
# Inputs: OUT (the .cpp to write), ORIGIN (URL), DRIVERS ("name=version=file" items joined by "|").
string(REPLACE "|" ";" items "${DRIVERS}")
set(rows "")
foreach(item IN LISTS items)
  string(REPLACE "=" ";" parts "${item}")
  list(GET parts 0 name)
  list(GET parts 1 version)
  list(GET parts 2 file)
  file(SHA256 "${file}" digest)
  string(APPEND rows "    {\"${name}\", \"${version}\", \"${digest}\"},\n")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated at build time from the built driver libraries; do not edit.
#include \"dylib/library.hpp\"


namespace tessalune::dylib {

std::string_view built_driver_origin() { return \"${ORIGIN}\"; }

std::optional<KnownDriver> known_driver(std::string_view name) {
  static constexpr KnownDriver drivers[] = {
${rows}  };
  for (const auto& d : drivers)
    if (d.name == name) return d;
  return std::nullopt;
}

}  // namespace tessalune::dylib
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
