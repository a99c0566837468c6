#include <cstdio>
#include <string_view>

#include "core/version.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::printf("tessalune %.*s\n", static_cast<int>(tessalune::version().size()),
                  tessalune::version().data());
      return 0;
    }
  }
  // The windows arrive with the application shell; until then the program says who it is.
  std::printf("tessalune %.*s\n", static_cast<int>(tessalune::version().size()),
              tessalune::version().data());
  return 0;
}
