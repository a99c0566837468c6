// Fuzz target for the tokenizer of every dialect: it must not crash, its tokens must cover
// the text contiguously, and every span must lie inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "query/analysis.hpp"
#include "query/tokenizer.hpp"

using namespace tessalune::query;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto dialect = static_cast<Dialect>(data[0] % 9);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  for (bool lenient : {false, true}) {
    Lexer lexer(text, dialect_rules(dialect), lenient);
    Token token;
    std::size_t offset = 0;
    Location last;
    while (lexer.next(token)) {
      if (token.offset != offset || token.length == 0 || token.offset + token.length > text.size()) {
        std::abort();
      }
      if (!(token.start == last)) std::abort();
      if (token.end.line < token.start.line) std::abort();
      offset += token.length;
      last = token.end;
    }
    if (lexer.error() == nullptr && offset != text.size()) std::abort();
    if (lenient && lexer.error() != nullptr) std::abort();
  }
  (void)statements_position(dialect, text);
  (void)statement_readonly(dialect, text);
  return 0;
}
