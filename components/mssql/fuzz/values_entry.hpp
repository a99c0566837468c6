#pragma once
// The SQL Server value renderers' fuzz entry, shared by the fuzz target and the corpus replay.
#include <cstddef>
#include <cstdint>

namespace tessalune::mssql::fuzz {

// Takes `data` as the wire parts of one value of each kind (a type byte and length, a decimal's
// sign, scale and magnitude, a GUID, dates, times and offsets) and renders each as a cell's
// text. Aborts on a broken promise.
int values_one_input(const std::uint8_t* data, std::size_t size);

}  // namespace tessalune::mssql::fuzz
