/*
 * Reads a reply's header fields into typed members, a raw map with a fixed set of keys, and the
 * user metadata. object_attributes walks a table that pairs each raw key with a header name and a
 * form; the form picks the parser, and a value the parser refuses becomes null instead of failing
 * the whole reply. Timestamps take two steps: the text is parsed to seconds and nanoseconds since
 * 1970, then printed by format_timestamp, so both accepted date syntaxes come out alike. The
 * calendar arithmetic is done here with integers, independent of locale and time zone.
 */
#include "s3/attributes.hpp"

#include <array>
#include <charconv>
#include <string>

#include <fmt/format.h>

namespace tessalune::s3 {

namespace {

// Decides how object_attributes treats a value: Text is copied unchanged, the other three are
// parsed and written again in one fixed spelling, or become null.
enum class Form { Text, Boolean, Integer, Timestamp };

struct Attribute {
  const char* key;     // the raw map's key
  const char* header;  // the reply's header field
  Form form;
};

// The raw map, in its key order; enumerations are kept as text, as received.
constexpr std::array<Attribute, 36> attributes{{
    {"accept_ranges", "accept-ranges", Form::Text},
    {"bucket_key_enabled", "x-amz-server-side-encryption-bucket-key-enabled", Form::Boolean},
    {"cache_control", "cache-control", Form::Text},
    {"checksum_crc32", "x-amz-checksum-crc32", Form::Text},
    {"checksum_crc32_c", "x-amz-checksum-crc32c", Form::Text},
    {"checksum_crc64_nvme", "x-amz-checksum-crc64nvme", Form::Text},
    {"checksum_sha1", "x-amz-checksum-sha1", Form::Text},
    {"checksum_sha256", "x-amz-checksum-sha256", Form::Text},
    {"checksum_type", "x-amz-checksum-type", Form::Text},
    {"content_disposition", "content-disposition", Form::Text},
    {"content_encoding", "content-encoding", Form::Text},
    {"content_language", "content-language", Form::Text},
    {"content_length", "content-length", Form::Integer},
    {"content_range", "content-range", Form::Text},
    {"content_type", "content-type", Form::Text},
    {"delete_marker", "x-amz-delete-marker", Form::Boolean},
    {"e_tag", "etag", Form::Text},
    {"expiration", "x-amz-expiration", Form::Text},
    {"expires_string", "expires", Form::Text},
    {"last_modified", "last-modified", Form::Timestamp},
    {"missing_meta", "x-amz-missing-meta", Form::Integer},
    {"object_lock_legal_hold_status", "x-amz-object-lock-legal-hold", Form::Text},
    {"object_lock_mode", "x-amz-object-lock-mode", Form::Text},
    {"object_lock_retain_until_date", "x-amz-object-lock-retain-until-date", Form::Timestamp},
    {"parts_count", "x-amz-mp-parts-count", Form::Integer},
    {"replication_status", "x-amz-replication-status", Form::Text},
    {"request_charged", "x-amz-request-charged", Form::Text},
    {"restore", "x-amz-restore", Form::Text},
    {"server_side_encryption", "x-amz-server-side-encryption", Form::Text},
    {"sse_customer_algorithm", "x-amz-server-side-encryption-customer-algorithm", Form::Text},
    {"sse_customer_key_md5", "x-amz-server-side-encryption-customer-key-md5", Form::Text},
    {"ssekms_key_id", "x-amz-server-side-encryption-aws-kms-key-id", Form::Text},
    {"storage_class", "x-amz-storage-class", Form::Text},
    {"tag_count", "x-amz-tagging-count", Form::Integer},
    {"version_id", "x-amz-version-id", Form::Text},
    {"website_redirect_location", "x-amz-website-redirect-location", Form::Text},
}};

constexpr std::string_view meta_prefix = "x-amz-meta-";

// The whole text must be a decimal number: "12 " and "+12" give none, "-12" is accepted. Unless
// wide is set, the value must also fit 32 bits, so 3000000000 passes as a content length but not
// as a tag count.
std::optional<std::int64_t> integer(std::string_view text, bool wide) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!wide && (value < INT32_MIN || value > INT32_MAX)) return std::nullopt;
  return value;
}

