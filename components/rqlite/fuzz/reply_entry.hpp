#pragma once
// The fuzz entry point of the rqlite reply readers, shared by the AFL++ target and by the unit
// test that replays the corpus.
#include <cstddef>
#include <cstdint>

namespace tessalune::rqlite::fuzz {

// Reads `data` as a "results" list, a POST reply, a status reply and an Sqlite3 record, and
// converts every cell of what was read. Aborts on any broken invariant; returns 0.
int reply_one_input(const std::uint8_t* data, std::size_t size);

}  // namespace tessalune::rqlite::fuzz
