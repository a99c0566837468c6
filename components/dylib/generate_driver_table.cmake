# Writes the table of built driver libraries: name, version and the SHA-256 of each built
# file, the files each driver needs beside it with their own SHA-256, and the build's own
# driver folder as the default origin.
# Inputs: OUT (the .cpp to write), ORIGIN (URL), DRIVERS (items joined by "|", each
# "name=version=file" followed by one "=companion@file" per companion).
string(REPLACE "|" ";" items "${DRIVERS}")
set(companion_arrays "")
set(rows "")
foreach(item IN LISTS items)
  string(REPLACE "=" ";" parts "${item}")
  list(GET parts 0 name)
  list(GET parts 1 version)
  list(GET parts 2 file)
  file(SHA256 "${file}" digest)
  list(LENGTH parts count)
  set(companions "{}")
  if(count GREATER 3)
    set(entries "")
    math(EXPR last "${count} - 1")
    foreach(i RANGE 3 ${last})
      list(GET parts ${i} companion)
      string(REPLACE "@" ";" companion "${companion}")
      list(GET companion 0 companion_name)
      list(GET companion 1 companion_file)
      file(SHA256 "${companion_file}" companion_digest)
      string(APPEND entries "    {\"${companion_name}\", \"${companion_digest}\"},\n")
    endforeach()
    string(APPEND companion_arrays "constexpr KnownCompanion ${name}_companions[] = {\n${entries}};\n")
    set(companions "${name}_companions")
  endif()
  string(APPEND rows "    {\"${name}\", \"${version}\", \"${digest}\", ${companions}},\n")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated at build time from the built driver libraries; do not edit.
#include \"dylib/library.hpp\"


namespace tessalune::dylib {

namespace {
${companion_arrays}}  // namespace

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
