// jsonb cells: read as one JSON text (RFC 8259) and written anew, two spaces per level,
// one member or element per line. Strings are decoded and re-escaped minimally; numbers
// keep the server's digits.
#include <fmt/format.h>

#include "pgsq/decode.hpp"
#include "pgsq/utf8.hpp"

namespace tessalune::pgsq {
namespace {

// Nesting the reader accepts; deeper input is refused rather than risk the stack.
constexpr int max_json_depth = 512;

// A recursive-descent reader that writes its output while it reads. value() chooses by the next
// byte, container() calls value() again one level deeper, and both move at_ forward and append to
// out_. Apart from digits(), a false result means that error_ is set; callers return at once, and
// run() then hands back the error and not the half-written out_. An instance serves one run(),
// since at_ is not reset and out_ is moved away. The text is only viewed and must outlive the
// object.
class Reindenter {
public:
    explicit Reindenter(std::string_view text) : text_(text) {}

    Result<std::string, PgDecodeError> run() {
        skip_ws();
        if (!value(0)) return failure();
        skip_ws();
        if (at_ < text_.size()) {
            fail("trailing characters");
            return failure();
        }
        return std::move(out_);
    }

private:
    Result<std::string, PgDecodeError> failure() {
        return Unexpected(PgDecodeError(PgDecodeError::Kind::InvalidJson, std::move(error_)));
    }

