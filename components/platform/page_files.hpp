#pragma once
// The files of the pages, as the desktop shell's scheme serves them (tessalune://localhost/{path}).
// The program hands the shell the lookup (its embedded bundle, bundle/page_files.hpp): the
// platform layer serves the files without knowing where or how they are kept.
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessalune::platform {

struct PageFile {
  std::string mime;   // the type it is served under; text types carry their charset
  std::string bytes;  // the file as the page reads it
};

enum class PageFileError {
  NotFound,  // no file under the path: answered 404
  Damaged,   // the kept file cannot be read back whole: answered 500
};

// The file served under `path`, leading "/" included ("/connections.html"). Called on the UI
// thread, once a request.
using PageFiles = std::function<Result<PageFile, PageFileError>(std::string_view path)>;

}  // namespace tessalune::platform
