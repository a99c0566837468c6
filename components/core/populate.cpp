/*
 * Rounds a range's start down to its page and asks the kernel to fault its pages in for writing,
 * ignoring any refusal.
 */
#include "core/populate.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tessalune::core {

void populate_pages(void* data, std::size_t bytes) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // madvise requires a page-aligned start.
  const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(data) + bytes;
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

}  // namespace tessalune::core
