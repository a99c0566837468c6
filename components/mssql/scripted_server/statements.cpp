// The scripted server's statements on its tables: SELECT, UPDATE, DELETE, INSERT and transactions,
// read token by token, each answered in turn.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "mssql/scripted_server/catalogue_parts.hpp"

namespace tessalune::mssql::testing::catalogue_detail {

namespace {

// Quoted is kept apart from Word so that a bracketed name such as [select] is not taken for a
// keyword.
struct Token {
  enum class Kind { Word, Quoted, String, Number, Symbol, End } kind = Kind::End;
  std::string text;
};

// Splits a text without ever refusing it: a character that fits nothing else becomes a
// one-character Symbol, left for the parser to reject. The list always closes with an End token,
// which lets the parser look at its current token without checking bounds.
std::vector<Token> tokens_of(const std::string& sql) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    // The N counts as a prefix just when a quote follows directly. This branch must stay ahead of
    // the one for words, or N'abc' would be split into the word N and a text.
    const bool national = (c == 'N' || c == 'n') && i + 1 < sql.size() && sql[i + 1] == '\'';
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '[' || c == '\'' || national) {
      // [name] with ]] for ], or 'text' / N'text' with '' for '.
      if (national) ++i;
      const char close = sql[i] == '[' ? ']' : '\'';
      std::string inside;
      for (++i; i < sql.size(); ++i) {
        if (sql[i] == close) {
          // A doubled closing mark stands for one such character and does not end the token:
          // 'it''s' gives it's.
          if (i + 1 < sql.size() && sql[i + 1] == close) {
            inside.push_back(close);
            ++i;
            continue;
          }
          break;
        }
        inside.push_back(sql[i]);
      }
      // Steps over the closing mark. A text that is never closed runs to the end of the input and
      // is still kept as a token.
      ++i;
      out.push_back({close == ']' ? Token::Kind::Quoted : Token::Kind::String, inside});
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#') {
      const std::size_t from = i;
      while (i < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_' || sql[i] == '@' ||
                                sql[i] == '#' || sql[i] == '$'))
        ++i;
      out.push_back({Token::Kind::Word, sql.substr(from, i - from)});
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      // Digits and points are taken together, so 1.5 is one token. A leading minus is a separate
      // Symbol, which literal() joins to the number.
      const std::size_t from = i;
      while (i < sql.size() && (std::isdigit(static_cast<unsigned char>(sql[i])) || sql[i] == '.')) ++i;
      out.push_back({Token::Kind::Number, sql.substr(from, i - from)});
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      while (i < sql.size() && sql[i] != '\n') ++i;  // a comment to the line's end
    } else {
      out.push_back({Token::Kind::Symbol, std::string(1, c)});
      ++i;
    }
  }
  out.push_back({Token::Kind::End, ""});
  return out;
}

// A literal of a statement, before it meets a column's type.
struct Literal {
  // Null is the default, so a plain Literal{} means NULL.
  enum class Kind { Null, Number, String, Name } kind = Kind::Null;
  std::string text;  // the digits (with a leading "-" when negative), the text, or the bare name
};

// The server's own refusals of a literal its column's type cannot take.
struct Refusal {
  // A type of its own, so that a variant can hold either a result or a refusal and the caller can
  // tell which it got.
  Answer answer;
};

// Accepts an optional minus and digits, nothing else: "12.0" is not a whole number here, and
// neither is "-" or an empty text.
std::optional<std::int64_t> whole_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return text[0] == '-' ? -v : v;
}

