#pragma once
// One reply of a Redis server as RESP3 carries it (RESP2 replies read into the same tree).
//
// | byte | kind        | fields used                                   |
// |------|-------------|-----------------------------------------------|
// | +    | SimpleString| text                                          |
// | -    | SimpleError | text (the whole error line)                   |
// | :    | Integer     | integer                                       |
// | $    | BlobString  | text (any bytes); $-1 is Null                 |
// | !    | BlobError   | text                                          |
// | _    | Null        | nothing; *-1 is Null too                      |
// | ,    | Double      | number                                        |
// | #    | Boolean     | boolean                                       |
// | (    | BigNumber   | text: the digits, "-" first when negative     |
// | =    | Verbatim    | format (three bytes), text (after the colon)  |
// | *    | Array       | elements                                      |
// | ~    | Set         | elements                                      |
// | %    | Map         | elements: key, value, key, value, ...         |
// | |    | Attribute   | attributes (key, value, ...), elements: the one annotated reply |
// | >    | Push        | elements (the first is the push's kind word)  |
#include <cstdint>
#include <string>
#include <vector>

namespace tessalune::redis {

enum class ReplyKind : std::uint8_t {
  SimpleString,
  SimpleError,
  Integer,
  BlobString,
  BlobError,
  Null,
  Double,
  Boolean,
  BigNumber,
  Verbatim,
  Array,
  Set,
  Map,
  Attribute,
  Push,
};

struct Reply {
  ReplyKind kind = ReplyKind::Null;
  std::string text;
  std::string format;
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::vector<Reply> elements;
  std::vector<Reply> attributes;

  [[nodiscard]] bool is_error() const noexcept { return kind == ReplyKind::SimpleError || kind == ReplyKind::BlobError; }
  [[nodiscard]] bool is_status_ok() const noexcept { return kind == ReplyKind::SimpleString && text == "OK"; }
  friend bool operator==(const Reply&, const Reply&) = default;
};

// A short rendering for tests and diagnostics: kind and content, nested in brackets.
[[nodiscard]] std::string debug_render(const Reply& reply);

}  // namespace tessalune::redis
