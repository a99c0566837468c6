/*
 * Feeds arbitrary bytes to the RESP parser in small pieces and takes each reply through
 * conversion, debug notation and shaping to the JSON record. Replies are drained after every
 * piece, so sequences split at any point are exercised too.
 */
#include "kvdb/fuzz/console_reply_entry.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "json/record.hpp"
#include "kvdb/raw_value.hpp"
#include "kvdb/records.hpp"
#include "redis/parser.hpp"

namespace tessalune::kvdb::fuzz {

int console_reply_one_input(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Gives 1 to 64 and never 0, so every round of the loop consumes input: a first byte of 64 gives
  // 1, 63 gives 64.
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  redis::RespParser parser;
  while (!input.empty()) {
    parser.feed(input.substr(0, piece));
    // substr shortens the last piece by itself, but remove_prefix must not exceed the length,
    // hence the min.
    input.remove_prefix(std::min(piece, input.size()));
    for (;;) {
      auto reply = parser.next();
      // A protocol error ends the run; an empty optional, tested next, means the parser needs more
      // bytes.
      if (!reply) return 0;
      if (!*reply) break;
      RawValue raw = raw_value_from_reply(std::move(**reply), BlobText::Escaped);
      // Has to come before shaping, which takes `raw` by move.
      std::string debug = raw_value_notation(raw);
      auto shaped = redis_render_reply(std::move(raw));
      // A refused shape is a valid outcome; its sentence is still rendered so that path runs as
      // well.
      if (!shaped) {
        (void)shaped.error().display();
        continue;
      }
      // What the page receives is one JSON record, whatever bytes the server sent.
      const std::string record = json::to_json(ConsoleReply(RedisResponse{std::move(*shaped), std::move(debug)}));
      if (record.empty() || record.front() != '{' || record.back() != '}') std::abort();
    }
  }
  return 0;
}

}  // namespace tessalune::kvdb::fuzz
