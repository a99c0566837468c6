// Fuzz target of the S3 XML reply readers: no crash, no leak, nothing read longer than the reply.
#include <cstddef>
#include <cstdint>

#include "s3/fuzz/xml_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tessalune::s3::fuzz::xml_one_input(data, size);
}
