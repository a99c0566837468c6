#pragma once
// The value kinds of generated test rows, the random source they draw from, and how one kind
// becomes the SQL literal text that stands in a VALUES list.
//
// | # | "type"              | options                   | rendered as                                   |
// |---|---------------------|---------------------------|-----------------------------------------------|
// | 0 | Default             | -                         | DEFAULT                                       |
// | 1 | Null                | -                         | NULL                                          |
// | 2 | Custom              | value: text, raw: bool    | the text itself (raw) or a quoted literal     |
// | 3 | RandomInteger       | min, max: i64             | decimal in [min, max]                         |
// | 4 | RandomFloat         | min, max: f32             | shortest positional digits in [min, max]      |
// | 5 | RandomText          | min, max: usize           | 'L alphanumerics', L in [min, max]            |
// | 6 | RandomBoolean       | -                         | TRUE / FALSE                                  |
// | 7 | RandomUuid          | -                         | 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'        |
// | 8 | RandomEmail         | -                         | 'local@label.tld'                             |
// | 9 | RandomIpAddress     | contain: IpVersion        | 'a.b.c.d' or RFC 5952 IPv6                    |
// |10 | RandomDate          | -                         | 'YYYY-MM-DD', 1900..2100                      |
// |11 | RandomTime          | -                         | 'HH:MM:SS'                                    |
// |12 | RandomDatetime      | -                         | 'YYYY-MM-DD HH:MM:SS'                         |
// |13 | RandomUnixTimestamp | ms: bool                  | [0, 4102444800] s or [0, 4102444800000] ms    |
//
// Generated strings use only fixed characters (letters, digits, '-', ':', '.', '@', ' '), so
// only a Custom text can hold a quote, a backslash or a NUL; its quoting follows the target
// database's string-literal rules (LiteralStyle) so that it can never end its literal early.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "query/dialect.hpp"

namespace tessalune::json {
struct Kind;
}

namespace tessalune::batch_insert {

// The address family of RandomIpAddress: "IPv4/IPv6" (either, equally likely), "IPv4", "IPv6".
enum class IpVersion : std::uint8_t { Any, V4, V6 };

struct Default {};
struct Null {};
struct Custom {
  std::string value;
  bool raw = false;  // true: written exactly as given (an SQL expression such as NOW())
};
struct RandomInteger {
  std::int64_t min = 0;
  std::int64_t max = 0;
};
struct RandomFloat {
  float min = 0;
  float max = 0;
  // Digits after the point the column keeps (numeric(10,2): 2); none: the shortest digits
  // that read back as the drawn value.
  std::optional<std::uint8_t> scale;
};
struct RandomText {
  std::uint64_t min = 0;  // length bounds in characters
  std::uint64_t max = 0;
};
struct RandomBoolean {};
struct RandomUuid {};
struct RandomEmail {};
struct RandomIpAddress {
  IpVersion contain = IpVersion::Any;
};
struct RandomDate {};
struct RandomTime {};
struct RandomDatetime {};
struct RandomUnixTimestamp {
  bool ms = false;  // milliseconds instead of seconds
};

// One value alternative of a column; the alternative's position is the kind's index above.
using InsertValue = std::variant<Default, Null, Custom, RandomInteger, RandomFloat, RandomText, RandomBoolean, RandomUuid,
                                 RandomEmail, RandomIpAddress, RandomDate, RandomTime, RandomDatetime, RandomUnixTimestamp>;

const json::Kind& json_kind(const IpVersion*);
const json::Kind& json_kind(const InsertValue*);

// The fixed tables the generated values are drawn from.
inline constexpr std::string_view TEXT_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Ten digits, then the letter run twice; the run has "g" twice and no "j".
inline constexpr std::string_view EMAIL_LOCAL_CHARS = "0123456789abcdefghigklmnopqrstuvwxyzabcdefghigklmnopqrstuvwxyz";
inline constexpr std::string_view EMAIL_DOMAIN_CHARS = "abcdefghigklmnopqrstuvwxyz";
inline constexpr std::size_t email_top_level_domain_count = 279;
// 34 generic names, then 245 country names; "io" stands in both parts.
extern const std::array<std::string_view, email_top_level_domain_count> EMAIL_TOP_LEVEL_DOMAINS;

// Unix time of 2100-01-01 00:00:00 UTC: the upper end of RandomUnixTimestamp.
inline constexpr std::uint64_t unix_timestamp_max_seconds = 4102444800;

// How a database writes a quoted string literal, and the style of each dialect family.
using query::literal_style;
using query::LiteralStyle;
// Whether `text` can stand in a literal of `style` (false only for a NUL where none can stand).
[[nodiscard]] bool literal_can_hold(LiteralStyle style, std::string_view text);
// Appends `text` as a single-quoted literal of `style`. A NUL in a style that cannot hold one is
// dropped (callers check literal_can_hold first; the text can then never end its literal).
void append_string_literal(std::string& out, std::string_view text, LiteralStyle style);

// Uniform random draws from a ChaCha20 key stream. `os()` keys it from the kernel's random
// source and takes a fresh key from the kernel after every `reseed_bytes` of output; `seeded(n)`
// keys it from n and never reseeds, so the same n gives the same draws (tests, benchmarks).
// Not shared between threads: each thread uses its own.
class RandomSource {
 public:
  [[nodiscard]] static RandomSource os();
  [[nodiscard]] static RandomSource seeded(std::uint64_t seed);
  // The key stream of `key` itself (block counter from 0, zero nonce), never reseeded.
  [[nodiscard]] static RandomSource keyed(std::span<const std::uint8_t, 32> key);

