/*
 * Answers SQL text as a small in-memory server would, over three tables of a database called shop.
 * The script's answer callback takes one lock, offers the white-space-normalised text to a matcher
 * for known catalogue queries, and hands the raw text to a small statement interpreter when none
 * matches. Both paths build columns and cells that are encoded into a column description, row
 * tokens and a closing DONE; refusals become an error token and an error DONE. Each script owns
 * its tables, which its statements change and an open transaction can restore from a copy. Cells
 * must match their column's type, since encoding reads them by it.
 */
#include "mssql/tdstest/catalogue.hpp"

#include <algorithm>
#include <cctype>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

namespace tessalune::mssql::tdstest {

// Sent as the single cell of SELECT @@VERSION, in a column declared 300 characters long; the line
// breaks and tabs are part of the text.
const char* const catalogue_version =
    "Microsoft SQL Server 2022 (RTM-CU12) (KB5033663) - 16.0.4115.5 (X64) \n\tMar  4 2024 08:56:10 \n\tCopyright (C) 2022 "
    "Microsoft Corporation\n\tDeveloper Edition (64-bit) on Linux (Ubuntu 22.04.4 LTS) <X64>";

namespace {

constexpr const char* server_name = "fake";  // the server's name in its error tokens
// Latin1_General_CI_AS, as the server's string columns carry it.
const Bytes collation = {0x09, 0x04, 0xD0, 0x00, 0x34};
// Status bits of a DONE token: the first marks its row count as meaningful, the second says the
// statement failed. run() adds the bit 0x01 for "more follows" by itself.
constexpr std::uint16_t done_count = 0x0010, done_error = 0x0002;
constexpr int sysname_length = 128;  // the length of a catalogue name column

// ---- values ---------------------------------------------------------------------------------

struct Decimal {
  // The scale is not kept here, so two values compare meaningfully only when they belong to
  // columns of the same scale. Decimal{12050} in a column of scale 2 is 120.50.
  std::int64_t units = 0;  // the value times 10^scale of its column
  // Cell's own comparisons need these operators on each alternative; WHERE, ORDER BY, DISTINCT and
  // the key check of INSERT all go through them.
  auto operator<=>(const Decimal&) const = default;
};
// The members are compared in the order they are declared, so days must stay ahead of ticks for
// dates to sort by time.
struct DateTime2 {
  std::int64_t days = 0;    // since 0001-01-01
  std::uint64_t ticks = 0;  // of 100 ns since midnight
  auto operator<=>(const DateTime2&) const = default;
};
// NULL sorts first, as the server sorts it.
using Cell = std::variant<std::monostate, std::int64_t, std::string, Decimal, DateTime2, bool>;

// VarChar: a text of single bytes in the collation's code page, as a literal like 'view' is;
// NVarCharMax: nvarchar(max), sent in PLP chunks.
enum class Type { Int, NVarChar, NVarCharMax, VarChar, Decimal, DateTime2, Bit };
// Filled by position in the table definitions and the column helpers, so a new member belongs at
// the end: one placed in the middle would shift the values after it. Columns that stop after the
// type or the scale stay nullable and outside the primary key.
struct Column {
  std::string name;
  Type type = Type::Int;
  int length = 0;  // nvarchar: characters
  int precision = 0, scale = 0;
  bool nullable = true;
  bool primary = false;
};

// The name serves twice: as DATA_TYPE in the catalogue answers and inside the conversion errors of
// cell_of. Both nvarchar kinds share one name, as the length is not part of it.
const char* data_type(Type t) {
  switch (t) {
    case Type::Int: return "int";
    case Type::NVarChar:
    case Type::NVarCharMax: return "nvarchar";
    case Type::VarChar: return "varchar";
    case Type::Decimal: return "decimal";
    case Type::DateTime2: return "datetime2";
    case Type::Bit: return "bit";
  }
  return "";
}

void put(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// The bytes a DECIMALN of `precision` digits takes, its sign byte included.
int decimal_bytes(int precision) { return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17; }

// Builds the type description that goes with a column's name in the answer's column list. It has
// to agree with encode, because a client reads each cell by what was announced here: a decimal's
// byte count, for one, comes from decimal_bytes in both places.
Bytes type_info(const Column& c) {
  switch (c.type) {
    case Type::Int: return {0x26, 4};
    case Type::NVarChar: {
      Bytes out{0xE7};
      // The length is announced in bytes and a UTF-16 unit takes two, so nvarchar(50) is sent as
      // 100.
      put(out, le(static_cast<std::uint64_t>(c.length) * 2, 2));
      put(out, collation);
      return out;
    }
    case Type::NVarCharMax: {
      // 0xFFFF in place of a length marks the max type, whose cells then carry the chunked layout
      // that encode writes for NVarCharMax.
      Bytes out{0xE7, 0xFF, 0xFF};
      put(out, collation);
      return out;
    }
    case Type::VarChar: {
      Bytes out{0xA7};
      put(out, le(static_cast<std::uint64_t>(c.length), 2));
      put(out, collation);
      return out;
    }
    case Type::Decimal:
      return {0x6A, static_cast<std::uint8_t>(decimal_bytes(c.precision)), static_cast<std::uint8_t>(c.precision),
              static_cast<std::uint8_t>(c.scale)};
    case Type::DateTime2: return {0x2A, 7};
    case Type::Bit: return {0x68, 1};
  }
  return {};
}

// A cell as a ROW token carries it for its column's TYPE_INFO.
Bytes encode(const Column& c, const Cell& v) {
  // NULL is looked for first in each case below, because std::get on an empty cell would throw
  // std::bad_variant_access. The same exception meets a cell that holds another type than its
  // column declares.
  const bool null = std::holds_alternative<std::monostate>(v);
  switch (c.type) {
    case Type::Int: {
      // For the types with a one-byte length, a length of 0 is NULL. The text types use 0xFFFF
      // instead, so that an empty text, whose length is 0, stays distinct from NULL.
      if (null) return {0};
      Bytes out{4};
      // Going through an unsigned 32-bit value keeps the two's complement bits of a negative
      // number: -1 becomes four bytes of 0xFF.
      put(out, le(static_cast<std::uint32_t>(std::get<std::int64_t>(v)), 4));
      return out;
    }
    case Type::NVarChar: {
      if (null) return {0xFF, 0xFF};
      const Bytes units = utf16le(std::get<std::string>(v));
      // units holds bytes, not characters, so this length is already doubled: "Ada" gives 6.
      Bytes out = le(units.size(), 2);
      put(out, units);
      return out;
    }
    case Type::NVarCharMax: {
      // The whole length, one chunk, and the chunk of length 0 that ends it; NULL is the length ~0.
      if (null) return le(~0ULL, 8);
      const Bytes units = utf16le(std::get<std::string>(v));
      Bytes out = le(units.size(), 8);
      // An empty text gets no chunk of its own, since a chunk of length 0 is the end mark. It is
      // sent as eight zero bytes of length and four of terminator; "abc" takes 8 + 4 + 6 + 4 = 22
      // bytes.
      if (!units.empty()) {
        put(out, le(units.size(), 4));
        put(out, units);
      }
      put(out, le(0, 4));
      return out;
    }
    case Type::VarChar: {
      // Latin1_General_CI_AS is code page 1252; the catalogue's texts are ASCII.
      if (null) return {0xFF, 0xFF};
      const std::string& text = std::get<std::string>(v);
      Bytes out = le(text.size(), 2);
      out.insert(out.end(), text.begin(), text.end());
      return out;
    }
    case Type::Decimal: {
      if (null) return {0};
      const std::int64_t units = std::get<Decimal>(v).units;
      const int bytes = decimal_bytes(c.precision);
      // The length byte counts the sign byte too, and a sign of 1 means zero or positive. With
      // precision 10, -3.25 at scale 2 has units -325 and is sent as length 9, sign 0, then 325 in
      // eight bytes.
      Bytes out{static_cast<std::uint8_t>(bytes), static_cast<std::uint8_t>(units < 0 ? 0 : 1)};
      const std::uint64_t magnitude = units < 0 ? static_cast<std::uint64_t>(-units) : static_cast<std::uint64_t>(units);
      put(out, le(magnitude, std::min(bytes - 1, 8)));
      // The magnitude comes from 64 bits, so the wider forms are filled up with zeros: a precision
      // of 28 has 12 magnitude bytes, of which the last four are written here.
      for (int i = 8; i < bytes - 1; ++i) out.push_back(0);
      return out;
    }
    case Type::DateTime2: {
      if (null) return {0};
      const auto& d = std::get<DateTime2>(v);
      Bytes out{8};  // scale 7: five bytes of time, three of date
      // Five bytes suffice for a time of day: the last tick before midnight is 863,999,999,999,
      // below 2^40. The time goes ahead of the date.
      put(out, le(d.ticks, 5));
      put(out, le(static_cast<std::uint64_t>(d.days), 3));
      return out;
    }
    case Type::Bit: {
      if (null) return {0};
      return {1, static_cast<std::uint8_t>(std::get<bool>(v) ? 1 : 0)};
    }
  }
  return {};
}

// Days since 0001-01-01 of a proleptic Gregorian date.
std::int64_t days_since_0001(int year, unsigned month, unsigned day) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the very end. The month lengths then follow one formula, whether the year is a
  // leap year or not.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = y / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March. The -3 is converted to unsigned and wraps, yet the sum comes out right:
  // May gives 5 - 3 = 2, so 1 May is (153 * 2 + 2) / 5 + 0 = 61, the 31 days of March and 30 of
  // April.
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
  // For 2024-05-01 the era is 5, yoe 24 and doe 8760 + 6 + 61 = 8827, so this is 730485 + 8827 -
  // 719468 = 19844, and the result 739006.
  const std::int64_t days_since_1970 = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  return days_since_1970 + 719162;  // 0001-01-01 is 719162 days before 1970-01-01
}
// Milliseconds are scaled to ticks of 100 ns by the factor 10000: 11:30:00.500 is 41,400,500 ms,
// or 414,005,000,000 ticks. The ULL factors keep the product in 64 bits, which a 32-bit unsigned
// could not hold.
DateTime2 at(int year, unsigned month, unsigned day, unsigned h, unsigned m, unsigned s, unsigned ms = 0) {
  return {days_since_0001(year, month, day), ((h * 3600ULL + m * 60ULL + s) * 1000ULL + ms) * 10000ULL};
}

// ---- the catalogue --------------------------------------------------------------------------

struct Table {
  // Each row has one cell per column, in column order; column_at's indexes are used directly on
  // rows, so the two lists must stay in step.
  std::string schema, name;
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
};

// The one database that has tables, routines and triggers. The name also appears in the text of
// the refusal of a NULL.
const std::string shop = "shop";
const std::vector<std::string> databases = {"master", "model", "msdb", "shop", "tempdb"};
// INFORMATION_SCHEMA.SCHEMATA in the server's case-insensitive order.
const std::vector<std::string> schemas = {"dbo", "guest", "INFORMATION_SCHEMA", "sys"};

// The tables as each server starts; every server then keeps its own copy, which its statements
// change.
std::vector<Table> initial_tables() {
  // Returned by value, so a Store can change its rows without touching another's. The rows cover
  // the cases worth reading back: NULLs, a negative decimal (-325 is -3.25), a non-ASCII name and
  // a fraction of a second. The cells of a decimal column are written at its scale, here 2.
  return {
      {"dbo",
       "customers",
       {{"id", Type::Int, 0, 0, 0, false, true},
        {"name", Type::NVarChar, 50, 0, 0, false, false},
        {"balance", Type::Decimal, 0, 10, 2},
        {"joined", Type::DateTime2},
        {"active", Type::Bit}},
       {{std::int64_t{1}, std::string("Ada"), Decimal{12050}, at(2024, 5, 1, 10, 0, 0), true},
        {std::int64_t{2}, std::string("Grâce"), Cell{}, at(2024, 5, 2, 11, 30, 0, 500), false},
        {std::int64_t{3}, std::string("Linus"), Decimal{-325}, Cell{}, Cell{}}}},
      {"dbo",
       "orders",
       {{"id", Type::Int, 0, 0, 0, false, true},
        {"customer_id", Type::Int, 0, 0, 0, false, false},
        {"total", Type::Decimal, 0, 10, 2},
        {"placed", Type::DateTime2}},
       {{std::int64_t{1}, std::int64_t{1}, Decimal{1250}, at(2024, 5, 3, 9, 15, 0)},
        {std::int64_t{2}, std::int64_t{1}, Decimal{9995}, at(2024, 5, 4, 16, 45, 30)},
        {std::int64_t{3}, std::int64_t{3}, Cell{}, at(2024, 5, 5, 8, 0, 0)}}},
      // No primary key: a row is named by all of its cells.
      {"dbo",
       "settings",
       {{"name", Type::NVarChar, 30, 0, 0, false, false}, {"enabled", Type::Bit}, {"changed", Type::DateTime2}},
       {{std::string("dark mode"), true, at(2024, 5, 1, 9, 30, 0)}, {std::string("beta"), false, Cell{}}}},
  };
}

// An index covers one column, and its table is looked up in the schema dbo. An entry whose table
// is not found yields no row.
struct Index {
  std::string table, name;
  bool unique;
  std::string column;
};
// Answered in this order, as the rows are not sorted afterwards. INSERT does not read the list: it
// builds the constraint's name as "PK_" plus the table's name, so the primary key entries have to
// keep that pattern to agree with the error text.
const std::vector<Index> indexes = {{"customers", "PK_customers", true, "id"},
                                    {"orders", "IX_orders_customer", false, "customer_id"},
                                    {"orders", "PK_orders", true, "id"}};
struct ForeignKey {
  std::string table, column, to_table, to_column;
};
// Read by catalogue_read to describe the relation; the statements on the tables do not consult it.
const std::vector<ForeignKey> foreign_keys = {{"orders", "customer_id", "customers", "id"}};
struct Routine {
  std::string name, data_type, definition;
};
// The definition is text to be shown to a client. The interpreter has no call of a function and
// never runs it.
const std::vector<Routine> routines = {
    {"order_count", "int",
     "CREATE FUNCTION dbo.order_count(@customer int) RETURNS int AS BEGIN RETURN (SELECT COUNT(*) FROM dbo.orders WHERE "
     "customer_id = @customer) END"}};

struct Trigger {
  std::string name, table, definition;  // AFTER triggers, enabled
};
// The definition is likewise handed out as text: an UPDATE of orders sets the columns it names and
// leaves placed alone.
const std::vector<Trigger> triggers = {{"orders_touch", "orders",
                                        "CREATE TRIGGER dbo.orders_touch ON dbo.orders AFTER UPDATE AS\nBEGIN\n  SET NOCOUNT "
                                        "ON;\n  UPDATE o SET placed = SYSDATETIME() FROM "
                                        "dbo.orders o JOIN inserted i ON i.id = o.id;\nEND"}};

// ---- answers --------------------------------------------------------------------------------

Column text_column(std::string name, int length = sysname_length) { return {std::move(name), Type::NVarChar, length}; }
// The column of a CASE of text literals ('view' or 'table', say): varchar, as long as the longest.
Column literal_column(int length) { return {"", Type::VarChar, length}; }
// The columns made here keep the defaults of the remaining members; result() looks at the name and
// the type details, not at nullable or primary.
Column int_column(std::string name) { return {std::move(name), Type::Int}; }
Column bit_column(std::string name) { return {std::move(name), Type::Bit}; }

// Turns columns and rows into a complete answer: description, rows, then a DONE with the row
// count. Each row needs at least as many cells as there are columns, for the loop indexes it by
// column. No rows still give a description and a count of 0, so a client learns the columns of an
// empty result.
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

// One error token followed by a DONE with the error bit, which makes it a complete answer of its
// own. run() can therefore append it after the results of earlier statements.
Answer error(std::int32_t number, std::uint8_t class_, const std::string& message) {
  return {Tokens().error(number, 1, class_, message, server_name, "", 1).done(done_error).bytes()};
}
Answer invalid_object(const std::string& name) { return error(208, 16, "Invalid object name '" + name + "'."); }
Answer invalid_column(const std::string& name) { return error(207, 16, "Invalid column name '" + name + "'."); }
Answer syntax_near(const std::string& word) { return error(102, 15, "Incorrect syntax near '" + word + "'."); }

// Works byte by byte and keeps the length, which compared() relies on when it uses positions found
// in the lowered text on the original. The cast to unsigned char is needed because std::tolower is
// undefined for negative values other than EOF.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
bool same(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// The statement with every run of white space one blank, trimmed, without its final semicolons.
std::string normalised(std::string_view sql) {
  // A blank is added only after something that is not a blank, so leading white space disappears
  // and a run shrinks to one: "SELECT  1 ;\n" becomes "SELECT 1". Blanks inside string literals
  // shrink as well, which is why this text serves for matching and not for execution.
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
  // The search runs on the lowered copy while the value is taken from sql itself, so it keeps its
  // case. The key expects one blank on each side of the equals sign, as normalised text has where
  // the statement put any.
  const std::string text = lower(sql);
  const std::string key = lower(lhs) + " = ";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    // The name must stand alone: "t.name" must not match inside "pt.name".
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_' || text[at - 1] == '.'))
      continue;
    // key.size() leads just past the blank after the equals sign, to an optional N and then the
    // quote. Anything else there, such as a parameter or a column, sends the search on to the next
    // occurrence.
    std::size_t i = at + key.size();
    if (i < sql.size() && (sql[i] == 'N' || sql[i] == 'n')) ++i;
    if (i >= sql.size() || sql[i] != '\'') continue;
    std::string value;
    // Two quotes in a row stand for one and do not end the text: N'it''s' gives it's. A literal
    // without a closing quote returns nothing from here, and the search goes on.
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
  // The pointers lead into `all` and hold only as long as that vector is neither changed nor
  // destroyed. Another database gives an empty list, so the catalogue queries answer with columns
  // but no table rows there.
  std::vector<const Table*> out;
  if (!same(database, shop)) return out;
  for (const auto& t : all) out.push_back(&t);
  return out;
}
const Table* table_named(const std::vector<Table>& all, const std::string& database, const std::string& schema,
                         const std::string& name) {
  // Going through tables_of makes a table of shop invisible from another database. Null means
  // there is none by that name, and callers turn it into a skipped row or an invalid object error.
  for (const Table* t : tables_of(all, database))
    if (same(t->schema, schema) && same(t->name, name)) return t;
  return nullptr;
}

Cell text(std::string s) { return Cell{std::move(s)}; }
// Gives a number, not a bool, to go with int_column. A bit_column needs Cell{bool} instead, as
// encode would throw on a number there.
Cell flag(bool b) { return Cell{std::int64_t{b ? 1 : 0}}; }

// The catalogue read this statement is, answered; none when it is none of them.
std::optional<Answer> catalogue_read(const std::vector<Table>& all, const std::string& sql, const std::string& database) {
  // This one must be the whole statement, apart from case; the tests after it look for a telling
  // fragment anywhere in the text. Since contains ignores case, their order matters: the first
  // that fits answers.
  if (same(sql, "SELECT @@VERSION")) return result({text_column("", 300)}, {{text(catalogue_version)}});
  if (contains(sql, "FROM sys.databases")) {
    std::vector<std::vector<Cell>> rows;
    // Each row pairs the session's database with one name of the list, so the first column is the
    // same throughout.
    for (const auto& d : databases) rows.push_back({text(database), text(d)});
    return result({text_column(""), text_column("name")}, rows);
  }
  // Has to come before the plain test for INFORMATION_SCHEMA.SCHEMATA below, whose fragment also
  // occurs in this query. The same holds for the join with the tables that follows.
  if (contains(sql, "SELECT 'schema', schema_name FROM INFORMATION_SCHEMA.schemata UNION ALL")) {
    std::vector<std::vector<Cell>> rows;
    for (const auto& s : schemas) rows.push_back({text("schema"), text(s)});
    for (const Table* t : tables_of(all, database)) rows.push_back({text("table"), text(t->name)});
    for (const Table* t : tables_of(all, database))
      for (const auto& c : t->columns) rows.push_back({text("column"), text(c.name)});
    return result({literal_column(6), text_column("schema_name")}, rows);
  }
  if (contains(sql, "FROM information_schema.schemata s LEFT JOIN information_schema.tables t")) {
    // A left join: a schema without tables still gives one row, with NULL for the table. In shop
    // that makes three rows for dbo and one for each of the other three schemas, six in all; in
    // another database it is four rows, all with NULL.
    std::vector<std::vector<Cell>> rows;
    for (const auto& s : schemas) {
      bool any = false;
      for (const Table* t : tables_of(all, database))
        if (same(t->schema, s)) {
          rows.push_back({text(s), text(t->name), text("table")});
          any = true;
        }
      if (!any) rows.push_back({text(s), Cell{}, text("table")});
    }
    return result({text_column("schema_name"), text_column("table_name"), literal_column(5)}, rows);
  }
  // Reached by the queries on the schemata that neither of the two longer fragments above has
  // caught.
  if (contains(sql, "FROM INFORMATION_SCHEMA.SCHEMATA")) {
    std::vector<std::vector<Cell>> rows;
    for (const auto& s : schemas) rows.push_back({text("dbo"), text(s)});
    return result({text_column(""), text_column("SCHEMA_NAME")}, rows);
  }
  if (contains(sql, "FROM INFORMATION_SCHEMA.columns c JOIN INFORMATION_SCHEMA.tables t")) {
    // The schema is a filter taken from the query's text. Without such a comparison the optional
    // is empty and passes() lets all tables through.
    const auto schema = compared(sql, "c.table_schema");
    std::vector<std::vector<Cell>> rows;
    for (const Table* t : tables_of(all, database)) {
      if (!passes(schema, t->schema)) continue;
      for (const auto& c : t->columns)
        rows.push_back(
            {text(t->name), text("table"), text(c.name), text(data_type(c.type)), flag(!c.nullable), Cell{}, flag(c.primary)});
    }
    return result({text_column("table_name"), literal_column(5), text_column("column_name"), text_column("data_type"),
                   int_column(""), text_column("column_default", 4000), int_column("")},
                  rows);
  }
  // The same facts as the query before, for one table: the name of the table is a second filter
  // and no longer an answered column. The two numbers say whether the column refuses NULL and
  // whether it is in the primary key; the default in between is NULL for all columns.
  if (contains(sql, "FROM INFORMATION_SCHEMA.COLUMNS c WHERE")) {
    const auto schema = compared(sql, "c.TABLE_SCHEMA");
    const auto table = compared(sql, "c.TABLE_NAME");
    std::vector<std::vector<Cell>> rows;
    for (const Table* t : tables_of(all, database)) {
      if (!passes(schema, t->schema) || !passes(table, t->name)) continue;
      for (const auto& c : t->columns)
        rows.push_back({text(c.name), text(data_type(c.type)), flag(!c.nullable), Cell{}, flag(c.primary)});
    }
    return result({text_column("COLUMN_NAME"), text_column("DATA_TYPE"), int_column(""), text_column("COLUMN_DEFAULT", 4000),
                   int_column("")},
                  rows);
  }
  if (contains(sql, "FROM sys.indexes")) {
    const auto schema = compared(sql, "SCHEMA_NAME(t.schema_id)");
    const auto table = compared(sql, "t.name");
    std::vector<std::vector<Cell>> rows;
    for (const auto& i : indexes) {
      // Looking the table up first ties the index to the current database: outside shop the result
      // is null and no index is listed.
      const Table* t = table_named(all, database, "dbo", i.table);
      if (!t || !passes(schema, t->schema) || !passes(table, t->name)) continue;
      rows.push_back({text(i.table), text(i.name), Cell{i.unique}, text(i.column)});
    }
    return result({text_column("name"), text_column("name"), bit_column("is_unique"), text_column("name")}, rows);
  }
  if (contains(sql, "FROM sys.foreign_key_columns")) {
    // Four independent filters, two for the referencing side and two for the referenced one, so a
    // query can ask for the keys leaving a table or for those arriving at it. compared() checks
    // what precedes a name, which keeps the aliases apart.
    const auto from_schema = compared(sql, "SCHEMA_NAME(pt.schema_id)");
    const auto from_table = compared(sql, "pt.name");
    const auto to_schema = compared(sql, "SCHEMA_NAME(rt.schema_id)");
    const auto to_table = compared(sql, "rt.name");
    std::vector<std::vector<Cell>> rows;
    for (const auto& f : foreign_keys) {
      const Table* from = table_named(all, database, "dbo", f.table);
      const Table* to = table_named(all, database, "dbo", f.to_table);
      if (!from || !to || !passes(from_schema, from->schema) || !passes(from_table, from->name) ||
          !passes(to_schema, to->schema) || !passes(to_table, to->name))
        continue;
      rows.push_back({text(f.column), text(to->schema), text(to->name), text(f.to_column), text(from->schema), text(from->name)});
    }
    return result(
        {text_column("name"), text_column(""), text_column("name"), text_column("name"), text_column(""), text_column("name")},
        rows);
  }
  // Must stay ahead of the general test for INFORMATION_SCHEMA.ROUTINES, which this query would
  // satisfy too and which answers four columns instead of one.
  if (contains(sql, "SELECT DISTINCT ROUTINE_NAME FROM INFORMATION_SCHEMA.ROUTINES")) {
    std::vector<std::vector<Cell>> rows;
    if (same(database, shop))
      for (const auto& r : routines) rows.push_back({text(r.name)});
    return result({text_column("ROUTINE_NAME")}, rows);
  }
  if (contains(sql, "FROM INFORMATION_SCHEMA.ROUTINES")) {
    const auto schema = compared(sql, "ROUTINE_SCHEMA");
    std::vector<std::vector<Cell>> rows;
    // The routines have no schema member, so dbo is what the filter is compared with.
    if (same(database, shop) && passes(schema, "dbo"))
      for (const auto& r : routines) rows.push_back({text(r.name), text(""), text(r.data_type), text(r.definition)});
    return result(
        {text_column("ROUTINE_NAME"), literal_column(1), text_column("DATA_TYPE"), text_column("ROUTINE_DEFINITION", 4000)},
        rows);
  }
  if (contains(sql, "FROM sys.triggers")) {
    // The triggers are listed under their table's schema, dbo. The check of table_named keeps them
    // out of the answers for other databases.
    const auto schema = compared(sql, "SCHEMA_NAME(tb.schema_id)");
    std::vector<std::vector<Cell>> rows;
    for (const auto& t : triggers)
      if (table_named(all, database, "dbo", t.table) && passes(schema, "dbo"))
        rows.push_back({text(t.name), text(t.table), text(t.name), text("AFTER"), text("Enabled"), text(t.definition)});
    // OBJECT_DEFINITION answers nvarchar(max).
    return result({text_column("name"),
                   text_column("name"),
                   text_column("name"),
                   literal_column(10),
                   literal_column(8),
                   {"", Type::NVarCharMax}},
                  rows);
  }
  // Not an error: the caller then tries the text as statements on the tables.
  return std::nullopt;
}

// ---- statements on the tables ---------------------------------------------------------------

struct Token {
  // Quoted is kept apart from Word so that a name in brackets is never taken for a keyword:
  // keyword() accepts Word alone, while a name may be either.
  enum class Kind { Word, Quoted, String, Number, Symbol, End } kind = Kind::End;
  std::string text;
};

// Splits the text without judging it; a misplaced symbol is left for the parser to refuse. The
// list ends with an End token even for an empty text, so that peek() has something to look at.
std::vector<Token> tokens_of(const std::string& sql) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    // Decided before the branch for words, or the N of N'text' would become a word of its own
    // ahead of the string.
    const bool national = (c == 'N' || c == 'n') && i + 1 < sql.size() && sql[i + 1] == '\'';
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '[' || c == '\'' || national) {
      // [name] with ]] for ], or 'text' / N'text' with '' for '.
      if (national) ++i;
      // The opening character picks the closing one, and the same loop reads both forms: ]] inside
      // brackets and '' inside quotes each add one character and go on.
      const char close = sql[i] == '[' ? ']' : '\'';
      std::string inside;
      for (++i; i < sql.size(); ++i) {
        if (sql[i] == close) {
          if (i + 1 < sql.size() && sql[i + 1] == close) {
            inside.push_back(close);
            ++i;
            continue;
          }
          break;
        }
        inside.push_back(sql[i]);
      }
      // Steps over the closing character. In a text that ends before it, i is then past the end,
      // which the outer loop's test also stops at.
      ++i;
      out.push_back({close == ']' ? Token::Kind::Quoted : Token::Kind::String, inside});
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#') {
      const std::size_t from = i;
      while (i < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_' || sql[i] == '@' ||
                                sql[i] == '#' || sql[i] == '$'))
        ++i;
      out.push_back({Token::Kind::Word, sql.substr(from, i - from)});
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      const std::size_t from = i;
      while (i < sql.size() && (std::isdigit(static_cast<unsigned char>(sql[i])) || sql[i] == '.')) ++i;
      // A sign is not part of a number: "-5" becomes the symbol "-" and the number 5, which
      // literal() puts together again. Points are taken as they come, and the conversion to the
      // column's type decides whether the number is valid.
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
  // A name is kept as a kind of its own so that cell_of can refuse it with the server's message
  // about an unknown column, instead of a syntax error.
  enum class Kind { Null, Number, String, Name } kind = Kind::Null;
  std::string text;  // the digits (with a leading "-" when negative), the text, or the bare name
};

// The server's own refusals of a literal its column's type cannot take.
struct Refusal {
  // Wrapping the answer gives a refusal its own type, so a std::variant can tell it from a success
  // that also consists of bytes.
  Answer answer;
};

// The whole text must be digits after an optional "-": "-7" gives -7, while an empty text, a lone
// "-" and "1.5" give nothing. The columns of type Bit use it as well as those of type Int.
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
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.erase(0, 1);
  const std::size_t point = text.find('.');
  // Without a point, substr(0, npos) takes the whole text and the fraction is empty. One side may
  // be missing, as in ".5" or "3.", but not both.
  std::string whole = text.substr(0, point), fraction = point == std::string::npos ? "" : text.substr(point + 1);
  if ((whole.empty() && fraction.empty()) || (whole + fraction).find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // Has to be worked out before the fraction is cut, as it looks at the first digit that will be
  // dropped. The size test comes first and keeps the index in range.
  const bool up = static_cast<int>(fraction.size()) > scale && fraction[static_cast<std::size_t>(scale)] >= '5';
  // Cuts or fills the fraction to exactly `scale` digits, so the digits of both parts read
  // together are the units. At scale 2, "12.345" becomes 12 and 34, so 1234, then 1235 through the
  // rounding; "3" becomes 300.
  fraction.resize(static_cast<std::size_t>(scale), '0');
  std::int64_t units = 0;
  for (char c : whole + fraction) units = units * 10 + (c - '0');
  if (up) ++units;
  // The sign goes on after the rounding, so halves move away from zero: -12.345 gives -1235.
  return Decimal{negative ? -units : units};
}

// "YYYY-MM-DD[( |T)H[H]:MM[:SS[.fffffff]]]", as the server reads a datetime2 from a text.
std::optional<DateTime2> date_time(const std::string& text) {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int used = 0;
  // %n stores how many characters were read and is not counted in the result, hence the comparison
  // with 3. The rest of the text starts at that position, 10 for "2024-05-01".
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u%n", &year, &month, &day, &used) != 3 || month < 1 || month > 12 || day < 1 ||
      day > 31)
    return std::nullopt;
  std::string rest = text.substr(static_cast<std::size_t>(used));
  std::uint64_t ticks = 0;
  // A date alone means midnight. Otherwise a blank or T must follow, and hours and minutes come
  // together; what is left after each step has to be used up by the next, so stray characters at
  // the end are refused.
  if (!rest.empty()) {
    if (rest[0] != ' ' && rest[0] != 'T') return std::nullopt;
    int more = 0;
    if (std::sscanf(rest.c_str() + 1, "%2u:%2u%n", &hour, &minute, &more) != 2 || hour > 23 || minute > 59) return std::nullopt;
    rest = rest.substr(1 + static_cast<std::size_t>(more));
    if (!rest.empty()) {
      // After the minutes nothing but a colon and seconds may follow, which also refuses a
      // fraction without seconds, as in "09:30.5".
      if (rest[0] != ':' || std::sscanf(rest.c_str() + 1, "%2u%n", &second, &more) != 1 || second > 59) return std::nullopt;
      rest = rest.substr(1 + static_cast<std::size_t>(more));
    }
    std::uint64_t fraction = 0;
    if (!rest.empty()) {
      // Eight characters are the point and seven digits, the finest step that ticks can hold.
      if (rest[0] != '.' || rest.size() > 8 || rest.find_first_not_of("0123456789", 1) != std::string::npos) return std::nullopt;
      std::string digits = rest.substr(1);
      // Filling up with zeros on the right makes the digits a count of 100 ns: ".5" becomes
      // 5000000, half a second.
      digits.resize(7, '0');
      fraction = std::stoull(digits);
    }
    ticks = (hour * 3600ULL + minute * 60ULL + second) * 10000000ULL + fraction;
  }
  return DateTime2{days_since_0001(year, month, day), ticks};
}