// "[-]digits[.digits]" at `scale` digits after the point (further digits rounded half up).
std::optional<Decimal> decimal_number(std::string text, int scale) {
  // The sign is taken off first and put back last, so rounding works on the magnitude. At scale 2,
  // "-1.005" has the fraction 005; its third digit rounds up, the fraction is cut to 00, and 100 +
  // 1 becomes -101 units.
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.erase(0, 1);
  const std::size_t point = text.find('.');
  std::string whole = text.substr(0, point), fraction = point == std::string::npos ? "" : text.substr(point + 1);
  // One side of the point may be empty, as in ".5" or "5.", but not both.
  if ((whole.empty() && fraction.empty()) || (whole + fraction).find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const bool up = static_cast<int>(fraction.size()) > scale && fraction[static_cast<std::size_t>(scale)] >= '5';
  // Cuts a long fraction and pads a short one, so the digits joined to the whole part always count
  // units of the column's scale.
  fraction.resize(static_cast<std::size_t>(scale), '0');
  std::int64_t units = 0;
  for (char c : whole + fraction) units = units * 10 + (c - '0');
  if (up) ++units;
  return Decimal{negative ? -units : units};
}

// "YYYY-MM-DD[( |T)H[H]:MM[:SS[.fffffff]]]", as the server reads a datetime2 from a text.
std::optional<DateTime2> date_time(const std::string& text) {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int used = 0;
  // The %n stores how many characters were used, so the time part is read from exactly where the
  // date stopped.
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u%n", &year, &month, &day, &used) != 3 || month < 1 || month > 12 || day < 1 ||
      day > 31)
    return std::nullopt;
  std::string rest = text.substr(static_cast<std::size_t>(used));
  std::uint64_t ticks = 0;
  // A date alone leaves ticks at 0, which is midnight.
  if (!rest.empty()) {
    if (rest[0] != ' ' && rest[0] != 'T') return std::nullopt;
    int more = 0;
    if (std::sscanf(rest.c_str() + 1, "%2u:%2u%n", &hour, &minute, &more) != 2 || hour > 23 || minute > 59) return std::nullopt;
    rest = rest.substr(1 + static_cast<std::size_t>(more));
    if (!rest.empty()) {
      if (rest[0] != ':' || std::sscanf(rest.c_str() + 1, "%2u%n", &second, &more) != 1 || second > 59) return std::nullopt;
      rest = rest.substr(1 + static_cast<std::size_t>(more));
    }
    std::uint64_t fraction = 0;
    if (!rest.empty()) {
      // Eight characters are the point and seven digits, the finest step a datetime2 holds.
      if (rest[0] != '.' || rest.size() > 8 || rest.find_first_not_of("0123456789", 1) != std::string::npos) return std::nullopt;
      std::string digits = rest.substr(1);
      // Padded on the right so that the digits count 100-nanosecond ticks: ".5" becomes 5000000.
      // With 01:00:00.5 the sum below is 3600 * 10000000 + 5000000 = 36005000000.
      digits.resize(7, '0');
      fraction = std::stoull(digits);
    }
    ticks = (hour * 3600ULL + minute * 60ULL + second) * 10000000ULL + fraction;
  }
  return DateTime2{days_since_0001(year, month, day), ticks};
}

const char* source_type(const Literal& l) { return l.kind == Literal::Kind::Number ? "int" : "nvarchar"; }

// The literal as a cell of `column`, or the server's refusal of it.
std::variant<Cell, Refusal> cell_of(const Literal& l, const Column& column) {
  // A bare word is a column's name to the server: this server compares no column with another.
  if (l.kind == Literal::Kind::Name) return Refusal{invalid_column(l.text)};
  // NULL fits a column of any type at this point; whether the column allows it is for refuse_null,
  // since a condition may compare with NULL freely.
  if (l.kind == Literal::Kind::Null) return Cell{};
  // Shared by the Int and Bit cases, which refuse with the same message.
  const auto conversion = [&] {
    return Refusal{error(245, 16,
                         "Conversion failed when converting the " + std::string(source_type(l)) + " value '" + l.text +
                             "' to data type " + data_type(column.type) + ".")};
  };
  switch (column.type) {
    case Type::Int:
      if (auto v = whole_number(l.text)) return Cell{*v};
      return conversion();
    case Type::NVarChar:
    case Type::NVarCharMax:
    // A number given to a text column is stored as the digits were written.
    case Type::VarChar: return Cell{l.text};
    case Type::Decimal:
      if (auto v = decimal_number(l.text, column.scale)) return Cell{*v};
      return Refusal{error(8114, 16, "Error converting data type " + std::string(source_type(l)) + " to numeric.")};
    case Type::DateTime2:
      // Only a text is read as a date; a number goes straight to the refusal.
      if (l.kind == Literal::Kind::String)
        if (auto v = date_time(l.text)) return Cell{*v};
      return Refusal{error(241, 16, "Conversion failed when converting date and/or time from character string.")};
    case Type::Bit:
      if (same(l.text, "true")) return Cell{true};
      if (same(l.text, "false")) return Cell{false};
      // Any whole number other than 0 is true, so 2 and -1 both store true.
      if (auto v = whole_number(l.text)) return Cell{*v != 0};
      return conversion();
  }
  return Cell{};
}

