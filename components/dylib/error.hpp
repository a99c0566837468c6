#pragma once
// The error of fetching, checking and loading a driver library, and of finding its exports.
//
// | variant         | carries                          | display                                   |
// |-----------------|----------------------------------|-------------------------------------------|
// | Loader          | loader text (+ the loader's own detail, not shown) | "Driver error: {}"     |
// | Io              | the operating system's text      | "Load driver error(IO): {}"               |
// | Http            | the HTTP client's error          | "Download driver failed(HTTP): {}"        |
// | Status          | status code and download URL     | "Download driver failed({}): {}"          |
// | Checksum        | nothing                          | "Database driver: SHA256 checksum does not match the expected value" |
// | AppDataNotFound | nothing                          | "Load driver error: app data directory not found" |
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "http/error.hpp"

namespace tessalune::dylib {

// The loader texts a Loader error shows.
inline constexpr std::string_view load_failed = "dlopen failed";
inline constexpr std::string_view load_failed_silently = "dlopen failed, but system did not report the error";
inline constexpr std::string_view lookup_failed = "dlsym failed";
inline constexpr std::string_view lookup_failed_silently = "dlsym failed, but system did not report the error";
inline constexpr std::string_view name_not_c_string = "could not create a C string from bytes";

class DriverError {
 public:
  struct Loader {
    std::string text;    // one of the loader texts above
    std::string detail;  // what the dynamic loader said; kept for diagnostics, never displayed
  };
  struct Io {
    std::string text;
  };
  struct Http {
    http::HttpError error;
  };
  struct Status {
    std::uint16_t status;
    std::string url;
  };
  struct Checksum {};
  struct AppDataNotFound {};
  using Variant = std::variant<Loader, Io, Http, Status, Checksum, AppDataNotFound>;

  // Implicit from any variant arm, so `return DriverError::Checksum{};` reads as it should.
  template <class Arm>
  requires std::is_constructible_v<Variant, Arm&&> &&
      (!std::is_same_v<std::remove_cvref_t<Arm>, DriverError>)DriverError(Arm&& arm)
      : variant_(std::forward<Arm>(arm)) {}

  [[nodiscard]] const Variant& variant() const noexcept { return variant_; }
  template <class T>
  [[nodiscard]] bool is() const noexcept {
    return std::holds_alternative<T>(variant_);
  }
  [[nodiscard]] std::string display() const;

 private:
  Variant variant_;
};

}  // namespace tessalune::dylib
