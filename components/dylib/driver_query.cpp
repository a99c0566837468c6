/*
 * Copies a driver's error message out, then has the driver free it.
 */
#include "dylib/driver_query.hpp"

#include "core/utf8.hpp"

namespace tessalune::dylib {

Result<std::optional<std::string>, DriverError> take_driver_message(const DriverLibrary& library, TsDriverStr& error) {
  // The pointer decides, not the length: an empty message with non-null data still counts as an
  // error.
  if (!error.data) return std::nullopt;
  std::string message = core::decode_utf8_lossy(std::string_view(error.data, error.len));
  auto free_error = lookup_function<FreeErrorFn>(library, "ts_free_error");
  if (!free_error) return Unexpected(std::move(free_error.error()));
  (*free_error)(&error);
  return message;
}

}  // namespace tessalune::dylib