// The type named in a conversion error, told from how the literal was written and not from its
// value.
const char* source_type(const Literal& l) { return l.kind == Literal::Kind::Number ? "int" : "nvarchar"; }

// The literal as a cell of `column`, or the server's refusal of it.
std::variant<Cell, Refusal> cell_of(const Literal& l, const Column& column) {
  // A bare word is a column's name to the server: this fake compares no column with another.
  if (l.kind == Literal::Kind::Name) return Refusal{invalid_column(l.text)};
  // NULL fits all column types here. Whether the column accepts it is left to refuse_null, because
  // a condition may compare a NOT NULL column with NULL while a SET or VALUES may not store it.
  if (l.kind == Literal::Kind::Null) return Cell{};
  const auto conversion = [&] {
    return Refusal{error(245, 16,
                         "Conversion failed when converting the " + std::string(source_type(l)) + " value '" + l.text +
                             "' to data type " + data_type(column.type) + ".")};
  };
  // Each case gives the alternative that encode and the comparisons expect for that type. A number
  // written for a text column stays the digits as they were written.
  switch (column.type) {
    case Type::Int:
      if (auto v = whole_number(l.text)) return Cell{*v};
      return conversion();
    case Type::NVarChar:
    case Type::NVarCharMax:
    case Type::VarChar: return Cell{l.text};
    case Type::Decimal:
      // Brought to the column's scale here, so equal values have equal units: 120.5 for a column
      // of scale 2 becomes 12050 and matches the stored 120.50.
      if (auto v = decimal_number(l.text, column.scale)) return Cell{*v};
      return Refusal{error(8114, 16, "Error converting data type " + std::string(source_type(l)) + " to numeric.")};
    case Type::DateTime2:
      // A date is taken from a string alone; a bare number falls through to the refusal, as does a
      // text that date_time cannot read.
      if (l.kind == Literal::Kind::String)
        if (auto v = date_time(l.text)) return Cell{*v};
      return Refusal{error(241, 16, "Conversion failed when converting date and/or time from character string.")};
    case Type::Bit:
      // The words are tried ahead of the number, and whole numbers other than 0 count as true: '2'
      // is stored as true.
      if (same(l.text, "true")) return Cell{true};
      if (same(l.text, "false")) return Cell{false};
      if (auto v = whole_number(l.text)) return Cell{*v != 0};
      return conversion();
  }
  return Cell{};
}