std::optional<bool> boolean(std::string_view text) {
  if (http::iequals(text, "true")) return true;
  if (http::iequals(text, "false")) return false;
  return std::nullopt;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its very end; January and February
  // therefore belong to the year before.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted first to round down: y = -1,
  // from January of year 0, gives era -1 and not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 * n + 2) / 5 is the number of days before the n-th month after March: 0, 31, 61, 92 and
  // so on. Adding -3 to the unsigned month wraps round to the right value, 0 for March.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
  // For 2024-03-05 the era is 5 and doe is 8770, so the result is 730485 + 8770 - 719468 = 19787.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};
// The inverse of days_from_civil: 19787 gives era 5, doe 8770, yoe 24 and doy 4, which is
// 2024-03-05.
constexpr Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing by 365. Day 1460, the leap day closing the first four
  // years, would otherwise give year 4; (1460 - 1) / 365 gives 3.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// Reads exactly count digits from position at. The length is checked first, so callers may ask
// beyond the end of the text and get false.
bool digits(std::string_view text, std::size_t at, std::size_t count, unsigned& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

// Second 60 is let through for leap seconds; the sums in the parsers then carry it into the next
// minute, so 23:59:60 becomes 00:00:00 of the following day.
bool valid_clock(unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 && minute < 60 && second < 61;
}

// "Tue, 05 Mar 2024 07:08:09 GMT"
std::optional<std::pair<std::int64_t, std::uint32_t>> parse_http_date(std::string_view t) {
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The fixed length of 29 is what permits the direct indexing below.
  if (t.size() != 29 || t.substr(3, 2) != ", " || t.substr(25) != " GMT") return std::nullopt;
  unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!digits(t, 5, 2, day) || !digits(t, 12, 4, year) || !digits(t, 17, 2, hour) || !digits(t, 20, 2, minute) ||
      !digits(t, 23, 2, second) || t[7] != ' ' || t[11] != ' ' || t[16] != ' ' || t[19] != ':' || t[22] != ':')
    return std::nullopt;
  // Month stays 0 when no name matches, and valid_clock then refuses the date.
  unsigned month = 0;
  for (unsigned i = 0; i < months.size(); ++i)
    if (t.substr(8, 3) == months[i]) month = i + 1;
  if (!valid_clock(month, day, hour, minute, second)) return std::nullopt;
  const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return std::pair{seconds, 0u};
}

// "2024-03-05T07:08:09Z", "2024-03-05T07:08:09.120Z", "...+00:00"
std::optional<std::pair<std::int64_t, std::uint32_t>> parse_iso(std::string_view t) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The size test must come before t[4] is read. Twenty characters is the shortest form, 19 for
  // date and time and one for "Z".
  if (!digits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' || !digits(t, 8, 2, day) ||
      (t[10] != 'T' && t[10] != 't') || !digits(t, 11, 2, hour) || t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' ||
      !digits(t, 17, 2, second))
    return std::nullopt;
  if (!valid_clock(month, day, hour, minute, second)) return std::nullopt;
  std::size_t at = 19;
  std::uint32_t nanos = 0;
  if (at < t.size() && t[at] == '.') {
    ++at;
    std::size_t count = 0;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      // Digits after the ninth are read but dropped, which truncates to whole nanoseconds and
      // keeps the value within 32 bits.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(t[at] - '0');
      ++count;
      ++at;
    }
    if (count == 0) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".12" has read 12 with count 2, and seven
    // multiplications make it 120000000.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }
  std::int64_t offset = 0;
  const std::string_view zone = t.substr(at);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    unsigned oh = 0, om = 0;
    if (!digits(zone, 1, 2, oh) || !digits(zone, 4, 2, om)) return std::nullopt;
    // The offset is how far local time is ahead of UTC, so it is subtracted below: 07:08:09+02:00
    // is 05:08:09Z.
    offset = (zone[0] == '+' ? 1 : -1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return std::pair{seconds, nanos};
}

}  // namespace

std::string format_timestamp(std::int64_t seconds, std::uint32_t nanos) {
  // Days are rounded down for times before 1970 too, so that in_day is never negative: -1 second
  // is day -1 and second 86399, printed as 1969-12-31T23:59:59Z.
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const std::int64_t in_day = seconds - days * 86400;
  const Civil date = civil_from_days(days);
  if (date.year < 1 || date.year > 9999) {
    std::string out = std::to_string(seconds);
    if (nanos != 0) {
      std::string fraction = fmt::format("{:09}", nanos);
      while (fraction.back() == '0') fraction.pop_back();
      out += "." + fraction;
    }
    return out;
  }
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day, in_day / 3600,
                                in_day / 60 % 60, in_day % 60);
  // Anything below a microsecond is cut off, and 500 ns leaves no fraction at all. Since micros is
  // not zero here, the loop that strips zeros stops at a digit before the string is empty: 120000
  // becomes ".12".
  if (const std::uint32_t micros = nanos / 1000; micros != 0) {
    std::string fraction = fmt::format("{:06}", micros);
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  return out + "Z";
}

std::optional<std::string> timestamp_text(std::string_view value) {
  // No text fits both parsers, as the fourth character must be a comma in one and a digit in the
  // other, so the order of the attempts does not matter.
  auto parsed = parse_http_date(value);
  if (!parsed) parsed = parse_iso(value);
  if (!parsed) return std::nullopt;
  return format_timestamp(parsed->first, parsed->second);
}

ObjectAttributes object_attributes(const http::Headers& headers) {
  ObjectAttributes out;
  for (const Attribute& a : attributes) {
    std::optional<std::string> text;
    if (const auto value = http::find_header(headers, a.header)) {
      switch (a.form) {
        case Form::Text: text = std::string(*value); break;
        case Form::Boolean:
          if (const auto b = boolean(*value)) text = *b ? "true" : "false";
          break;
        case Form::Integer:
          if (const auto n = integer(*value, std::string_view(a.key) == "content_length")) text = std::to_string(*n);
          break;
        case Form::Timestamp: text = timestamp_text(*value); break;
      }
    }
    // Runs for missing and refused values as well, which is how the map gets its full set of keys.
    out.raw.emplace(a.key, std::move(text));
  }
  if (const auto length = http::find_header(headers, "content-length")) out.content_length = integer(*length, true);
  if (const auto type = http::find_header(headers, "content-type")) out.content_type = std::string(*type);
  for (const http::Header& h : headers) {
    // The length must exceed the prefix, so a field named just "x-amz-meta-" adds no entry with an
    // empty name.
    if (h.name.size() > meta_prefix.size() &&
        http::iequals(std::string_view(h.name).substr(0, meta_prefix.size()), meta_prefix)) {
      // Field names are case-insensitive (and lower case on HTTP/2): the names are kept in lower case.
      std::string name = h.name.substr(meta_prefix.size());
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // When two fields have the same name after lower-casing, the later one wins.
      out.metadata.insert_or_assign(std::move(name), h.value);
    }
  }
  return out;
}

}  // namespace tessalune::s3
