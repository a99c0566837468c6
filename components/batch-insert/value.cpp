/*
 * Turns one alternative of a column into the SQL text of a cell, from its JSON form to the
 * characters appended to a row. The json_kind records describe how an InsertValue is read,
 * check_insert_value names the alternatives no cell can be made from, and render_insert_value
 * writes the cell. The check has to come first, because rendering takes ranges and texts as they
 * are. Chance comes from a ChaCha20 stream that is consumed in order, so with a seeded source the
 * order of the draws is part of the result.
 */
#include "batch-insert/value.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <cmath>
#include <iterator>
#include <type_traits>

#include "core/number.hpp"
#include "core/random.hpp"
#include "json/declare.hpp"

namespace tessalune::batch_insert {

// append_email draws an index below email_top_level_domain_count, so that constant has to equal
// the number of entries. Set too high, it would leave empty names at the end of the array; set too
// low, it would not compile. Reordering the list changes the addresses a given seed produces.
const std::array<std::string_view, email_top_level_domain_count> EMAIL_TOP_LEVEL_DOMAINS = {
    "com",  "org",   "net", "edu",   "app",  "art",  "blog", "box",    "city", "cloud", "club", "company", "dev",   "global",
    "host", "info",  "io",  "link",  "live", "news", "one",  "online", "page", "plus",  "shop", "site",    "store", "studio",
    "tech", "today", "top", "video", "work", "xyz",  "ac",   "ad",     "ae",   "af",    "ag",   "ai",      "al",    "am",
    "ao",   "aq",    "ar",  "as",    "at",   "au",   "aw",   "ax",     "az",   "ba",    "bb",   "bd",      "be",    "bf",
    "bg",   "bh",    "bi",  "bj",    "bm",   "bn",   "bo",   "br",     "bs",   "bt",    "bw",   "by",      "bz",    "ca",
    "cc",   "cd",    "cf",  "cg",    "ch",   "ci",   "ck",   "cl",     "cm",   "cn",    "co",   "cr",      "cu",    "cv",
    "cw",   "cx",    "cy",  "cz",    "de",   "dj",   "dk",   "dm",     "do",   "dz",    "ec",   "ee",      "eg",    "er",
    "es",   "et",    "eu",  "fi",    "fj",   "fk",   "fm",   "fo",     "fr",   "ga",    "gd",   "ge",      "gf",    "gg",
    "gh",   "gi",    "gl",  "gm",    "gn",   "gp",   "gq",   "gr",     "gs",   "gt",    "gu",   "gw",      "gy",    "hk",
    "hm",   "hn",    "hr",  "ht",    "hu",   "id",   "ie",   "il",     "im",   "in",    "io",   "iq",      "ir",    "is",
    "it",   "je",    "jm",  "jo",    "jp",   "ke",   "kg",   "kh",     "ki",   "km",    "kn",   "kp",      "kr",    "kw",
    "ky",   "kz",    "la",  "lb",    "lc",   "li",   "lk",   "lr",     "ls",   "lt",    "lu",   "lv",      "ly",    "ma",
    "mc",   "md",    "me",  "mg",    "mh",   "mk",   "ml",   "mm",     "mn",   "mo",    "mp",   "mq",      "mr",    "ms",
    "mt",   "mu",    "mv",  "mw",    "mx",   "my",   "mz",   "na",     "nc",   "ne",    "nf",   "ng",      "ni",    "nl",
    "no",   "np",    "nr",  "nu",    "nz",   "om",   "pa",   "pe",     "pf",   "pg",    "ph",   "pk",      "pl",    "pm",
    "pn",   "pr",    "ps",  "pt",    "pw",   "py",   "qa",   "re",     "ro",   "rs",    "ru",   "rw",      "sa",    "sb",
    "sc",   "sd",    "se",  "sg",    "sh",   "si",   "sk",   "sl",     "sm",   "sn",    "so",   "sr",      "ss",    "st",
    "su",   "sv",    "sx",  "sy",    "sz",   "tc",   "td",   "tf",     "tg",   "th",    "tj",   "tk",      "tl",    "tm",
    "tn",   "to",    "tr",  "tt",    "tv",   "tw",   "tz",   "ua",     "ug",   "uk",    "us",   "uy",      "uz",    "va",
    "vc",   "ve",    "vg",  "vi",    "vn",   "vu",   "wf",   "ws",     "ye",   "yt",    "za",   "zm",      "zw",
};

// ---- reading ---------------------------------------------------------------------------------

const json::Kind& json_kind(const IpVersion*) {
  // The pointer parameter is never read and only selects the overload. The texts are given without
  // enumerators, so their order is what ties them to the values of IpVersion.
  static const json::EnumKind k(json::named_enum<IpVersion>("IpVersion", {"IPv4/IPv6", "IPv4", "IPv6"}));
  return k.kind();
}

const json::Kind& json_kind(const InsertValue*) {
  using json::field;
  using json::Presence;
  // Built on the first call and kept for the life of the program, so the reference returned below
  // stays valid. "type" carries the name of the variant and "options" its fields. `scale` is the
  // one field that may be left out. Ranges are not compared while reading: a min above max passes
  // here and is caught by check_insert_value.
  static const json::EnumKind k(json::tagged_enum<InsertValue>(
      "InsertValue", "type", "options",
      {
          json::unit_variant("Default", "Default"),
          json::unit_variant("Null", "Null"),
          json::struct_variant("Custom", "Custom",
                               {field<&Custom::value>("value", Presence::required, "the text of every cell"),
                                field<&Custom::raw>("raw", Presence::required, "written as SQL instead of quoted")}),
          json::struct_variant("RandomInteger", "RandomInteger",
                               {field<&RandomInteger::min>("min", Presence::required, "smallest integer"),
                                field<&RandomInteger::max>("max", Presence::required, "largest integer")}),
          json::struct_variant("RandomFloat", "RandomFloat",
                               {field<&RandomFloat::min>("min", Presence::required, "lower end"),
                                field<&RandomFloat::max>("max", Presence::required, "upper end"),
                                field<&RandomFloat::scale>("scale", Presence::optional, "digits after the point")}),
          json::struct_variant("RandomText", "RandomText",
                               {field<&RandomText::min>("min", Presence::required, "shortest length", &json::usize_kind()),
                                field<&RandomText::max>("max", Presence::required, "longest length", &json::usize_kind())}),
          json::unit_variant("RandomBoolean", "RandomBoolean"),
          json::unit_variant("RandomUuid", "RandomUuid"),
          json::unit_variant("RandomEmail", "RandomEmail"),
          json::struct_variant("RandomIpAddress", "RandomIpAddress",
                               {field<&RandomIpAddress::contain>("contain", Presence::required, "address family")}),
          json::unit_variant("RandomDate", "RandomDate"),
          json::unit_variant("RandomTime", "RandomTime"),
          json::unit_variant("RandomDatetime", "RandomDatetime"),
          json::struct_variant("RandomUnixTimestamp", "RandomUnixTimestamp",
                               {field<&RandomUnixTimestamp::ms>("ms", Presence::required, "milliseconds")}),
      }));
  return k.kind();
}

// ---- string literals -------------------------------------------------------------------------

bool literal_can_hold(LiteralStyle style, std::string_view text) {
  // PostgreSQL text cannot hold NUL and its query message ends at one; SQLite's statement reader
  // stops at one as well. Only the backslash styles have an escape for it.
  return style == LiteralStyle::backslash || text.find('\0') == std::string_view::npos;
}

// Writes the quoted literal in a single pass. The text O'B\C becomes 'O''B\C' in the standard
// style, 'O''B\\C' in the backslash style and 'O\'B\\C' in the backslash_quote style. The text
// must be one that literal_can_hold accepts for the same style.
void append_string_literal(std::string& out, std::string_view text, LiteralStyle style) {
  out += '\'';
  for (const char c : text) {
    switch (c) {
      case '\'': out += style == LiteralStyle::backslash_quote ? "\\'" : "''"; break;
      // Where a backslash begins an escape it has to be doubled, or a text ending in one would
      // swallow the closing quote. In the standard style it is an ordinary character, and doubling
      // it would change the stored text.
      case '\\': out += style == LiteralStyle::standard ? "\\" : "\\\\"; break;
      // Outside the backslash style a NUL adds nothing to the literal, so the refusal in
      // check_insert_value is what keeps a text from being stored shortened.
      case '\0':
        if (style == LiteralStyle::backslash) out += "\\0";
        break;
      default: out += c;
    }
  }
  out += '\'';
}

// ---- random source ---------------------------------------------------------------------------

namespace {

// `x` is advanced by reference, so repeated calls on one variable give a sequence of different
// words.
std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// `k` must be from 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value. The callers use 16, 12, 8 and 7.
constexpr std::uint32_t rotl32(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// Works in place, and each line reads what the line before has written, so neither the order nor
// the rotation counts may change.
void quarter_round(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = rotl32(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = rotl32(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = rotl32(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = rotl32(x[b] ^ x[c], 7);
}

}  // namespace

// ChaCha20 state (RFC 8439): four constant words, eight key words, a 64-bit block counter in
// words 12-13 and a zero nonce in words 14-15.
RandomSource::RandomSource(bool seeded) : seeded_(seeded) {
  // Only the constant words are filled in here. A source has no key until set_key has run, so os()
  // and keyed() both see to that before they hand one out.
  state_[0] = 0x61707865;
  state_[1] = 0x3320646e;
  state_[2] = 0x79622d32;
  state_[3] = 0x6b206574;
}

// The false passed here has two effects later: refill takes a new key after reseed_bytes, and
// uuid_bytes asks the system directly.
RandomSource RandomSource::os() {
  RandomSource r(false);
  r.rekey();
  return r;
}

// Stretches the 64-bit seed to a 256-bit key: four splitmix64 words, each stored lowest byte first
// by shifting, so the key is the same on machines of either byte order.
RandomSource RandomSource::seeded(std::uint64_t seed) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < 4; ++i) {
    // `seed` is this function's own copy and moves on with each call, so the four words differ and
    // the caller's value is untouched.
    const std::uint64_t w = splitmix64(seed);
    for (std::size_t j = 0; j < 8; ++j) key[8 * i + j] = static_cast<std::uint8_t>(w >> (8 * j));
  }
  return keyed(key);
}

// Marked as seeded, so the key is never replaced and the stream stays repeatable however much is
// drawn from it.
RandomSource RandomSource::keyed(std::span<const std::uint8_t, 32> key) {
  RandomSource r(true);
  r.set_key(key);
  return r;
}

// Joins the key bytes into words lowest byte first, as the cipher defines it: the bytes 01 02 03
// 04 become 0x04030201.
void RandomSource::set_key(std::span<const std::uint8_t, 32> key) {
  for (std::size_t i = 0; i < 8; ++i)
    state_[4 + i] = static_cast<std::uint32_t>(key[4 * i]) | static_cast<std::uint32_t>(key[4 * i + 1]) << 8 |
                    static_cast<std::uint32_t>(key[4 * i + 2]) << 16 | static_cast<std::uint32_t>(key[4 * i + 3]) << 24;
  state_[12] = state_[13] = 0;
  // Declares the buffer used up. Without this, words made under the previous key would still be
  // handed out after a change of key.
  pos_ = buffer_words;
  since_key_ = 0;
}

void RandomSource::rekey() {
  std::array<std::uint8_t, 32> key{};
  core::fill_random(key);
  set_key(key);
  key.fill(0);
}

// Makes the next 64-byte block: twenty rounds over a copy of the state, the state added back, and
// the sixteen words packed in pairs into the buffer.
void RandomSource::refill() {
  // This must come before the state is copied, since a new key also resets the block counter and
  // the byte count. A seeded source is left out because a fresh key would end its repeatable
  // stream.
  if (!seeded_ && since_key_ >= reseed_bytes) rekey();
  std::array<std::uint32_t, 16> x = state_;
  for (int i = 0; i < 10; ++i) {
    // The first four calls mix the columns of the 4 by 4 state and the other four its diagonals,
    // so ten passes make the twenty rounds.
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  // Adding the input state is what keeps the rounds from being run backwards to the key. Both sums
  // wrap at 32 bits before they are widened, and the first word of a pair becomes the low half.
  for (std::size_t i = 0; i < buffer_words; ++i)
    buffer_[i] =
        static_cast<std::uint64_t>(x[2 * i] + state_[2 * i]) | static_cast<std::uint64_t>(x[2 * i + 1] + state_[2 * i + 1]) << 32;
  // The counter spans two words: when the low one wraps to 0, the carry goes into the high one, so
  // no block repeats under one key at that point.
  if (++state_[12] == 0) ++state_[13];
  since_key_ += 64;
  pos_ = 0;
}

std::uint64_t RandomSource::next_u64() {
  // A full position means either that the block is spent or that a key has just been set; both
  // call for a new block.
  if (pos_ == buffer_words) refill();
  return buffer_[pos_++];
}

// Lemire's multiply-and-reject: exact uniformity, one draw in almost every case.
std::uint64_t RandomSource::below(std::uint64_t n) {
  // The upper half of the 128-bit product is the result: a draw times 6 is below 6 * 2^64, so its
  // upper half is 0 to 5.
  unsigned __int128 m = static_cast<unsigned __int128>(next_u64()) * n;
  auto low = static_cast<std::uint64_t>(m);
  if (low < n) {
    // This is 2^64 mod n, which is 4 for n = 6: products with a low half of 0 to 3 are drawn
    // again, and each result is then left with equally many draws. It is below n in any case, so
    // the slow division is skipped whenever the low half is at least n.
    const std::uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = static_cast<unsigned __int128>(next_u64()) * n;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::uint64_t>(m >> 64);
}

// Both ends are included and lo must not be above hi, or the difference wraps to a huge span.
// uniform(1, 6) has a span of 5 and returns 1 + below(6). Equal ends still use up a draw.
std::uint64_t RandomSource::uniform(std::uint64_t lo, std::uint64_t hi) {
  const std::uint64_t span = hi - lo;
  // For the full 64-bit range span + 1 would wrap to 0, and any word is a valid answer anyway.
  if (span == ~std::uint64_t{0}) return next_u64();
  return lo + below(span + 1);
}

// The distance is taken in unsigned arithmetic because hi - lo can overflow a signed value. For -3
// to 5 it is 8, and an offset of 8 added to the wrapped -3 gives 5.
std::int64_t RandomSource::uniform_signed(std::int64_t lo, std::int64_t hi) {
  const auto ulo = static_cast<std::uint64_t>(lo);
  const std::uint64_t offset = uniform(0, static_cast<std::uint64_t>(hi) - ulo);
  return static_cast<std::int64_t>(ulo + offset);  // modular: lands in [lo, hi]
}

// A source keyed by the system fetches these bytes afresh and leaves its stream where it was. A
// seeded one spends two words of the stream, lowest byte first, so its identifiers repeat with the
// seed.
void RandomSource::uuid_bytes(std::span<std::uint8_t, 16> out) {
  if (!seeded_) {
    core::fill_random(out);
    return;
  }
  for (std::size_t i = 0; i < 16; i += 8) {
    std::uint64_t w = next_u64();
    for (std::size_t j = 0; j < 8; ++j, w >>= 8) out[i + j] = static_cast<std::uint8_t>(w);
  }
}

// One source per thread, made on the thread's first call, so no lock is needed. The reference
// belongs to the calling thread: it must not be used from another one or kept past this thread's
// end.
RandomSource& thread_random() {
  thread_local RandomSource source = RandomSource::os();
  return source;
}

// ---- rendering -------------------------------------------------------------------------------

namespace {

void append_uint(std::string& out, std::uint64_t v) { out += fmt::format_int(v).str(); }

// Two digits, zero-padded (v < 100).
void append2(std::string& out, unsigned v) {
  // 7 gives "07". A value of 100 or more would produce a character that is no digit.
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

// `k` distinct positions of `table`, every ordered choice equally likely (a partial shuffle).
void append_distinct(std::string& out, RandomSource& random, std::string_view table, std::size_t k) {
  // The array limits `table` to 64 characters, and `k` must not exceed the length of the table,
  // since each step uses up one position.
  std::array<std::uint8_t, 64> pos{};
  for (std::size_t i = 0; i < table.size(); ++i) pos[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < k; ++i) {
    // Draws among the positions not yet used. From "abcd" with k = 2, a first j of 2 writes c and
    // leaves the order 2, 1, 0, 3; a second j of 2 then finds position 0 and writes a.
    const auto j = static_cast<std::size_t>(random.uniform(i, table.size() - 1));
    std::swap(pos[i], pos[j]);
    out += table[pos[i]];
  }
}

// The characters go between the quotes without append_string_literal, so the tables must hold
// neither a quote nor a backslash. No character repeats within the local part or within the
// domain, so those tables need at least 16 and 8 characters.
void append_email(std::string& out, RandomSource& random) {
  out += '\'';
  append_distinct(out, random, EMAIL_LOCAL_CHARS, static_cast<std::size_t>(random.uniform(1, 16)));
  out += '@';
  append_distinct(out, random, EMAIL_DOMAIN_CHARS, static_cast<std::size_t>(random.uniform(1, 8)));
  out += '.';
  out += EMAIL_TOP_LEVEL_DOMAINS[random.uniform(0, email_top_level_domain_count - 1)];
  out += '\'';
}

// The highest byte comes first: 0x01020304 gives the numbers 1, 2, 3 and 4.
void append_ipv4(std::string& out, std::uint32_t bits) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    append_uint(out, (bits >> shift) & 0xff);
    if (shift != 0) out += '.';
  }
}

}  // namespace

// RFC 5952: lower-case groups without leading zeros; the longest run of two or more zero
// groups (the first of equal runs) as "::"; IPv4-mapped addresses as ::ffff:a.b.c.d.
void append_ipv6(std::string& out, std::uint64_t high, std::uint64_t low) {
  // Cuts the two halves into groups from the top down, so g[0] is the highest 16 bits of `high`
  // and g[7] the lowest of `low`.
  std::array<std::uint16_t, 8> g{};
  for (int i = 0; i < 4; ++i) {
    g[i] = static_cast<std::uint16_t>(high >> (48 - 16 * i));
    g[4 + i] = static_cast<std::uint16_t>(low >> (48 - 16 * i));
  }
  // Tested before the search for zero runs, which would write the last 32 bits as two hexadecimal
  // groups.
  if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff) {
    out += "::ffff:";
    append_ipv4(out, static_cast<std::uint32_t>(low));
    return;
  }
  // Starting from a length of 1 and asking for strictly more rules out a single zero and keeps the
  // first of equal runs. If no run is found, best + best_len is 0, so the separator test further
  // down behaves as if there were no run.
  int best = -1, best_len = 1;  // a single zero group is never shortened
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    // Continues behind the run, so its tail is not measured again as a shorter run.
    i = j;
  }
  // The groups 1 0 0 2 0 0 0 3 have their longest run at 4 with length 3 and give 1:0:0:2::3.
  // Eight zero groups give "::" alone.
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    // The group right after the run gets no colon, because "::" has already supplied it.
    if (i != 0 && i != best + best_len) out += ':';
    fmt::format_to(std::back_inserter(out), "{:x}", g[i]);
  }
}

namespace {

void append_ip(std::string& out, RandomSource& random, IpVersion contain) {
  bool v6 = contain == IpVersion::V6;
  // Only the mixed setting spends a draw on the family, so a fixed family gives other addresses
  // from the same seed.
  if (contain == IpVersion::Any) v6 = random.uniform(0, 1) == 1;
  out += '\'';
  if (v6) {
    // The high half is drawn in a statement of its own. Two draws inside one argument list could
    // be made in either order, and a seed would then not give the same address with every
    // compiler.
    const std::uint64_t high = random.next_u64();
    append_ipv6(out, high, random.next_u64());
  } else {
    append_ipv4(out, static_cast<std::uint32_t>(random.next_u64()));
  }
  out += '\'';
}

// This matters at both ends of the range drawn below: 1900 and 2100 have no 29 February, 2000 has
// one.
bool leap_year(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned month_length(unsigned y, unsigned m) {
  if (m == 2) return leap_year(y) ? 29 : 28;
  if (m == 4 || m == 6 || m == 9 || m == 11) return 30;
  return 31;
}

// The day comes last because its limit depends on the year and month, so no impossible date is
// made. Months are equally likely whatever their length. The quotes are left to the caller, so
// that a date can also form the first half of a datetime.
void append_date(std::string& out, RandomSource& random) {
  const auto y = static_cast<unsigned>(random.uniform(1900, 2100));
  const auto m = static_cast<unsigned>(random.uniform(1, 12));
  const auto d = static_cast<unsigned>(random.uniform(1, month_length(y, m)));
  append_uint(out, y);  // always four digits in this range
  out += '-';
  append2(out, m);
  out += '-';
  append2(out, d);
}

void append_time(std::string& out, RandomSource& random) {
  // The parts are drawn into variables first, which fixes their order in the stream. A second of
  // 60 is never produced.
  const auto h = random.uniform(0, 23);
  const auto m = random.uniform(0, 59);
  const auto s = random.uniform(0, 59);
  append2(out, static_cast<unsigned>(h));
  out += ':';
  append2(out, static_cast<unsigned>(m));
  out += ':';
  append2(out, static_cast<unsigned>(s));
}

void append_uuid(std::string& out, RandomSource& random) {
  std::array<std::uint8_t, 16> b{};
  random.uuid_bytes(b);
  // Sets the version to 4 and, on the next line, the two variant bits: 0xe7 becomes 0x47 in byte 6
  // and 0xa7 in byte 8. The other 122 bits stay random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  out += '\'';
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0f];
  }
  out += '\'';
}

// Digits after the point a scaled float is written with at most: a single-precision value has
// no more that mean anything.
constexpr int max_float_scale = 38;

// min + (max - min) * k / 2^23 in single precision: 2^23 equally likely steps from min up to
// (not including) max.
float draw_float(const RandomFloat& f, RandomSource& random) {
  // An integer below 2^23 fits a float exactly and scaling it by a power of two does not round, so
  // `u` runs from 0 to 1 - 2^-23 in even steps.
  const float u = static_cast<float>(random.uniform(0, (1u << 23) - 1)) * 0x1p-23f;
  // The difference must be finite, which check_insert_value has made sure of. An infinite range
  // times a `u` of 0 would not be a number.
  const float range = f.max - f.min;
  const float scaled = range * u;
  return f.min + scaled;
}

}  // namespace

