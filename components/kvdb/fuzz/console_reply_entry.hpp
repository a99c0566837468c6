#pragma once
// The Redis console's fuzz entry (a server's reply to a line the user typed, turned into the
// texts the console shows), shared by the fuzz target and the corpus replay.
#include <cstddef>
#include <cstdint>

namespace tessalune::kvdb::fuzz {

// Reads `data` as server bytes (the first byte chooses the size of the pieces they arrive in),
// and shows each reply as the console does: its debug text, its shaped value and the record the
// page receives. Aborts on a broken promise.
int console_reply_one_input(const std::uint8_t* data, std::size_t size);

}  // namespace tessalune::kvdb::fuzz