// One batch (or sp_executesql text): its statements one after another, each answered in turn;
// the first refusal ends the batch.
//
//   SELECT [DISTINCT] [TOP n | TOP (n)] (* | COUNT(*) [AS name] | column [AS name], ...) FROM entry
//     [WHERE condition] [ORDER BY (SELECT NULL) | ORDER BY column [ASC|DESC], ...]
//     [OFFSET n ROWS [FETCH NEXT n ROWS ONLY]]
//   UPDATE entry SET column = literal, ... WHERE condition
//   DELETE [FROM] entry WHERE condition
//   INSERT [INTO] entry [(column, ...)] VALUES (literal, ...), ...
//   BEGIN TRAN[SACTION] · COMMIT [TRAN[SACTION]] · ROLLBACK [TRAN[SACTION]]
//   SET option ... (answered DONE, changing nothing)
// A condition is column = literal, column IS [NOT] NULL, or 0 = 1, joined by AND; a literal is
// NULL, a number, 'text' or N'text'.
class Batch {
 public:
  Batch(const std::string& sql, std::string database, Store& store)
      : tokens_(tokens_of(sql)), database_(std::move(database)), store_(store) {}

  // Runs statement after statement and joins their token bytes into one answer. A refusal stops
  // the batch but keeps the answers and the changes of the statements before it.
  Answer run() {
    Bytes out;
    for (;;) {
      while (symbol(";")) {
      }
      if (peek().kind == Token::Kind::End) break;
      auto answered = statement();
      if (auto* refused = std::get_if<Refusal>(&answered)) {
        // An answer came before this one, so its DONE may no longer claim to be the last. The low
        // status byte follows the token byte, hence the + 1, and bit 0x01 says that more follows.
        if (!out.empty()) out[last_done_ + 1] |= 0x01;
        out.insert(out.end(), refused->answer.tokens.begin(), refused->answer.tokens.end());
        return {out};
      }
      // Every DONE but the batch's last says more follows.
      if (!out.empty()) out[last_done_ + 1] |= 0x01;
      // A statement's answer has to end in one 13-byte DONE for this to find it. With nothing in
      // out yet, a 20-byte answer has its DONE at 7. It must be worked out before the insert,
      // while out.size() is still the place where the new bytes begin.
      last_done_ = out.size() + std::get<Bytes>(answered).size() - 13;
      const Bytes& more = std::get<Bytes>(answered);
      out.insert(out.end(), more.begin(), more.end());
    }
    // A batch that is empty, or holds just semicolons or comments, is still answered with a DONE.
    if (out.empty()) return {Tokens().done(0x0000).bytes()};
    return {out};
  }

 private:
  using Outcome = std::variant<Bytes, Refusal>;

