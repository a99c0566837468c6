// MD5 answers, SCRAM-SHA-256 (against the RFC 7677 exchange) and SASLprep.
#include <gtest/gtest.h>

#include <set>

#include "core/base64.hpp"
#include "pgsq/md5_auth.hpp"
#include "pgsq/sasl_auth.hpp"
#include "pgsq/saslprep.hpp"

namespace tessalune::pgsq {
namespace {

// The answer is "md5" and the hex MD5 of an inner hex digest plus the four salt bytes, the inner
// digest covering password then user name. Salt bytes such as 0xFF and 0 also show that the salt
// is taken as raw bytes, not as a C string.
TEST(PgMd5Auth, AnswersAsTheServerComputesIt) {
  EXPECT_EQ(pg_md5_answer("postgres", "secret", {1, 2, 3, 4}), "mdf4ee89600f1b4481af5f3c438b26f1265");
  // No password: the first digest covers the user name alone.
  EXPECT_EQ(pg_md5_answer("postgres", "", {0xFF, 0, 0x10, 0x20}), "md5fd6663dd850f996604f9a319777576c2");
}

// RFC 7677, section 3: user "user", password "pencil".
constexpr std::string_view rfc_nonce = "rOprNGfwEbeRWgbNEkqO";
// The server's nonce begins with the client's own and adds its part; client_final accepts the
// message only on that condition.
constexpr std::string_view rfc_server_first =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
// "biws" is the base64 of "n,,", the header client_first puts before its attributes. The proof
// after "p=" covers the earlier messages, so one changed byte in them changes it.
constexpr std::string_view rfc_client_final =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
constexpr std::string_view rfc_server_final = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

TEST(PgScram, ReproducesTheRfc7677Exchange) {
  ScramExchange exchange("n=user", "pencil", std::string(rfc_nonce));
  EXPECT_EQ(exchange.client_first(), "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
  auto final_message = exchange.client_final(rfc_server_first);
  // gtest evaluates the streamed text only when the assertion fails, so error() is not called on a
  // good result.
  ASSERT_TRUE(final_message.has_value()) << final_message.error().display();
  EXPECT_EQ(*final_message, rfc_client_final);
  EXPECT_TRUE(exchange.verify(rfc_server_final).has_value());
}

TEST(PgScram, RefusesABadServerSignature) {
  ScramExchange exchange("n=user", "pencil", std::string(rfc_nonce));
  // client_first is not called here, so client_final must not depend on that call having been
  // made.
  ASSERT_TRUE(exchange.client_final(rfc_server_first).has_value());
  const std::string mismatch = "verification failed: MAC tag mismatch";
  // Only an "e" attribute; 31 and 33 bytes; one flipped bit.
  for (std::string final_message :
       {std::string("e=invalid-proof"), "v=" + core::base64_encode(std::string(31, 'a')),
        "v=" + core::base64_encode(std::string(33, 'a')), std::string("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G8=")}) {
    // In the last case "4" (56, 111000) became "8" (60, 111100): the two unused low bits stay
    // zero, so the text is still valid base64 and only the lowest bit of the last byte differs.
    // The same exchange serves all four cases, so a refused verify must not alter the next answer.
    auto r = exchange.verify(final_message);
    ASSERT_FALSE(r.has_value()) << final_message;
    EXPECT_EQ(r.error().display(), "Message error: " + mismatch);
  }
  // Text that does not decode is reported as such, apart from a signature that decodes but does
  // not match.
  auto bad = exchange.verify("v=not base64");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "Base64 error: verifier");
}

TEST(PgScram, ChecksTheServerNonceAndTheIterationCap) {
  ScramExchange exchange("n=user", "pencil", "abc");
  // "xyzabc" contains the client nonce "abc" but does not start with it, so a substring search
  // would wrongly accept this message.
  auto r = exchange.client_final("r=xyzabc,s=QUJD,i=1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), PgErrorKind::Message);

  ScramExchange greedy("n=user", "pencil", "abc");
  // The nonce is good here and the count is the largest 32-bit value, so it parses and only the
  // cap can refuse it. Without the cap, a server could demand over four billion HMAC rounds.
  auto capped = greedy.client_final("r=abcdef,s=QUJD,i=4294967295");
  ASSERT_FALSE(capped.has_value());
  EXPECT_NE(capped.error().display().find("exceeds the limit"), std::string::npos);
}

TEST(PgScram, SaltedPasswordFollowsHi) {
  // 0 and 1 iterations both give U1; an empty salt and an empty password are usable.
  auto one = scram_salted_password("pencil", "salt", 1);
  auto zero = scram_salted_password("pencil", "salt", 0);
  ASSERT_TRUE(one && zero);
  EXPECT_EQ(*one, *zero);
  // A second round XORs U2 into U1, so the result must change.
  EXPECT_NE(*one, *scram_salted_password("pencil", "salt", 2));
  auto empty = scram_salted_password("", "", 4096);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), 32u);
}

TEST(PgScram, ParsesServerFirstAttributes) {
  struct Case {
    std::string data;
    std::uint32_t iterations;
  };
  // A missing, negative, non-numeric or overflowing count falls back to 4096; 4294967296 is one
  // above the 32-bit maximum. The last of two counts wins, and the unknown "m" is passed over.
  for (const Case& c :
       {Case{"r=n,s=QUJD", 4096}, Case{"r=n,s=QUJD,i=+5000", 5000}, Case{"r=n,i=-1", 4096}, Case{"r=n,i=abc", 4096},
        Case{"r=n,i=4294967296", 4096}, Case{"r=n,i=7,i=9", 9}, Case{"r=n,m=ext,i=12", 12}}) {
    auto first = scram_parse_server_first(c.data);
    ASSERT_TRUE(first.has_value()) << c.data;
    EXPECT_EQ(first->iterations, c.iterations) << c.data;
    // The message is kept byte for byte because the proof is computed over it.
    EXPECT_EQ(first->message, c.data);
  }
  auto no_salt = scram_parse_server_first("r=n,i=1");
  ASSERT_TRUE(no_salt.has_value());
  EXPECT_EQ(no_salt->salt, "");

  struct Fault {
    std::string data;
    std::string text;
  };
  // "QR==" has correct padding, but R is 17 (010001) and its four unused low bits are not zero. In
  // the UTF-8 faults the nonce index counts from the start of the value, the message index from
  // the start of the whole text.
  for (const Fault& f : {Fault{"r=n,s=QUJ", "Base64 error: salt"}, Fault{"r=n,s=QUJD=", "Base64 error: salt"},
                         Fault{"r=n,s=QR==", "Base64 error: salt"},
                         Fault{"r=n\xFF,s=QUJD", "UTF-8 error: 'nonce' invalid utf-8 sequence of 1 bytes from index 1"},
                         Fault{"r=n,x=\xFF", "UTF-8 error: 'message' invalid utf-8 sequence of 1 bytes from index 6"},
                         Fault{"r=n,,i=1", "Message error: malformed SCRAM attribute in the server's message"},
                         Fault{"r=n,", "Message error: malformed SCRAM attribute in the server's message"},
                         Fault{"", "Message error: malformed SCRAM attribute in the server's message"},
                         Fault{"r=n,i", "Message error: malformed SCRAM attribute in the server's message"}}) {
    auto r = scram_parse_server_first(f.data);
    ASSERT_FALSE(r.has_value()) << f.data;
    EXPECT_EQ(r.error().display(), f.text);
  }
}

TEST(PgScram, ClientNoncesArePrintableWithoutCommas) {
  std::set<std::string> seen;
  // Whether char is signed or not, a byte above 0x7F fails one of the two range checks: it reads
  // as negative or as too large.
  for (int k = 0; k < 50; ++k) {
    auto nonce = scram_client_nonce();
    ASSERT_TRUE(nonce.has_value());
    EXPECT_GE(nonce->size(), 64u);
    EXPECT_LE(nonce->size(), 127u);
    for (char c : *nonce) {
      EXPECT_GE(c, 0x21);
      EXPECT_LE(c, 0x7E);
      EXPECT_NE(c, ',');
    }
    seen.insert(*nonce);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(PgScram, XorKeepsTheShorterLength) {
  // 0F^FF is F0 and F0^FF is 0F; AA has no partner and is dropped.
  EXPECT_EQ(pg_xor_bytes(std::string("\x0F\xF0\xAA", 3), std::string("\xFF\xFF", 2)), std::string("\xF0\x0F", 2));
}

TEST(PgScram, UserAttributeEscapesCommasAndEquals) {
  EXPECT_EQ(*scram_user_attribute("user"), "n=user");
  // The "=" that an escape brings in must not be escaped again: replacing commas first and equals
  // signs after would turn "," into "=3D2C".
  EXPECT_EQ(*scram_user_attribute("a,b=c"), "n=a=2Cb=3Dc");
  // Prepared alone, a right-to-left name is one direction and passes.
  EXPECT_EQ(*scram_user_attribute("\xD8\xA7\xD8\xA8"), "n=\xD8\xA7\xD8\xA8");
  EXPECT_EQ(scram_user_attribute("a\x07").error().display(), "saslprep error: prohibited character `\x07`");
}

TEST(PgSaslprep, PreparesAndRefuses) {
  struct Case {
    std::string in;
    std::string out;  // empty: refused with `reason`
    std::string reason;
  };
  // The no-break space literal is split before "b" because a hex escape takes in all hex digits
  // that follow, and "\xA0b" would be read as one number.
  const std::vector<Case> cases = {
      {"n=user", "n=user", ""},
      {"n=I\xC2\xADX", "n=IX", ""},    // soft hyphen maps to nothing
      {"n=\xE2\x85\xA8", "n=IX", ""},  // ROMAN NUMERAL NINE, NFKC
      {"n=a\xC2\xA0"
       "b",
       "n=a b", ""},                                                   // no-break space maps to space
      {"n=\x07", "", "prohibited character `\x07`"},                   // control character
      {"n=a\xEF\xBF\xBE", "", "prohibited character `\xEF\xBF\xBE`"},  // non-character
      {"a\xD8\xA7\xD8\xA8", "", "prohibited bidirectional text"},      // left-to-right then right-to-left
  };
  for (const auto& c : cases) {
    auto r = saslprep(c.in);
    if (c.out.empty()) {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error(), c.reason);
    } else {
      ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error();
      EXPECT_EQ(*r, c.out);
    }
  }
}

}  // namespace
}  // namespace tessalune::pgsq
