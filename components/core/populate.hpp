#pragma once
// Memory put behind a large buffer before it is written.
#include <cstddef>

namespace tessalune::core {

// Has the system put memory behind all of a large, not yet touched range at once, as it is about
// to be written: every fresh page written costs a fault otherwise, and a million-row answer
// touches tens of thousands. In small pages, all in one call, which took a fifth off the
// memory's cost. Nothing changes where the system cannot do it.
void populate_pages(void* data, std::size_t bytes);

}  // namespace tessalune::core