  // Each keyword() call consumes its word on a match, so the method it leads to starts at the
  // token after it.
  Outcome statement() {
    if (keyword("SELECT")) return select();
    if (keyword("UPDATE")) return update();
    if (keyword("DELETE")) return remove();
    if (keyword("INSERT")) return insert();
    if (keyword("SET")) {
      // A session option (what a client sets after its login) changes nothing these answers
      // depend on; it runs to the next statement.
      while (!at_statement_end() && !starts_statement()) next();
      return done(0x0000, 0);
    }
    if (keyword("BEGIN")) {
      if (!keyword("TRANSACTION") && !keyword("TRAN")) return near();
      // BEGIN takes a full copy of the tables. Its presence is also what marks a transaction as
      // open for the COMMIT and ROLLBACK tests below.
      store_.before = store_.tables;
      return done(0x0000, 0);
    }
    const bool rollback = keyword("ROLLBACK");
    if (rollback || keyword("COMMIT")) {
      // TRANSACTION and TRAN are both optional here, so the result of the second call is dropped
      // on purpose.
      if (!keyword("TRANSACTION")) keyword("TRAN");
      if (!store_.before)
        return Refusal{error(rollback ? 3903 : 3902, 16,
                             rollback ? "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."
                                      : "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.")};
      // A rollback puts the whole copy back, while a commit merely discards it because the changes
      // were made in place. Pointers into the old tables do not outlive this, and none are kept
      // between statements.
      if (rollback) store_.tables = *store_.before;
      store_.before.reset();
      return done(0x0000, 0);
    }
    return near();
  }

  static Bytes done(std::uint16_t status, std::uint64_t count) { return Tokens().done(status, count).bytes(); }

  // The table an entry names; `written` is the name as the statement wrote it, for a refusal.
  Table* table(std::string& written) {
    // Two failures look different to the caller: with `written` still empty the name could not be
    // parsed, and with it filled the table does not exist. Callers therefore test `written` before
    // the pointer.
    const auto entry = qualified();
    if (entry.empty() || entry.size() > 3) return nullptr;
    written = join(entry);
    const std::string database = entry.size() == 3 ? entry[0] : database_;
    // Missing parts get defaults: "entry" is looked up as dbo.entry in the batch's database, and a
    // three-part name brings its own database.
    const std::string schema = entry.size() >= 2 ? entry[entry.size() - 2] : "dbo";
    // The lookup returns a pointer to const, but the tables belong to a Store held by non-const
    // reference, so UPDATE, DELETE and INSERT may write through it.
    return const_cast<Table*>(table_named(store_.tables, database, schema, entry.back()));
  }
  static std::optional<std::size_t> column_at(const Table& t, const std::string& name) {
    for (std::size_t i = 0; i < t.columns.size(); ++i)
      if (same(t.columns[i].name, name)) return i;
    return std::nullopt;
  }

  std::optional<Literal> literal() {
    // Tested ahead of the bare-word case, which would otherwise take NULL for a column's name.
    if (keyword("NULL")) return Literal{};
    if (peek().kind == Token::Kind::String) return Literal{Literal::Kind::String, next().text};
    // The minus is consumed before the number is seen. If none follows, nothing is returned and
    // the caller reports a syntax error at that point.
    const bool negative = symbol("-");
    if (peek().kind == Token::Kind::Number) return Literal{Literal::Kind::Number, (negative ? "-" : "") + next().text};
    if (!negative && peek().kind == Token::Kind::Word) return Literal{Literal::Kind::Name, next().text};
    return std::nullopt;
  }

