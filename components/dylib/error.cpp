/*
 * Builds the message shown when a driver cannot be fetched, checked or loaded, from whichever
 * alternative the variant holds.
 */
#include "dylib/error.hpp"

#include <fmt/format.h>

#include "core/overloaded.hpp"

namespace tessalune::dylib {

std::string DriverError::display() const {
  // There is no catch-all arm, so a new alternative in Variant fails to compile until it gets a
  // lambda here. Loader shows its text alone and leaves out detail.
  return std::visit(
      core::overloaded{
          [](const Loader& e) { return fmt::format("Driver error: {}", e.text); },
          [](const Io& e) { return fmt::format("Load driver error(IO): {}", e.text); },
          [](const Http& e) { return fmt::format("Download driver failed(HTTP): {}", http::http_error_text(e.error)); },
          [](const Status& e) { return fmt::format("Download driver failed({}): {}", http::status_text(e.status), e.url); },
          [](const Checksum&) { return std::string("Database driver: SHA256 checksum does not match the expected value"); },
          [](const AppDataNotFound&) { return std::string("Load driver error: app data directory not found"); },
      },
      variant_);
}

}  // namespace tessalune::dylib
