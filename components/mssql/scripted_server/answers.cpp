// The scripted server's answers (result sets and its errors) and the matching of a statement's text
// that its catalogue reads go by.
#include <cctype>

#include "mssql/scripted_server/catalogue_parts.hpp"

namespace tessalune::mssql::testing::catalogue_detail {

namespace {

constexpr const char* server_name = "fake";  // the server's name in its error tokens

}  // namespace

Column text_column(std::string name, int length) { return {std::move(name), Type::NVarChar, length}; }
// The column of a CASE of text literals ('view' or 'table', say): varchar, as long as the longest.
Column literal_column(int length) { return {"", Type::VarChar, length}; }
Column int_column(std::string name) { return {std::move(name), Type::Int}; }
Column bit_column(std::string name) { return {std::move(name), Type::Bit}; }

Answer result(const std::vector<Column>& columns, const std::vector<std::vector<Cell>>& rows) {
  std::vector<Tokens::Column> meta;
  for (const auto& c : columns) meta.push_back({c.name, type_info(c)});
  Tokens t;
  t.columns(meta);
  for (const auto& row : rows) {
    std::vector<Bytes> values;
    for (std::size_t i = 0; i < columns.size(); ++i) values.push_back(encode(columns[i], row[i]));
    t.row(values);
  }
  t.done(done_count, rows.size());
  return {t.bytes()};
}

Answer error(std::int32_t number, std::uint8_t class_, const std::string& message) {
  return {Tokens().error(number, 1, class_, message, server_name, "", 1).done(done_error).bytes()};
}
Answer invalid_object(const std::string& name) { return error(208, 16, "Invalid object name '" + name + "'."); }
Answer invalid_column(const std::string& name) { return error(207, 16, "Invalid column name '" + name + "'."); }
Answer syntax_near(const std::string& word) { return error(102, 15, "Incorrect syntax near '" + word + "'."); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
bool same(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// The statement with every run of white space one blank, trimmed, without its final semicolons.
std::string normalised(std::string_view sql) {
  std::string out;
  for (char c : sql) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
  return out;
}

// The string literal compared with `lhs` ("lhs = 'x'" or "lhs = N'x'"), case-insensitively.
std::optional<std::string> compared(const std::string& sql, std::string_view lhs) {
  const std::string text = lower(sql);
  const std::string key = lower(lhs) + " = ";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    // The name must stand alone: "t.name" must not match inside "pt.name".
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_' || text[at - 1] == '.'))
      continue;
    std::size_t i = at + key.size();
    if (i < sql.size() && (sql[i] == 'N' || sql[i] == 'n')) ++i;
    if (i >= sql.size() || sql[i] != '\'') continue;
    std::string value;
    for (++i; i < sql.size(); ++i) {
      if (sql[i] == '\'') {
        if (i + 1 < sql.size() && sql[i + 1] == '\'') {
          value.push_back('\'');
          ++i;
          continue;
        }
        return value;
      }
      value.push_back(sql[i]);
    }
  }
  return std::nullopt;
}
bool contains(const std::string& sql, std::string_view part) { return lower(sql).find(lower(part)) != std::string::npos; }
// Whether a filter, when the statement has one, lets `name` through.
bool passes(const std::optional<std::string>& filter, const std::string& name) { return !filter || same(*filter, name); }

// The tables of `database` (only shop has any).
std::vector<const Table*> tables_of(const std::vector<Table>& all, const std::string& database) {
  std::vector<const Table*> out;
  if (!same(database, shop)) return out;
  for (const auto& t : all) out.push_back(&t);
  return out;
}
const Table* table_named(const std::vector<Table>& all, const std::string& database, const std::string& schema,
                         const std::string& name) {
  for (const Table* t : tables_of(all, database))
    if (same(t->schema, schema) && same(t->name, name)) return t;
  return nullptr;
}

Cell text(std::string s) { return Cell{std::move(s)}; }
Cell flag(bool b) { return Cell{std::int64_t{b ? 1 : 0}}; }

}  // namespace tessalune::mssql::testing::catalogue_detail