  // One test of a row: its column's cell against a value, or always false (0 = 1).
  struct Test {
    std::optional<std::size_t> column;  // none: no row passes
    enum class Kind { Equals, IsNull, IsNotNull } kind = Kind::Equals;
    Cell value;
  };
  // Reads tests joined by AND, converting each value to its column's type as it goes, so a bad
  // literal is refused even if the table holds no rows.
  std::variant<std::vector<Test>, Refusal> condition(const Table& t) {
    std::vector<Test> tests;
    do {
      if (number("0")) {
        if (!symbol("=") || !number("1")) return near();
        tests.push_back({});
        // In a do-while, continue jumps to the loop's test, so a following AND is still read here.
        continue;
      }
      auto name = qualified();
      if (name.empty()) return near();
      // Only the last part of the name counts: a column written with its table in front finds the
      // same column as the bare name.
      const auto at = column_at(t, name.back());
      if (!at) return Refusal{invalid_column(name.back())};
      if (keyword("IS")) {
        const bool negated = keyword("NOT");
        if (!keyword("NULL")) return near();
        tests.push_back({at, negated ? Test::Kind::IsNotNull : Test::Kind::IsNull, Cell{}});
        continue;
      }
      if (!symbol("=")) return near();
      const auto l = literal();
      if (!l) return near();
      // Conversion here is what lets passes() compare two cells directly: a text '5' against an
      // Int column becomes the number 5 first.
      auto cell = cell_of(*l, t.columns[*at]);
      if (auto* refused = std::get_if<Refusal>(&cell)) return *refused;
      tests.push_back({at, Test::Kind::Equals, std::get<Cell>(cell)});
    } while (keyword("AND"));
    return tests;
  }
  // A row must satisfy each test in the list, so an empty list lets every row through.
  static bool passes(const std::vector<Test>& tests, const std::vector<Cell>& row) {
    for (const auto& test : tests) {
      if (!test.column) return false;
      const Cell& cell = row[*test.column];
      const bool null = std::holds_alternative<std::monostate>(cell);
      switch (test.kind) {
        case Test::Kind::IsNull:
          if (!null) return false;
          break;
        case Test::Kind::IsNotNull:
          if (null) return false;
          break;
        case Test::Kind::Equals:
          // NULL equals nothing, itself included.
          if (null || std::holds_alternative<std::monostate>(test.value) || cell != test.value) return false;
          break;
      }
    }
    return true;
  }
  // WHERE and its condition, when the statement has one.
  std::variant<std::vector<Test>, Refusal> where(const Table& t) {
    // Without WHERE the list is empty, and an UPDATE or DELETE then applies to the whole table.
    if (!keyword("WHERE")) return std::vector<Test>();
    return condition(t);
  }
  // Lets SET stop at the next statement when no semicolon separates them. A quoted name does not
  // count as a keyword.
  bool starts_statement() const {
    if (peek().kind != Token::Kind::Word) return false;
    for (const char* word : {"SELECT", "UPDATE", "DELETE", "INSERT", "SET", "BEGIN", "COMMIT", "ROLLBACK"})
      if (same(peek().text, word)) return true;
    return false;
  }
  bool at_statement_end() const {
    return peek().kind == Token::Kind::End || (peek().kind == Token::Kind::Symbol && peek().text == ";");
  }

