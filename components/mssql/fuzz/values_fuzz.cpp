// Fuzz target of the SQL Server value renderers: no crash, no undefined behaviour, texts of the
// lengths their kinds have.
#include <cstddef>
#include <cstdint>

#include "mssql/fuzz/values_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tessalune::mssql::fuzz::values_one_input(data, size);
}