// Appends exactly one cell and checks nothing: a reversed range would reach uniform() and wrap.
// The number of draws varies with the alternative, and DEFAULT, NULL and Custom take none.
void render_insert_value(const InsertValue& value, RandomSource& random, LiteralStyle style, std::string& out) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Default>) {
          out += "DEFAULT";
        } else if constexpr (std::is_same_v<V, Null>) {
          out += "NULL";
        } else if constexpr (std::is_same_v<V, Custom>) {
          // A raw text goes into the statement untouched, so it can be an expression or a number;
          // anything else becomes a quoted literal of the given style.
          if (v.raw)
            out += v.value;
          else
            append_string_literal(out, v.value, style);
        } else if constexpr (std::is_same_v<V, RandomInteger>) {
          out += fmt::format_int(random.uniform_signed(v.min, v.max)).str();
        } else if constexpr (std::is_same_v<V, RandomFloat>) {
          const float drawn = draw_float(v, random);
          if (v.scale) {
            // A scale of 50 is cut to 38 digits. Rounding happens here and not in the draw, so the
            // text can show the upper end: 0.75 from the range 0 to 1 is written as 1 with a scale
            // of 0.
            auto text = fmt::format("{:.{}f}", static_cast<double>(drawn), std::min<int>(*v.scale, max_float_scale));
            // A small negative value rounded to zero is written as zero, not "-0.00".
            if (text.starts_with('-') && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
            out += text;
          } else {
            out += core::format_float32_plain(drawn);
          }
        } else if constexpr (std::is_same_v<V, RandomText>) {
          // The length is drawn first and then one character at a time; a length of 0 gives ''.
          // The characters are not escaped, so TEXT_CHARS must contain neither a quote nor a
          // backslash.
          const std::uint64_t n = random.uniform(v.min, v.max);
          out += '\'';
          for (std::uint64_t i = 0; i < n; ++i) out += TEXT_CHARS[random.uniform(0, TEXT_CHARS.size() - 1)];
          out += '\'';
        } else if constexpr (std::is_same_v<V, RandomBoolean>) {
          out += random.uniform(0, 1) == 1 ? "TRUE" : "FALSE";
        } else if constexpr (std::is_same_v<V, RandomUuid>) {
          append_uuid(out, random);
        } else if constexpr (std::is_same_v<V, RandomEmail>) {
          append_email(out, random);
        } else if constexpr (std::is_same_v<V, RandomIpAddress>) {
          append_ip(out, random, v.contain);
        } else if constexpr (std::is_same_v<V, RandomDate>) {
          out += '\'';
          append_date(out, random);
          out += '\'';
        } else if constexpr (std::is_same_v<V, RandomTime>) {
          out += '\'';
          append_time(out, random);
          out += '\'';
        } else if constexpr (std::is_same_v<V, RandomDatetime>) {
          // One pair of quotes encloses both parts, and the date is drawn before the time.
          out += '\'';
          append_date(out, random);
          out += ' ';
          append_time(out, random);
          out += '\'';
        } else {
          // An alternative added to InsertValue without a branch of its own ends up here and stops
          // the build.
          static_assert(std::is_same_v<V, RandomUnixTimestamp>);
          // The limit is scaled and not the drawn number, so milliseconds are not confined to
          // whole seconds.
          const std::uint64_t top = v.ms ? unix_timestamp_max_seconds * 1000 : unix_timestamp_max_seconds;
          append_uint(out, random.uniform(0, top));
        }
      },
      value);
}