  // Reads the column list before the table is known, so the names are kept as text and resolved
  // once FROM has been read. The rows are then filtered, sorted, cut by OFFSET and FETCH, reduced
  // to the picked columns, and finally subjected to DISTINCT and TOP.
  Outcome select() {
    const bool distinct = keyword("DISTINCT");
    std::optional<std::size_t> top;
    if (keyword("TOP")) {
      const bool paren = symbol("(");
      if (peek().kind != Token::Kind::Number) return near();
      top = std::stoul(next().text);
      if (paren && !symbol(")")) return near();
    }
    bool star = false, count = false;
    std::string count_name;
    std::vector<std::string> picked, names;  // the columns picked, and the names they are answered by
    if (symbol("*")) {
      star = true;
    } else if (same(peek().text, "COUNT") && tokens_[at_ + 1].text == "(") {
      // Reached when COUNT is followed by a parenthesis; a column that is merely called count
      // falls to the branch below.
      next();
      next();
      if (!symbol("*") || !symbol(")")) return near();
      count = true;
      if (!alias(count_name)) return near();
    } else {
      do {
        auto name = qualified();
        if (name.empty()) return near();
        picked.push_back(name.back());
        std::string as;
        if (!alias(as)) return near();
        // Kept in step with `picked`, so that entry i of both describes the same output column.
        names.push_back(as.empty() ? name.back() : as);
      } while (symbol(","));
    }
    if (!keyword("FROM")) return near();
    std::string written;
    const Table* t = table(written);
    if (written.empty()) return near();
    if (!t) return Refusal{invalid_object(written)};

    std::vector<std::size_t> columns;
    for (std::size_t i = 0; star && i < t->columns.size(); ++i) columns.push_back(i);
    for (const auto& p : picked) {
      const auto at = column_at(*t, p);
      if (!at) return Refusal{invalid_column(p)};
      columns.push_back(*at);
    }
    auto tests = where(*t);
    if (auto* refused = std::get_if<Refusal>(&tests)) return *refused;
    // Holds copies, so sorting and cutting leave the stored table as it is.
    std::vector<std::vector<Cell>> rows;
    for (const auto& row : t->rows)
      if (passes(std::get<std::vector<Test>>(tests), row)) rows.push_back(row);

    if (keyword("ORDER")) {
      if (!keyword("BY")) return near();
      struct Key {
        std::size_t column;
        bool descending;
      };
      std::vector<Key> keys;
      // ORDER BY (SELECT NULL) adds no key. The comparison then finds all rows equal, and the
      // stable sort leaves them in table order.
      if (symbol("(")) {
        if (!keyword("SELECT") || !keyword("NULL") || !symbol(")")) return near();
      } else {
        do {
          auto name = qualified();
          if (name.empty()) return near();
          const auto at = column_at(*t, name.back());
          if (!at) return Refusal{invalid_column(name.back())};
          const bool descending = keyword("DESC");
          if (!descending) keyword("ASC");
          keys.push_back({*at, descending});
        } while (symbol(","));
      }
      // The first key whose cells differ decides; rows equal on each key keep their table order,
      // which makes paging repeatable.
      std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        for (const auto& k : keys) {
          if (a[k.column] == b[k.column]) continue;
          return k.descending ? b[k.column] < a[k.column] : a[k.column] < b[k.column];
        }
        return false;
      });
      // Read inside the ORDER BY branch, so OFFSET without an ordering is left over and ends in
      // the syntax error below.
      if (keyword("OFFSET")) {
        if (peek().kind != Token::Kind::Number) return near();
        const std::size_t offset = std::stoul(next().text);
        if (!keyword("ROWS") && !keyword("ROW")) return near();
        std::optional<std::size_t> fetch;
        if (keyword("FETCH")) {
          if (!keyword("NEXT") && !keyword("FIRST")) return near();
          if (peek().kind != Token::Kind::Number) return near();
          fetch = std::stoul(next().text);
          if ((!keyword("ROWS") && !keyword("ROW")) || !keyword("ONLY")) return near();
        }
        // The offset is held to the number of rows: OFFSET 10 on three rows leaves none instead of
        // moving the iterator past the end.
        rows.erase(rows.begin(), rows.begin() + static_cast<long>(std::min(offset, rows.size())));
        if (fetch && rows.size() > *fetch) rows.resize(*fetch);
      }
    }
    // Words left over mean the statement was not understood in full, so it is refused rather than
    // answered in part.
    if (!at_statement_end()) return near();

    if (count) return result({int_column(count_name)}, {{Cell{static_cast<std::int64_t>(rows.size())}}}).tokens;
    std::vector<Column> out_columns;
    for (auto i : columns) out_columns.push_back(t->columns[i]);
    // For SELECT * the list of names is empty and the columns keep their own. The renamed columns
    // are copies, so an alias does not reach the table.
    for (std::size_t i = 0; i < names.size(); ++i) out_columns[i].name = names[i];
    std::vector<std::vector<Cell>> out_rows;
    for (const auto& row : rows) {
      std::vector<Cell> cells;
      for (auto i : columns) cells.push_back(row[i]);
      // Compares the picked cells and not the whole row, and keeps the first of equal rows in
      // sorted order.
      if (distinct && std::find(out_rows.begin(), out_rows.end(), cells) != out_rows.end()) continue;
      out_rows.push_back(std::move(cells));
    }
    // Applied after DISTINCT, so TOP 2 over the values 1, 1, 2 gives 1 and 2.
    if (top && out_rows.size() > *top) out_rows.resize(*top);
    return result(out_columns, out_rows).tokens;
  }

  // Parses and checks the whole statement, values and condition included, before it touches a row,
  // so a refusal leaves the table unchanged.
  Outcome update() {
    std::string written;
    Table* t = table(written);
    if (written.empty()) return near();
    if (!t) return Refusal{invalid_object(written)};
    if (!keyword("SET")) return near();
    std::vector<std::pair<std::size_t, Cell>> sets;
    do {
      auto name = qualified();
      if (name.empty() || !symbol("=")) return near();
      const auto at = column_at(*t, name.back());
      if (!at) return Refusal{invalid_column(name.back())};
      const auto l = literal();
      if (!l) return near();
      auto cell = cell_of(*l, t->columns[*at]);
      if (auto* refused = std::get_if<Refusal>(&cell)) return *refused;
      if (auto refused = refuse_null(*t, *at, std::get<Cell>(cell), "UPDATE")) return *refused;
      sets.emplace_back(*at, std::get<Cell>(cell));
    } while (symbol(","));
    auto tests = where(*t);
    if (auto* refused = std::get_if<Refusal>(&tests)) return *refused;
    if (!at_statement_end()) return near();
    std::uint64_t changed = 0;
    for (auto& row : t->rows) {
      // The test runs before this row's cells are overwritten, so a condition on a column being
      // set sees the old value.
      if (!passes(std::get<std::vector<Test>>(tests), row)) continue;
      for (const auto& [at, cell] : sets) row[at] = cell;
      // Counts the rows that matched, even where the new value equals the old one.
      ++changed;
    }
    return done(done_count, changed);
  }

  Outcome remove() {
    // FROM is optional after DELETE, so the result is ignored.
    keyword("FROM");
    std::string written;
    Table* t = table(written);
    if (written.empty()) return near();
    if (!t) return Refusal{invalid_object(written)};
    auto tests = where(*t);
    if (auto* refused = std::get_if<Refusal>(&tests)) return *refused;
    if (!at_statement_end()) return near();
    // Despite its name, `kept` is the list of tests; the rows that pass them are the ones erased.
    const auto& kept = std::get<std::vector<Test>>(tests);
    const std::size_t before = t->rows.size();
    std::erase_if(t->rows, [&](const auto& row) { return passes(kept, row); });
    // The difference in size is the number of rows deleted, which the DONE token reports.
    return done(done_count, before - t->rows.size());
  }

  Outcome insert() {
    keyword("INTO");
    std::string written;
    Table* t = table(written);
    if (written.empty()) return near();
    if (!t) return Refusal{invalid_object(written)};
    std::vector<std::size_t> columns;
    if (symbol("(")) {
      do {
        auto name = qualified();
        if (name.empty()) return near();
        const auto at = column_at(*t, name.back());
        if (!at) return Refusal{invalid_column(name.back())};
        columns.push_back(*at);
      } while (symbol(","));
      if (!symbol(")")) return near();
    } else {
      // Without a column list the values are matched to the table's columns in their order.
      for (std::size_t i = 0; i < t->columns.size(); ++i) columns.push_back(i);
    }
    if (!keyword("VALUES")) return near();
    std::vector<std::vector<Cell>> rows;
    do {
      if (!symbol("(")) return near();
      // Starts with an empty cell for each table column, so a column missing from the list becomes
      // NULL and is checked as such below.
      std::vector<Cell> row(t->columns.size());
      // The number of values must equal the number of columns. With two columns, one value fails
      // at the missing comma, and a third makes the closing parenthesis fail.
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0 && !symbol(",")) return near();
        const auto l = literal();
        if (!l) return near();
        auto cell = cell_of(*l, t->columns[columns[i]]);
        if (auto* refused = std::get_if<Refusal>(&cell)) return *refused;
        row[columns[i]] = std::get<Cell>(cell);
      }
      if (!symbol(")")) return near();
      // Checks the full row and not just the listed columns, which catches a required column that
      // the statement left out.
      for (std::size_t i = 0; i < row.size(); ++i)
        if (auto refused = refuse_null(*t, i, row[i], "INSERT")) return *refused;
      rows.push_back(std::move(row));
    } while (symbol(","));
    if (!at_statement_end()) return near();
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < t->columns.size(); ++i) {
        if (!t->columns[i].primary) continue;
        // Rows are added one at a time and compared with what the table holds by then, so two
        // equal keys within one INSERT also collide. The message reads the key as std::int64_t, so
        // a primary column has to be of type Int.
        for (const auto& held : t->rows)
          if (held[i] == row[i])
            return Refusal{error(2627, 14,
                                 "Violation of PRIMARY KEY constraint 'PK_" + t->name +
                                     "'. Cannot insert duplicate key in object '" + t->schema + "." + t->name +
                                     "'. The duplicate key value is (" + std::to_string(std::get<std::int64_t>(row[i])) + ").")};
      }
      t->rows.push_back(row);
    }
    return done(done_count, rows.size());
  }

  // The refusal of a NULL in a column that takes none.
  static std::optional<Refusal> refuse_null(const Table& t, std::size_t at, const Cell& cell, const char* statement) {
    // The cell has been converted already, so NULL is the one value left to look for. `statement`
    // supplies the verb for the end of the message.
    if (t.columns[at].nullable || !std::holds_alternative<std::monostate>(cell)) return std::nullopt;
    return Refusal{error(515, 16,
                         "Cannot insert the value NULL into column '" + t.columns[at].name + "', table '" + shop + "." +
                             t.schema + "." + t.name + "'; column does not allow nulls. " + statement + " fails.")};
  }

  const Token& peek() const { return tokens_[at_]; }
  // Advances but stays on the End token once there, which keeps at_ a valid index however often it
  // is called. The reference remains good because the token list does not change after
  // construction.
  const Token& next() { return tokens_[at_ < tokens_.size() - 1 ? at_++ : at_]; }
  // Consumes the token on a match and leaves it alone otherwise, so calls can be chained to try
  // alternatives in turn.
  bool keyword(std::string_view word) {
    if (peek().kind != Token::Kind::Word || !same(peek().text, word)) return false;
    next();
    return true;
  }
  bool symbol(std::string_view s) {
    if (peek().kind != Token::Kind::Symbol || peek().text != s) return false;
    next();
    return true;
  }
  bool number(std::string_view n) {
    // Compares the written digits and not the value: "00" does not match "0".
    if (peek().kind != Token::Kind::Number || peek().text != n) return false;
    next();
    return true;
  }
  // "AS name" after a column, its name then in `as`; false when AS is not followed by a name.
  bool alias(std::string& as) {
    if (!keyword("AS")) return true;
    // Brackets are allowed around an alias, but a text in quotes is not.
    if (peek().kind != Token::Kind::Word && peek().kind != Token::Kind::Quoted) return false;
    as = next().text;
    return true;
  }
  // A name of one to four parts: word or [quoted], separated by dots.
  std::vector<std::string> qualified() {
    std::vector<std::string> parts;
    for (;;) {
      // A dot with no name after it makes the whole name invalid. The parts read so far stay
      // consumed, so near() points at the place where the name broke off.
      if (peek().kind != Token::Kind::Word && peek().kind != Token::Kind::Quoted) return {};
      parts.push_back(next().text);
      if (!symbol(".")) return parts;
    }
  }
  static std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ".") + p;
    return out;
  }
  // The server names the word where it stopped understanding, or the statement's last.
  Refusal near() const {
    // At the end of the input the End token has no text to show, so the one before it is named:
    // "SELECT a FROM" complains near FROM.
    const Token& t = peek().kind == Token::Kind::End && at_ > 0 ? tokens_[at_ - 1] : peek();
    return Refusal{syntax_near(t.text)};
  }

  std::vector<Token> tokens_;
  std::size_t at_ = 0;
  std::string database_;
  // Borrowed from the caller; changes made through it, and an open transaction's copy, last beyond
  // this batch.
  Store& store_;
  std::size_t last_done_ = 0;  // where the answer's last DONE token starts
};

}  // namespace

Answer run_batch(const std::string& sql, std::string database, Store& store) {
  // The parser lives for a single call. What carries over to the next batch is in the Store, so a
  // transaction can begin in one batch and end in another.
  return Batch(sql, std::move(database), store).run();
}

}  // namespace tessalune::mssql::testing::catalogue_detail
