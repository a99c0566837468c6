#pragma once
// The embedded bundle as the desktop shell's page files: the program gives this lookup to the
// shell (platform::GtkAppOptions::page_files), which serves the pages from it.
#include <string_view>

#include "core/result.hpp"
#include "platform/page_files.hpp"

namespace tessalune::bundle {

// The asset under `path` ("/connections.html"), decompressed, with its MIME type; NotFound when
// the bundle has no such path, Damaged when its stream does not decompress to the size the
// table gives.
Result<platform::PageFile, platform::PageFileError> page_file(std::string_view path);

}  // namespace tessalune::bundle
