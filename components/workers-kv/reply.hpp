#pragma once
// The replies of the Workers KV REST API, and the one rule every operation applies to them.
//
// Whether a reply succeeded is decided by its HTTP status alone; the envelope's "success" and
// "messages" are never read. A 2xx body must be exactly one JSON value of the operation's
// record (white space around it allowed); any other status must carry a Failure.
//
// | record             | members, in declaration order (array form reads them by position)   |
// |--------------------|----------------------------------------------------------------------|
// | Failure            | errors: [Message]                                                    |
// | Message            | code: i32, message: text                                             |
// | DeleteResult       | result: BulkResult or null (absent: null); other members ignored;    |
// |                    | the empty array also reads                                           |
// | BulkResult         | unsuccessful_keys: [text] or null (absent: null); others ignored     |
// | NameSpacesResponse | result: [NameSpace]                                                  |
// | NameSpace          | id: text, title: text or null (absent: null)                         |
// | KeysResponse       | result: [KeyItem], result_info: KeyInfo                              |
// | KeyItem            | name: text                                                           |
// | KeyInfo            | cursor: text ("" on the last page)                                   |
// | GetResponse        | result: GetResult                                                    |
// | GetResult          | values: {key text: GetData or null}, a repeated key keeping its last |
// | GetData            | value: text, metadata: object or null, expiration: u64 or null       |
//
// Members not listed are skipped; a missing required member or a repeated one is a decoding
// error. Metadata objects keep their members in ascending byte order of their names, at every
// depth, a repeated name keeping its last value.
//
// An unsuccessful reply becomes "HTTP Status: {status}" when its errors are empty, else
// "HTTP Status: {status}, Code: {code}, Message: {message}" from the LAST entry; {status} is
// the code and its reason phrase ("599 <unknown status code>" for a code without one). A body
// that is not a Failure loses the status: the fault is then the decoding error.
//
// A bulk write or delete is answered 200 even when the service could not store some of its
// keys everywhere: it lists them in result.unsuccessful_keys, to be sent again. Such a reply is
// a failure that names the keys (`unfinished_keys_sentence`); a reply without the list (older
// replies carry "result": null) is a success.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace tessalune::workers_kv {

struct Message {
  std::int32_t code = 0;
  std::string message;
};
struct Failure {
  std::vector<Message> errors;
};
struct BulkResult {
  std::optional<std::vector<std::string>> unsuccessful_keys;
};
struct DeleteResult {
  std::optional<BulkResult> result;
};

struct NameSpace {
  std::string id;
  std::optional<std::string> title;
};
struct NameSpacesResponse {
  std::vector<NameSpace> result;
};

struct KeyItem {
  std::string name;
};
struct KeyInfo {
  std::string cursor;
};
struct KeysResponse {
  std::vector<KeyItem> result;
  KeyInfo result_info;
};

using Metadata = std::map<std::string, json::Value>;
struct GetData {
  std::string value;
  std::optional<Metadata> metadata;
  std::optional<std::uint64_t> expiration;
};
struct GetResult {
  std::map<std::string, std::optional<GetData>> values;
};
struct GetResponse {
  GetResult result;
};

const json::Kind& json_kind(const Message*);
const json::Kind& json_kind(const Failure*);
const json::Kind& json_kind(const BulkResult*);
const json::Kind& json_kind(const DeleteResult*);
const json::Kind& json_kind(const NameSpace*);
const json::Kind& json_kind(const NameSpacesResponse*);
const json::Kind& json_kind(const KeyItem*);
const json::Kind& json_kind(const KeyInfo*);
const json::Kind& json_kind(const KeysResponse*);
const json::Kind& json_kind(const GetData*);
const json::Kind& json_kind(const GetResult*);
const json::Kind& json_kind(const GetResponse*);

// Why a reply did not give its record.
struct ReplyFault {
  enum class Kind : std::uint8_t {
    Decode,  // the body is not the record (or not a Failure): the JSON reader's error text
    Status,  // an unsuccessful status with a Failure body: the "HTTP Status: ..." sentence
  };
  Kind kind = Kind::Decode;
  std::string text;
};

// The sentence of an unsuccessful reply whose body decoded as a Failure.
[[nodiscard]] std::string status_sentence(std::uint16_t status, const Failure& failure);
// The fault of a reply whose status is outside 200..299.
[[nodiscard]] ReplyFault unsuccessful_reply(std::uint16_t status, std::string_view body);

// Which bulk call a reply answers, for the sentence of the keys it did not finish.
enum class BulkCall : std::uint8_t { Write, Delete };

// The sentence of a bulk reply that lists keys the service did not finish, naming each as a
// JSON string; none when it lists none.
[[nodiscard]] std::optional<std::string> unfinished_keys_sentence(BulkCall call, const DeleteResult& reply);

// The reply rule: the record of a 2xx body, else the fault.
template <class T>
[[nodiscard]] Result<T, ReplyFault> cf_kv_response(std::uint16_t status, std::string_view body) {
  if (status < 200 || status > 299) return Unexpected(unsuccessful_reply(status, body));
  auto record = json::from_text<T>(body);
  if (!record) return Unexpected(ReplyFault{ReplyFault::Kind::Decode, record.error().display()});
  return std::move(*record);
}

}  // namespace tessalune::workers_kv
