// The Workers KV reply records, declared once each, and the sentence of an unsuccessful reply.
#include "workers-kv/reply.hpp"

#include <fmt/format.h>

#include "core/http_status.hpp"
#include "json/declare.hpp"
#include "json/writer.hpp"

namespace tessalune::workers_kv {

using json::field;
using json::Presence;

// The pointer is unnamed and never read; its type alone picks the overload, so a null pointer of
// the right type will do. The other overloads here work the same way.
const json::Kind& json_kind(const Message*) {
  using R = Message;
  // Static, so the record is built once, on the first call, and the returned reference does not
  // depend on a local that dies with the call. The order of the fields counts too, because the
  // array form reads them by position.
  static const json::RecordKind k("Message", {field<&R::code>("code", Presence::required, "the service's error code"),
                                              field<&R::message>("message", Presence::required, "the service's error text")});
  return k.kind();
}

const json::Kind& json_kind(const Failure*) {
  using R = Failure;
  // Required, so {} is a decoding error, while {"errors": []} is a Failure and leads to the short
  // sentence without a code.
  static const json::RecordKind k("Failure", {field<&R::errors>("errors", Presence::required, "what went wrong")});
  return k.kind();
}

const json::Kind& json_kind(const BulkResult*) {
  using R = BulkResult;
  static const json::RecordKind k(
      "BulkResult", {field<&R::unsuccessful_keys>("unsuccessful_keys", Presence::defaulted, "keys to be sent again")});
  return k.kind();
}

const json::Kind& json_kind(const DeleteResult*) {
  using R = DeleteResult;
  // With its only member defaulted, {} reads as a DeleteResult with no result, which
  // unfinished_keys_sentence treats as nothing left to do.
  static const json::RecordKind k("DeleteResult",
                                  {field<&R::result>("result", Presence::defaulted, "what a bulk call did not finish")});
  return k.kind();
}

const json::Kind& json_kind(const NameSpace*) {
  using R = NameSpace;
  static const json::RecordKind k("NameSpace", {field<&R::id>("id", Presence::required, "the namespace id"),
                                                field<&R::title>("title", Presence::optional, "its title")});
  return k.kind();
}

const json::Kind& json_kind(const NameSpacesResponse*) {
  using R = NameSpacesResponse;
  static const json::RecordKind k("NameSpacesResponse",
                                  {field<&R::result>("result", Presence::required, "one page of namespaces")});
  return k.kind();
}

const json::Kind& json_kind(const KeyItem*) {
  using R = KeyItem;
  static const json::RecordKind k("KeyItem", {field<&R::name>("name", Presence::required, "the key's name")});
  return k.kind();
}

const json::Kind& json_kind(const KeyInfo*) {
  using R = KeyInfo;
  // A page that lacks the cursor is a decoding error, so it cannot be mistaken for the last page,
  // whose cursor is present but empty.
  static const json::RecordKind k("KeyInfo", {field<&R::cursor>("cursor", Presence::required, "empty on the last page")});
  return k.kind();
}

const json::Kind& json_kind(const KeysResponse*) {
  using R = KeysResponse;
  static const json::RecordKind k("KeysResponse",
                                  {field<&R::result>("result", Presence::required, "the keys of the page"),
                                   field<&R::result_info>("result_info", Presence::required, "where the listing goes on")});
  return k.kind();
}

const json::Kind& json_kind(const GetData*) {
  using R = GetData;
  static const json::RecordKind k("GetData",
                                  {field<&R::value>("value", Presence::required, "the value as text"),
                                   field<&R::metadata>("metadata", Presence::optional, "the metadata object"),
                                   field<&R::expiration>("expiration", Presence::optional, "seconds since the epoch")});
  return k.kind();
}

const json::Kind& json_kind(const GetResult*) {
  using R = GetResult;
  // A key with null stays in the map with an empty optional, which keeps it distinct from a key
  // the reply does not mention.
  static const json::RecordKind k("GetResult",
                                  {field<&R::values>("values", Presence::required, "key text to its data, null: no data")});
  return k.kind();
}

const json::Kind& json_kind(const GetResponse*) {
  using R = GetResponse;
  static const json::RecordKind k("GetResponse", {field<&R::result>("result", Presence::required, "the bulk read")});
  return k.kind();
}

// For status 404 and errors with codes 1 then 2, the second with text "b", this gives "HTTP
// Status: 404 Not Found, Code: 2, Message: b".
std::string status_sentence(std::uint16_t status, const Failure& failure) {
  const std::string shown = core::http_status_text(status);
  // The service lists the most specific error last; the others are dropped.
  if (failure.errors.empty()) return fmt::format("HTTP Status: {}", shown);
  // Calling back() on an empty vector is undefined, so the return above has to come first.
  const Message& last = failure.errors.back();
  return fmt::format("HTTP Status: {}, Code: {}, Message: {}", shown, last.code, last.message);
}

std::optional<std::string> unfinished_keys_sentence(BulkCall call, const DeleteResult& reply) {
  // The order matters: each test guards the dereference in the next one. The fuzz entry aborts if
  // a sentence appears for anything but a non-empty list.
  if (!reply.result || !reply.result->unsuccessful_keys || reply.result->unsuccessful_keys->empty()) return std::nullopt;
  std::string keys;
  for (const auto& key : *reply.result->unsuccessful_keys) {
    // No separator goes before the first key; keys a and b come out as "a", "b", quotes included.
    if (!keys.empty()) keys += ", ";
    json::append_escaped(keys, key);
  }
  // Any call other than Write gets the delete wording, so a new BulkCall value needs its own
  // branch.
  if (call == BulkCall::Write) return fmt::format("Workers KV did not store these keys everywhere, write them again: {}", keys);
  return fmt::format("Workers KV did not delete these keys everywhere, delete them again: {}", keys);
}

// The status is not checked here; cf_kv_response calls this only outside 200..299.
ReplyFault unsuccessful_reply(std::uint16_t status, std::string_view body) {
  auto failure = json::from_text<Failure>(body);
  // An empty or non-JSON body, such as an HTML error page, ends here.
  if (!failure) return ReplyFault{ReplyFault::Kind::Decode, failure.error().display()};
  return ReplyFault{ReplyFault::Kind::Status, status_sentence(status, *failure)};
}

}  // namespace tessalune::workers_kv