    // Returns false in every case so that a caller can write `return fail(...)`. The first message
    // is kept, as it is the one nearest the cause.
    bool fail(std::string_view what) {
        if (!error_.empty()) return false;
        std::size_t line = 1, column = 1;
        for (std::size_t k = 0; k < at_ && k < text_.size(); ++k) {
            if (text_[k] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        error_ = fmt::format("{} at line {} column {}", what, line, column);
        return false;
    }

    bool eof() const { return at_ >= text_.size(); }
    // Has no bounds check; callers must rule out eof() first.
    char peek() const { return text_[at_]; }

    void skip_ws() {
        while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
    }

    void newline(int depth) {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    bool value(int depth) {
        if (eof()) return fail("EOF while parsing a value");
        switch (peek()) {
            case '{': return container(depth, '}');
            case '[': return container(depth, ']');
            case '"': return string();
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            // Any other byte goes to number(), which refuses it with "expected value" unless it is
            // a digit or a minus sign.
            default: return number();
        }
    }

    bool container(int depth, char close) {
        // The outermost container has depth 0, so 512 nested levels pass and the next is refused.
        // This bounds the recursion through value().
        if (depth >= max_json_depth) return fail("recursion limit exceeded");
        const bool object = close == '}';
        out_ += peek();
        ++at_;
        skip_ws();
        // An empty container is closed on the same line, as {} or [].
        if (!eof() && peek() == close) {
            ++at_;
            out_ += close;
            return true;
        }
        // A comma always leads to another full round, so a trailing one is refused: "[1,]" reaches
        // value() at "]" and "{"a":1,}" fails for want of a key.
        for (bool first = true;; first = false) {
            if (!first) out_ += ',';
            newline(depth + 1);
            skip_ws();
            if (object) {
                if (eof() || peek() != '"') return fail("key must be a string");
                if (!string()) return false;
                skip_ws();
                if (eof() || peek() != ':') return fail("expected `:`");
                ++at_;
                out_ += ": ";
                skip_ws();
            }
            if (!value(depth + 1)) return false;
            skip_ws();
            if (eof()) return fail(object ? "EOF while parsing an object" : "EOF while parsing a list");
            if (peek() == ',') {
                ++at_;
                continue;
            }
            if (peek() != close) return fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
            ++at_;
            // The closing bracket goes back to the container's own depth, one level less than its
            // members.
            newline(depth);
            out_ += close;
            return true;
        }
    }

    bool literal(std::string_view word) {
        // Near the end substr gives a shorter piece, so a cut-off word fails the comparison
        // without reading past the text. In "nullx" the word matches and the caller then refuses
        // the "x".
        if (text_.substr(at_, word.size()) != word) return fail("expected value");
        at_ += word.size();
        out_ += word;
        return true;
    }

    // Returns false without setting error_, so a caller that needs a digit must supply the message
    // itself.
    bool digits() {
        const std::size_t start = at_;
        while (!eof() && peek() >= '0' && peek() <= '9') ++at_;
        return at_ > start;
    }

    bool number() {
        const std::size_t start = at_;
        if (!eof() && peek() == '-') ++at_;
        if (eof() || peek() < '0' || peek() > '9') return fail("expected value");
        // A leading zero stands alone: of "01" only the 0 is taken, and the caller refuses the 1
        // that is left.
        if (peek() == '0') {
            ++at_;
        } else {
            digits();
        }
        if (!eof() && peek() == '.') {
            ++at_;
            if (!digits()) return fail("invalid number");
        }
        if (!eof() && (peek() == 'e' || peek() == 'E')) {
            ++at_;
            if (!eof() && (peek() == '+' || peek() == '-')) ++at_;
            if (!digits()) return fail("invalid number");
        }
        // The source digits are copied and never converted, so "1.50" keeps its last zero and a
        // number too large for a double survives.
        out_.append(text_.substr(start, at_ - start));
        return true;
    }

    // For example 0x20AC takes the three-byte branch and gives E2 82 AC. Surrogates must not reach
    // this point, as they would be written as invalid UTF-8; string() joins or refuses them first.
    static void put_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool hex4(std::uint32_t& v) {
        // at_ never exceeds the size, so this unsigned subtraction cannot wrap.
        if (text_.size() - at_ < 4) return fail("EOF while parsing a string");
        v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text_[at_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return fail("invalid escape");
        }
        return true;
    }

    // Decodes one string and writes it back with only the escapes JSON requires.
    bool string() {
        ++at_;  // the opening quote
        std::string decoded;
        for (;;) {
            if (eof()) return fail("EOF while parsing a string");
            const char c = text_[at_++];
            if (c == '"') break;
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character found while parsing a string");
            if (c != '\\') {
                decoded += c;
                continue;
            }
            if (eof()) return fail("EOF while parsing a string");
            const char e = text_[at_++];
            switch (e) {
                case '"': decoded += '"'; break;
                case '\\': decoded += '\\'; break;
                case '/': decoded += '/'; break;
                case 'b': decoded += '\b'; break;
                case 'f': decoded += '\f'; break;
                case 'n': decoded += '\n'; break;
                case 'r': decoded += '\r'; break;
                case 't': decoded += '\t'; break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    // A character above U+FFFF arrives as two escapes. For D83D and DE00 the sum
                    // is 0x10000 + 0xF400 + 0x200, which is 0x1F600. A second half without a first
                    // is refused in the next branch.
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (text_.substr(at_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
                        at_ += 2;
                        if (!hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return fail("invalid unicode code point");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return fail("invalid unicode code point");
                    }
                    put_utf8(decoded, cp);
                    break;
                }
                default: return fail("invalid escape");
            }
        }
        if (utf8_check(decoded)) return fail("invalid unicode code point");
        out_ += '"';
        for (char c : decoded) {
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20) {
                        out_ += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
                    } else {
                        out_ += c;
                    }
            }
        }
        out_ += '"';
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string out_;
    std::string error_;
};

}  // namespace

Result<std::string, PgDecodeError> pg_reformat_json(std::string_view bytes) {
    // Checked first because Reindenter copies non-ASCII bytes as they are, and add_text, which
    // receives the result, expects valid UTF-8.
    if (auto e = utf8_check(bytes)) return Unexpected(PgDecodeError(PgDecodeError::Kind::InvalidUtf8, e->display()));
    return Reindenter(bytes).run();
}

}  // namespace tessalune::pgsq
