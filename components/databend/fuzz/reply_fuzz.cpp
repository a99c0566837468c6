// libFuzzer entry point for the Databend reply reader: an arbitrary body must read or fail
// cleanly, and the rows of a reply that reads must convert under its schema or fail with a
// parser's text, without reading out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "databend/reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessalune::databend;
  auto reply = read_query_response(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!reply) return 0;
  std::vector<Column> columns;
  if (reply->schema) columns = schema_to_columns(std::move(*reply->schema));
  std::vector<std::vector<Cell>> rows;
  if (auto done = convert_rows(rows, std::move(reply->data), columns); !done) (void)done.error().display();
  (void)saturated_running_time(reply->stats.running_time_ms);
  return 0;
}
