/*
 * Turns a console line into a command and a listed page into the reply of a search. A line is
 * first split into words; the lowercased first word then picks the command, and the number of
 * words after it is checked before any is used. Parsing sends nothing and opens no file: a "from"
 * path is only expanded here. The pattern compiled while parsing is later applied to the keys that
 * the prefix search listed.
 */
#include "kvdb/command.hpp"

#include <pwd.h>
#include <re2/re2.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cstdlib>

#include "core/utf8.hpp"

namespace tessalune::kvdb {

// Backslashes are counted, not copied, because their meaning depends on the character that
// follows. Three before a quote append one backslash and a literal quote; two append one backslash
// and the quote then opens or closes a quotation.
std::vector<std::string> split_console_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  std::size_t backslashes = 0;
  bool quoted = false;
  auto end_word = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    // A moved-from string has no specified content, so it is cleared before the next word starts.
    word.clear();
  };
  // Bytes other than the ASCII ones named here are copied as they are, so multi-byte
  // characters pass through whole.
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      if (backslashes % 2 == 1) {
        word.append((backslashes - 1) / 2, '\\');
        word += '"';
        backslashes = 0;
        continue;
      }
      word.append(backslashes / 2, '\\');
      backslashes = 0;
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        word += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      continue;
    }
    // No quote followed, so the backslashes are ordinary text: C:\dir keeps its one.
    word.append(backslashes, '\\');
    backslashes = 0;
    if (!quoted && (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ')) {
      end_word();
      continue;
    }
    word += c;
  }
  word.append(backslashes, '\\');
  end_word();
  return words;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toLower().toUTF8String(out);
  return out;
}

std::string unicode_upper(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toUpper().toUTF8String(out);
  return out;
}

// An unset or empty HOME falls back to the user's entry in the password database. If neither gives
// valid UTF-8, the path is returned as it was. A form like ~name is left alone.
std::string expand_home(std::string path) {
  if (!(path == "~" || path.starts_with("~/") || path.starts_with("~\\"))) return path;
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  if (home.empty() || !core::is_valid_utf8(home)) return path;
  return home + path.substr(1);
}

Result<ConsoleCommand, CommandError> parse_console_command(std::string_view line) {
  auto words = split_console_words(line);
  if (words.empty()) return Unexpected(CommandError(CommandErrorKind::Empty));
  const std::string name = unicode_lower(words[0]);
  const std::size_t n = words.size() - 1;
  if (name == "get") {
    if (n != 1) return Unexpected(CommandError::wrong_length(1, n));
    return ConsoleCommand(ConsoleGetKey{words[1]});
  }
  if (name == "set") {
    if (n != 2 && n != 3) return Unexpected(CommandError::wrong_length_either(2, 3, n));
    // With two arguments the second is always the text, so "set k from" stores the word "from".
    if (n == 2) return ConsoleCommand(ConsoleSet{words[1], InputValue(GenericValue(TextValue{words[2]}))});
    if (unicode_lower(words[2]) != "from") return Unexpected(CommandError(CommandErrorKind::SetSyntax));
    return ConsoleCommand(ConsoleSet{words[1], InputValue(FileValue{expand_home(words[3])})});
  }
  if (name == "search") {
    if (n != 1 && n != 2) return Unexpected(CommandError::wrong_length_either(1, 2, n));
    std::shared_ptr<const re2::RE2> regex;
    if (n == 2) {
      RE2::Options options;
      // RE2 logs bad patterns by default; here the error goes back to the user instead.
      options.set_log_errors(false);
      auto compiled = std::make_shared<const re2::RE2>(words[2], options);
      if (!compiled->ok()) return Unexpected(CommandError(CommandErrorKind::Regex, {compiled->error()}));
      regex = std::move(compiled);
    }
    return ConsoleCommand(ConsoleSearch{words[1], std::move(regex)});
  }
  if (name == "delete") {
    if (n != 1) return Unexpected(CommandError::wrong_length(1, n));
    return ConsoleCommand(ConsoleDelete{words[1]});
  }
  return Unexpected(CommandError(CommandErrorKind::Unknown, {name}));
}

ConsoleReply filter_keys_by_regex(KeysPage page, const std::shared_ptr<const re2::RE2>& regex) {
  std::vector<std::string> kept;
  for (auto& key : page.keys) {
    std::string text = key_text(key);
    if (!regex || re2::RE2::PartialMatch(text, *regex)) kept.push_back(std::move(text));
  }
  if (page.cursor) kept.push_back("...");
  return ConsoleReply(ConsoleKeys{std::move(kept)});
}

}  // namespace tessalune::kvdb