// ---- limits ----------------------------------------------------------------------------------

namespace {
// The refusals, each written once.
std::string reversed_range(std::string_view kind, std::string_view column, std::string_view min, std::string_view max) {
  // The ends arrive as text, which lets integers, floats and lengths share the one wording.
  return fmt::format("{} of column `{}`: min {} is greater than max {}", kind, column, min, max);
}
}  // namespace

// Returns an empty text when the alternative can be rendered. Kinds without a branch have no
// setting that could rule out a value. `column` serves only to name the culprit.
std::string check_insert_value(const InsertValue& value, std::string_view column, LiteralStyle style) {
  if (const auto* i = std::get_if<RandomInteger>(&value)) {
    // Equal ends pass: the range then holds exactly one value.
    if (i->min > i->max) return reversed_range("RandomInteger", column, fmt::format("{}", i->min), fmt::format("{}", i->max));
  } else if (const auto* f = std::get_if<RandomFloat>(&value)) {
    const std::string min = core::format_float32(f->min);
    const std::string max = core::format_float32(f->max);
    // Finiteness is tested before the order because a comparison with NaN is false and would let
    // it through. The difference needs its own test: -3e38 and 3e38 are both finite, yet they lie
    // further apart than a single-precision value can express.
    if (!std::isfinite(f->min) || !std::isfinite(f->max) || !std::isfinite(f->max - f->min))
      return fmt::format("RandomFloat of column `{}`: the range from min {} to max {} is not finite", column, min, max);
    if (f->min > f->max) return reversed_range("RandomFloat", column, min, max);
  } else if (const auto* t = std::get_if<RandomText>(&value)) {
    if (t->min > t->max) return reversed_range("RandomText", column, fmt::format("{}", t->min), fmt::format("{}", t->max));
    // With min known to be no greater than max, limiting max limits both.
    if (t->max > max_random_text_length)
      return fmt::format("RandomText of column `{}`: max {} is longer than the {} characters a text may have", column, t->max,
                         max_random_text_length);
  } else if (const auto* c = std::get_if<Custom>(&value)) {
    // A raw text is not placed inside a literal, so the rule for literals does not apply to it.
    if (!c->raw && !literal_can_hold(style, c->value))
      return fmt::format(
          "Custom of column `{}`: the text holds a NUL character, which a string of this database "
          "cannot hold",
          column);
  }
  return {};
}

}  // namespace tessalune::batch_insert
