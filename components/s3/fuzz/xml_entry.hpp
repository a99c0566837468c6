#pragma once
// The S3 XML reply readers' fuzz entry, shared by the fuzz target and the corpus replay.
#include <cstddef>
#include <cstdint>

namespace tessalune::s3::fuzz {

// Reads `data` as a bucket listing, an object listing and an error reply. Aborts on a broken
// promise.
int xml_one_input(const std::uint8_t* data, std::size_t size);

}  // namespace tessalune::s3::fuzz
