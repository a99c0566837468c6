/*
 * Turns S3 reply bodies into page and error structs. Each parser keeps a pugixml document on its
 * own stack, has `root` load the body and check the top element's name, then copies the wanted
 * texts out as strings, so no result refers to the body or the document. The two list parsers hand
 * on the text of a failure, while the error parser reduces it to none.
 */
#include "s3/xml.hpp"

#include <pugixml.hpp>

#include <fmt/format.h>

namespace tessalune::s3 {

namespace {

// The node returned points into `doc`, so the caller's document must outlive it. An empty body
// fails as not XML, and the name must match exactly, prefix included.
Result<pugi::xml_node, std::string> root(pugi::xml_document& doc, std::string_view body, const char* name) {
  const pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return Unexpected(fmt::format("the reply is not XML: {} at offset {}", parsed.description(), parsed.offset));
  pugi::xml_node node = doc.document_element();
  if (std::string_view(node.name()) != name)
    return Unexpected(fmt::format("the reply is {} where {} was expected", node.name(), name));
  return node;
}

// Tells an absent child from an empty one: no `<Key>` gives none, `<Key/>` gives "".
std::optional<std::string> child_text(const pugi::xml_node& node, const char* name) {
  const pugi::xml_node child = node.child(name);
  if (!child) return std::nullopt;
  return std::string(child.text().get());
}

}  // namespace

Result<ListBucketsPage, std::string> parse_list_buckets(std::string_view body) {
  pugi::xml_document doc;
  auto top = root(doc, body, "ListAllMyBucketsResult");
  if (!top) return Unexpected(std::move(top.error()));
  ListBucketsPage page;
  // A reply without `Buckets` gives a null node with no children, hence an empty page and no
  // failure.
  for (const pugi::xml_node bucket : top->child("Buckets").children("Bucket")) {
    auto name = child_text(bucket, "Name");
    // An empty bucket name counts as none; `parse_list_objects` keeps an empty key as "".
    if (name && name->empty()) name.reset();
    page.names.push_back(std::move(name));
  }
  page.continuation_token = child_text(*top, "ContinuationToken");
  return page;
}

Result<ListObjectsPage, std::string> parse_list_objects(std::string_view body) {
  pugi::xml_document doc;
  auto top = root(doc, body, "ListBucketResult");
  if (!top) return Unexpected(std::move(top.error()));
  ListObjectsPage page;
  for (const pugi::xml_node object : top->children("Contents")) page.keys.push_back(child_text(object, "Key"));
  page.next_continuation_token = child_text(*top, "NextContinuationToken");
  return page;
}

std::optional<ErrorReply> parse_error_reply(std::string_view body) {
  pugi::xml_document doc;
  auto top = root(doc, body, "Error");
  if (!top) return std::nullopt;
  // A field that is absent becomes empty, so a document rooted at `Error` gives a reply even with
  // nothing in it.
  return ErrorReply{child_text(*top, "Code").value_or(""), child_text(*top, "Message").value_or(""),
                    child_text(*top, "RequestId").value_or("")};
}

}  // namespace tessalune::s3
