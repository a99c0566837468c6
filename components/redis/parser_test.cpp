// The RESP3 reader on whole and cut input: every reply arrives once whatever the cut, a
// half-read reply is "need more" and not an error, and the reader resumes where it stopped.
#include <gtest/gtest.h>

#include <string>

#include "redis/parser.hpp"

namespace tessalune::redis {
namespace {

// Feeds `bytes` in steps of `piece`, which must not be zero or the loop would not advance. An
// error ends the run as its last entry; a half-read reply at the end shows as "incomplete".
std::vector<std::string> read_all(std::string_view bytes, std::size_t piece) {
  RespParser parser;
  std::vector<std::string> out;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    parser.feed(bytes.substr(at, piece));
    // One piece may finish several replies, so the parser is drained before the next feed.
    for (;;) {
      auto reply = parser.next();
      if (!reply) {
        out.push_back("error: " + reply.error());
        return out;
      }
      if (!*reply) break;
      out.push_back(debug_render(**reply));
    }
  }
  if (!parser.idle()) out.push_back("incomplete");
  return out;
}

TEST(RespParser, EveryCutGivesTheSameReplies) {
  // Covers an empty array inside a map, an empty blob, an attribute before an array, and both null
  // forms.
  const std::string stream =
      "*3\r\n$3\r\nfoo\r\n%1\r\n+a\r\n*0\r\n$0\r\n\r\n"
      "|1\r\n+key-popularity\r\n%1\r\n$1\r\na\r\n,0.1923\r\n*2\r\n:2039123\r\n:9543892\r\n"
      ">2\r\n+pubsub\r\n+x\r\n$-1\r\n*-1\r\n(-12345678901234567890\r\n,-inf\r\n#f\r\n";
  const std::vector<std::string> expected{
      "array[blob(\"foo\"), map[status(\"a\"), array[]], blob(\"\")]",
      "attribute[status(\"key-popularity\"), map[blob(\"a\"), double(0.1923)]](array[int(2039123), int(9543892)])",
      "push[status(\"pubsub\"), status(\"x\")]",
      "null",
      "null",
      "big(-12345678901234567890)",
      "double(-inf)",
      "false",
  };
  // A piece of 1 cuts inside each CR LF and each length; stream.size() feeds the whole stream
  // uncut.
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, stream.size()})
    EXPECT_EQ(read_all(stream, piece), expected) << "piece " << piece;
}

TEST(RespParser, RefusesMalformedHeadersAndKeepsRefusing) {
  // The verbatim case has a matching length of 3 but is too short for three format bytes and a
  // colon.
  const std::vector<std::pair<std::string, std::string>> cases{
      {":12x\r\n", "error: integer reply \"12x\" is not a number"},
      {"#x\r\n", "error: boolean reply \"x\" is neither t nor f"},
      {"(12a\r\n", "error: big number reply \"12a\" is not a number"},
      {"=3\r\ntxt\r\n", "error: a verbatim string has no format prefix"},
      {"!-1\r\n", "error: only a blob string may be null"},
      {"%-1\r\n", "error: only an array may be null"},
      {"\r\n", "error: a reply line is empty"},
      {"_x\r\n", "error: a null reply carries text"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(read_all(input, input.size()), std::vector<std::string>{want}) << input;

  RespParser parser;
  // `?` is no known type byte. The well-formed +OK behind it must not be handed out.
  parser.feed("?\r\n+OK\r\n");
  EXPECT_FALSE(parser.next());
  EXPECT_FALSE(parser.next()) << "after an error the stream is out of step for good";
}

TEST(RespParser, LongLinesAreRefusedBeforeTheyEnd) {
  RespParser parser;
  // That is 65547 bytes without CR LF, so the refusal cannot come from finding the line's end.
  parser.feed("+" + std::string(max_line + 10, 'a'));
  auto reply = parser.next();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "a header line is longer than 65536 bytes");
}

TEST(RespParser, AHugeCountReservesNothingItCannotHold) {
  // Four billion elements announced, three bytes sent: the reader waits, holding no memory for them.
  RespParser parser;
  // The 17 buffered bytes allow a reserve of 17 / 3 + 1 = 6 elements, whatever the count
  // announces.
  parser.feed("*4294967295\r\n:1\r\n");
  auto reply = parser.next();
  ASSERT_TRUE(reply);
  EXPECT_FALSE(*reply);
  parser.feed("*4294967297\r\n");
}

TEST(RespParser, BlobsHoldAnyBytes) {
  RespParser parser;
  // The explicit 10 is needed because the literal contains a NUL: 4 header bytes, 4 of body, 2 for
  // the closing CR LF. The body starts with CR LF, so a search for the end would stop too early.
  parser.feed(std::string("$4\r\n\r\n\xff\0\r\n", 10));
  auto reply = parser.next();
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ((*reply)->text, std::string("\r\n\xff\0", 4));
}

TEST(RespEncoder, CommandsAreArraysOfBlobs) {
  std::string out;
  // The explicit length 4 counts CR and LF as data, and the empty argument must still be written
  // as a blob of length 0.
  encode_command(out, {"SET", "k", std::string("a\r\nb", 4), ""});
  EXPECT_EQ(out, "*4\r\n$3\r\nSET\r\n$1\r\nk\r\n$4\r\na\r\nb\r\n$0\r\n\r\n");
}

}  // namespace
}  // namespace tessalune::redis
