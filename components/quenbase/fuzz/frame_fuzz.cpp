// Fuzz entry point of the reply decoder: arbitrary server bytes, delivered in pieces of a size
// chosen by the first input byte, read as a run of query replies (a status, then a result set
// after a success, then its rows) until the bytes run out or a reply fails. Nothing may read
// out of bounds or reserve room for a count or length that the bytes do not carry.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/runtime.hpp"
#include "quenbase/stream.hpp"
#include "quenbase/wire.hpp"

namespace {

using namespace tessalune;
using namespace tessalune::quenbase;

Task<void> decode_all(std::vector<std::uint8_t> input, std::size_t piece) {
  auto transport = std::make_unique<MemoryTransport>(std::move(input), piece);
  const MemoryTransport* view = transport.get();
  QuenbaseStream stream(std::move(transport));
  // Bytes may be left in the stream's buffer when the transport has none: only reading the next
  // reply tells, and one that finds the input at its end finishes the run.
  for (bool first = true;; first = false) {
    const bool drained = view->unread() == 0;
    auto status = co_await quenbase_read_status(stream);
    if (!status) {
      if (!first && drained && status.error().io_kind() == IoKind::UnexpectedEof) co_return;
      (void)status.error().display();
      if (status.error().kind() != QuenbaseErrorKind::Response) co_return;
      continue;
    }
    auto set = co_await quenbase_read_rows(stream);
    if (!set) {
      (void)set.error().display();
      co_return;
    }
    auto rows = quenbase_split_rows(std::move(set->values), set->columns.size());
    if (!rows) (void)rows.error().display();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  core::run_until_complete(decode_all(std::vector<std::uint8_t>(data + 1, data + size), piece));
  return 0;
}
