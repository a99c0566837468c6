#pragma once
// The fuzz entry point of the BigQuery reply readers, shared by the libFuzzer target and by the
// unit test that replays the corpus.
#include <cstddef>
#include <cstdint>

namespace tessalune::bigquery::fuzz {

// Reads `data` as a jobs.query reply, converts every cell of it with its field and renders it,
// and reads it as a datasets.list page. Aborts on a broken invariant; returns 0.
int reply_one_input(const std::uint8_t* data, std::size_t size);

}  // namespace tessalune::bigquery::fuzz