// What a server keeps: its copy of the tables, and the copy a transaction began with.
struct Store {
  // Held by the script's callback for the whole of a request. Batch takes no lock itself and must
  // be run with this one held.
  std::mutex lock;
  std::vector<Table> tables = initial_tables();
  // Having a value is what marks a transaction as open; COMMIT and ROLLBACK are refused without
  // one.
  std::optional<std::vector<Table>> before;  // while a transaction is open
};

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
  // Keeps a reference to the store, which has to outlive the batch. Statements change its tables
  // directly, so their effects remain after the Batch is gone.
  Batch(const std::string& sql, std::string database, Store& store)
      : tokens_(tokens_of(sql)), database_(std::move(database)), store_(store) {}

  // Collects the answers of all statements in one byte sequence. The first refusal is added behind
  // the answers already collected and ends the run, leaving the later statements unread.
  Answer run() {
    Bytes out;
    for (;;) {
      // Skips separators and empty statements. A statement may begin right after one that ends by
      // itself, such as BEGIN TRAN, but SELECT, UPDATE, DELETE and INSERT insist on a semicolon or
      // the end.
      while (symbol(";")) {
      }
      if (peek().kind == Token::Kind::End) break;
      auto answered = statement();
      if (auto* refused = std::get_if<Refusal>(&answered)) {
        // The earlier DONE was written as the last and now has the error behind it. Byte 0 of the
        // token is its type, byte 1 the low byte of its status, where 0x01 means that more
        // follows.
        if (!out.empty()) out[last_done_ + 1] |= 0x01;
        out.insert(out.end(), refused->answer.tokens.begin(), refused->answer.tokens.end());
        return {out};
      }
      // Every DONE but the batch's last says more follows.
      if (!out.empty()) out[last_done_ + 1] |= 0x01;
      // A DONE token takes 13 bytes: type 1, status 2, command 2, row count 8. Each answer ends
      // with one, so it starts 13 bytes before the new end. Two answers of 13 bytes put it at 0
      // and then at 13. The offset must be taken after the old DONE was marked and before the
      // bytes are added.
      last_done_ = out.size() + std::get<Bytes>(answered).size() - 13;
      const Bytes& more = std::get<Bytes>(answered);
      out.insert(out.end(), more.begin(), more.end());
    }
    // A batch of nothing but blanks, comments or semicolons still needs an answer, since the
    // client waits for a DONE.
    if (out.empty()) return {Tokens().done(0x0000).bytes()};
    return {out};
  }

 private:
  using Outcome = std::variant<Bytes, Refusal>;

  // Takes the first keyword and leaves the rest to the method for it. A keyword that does not
  // match consumes nothing, so the tests can simply follow one another.
  Outcome statement() {
    if (keyword("SELECT")) return select();
    if (keyword("UPDATE")) return update();
    if (keyword("DELETE")) return remove();
    if (keyword("INSERT")) return insert();
    // The end is found by looking for a semicolon or a word that begins a statement, as options
    // have no common form: SET NOCOUNT ON SELECT ... stops at SELECT.
    if (keyword("SET")) {
      // A session option (what a client sets after its login) changes nothing these answers
      // depend on; it runs to the next statement.
      while (!at_statement_end() && !starts_statement()) next();
      return done(0x0000, 0);
    }
    if (keyword("BEGIN")) {
      if (!keyword("TRANSACTION") && !keyword("TRAN")) return near();
      // The snapshot is a copy of all tables. COMMIT just drops it, since the changes were made in
      // place; ROLLBACK puts it back.
      store_.before = store_.tables;
      return done(0x0000, 0);
    }
    const bool rollback = keyword("ROLLBACK");
    if (rollback || keyword("COMMIT")) {
      // TRANSACTION and TRAN are both optional here, so the result of the second try is of no
      // interest. After BEGIN one of them is required.
      if (!keyword("TRANSACTION")) keyword("TRAN");
      if (!store_.before)
        return Refusal{error(rollback ? 3903 : 3902, 16,
                             rollback ? "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."
                                      : "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.")};
      if (rollback) store_.tables = *store_.before;
      store_.before.reset();
      return done(0x0000, 0);
    }
    // Nothing has been consumed at this point, so the message names the unknown word itself: DROP
    // TABLE x is refused near 'DROP'.
    return near();
  }

  static Bytes done(std::uint16_t status, std::uint64_t count) { return Tokens().done(status, count).bytes(); }

  // The table an entry names; `written` is the name as the statement wrote it, for a refusal.
  Table* table(std::string& written) {
    // Two failures are told apart through `written`: it stays empty when the name is malformed or
    // has more than three parts, and is filled when the name is sound but no such table exists.
    // Callers therefore test it before the pointer, to choose between a syntax error and an
    // invalid object.
    const auto entry = qualified();
    if (entry.empty() || entry.size() > 3) return nullptr;
    written = join(entry);
    const std::string database = entry.size() == 3 ? entry[0] : database_;
    // The parts are counted from the right: orders means dbo.orders in the batch's database,
    // dbo.orders sets the schema, and shop.dbo.orders finds the table even from master.
    const std::string schema = entry.size() >= 2 ? entry[entry.size() - 2] : "dbo";
    // table_named is shared with the read-only catalogue and returns a pointer to const. The
    // tables belong to the non-const store_, so taking the const away is valid and lets the
    // statements change them.
    return const_cast<Table*>(table_named(store_.tables, database, schema, entry.back()));
  }
  // The index found is good for the columns and for the cells of each row alike.
  static std::optional<std::size_t> column_at(const Table& t, const std::string& name) {
    for (std::size_t i = 0; i < t.columns.size(); ++i)
      if (same(t.columns[i].name, name)) return i;
    return std::nullopt;
  }

  // Returns nothing when no literal starts here, which callers report as a syntax error. NULL has
  // to be tried before the bare words, or it would be read as a column's name.
  std::optional<Literal> literal() {
    if (keyword("NULL")) return Literal{};
    if (peek().kind == Token::Kind::String) return Literal{Literal::Kind::String, next().text};
    // The sign is consumed before the number is checked, so for "-x" the refusal names x, the
    // token after it.
    const bool negative = symbol("-");
    if (peek().kind == Token::Kind::Number) return Literal{Literal::Kind::Number, (negative ? "-" : "") + next().text};
    if (!negative && peek().kind == Token::Kind::Word) return Literal{Literal::Kind::Name, next().text};
    return std::nullopt;
  }

  // One test of a row: its column's cell against a value, or always false (0 = 1).
  struct Test {
    std::optional<std::size_t> column;  // none: no row passes
    enum class Kind { Equals, IsNull, IsNotNull } kind = Kind::Equals;
    // Already converted to the column's type by condition(), and unused by the two NULL tests and
    // by a test without a column.
    Cell value;
  };
  // Reads tests joined by AND, so the list passes a row when each of its tests does. Types are
  // settled here, once for the statement: a literal that does not fit refuses it even if the table
  // has no rows.
  std::variant<std::vector<Test>, Refusal> condition(const Table& t) {
    std::vector<Test> tests;
    do {
      if (number("0")) {
        if (!symbol("=") || !number("1")) return near();
        tests.push_back({});
        // In a do-while loop `continue` goes to the condition at the bottom, so the AND that may
        // follow is still read.
        continue;
      }
      auto name = qualified();
      if (name.empty()) return near();
      const auto at = column_at(t, name.back());
      // Just the last part of a qualified name counts; the parts before it are not compared with
      // the table.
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
      auto cell = cell_of(*l, t.columns[*at]);
      if (auto* refused = std::get_if<Refusal>(&cell)) return *refused;
      tests.push_back({at, Test::Kind::Equals, std::get<Cell>(cell)});
    } while (keyword("AND"));
    return tests;
  }
  // Hides the free function of the same name inside the class. An empty list lets each row
  // through, which is how a statement without WHERE reaches the whole table.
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
    // The empty list stands for "no condition"; it is a result and not a refusal.
    if (!keyword("WHERE")) return std::vector<Test>();
    return condition(t);
  }
  bool starts_statement() const {
    if (peek().kind != Token::Kind::Word) return false;
    for (const char* word : {"SELECT", "UPDATE", "DELETE", "INSERT", "SET", "BEGIN", "COMMIT", "ROLLBACK"})
      if (same(peek().text, word)) return true;
    return false;
  }
  bool at_statement_end() const {
    return peek().kind == Token::Kind::End || (peek().kind == Token::Kind::Symbol && peek().text == ";");
  }

  // Works in the order WHERE, ORDER BY, OFFSET and FETCH, choice of columns, DISTINCT, TOP. Whole
  // rows are carried until the columns are chosen, which lets ORDER BY use a column that is not
  // picked.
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
      // The look at the next token in the condition above lets a column be called count as long as
      // no parenthesis follows. It stays in range because the End token has an empty text and so
      // can never be the one that matched COUNT.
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
        names.push_back(as.empty() ? name.back() : as);
      } while (symbol(","));
    }
    if (!keyword("FROM")) return near();
    std::string written;
    const Table* t = table(written);
    if (written.empty()) return near();
    if (!t) return Refusal{invalid_object(written)};

    std::vector<std::size_t> columns;
    // With a star all columns are taken and `picked` is empty; with a list it is the other way
    // round. For COUNT(*) both loops add nothing.
    for (std::size_t i = 0; star && i < t->columns.size(); ++i) columns.push_back(i);
    for (const auto& p : picked) {
      const auto at = column_at(*t, p);
      if (!at) return Refusal{invalid_column(p)};
      columns.push_back(*at);
    }
    auto tests = where(*t);
    if (auto* refused = std::get_if<Refusal>(&tests)) return *refused;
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
      // ORDER BY (SELECT NULL) asks for no order but opens the way to OFFSET. Without keys the
      // comparison finds all rows equal, and the stable sort leaves them as the table has them.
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
      // The first key in which two rows differ decides. NULL is the lowest cell, so it comes first
      // in ascending order and last in descending, and ties keep the order of the table.
      std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        for (const auto& k : keys) {
          if (a[k.column] == b[k.column]) continue;
          return k.descending ? b[k.column] < a[k.column] : a[k.column] < b[k.column];
        }
        return false;
      });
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
        // The offset is cut to the number of rows, so one beyond the end gives an empty page. With
        // 3 rows, OFFSET 2 ROWS FETCH NEXT 2 ROWS ONLY leaves one.
        rows.erase(rows.begin(), rows.begin() + static_cast<long>(std::min(offset, rows.size())));
        if (fetch && rows.size() > *fetch) rows.resize(*fetch);
      }
    }
    if (!at_statement_end()) return near();

    // Counts the rows left after the condition and any paging, in a single unnamed column unless
    // AS gave it a name.
    if (count) return result({int_column(count_name)}, {{Cell{static_cast<std::int64_t>(rows.size())}}}).tokens;
    std::vector<Column> out_columns;
    for (auto i : columns) out_columns.push_back(t->columns[i]);
    // The copies are renamed, not the table's own columns. For a star `names` is empty, and the
    // columns keep their names.
    for (std::size_t i = 0; i < names.size(); ++i) out_columns[i].name = names[i];
    std::vector<std::vector<Cell>> out_rows;
    for (const auto& row : rows) {
      std::vector<Cell> cells;
      for (auto i : columns) cells.push_back(row[i]);
      // Compared on the chosen cells, after the other columns are gone. Here two NULLs count as
      // equal, unlike in a condition, so they collapse into one row; the first of equal rows keeps
      // its place.
      if (distinct && std::find(out_rows.begin(), out_rows.end(), cells) != out_rows.end()) continue;
      out_rows.push_back(std::move(cells));
    }
    // Cut after the duplicates are gone, so SELECT DISTINCT TOP 2 gives two different rows when
    // there are that many.
    if (top && out_rows.size() > *top) out_rows.resize(*top);
    return result(out_columns, out_rows).tokens;
  }

  // Reads and checks the whole statement before it changes a row, so a refusal leaves the table as
  // it was.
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
      // Checked while parsing: a NULL for a NOT NULL column is refused even when no row would
      // match the condition.
      if (auto refused = refuse_null(*t, *at, std::get<Cell>(cell), "UPDATE")) return *refused;
      sets.emplace_back(*at, std::get<Cell>(cell));
    } while (symbol(","));
    auto tests = where(*t);
    if (auto* refused = std::get_if<Refusal>(&tests)) return *refused;
    if (!at_statement_end()) return near();
    std::uint64_t changed = 0;
    for (auto& row : t->rows) {
      if (!passes(std::get<std::vector<Test>>(tests), row)) continue;
      for (const auto& [at, cell] : sets) row[at] = cell;
      // Counts the rows that matched, including those that already held the new values.
      ++changed;
    }
    return done(done_count, changed);
  }

  Outcome remove() {
    // FROM may be left out, so it does not matter whether this finds it.
    keyword("FROM");
    std::string written;
    Table* t = table(written);
    if (written.empty()) return near();
    if (!t) return Refusal{invalid_object(written)};
    auto tests = where(*t);
    if (auto* refused = std::get_if<Refusal>(&tests)) return *refused;
    if (!at_statement_end()) return near();
    // Holds the statement's tests; the rows that pass them are the ones erased. The count answered
    // is the difference in size.
    const auto& kept = std::get<std::vector<Test>>(tests);
    const std::size_t before = t->rows.size();
    std::erase_if(t->rows, [&](const auto& row) { return passes(kept, row); });
    return done(done_count, before - t->rows.size());
  }

  Outcome insert() {
    keyword("INTO");
    std::string written;
    Table* t = table(written);
    if (written.empty()) return near();
    if (!t) return Refusal{invalid_object(written)};
    // Maps the position of a value to the position of its column: for (total, id) in orders it
    // holds 2 and 0. Without a list the values follow the table's own order.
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
      for (std::size_t i = 0; i < t->columns.size(); ++i) columns.push_back(i);
    }
    if (!keyword("VALUES")) return near();
    std::vector<std::vector<Cell>> rows;
    do {
      if (!symbol("(")) return near();
      // All cells start as NULL, so columns the statement does not name stay NULL. The check after
      // the closing parenthesis covers the whole row: INSERT INTO customers (id) VALUES (4) is
      // refused for name.
      std::vector<Cell> row(t->columns.size());
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0 && !symbol(",")) return near();
        const auto l = literal();
        if (!l) return near();
        auto cell = cell_of(*l, t->columns[columns[i]]);
        if (auto* refused = std::get_if<Refusal>(&cell)) return *refused;
        row[columns[i]] = std::get<Cell>(cell);
      }
      // The loop reads one value per listed column, so a value too many shows up here as a comma
      // instead of the parenthesis, and one too few as a missing comma inside the loop.
      if (!symbol(")")) return near();
      for (std::size_t i = 0; i < row.size(); ++i)
        if (auto refused = refuse_null(*t, i, row[i], "INSERT")) return *refused;
      rows.push_back(std::move(row));
    } while (symbol(","));
    if (!at_statement_end()) return near();
    // Rows are added one at a time, each after its own check, so a key repeated within the VALUES
    // list is found as well as one the table already held.
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < t->columns.size(); ++i) {
        // Each primary column is compared by itself, which fits keys of one column. The message
        // reads the key as a whole number, so a primary column has to be of type Int.
        if (!t->columns[i].primary) continue;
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
    // Gives nothing when the cell may be stored. The statement's name is passed in because the
    // message ends with it.
    if (t.columns[at].nullable || !std::holds_alternative<std::monostate>(cell)) return std::nullopt;
    return Refusal{error(515, 16,
                         "Cannot insert the value NULL into column '" + t.columns[at].name + "', table '" + shop + "." +
                             t.schema + "." + t.name + "'; column does not allow nulls. " + statement + " fails.")};
  }

  const Token& peek() const { return tokens_[at_]; }
  // Returns the current token and moves on, but stays on End, so at_ is a valid index however
  // often this is called.
  const Token& next() { return tokens_[at_ < tokens_.size() - 1 ? at_++ : at_]; }
  // Consumes the word only when it matches. The optional words and the chains of alternatives in
  // the parser depend on a failed try leaving the position alone.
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
  // Compares the digits as written, which suits its one use, the condition 0 = 1.
  bool number(std::string_view n) {
    if (peek().kind != Token::Kind::Number || peek().text != n) return false;
    next();
    return true;
  }
  // "AS name" after a column, its name then in `as`; false when AS is not followed by a name.
  bool alias(std::string& as) {
    // AS is what announces a name: without it `as` is left empty and this still succeeds, and the
    // caller falls back to the column's own name.
    if (!keyword("AS")) return true;
    if (peek().kind != Token::Kind::Word && peek().kind != Token::Kind::Quoted) return false;
    as = next().text;
    return true;
  }
  // A name of one to four parts: word or [quoted], separated by dots.
  std::vector<std::string> qualified() {
    std::vector<std::string> parts;
    for (;;) {
      // An empty list means there was no name here, or that a dot was not followed by one; no
      // partial name is returned.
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
    // At the end there is no word to name, so the last real token is taken: UPDATE orders SET is
    // refused near 'SET'.
    const Token& t = peek().kind == Token::Kind::End && at_ > 0 ? tokens_[at_ - 1] : peek();
    return Refusal{syntax_near(t.text)};
  }

  std::vector<Token> tokens_;
  // The single reading position shared by all parsing methods; it moves forward and never back, so
  // a method that has consumed a token cannot undo it.
  std::size_t at_ = 0;
  std::string database_;
  Store& store_;
  std::size_t last_done_ = 0;  // where the answer's last DONE token starts
};

}  // namespace

// Builds a script with one account and a fresh set of tables, so two scripts never see each
// other's changes.
Script catalogue_script(std::string user, std::string password) {
  Script script;
  script.account = {{std::move(user), std::move(password)}};
  // Shared ownership, because the callback outlives this function and a std::function may be
  // copied: copies of the script work on the same tables, and the store lasts as long as one of
  // them.
  auto store = std::make_shared<Store>();
  script.answer = [store](const RequestRecord& request) -> Answer {
    const std::string database = request.database.empty() ? "master" : request.database;
    const std::string sql = normalised(request.text);
    // Taken before the first look at the tables and kept until the answer is complete, since both
    // paths hold pointers into them. Requests on several connections are thus answered one after
    // another.
    std::lock_guard hold(store->lock);
    if (auto read = catalogue_read(store->tables, sql, database)) return *read;
    // Gets the text as it was sent and not the normalised one, in which blanks inside literals
    // would be lost and a line comment would swallow what follows it.
    return Batch(request.text, database, *store).run();
  };
  return script;
}

}  // namespace tessalune::mssql::tdstest