  std::uint64_t next_u64();
  // Every integer of [lo, hi] equally likely; lo <= hi, the whole 64-bit range included.
  std::uint64_t uniform(std::uint64_t lo, std::uint64_t hi);
  std::int64_t uniform_signed(std::int64_t lo, std::int64_t hi);
  // The 16 bytes of a UUID: fresh from the kernel for every value in `os()` mode.
  void uuid_bytes(std::span<std::uint8_t, 16> out);

  // Output between two keys taken from the kernel in `os()` mode.
  static constexpr std::uint64_t reseed_bytes = 1 << 20;

 private:
  explicit RandomSource(bool seeded);
  void set_key(std::span<const std::uint8_t, 32> key);
  void rekey();
  void refill();
  std::uint64_t below(std::uint64_t n);  // [0, n - 1], n > 0

  static constexpr std::size_t buffer_words = 8;  // one ChaCha block
  std::array<std::uint32_t, 16> state_{};
  std::array<std::uint64_t, buffer_words> buffer_{};
  std::size_t pos_ = buffer_words;
  std::uint64_t since_key_ = 0;
  bool seeded_ = false;
};

// The calling thread's own random source (`RandomSource::os()`), made on first use.
RandomSource& thread_random();

// Appends the literal text of one alternative. The alternative must satisfy the limits that
// `check_insert_value` enforces (the generator keeps only checked alternatives).
void render_insert_value(const InsertValue& value, RandomSource& random, LiteralStyle style, std::string& out);

// Appends the text form of the IPv6 address whose bits are `high` then `low` (RFC 5952).
void append_ipv6(std::string& out, std::uint64_t high, std::uint64_t low);

// The longest RandomText a column may ask for: a statement holds 100 rows, so this keeps one
// text column of a statement near 100 MiB at most instead of letting a request exhaust memory.
inline constexpr std::uint64_t max_random_text_length = std::uint64_t{1} << 20;

// Refuses an alternative that has no value to generate: min above max, a float range that is
// not finite, a text longer than max_random_text_length, or a quoted Custom text with a NUL the
// style cannot hold. Gives the error text naming `column`, or an empty text when it is sound.
[[nodiscard]] std::string check_insert_value(const InsertValue& value, std::string_view column, LiteralStyle style);

}  // namespace tessalune::batch_insert
