#pragma once
// The S3 replies that carry XML, read with pugixml. Only the members the browser uses are
// read; everything else in a reply is skipped.
//
// | reply                   | root                    | read                                            |
// |-------------------------|-------------------------|-------------------------------------------------|
// | ListBuckets             | ListAllMyBucketsResult  | Buckets/Bucket/Name, ContinuationToken          |
// | ListObjectsV2           | ListBucketResult        | Contents/Key, NextContinuationToken             |
// | an error                | Error                   | Code, Message, RequestId                        |
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tessalune::s3 {

struct ListBucketsPage {
  std::vector<std::optional<std::string>> names;  // none: a bucket without a name
  std::optional<std::string> continuation_token;
};

struct ListObjectsPage {
  std::vector<std::optional<std::string>> keys;  // none: an object without a key
  std::optional<std::string> next_continuation_token;
};

struct ErrorReply {
  std::string code;
  std::string message;
  std::string request_id;
};

// Each fails with a short text saying why the reply is not what it should be.
[[nodiscard]] Result<ListBucketsPage, std::string> parse_list_buckets(std::string_view body);
[[nodiscard]] Result<ListObjectsPage, std::string> parse_list_objects(std::string_view body);
// The error document of a failed request; none when the body is not one (a HEAD-like empty
// reply, an HTML page from a proxy).
[[nodiscard]] std::optional<ErrorReply> parse_error_reply(std::string_view body);

}  // namespace tessalune::s3
