#pragma once
// The JSON form of the codec's records, as the `decode_url` answer and the `encode_url`
// argument use it:
//
//   {"scheme":text, "host":text|null, "username":text, "password":text|null,
//    "port":0..65535|null, "path":text, "query":{name:text, ...}}
//
// or, when read, the array of the seven members in this order. "scheme", "username", "path"
// and "query" are required. Read from a command's arguments, "query" holds its names in
// ascending order; written, it keeps the map's order.
#include "app/url/url_option.hpp"
#include "json/descriptor.hpp"

namespace tessalune::url {

const json::Kind& json_kind(const QueryMap*);
const json::Kind& json_kind(const UrlOption*);

}  // namespace tessalune::url
