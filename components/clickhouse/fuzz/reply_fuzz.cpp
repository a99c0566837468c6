// libFuzzer entry point for the ClickHouse reply readers: an arbitrary body must read or fail
// cleanly as a result document and as a failure document, and every cell of a document that
// reads must convert under its column's type without reading out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "clickhouse/reply.hpp"
#include "core/lower_case.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessalune::clickhouse;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)read_exception(body);
  (void)summary_elapsed_ms({{"X-ClickHouse-Summary", std::string(body)}});
  auto document = read_query_response(body);
  if (!document) return 0;
  for (auto& row : document->data)
    for (std::size_t k = 0; k < row.size(); ++k) {
      const auto type = k < document->meta.size() ? tessalune::core::lower_case(document->meta[k].type) : std::string();
      (void)convert_cell(column_conversion(type), std::get<std::string>(std::move(row[k])));
    }
  return 0;
}
