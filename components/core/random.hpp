#pragma once
// Identifiers and time stamps of saved rows: UUID version 4 texts from the operating system's
// random source, and Unix milliseconds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tessalune::core {

// Fills `out` from the kernel's random source (getrandom); it waits for the pool at boot and
// never returns weak bytes. Aborts the process if the kernel refuses, as nothing sound remains.
void fill_random(std::span<std::uint8_t> out);

// A version-4 UUID: 36 lower-case characters, groups 8-4-4-4-12 joined by hyphens, the version
// nibble 4 and the variant bits 10.
std::string uuid_v4();

// Milliseconds since the Unix epoch by the system clock.
std::int64_t unix_millis() noexcept;

}  // namespace tessalune::core
