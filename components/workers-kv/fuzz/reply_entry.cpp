#include "workers-kv/fuzz/reply_entry.hpp"

#include <cstdlib>
#include <string_view>

#include "workers-kv/reply.hpp"

namespace tessalune::workers_kv::fuzz {

namespace {

// Objects at every depth keep their members in ascending byte order, each name once.
void check_sorted(const json::Value& value) {
  if (value.type() == json::Type::object) {
    const auto& members = value.as_object();
    for (std::size_t i = 1; i < members.size(); ++i)
      if (!(members[i - 1].key < members[i].key)) std::abort();
    for (const auto& m : members) check_sorted(m.value);
  } else if (value.type() == json::Type::array) {
    for (const auto& v : value.as_array()) check_sorted(v);
  }
}

}  // namespace

int reply_one_input(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)cf_kv_response<NameSpacesResponse>(200, body);
  (void)cf_kv_response<KeysResponse>(204, body);
  if (auto done = cf_kv_response<DeleteResult>(299, body)) {
    // A bulk reply is unfinished exactly when it lists a key.
    const bool listed = done->result && done->result->unsuccessful_keys && !done->result->unsuccessful_keys->empty();
    if (unfinished_keys_sentence(BulkCall::Write, *done).has_value() != listed) std::abort();
  }
  if (auto got = cf_kv_response<GetResponse>(200, body)) {
    for (const auto& [key, data] : got->result.values)
      if (data && data->metadata)
        for (const auto& [name, value] : *data->metadata) check_sorted(value);
  }
  for (std::uint16_t status : {std::uint16_t{199}, std::uint16_t{404}, std::uint16_t{599}}) {
    auto failed = cf_kv_response<DeleteResult>(status, body);
    if (failed) std::abort();  // an unsuccessful status never yields the record
    if (failed.error().kind == ReplyFault::Kind::Status && !failed.error().text.starts_with("HTTP Status: ")) std::abort();
  }
  return 0;
}

}  // namespace tessalune::workers_kv::fuzz
