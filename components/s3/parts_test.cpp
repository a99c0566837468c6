// The pure parts of the S3 client: addressing, object attributes and their timestamp form,
// content types, the XML replies and the error frame.
#include <gtest/gtest.h>

#include "http/headers.hpp"
#include "s3/address.hpp"
#include "s3/attributes.hpp"
#include "s3/content_type.hpp"
#include "s3/error.hpp"
#include "s3/xml.hpp"

namespace tessalune::s3 {
namespace {

TEST(AddressTest, VirtualHostedForDnsNamesPathStyleForAddressesAndOtherNames) {
  struct Case {
    const char* endpoint;
    const char* bucket;
    const char* key;
    const char* url;
    const char* host;
  };
  const Case cases[] = {
      {"https://s3.example.com", "photos", "2024/a b.png", "https://photos.s3.example.com/2024/a%20b.png",
       "photos.s3.example.com"},
      {"https://S3.Example.com:443/", "photos", "", "https://photos.s3.example.com/", "photos.s3.example.com"},
      {"https://s3.example.com:8443/base/", "photos", "k", "https://photos.s3.example.com:8443/base/k",
       "photos.s3.example.com:8443"},
      // Dots, capitals and underscores cannot stand as one DNS label: path style.
      {"https://s3.example.com", "my.bucket", "k", "https://s3.example.com/my.bucket/k", "s3.example.com"},
      {"https://s3.example.com", "My_Bucket", "k", "https://s3.example.com/My_Bucket/k", "s3.example.com"},
      {"http://127.0.0.1:9000", "photos", "a/b%c", "http://127.0.0.1:9000/photos/a/b%25c", "127.0.0.1:9000"},
      {"http://localhost:9000", "photos", "", "http://localhost:9000/photos", "localhost:9000"},
      {"http://[::1]:9000", "photos", "k", "http://[::1]:9000/photos/k", "[::1]:9000"},
      {"http://127.0.0.1:9000", "", "", "http://127.0.0.1:9000/", "127.0.0.1:9000"},
  };
  for (const Case& c : cases) {
    auto endpoint = parse_endpoint(c.endpoint);
    ASSERT_TRUE(endpoint) << c.endpoint << ": " << endpoint.error();
    const Address a = address_of(*endpoint, c.bucket, c.key);
    EXPECT_EQ(a.url, c.url) << c.endpoint << " " << c.bucket;
    EXPECT_EQ(a.host, c.host) << c.endpoint << " " << c.bucket;
  }
}

TEST(AddressTest, EndpointsThatAreNotServiceUrls) {
  for (const char* bad : {"s3.example.com", "ftp://s3.example.com", "https://", "https://user:pw@s3.example.com",
                          "https://s3.example.com:99999", "https://s3.example.com:x"})
    EXPECT_FALSE(parse_endpoint(bad)) << bad;
}

TEST(AttributesTest, EveryKeyPresentInOrderAndEachFormConverted) {
  const http::Headers headers = {
      {"Content-Length", "524288"},
      {"Content-Type", "image/png"},
      {"ETag", "\"abc\""},
      {"Last-Modified", "Tue, 05 Mar 2024 07:08:09 GMT"},
      {"x-amz-object-lock-retain-until-date", "2024-03-05T07:08:09.120Z"},
      {"x-amz-delete-marker", "true"},
      {"x-amz-server-side-encryption-bucket-key-enabled", "FALSE"},
      {"x-amz-missing-meta", "2"},
      {"x-amz-mp-parts-count", "not a number"},
      {"x-amz-storage-class", "SOMETHING_NEW"},
      {"x-amz-meta-Owner", "ada"},
      {"x-amz-meta-empty", ""},
  };
  const ObjectAttributes a = object_attributes(headers);
  ASSERT_EQ(a.raw.size(), 36u);
  EXPECT_EQ(a.raw.begin()->first, "accept_ranges");
  EXPECT_EQ(a.raw.rbegin()->first, "website_redirect_location");
  EXPECT_EQ(a.content_length, 524288);
  EXPECT_EQ(a.content_type, "image/png");
  EXPECT_EQ(a.raw.at("content_length"), "524288");
  EXPECT_EQ(a.raw.at("e_tag"), "\"abc\"");
  EXPECT_EQ(a.raw.at("last_modified"), "2024-03-05T07:08:09Z");
  EXPECT_EQ(a.raw.at("object_lock_retain_until_date"), "2024-03-05T07:08:09.12Z");
  EXPECT_EQ(a.raw.at("delete_marker"), "true");
  EXPECT_EQ(a.raw.at("bucket_key_enabled"), "false");
  EXPECT_EQ(a.raw.at("missing_meta"), "2");
  EXPECT_EQ(a.raw.at("parts_count"), std::nullopt);
  EXPECT_EQ(a.raw.at("storage_class"), "SOMETHING_NEW");
  EXPECT_EQ(a.raw.at("cache_control"), std::nullopt);
  EXPECT_EQ(a.metadata, (std::map<std::string, std::string>{{"owner", "ada"}, {"empty", ""}}));

  const ObjectAttributes none = object_attributes({});
  EXPECT_EQ(none.raw.size(), 36u);
  for (const auto& [key, value] : none.raw) EXPECT_EQ(value, std::nullopt) << key;
  EXPECT_EQ(none.content_length, std::nullopt);
  EXPECT_TRUE(none.metadata.empty());
}

TEST(AttributesTest, TimestampForms) {
  EXPECT_EQ(format_timestamp(1709622489, 0), "2024-03-05T07:08:09Z");
  EXPECT_EQ(format_timestamp(1709622489, 120'000'000), "2024-03-05T07:08:09.12Z");
  EXPECT_EQ(format_timestamp(1709622489, 500), "2024-03-05T07:08:09Z");  // below a microsecond
  EXPECT_EQ(format_timestamp(1709622489, 123'456'789), "2024-03-05T07:08:09.123456Z");
  EXPECT_EQ(format_timestamp(0, 0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_timestamp(-1, 0), "1969-12-31T23:59:59Z");
  EXPECT_EQ(format_timestamp(253402300800, 0), "253402300800");  // 10000-01-01
  EXPECT_EQ(format_timestamp(253402300800, 5'000'000), "253402300800.005");
  EXPECT_EQ(timestamp_text("2024-03-05T09:08:09+02:00"), "2024-03-05T07:08:09Z");
  EXPECT_EQ(timestamp_text("Tue, 05 Mar 2024 07:08:09 UTC"), std::nullopt);
  EXPECT_EQ(timestamp_text("yesterday"), std::nullopt);
}

TEST(ContentTypeTest, ExtensionsLookedUpWithoutCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/photo.PNG", "image/png"},
      {"data.json", "application/json"},
      {"a/b.c/table.csv", "text/csv"},
      {"/home/u/data", "application/octet-stream"},
      {".bashrc", "application/octet-stream"},
      {"..", "application/octet-stream"},
      {"x.unknownext", "application/octet-stream"},
      {"archive.tar.gz", "application/gzip"},
      {"dir.d/noext", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for_path(path), type) << path;
}

TEST(XmlTest, ListingRepliesAndErrorDocuments) {
  auto buckets = parse_list_buckets(
      R"(<?xml version="1.0" encoding="UTF-8"?><ListAllMyBucketsResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)"
      R"(<Owner><ID>x</ID></Owner><Buckets><Bucket><Name>a&amp;b</Name><CreationDate>2024</CreationDate></Bucket>)"
      R"(<Bucket><CreationDate>2024</CreationDate></Bucket></Buckets><ContinuationToken>t1</ContinuationToken>)"
      R"(</ListAllMyBucketsResult>)");
  ASSERT_TRUE(buckets) << buckets.error();
  EXPECT_EQ(buckets->names, (std::vector<std::optional<std::string>>{"a&b", std::nullopt}));
  EXPECT_EQ(buckets->continuation_token, "t1");

  auto objects = parse_list_objects(
      "<ListBucketResult><Name>b</Name><Contents><Key>logs/ü 100%.txt</Key><Size>3</Size></Contents>"
      "<Contents><Key>z</Key></Contents><IsTruncated>true</IsTruncated><NextContinuationToken></NextContinuationToken>"
      "</ListBucketResult>");
  ASSERT_TRUE(objects) << objects.error();
  EXPECT_EQ(objects->keys, (std::vector<std::optional<std::string>>{"logs/ü 100%.txt", "z"}));
  EXPECT_EQ(objects->next_continuation_token, "");  // present though empty

  EXPECT_FALSE(parse_list_objects("<html>proxy error</html>"));
  EXPECT_FALSE(parse_list_objects("not xml"));

  auto error = parse_error_reply("<Error><Code>NoSuchKey</Code><Message>gone</Message><RequestId>r1</RequestId></Error>");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "NoSuchKey");
  EXPECT_FALSE(parse_error_reply(""));
}

TEST(ErrorTest, TheStatusAndSourceFrame) {
  EXPECT_EQ(S3Error::service(403, "AccessDenied", "Access \"denied\"", "r1").display(),
            R"(Status: 403, Source: ServiceError { code: "AccessDenied", message: "Access \"denied\"", request_id: "r1" })");
  EXPECT_EQ(S3Error(S3ErrorKind::Dispatch, std::nullopt, "kind=connect, cause=refused").display(),
            R"(Status: None, Source: DispatchFailure { cause: "kind=connect, cause=refused" })");
}

}  // namespace
}  // namespace tessalune::s3
