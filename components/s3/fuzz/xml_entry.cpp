#include "s3/fuzz/xml_entry.hpp"

#include <cstdlib>
#include <string_view>

#include "s3/xml.hpp"

namespace tessalune::s3::fuzz {

int xml_one_input(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  // Nothing read is longer than the reply it came from.
  auto within = [&](const std::optional<std::string>& text) {
    if (text && text->size() > size) std::abort();
  };
  if (auto buckets = parse_list_buckets(body)) {
    for (const auto& name : buckets->names) within(name);
    within(buckets->continuation_token);
  }
  if (auto objects = parse_list_objects(body)) {
    for (const auto& key : objects->keys) within(key);
    within(objects->next_continuation_token);
  }
  if (auto error = parse_error_reply(body)) {
    within(error->code);
    within(error->message);
    within(error->request_id);
  }
  return 0;
}

}  // namespace tessalune::s3::fuzz
