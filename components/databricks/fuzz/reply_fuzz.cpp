// Fuzz entry point of the reply codec: arbitrary warehouse bytes, read as the reply of the call
// that the first input byte picks, must decode or fail with one of the codec's texts, without
// reading out of bounds, nesting past the skip depth or reserving memory for counts the bytes do
// not carry. A decoded page goes on through the row conversion, as a statement's would.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "databricks/records.hpp"
#include "databricks/results.hpp"
#include "databricks/transport.hpp"

namespace {

using namespace tessalune::databricks;

template <class Resp>
void decode(std::string_view body, ThriftResult<Resp> (*read)(ThriftReader&)) {
  auto decoded = decode_reply<Resp>("Call", body, read);
  if (!decoded) (void)decoded.error().display();
}

void fetch(std::string_view body) {
  auto decoded = decode_reply<FetchResultsResp>("FetchResults", body, &read_fetch_results);
  if (!decoded) return;
  std::vector<ColumnDesc> columns;
  if (decoded->metadata && decoded->metadata->schema) columns = decoded->metadata->schema->columns;
  (void)databricks_columns_from_schema(columns);
  auto rows = databricks_rows_from_row_set(columns, std::move(*decoded));
  if (!rows) (void)rows.error().display();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0: fetch(body); break;
    case 1: decode(body, &read_execute_statement); break;
    case 2: decode(body, &read_operation_status); break;
    case 3: decode(body, &read_result_set_metadata); break;
    case 4: decode(body, &read_open_session); break;
    default: decode(body, &read_close_operation); break;
  }
  return 0;
}
