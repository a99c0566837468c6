#pragma once
// What the scripted server's catalogue sources share (catalogue.cpp: the fixed catalogue and its
// reads; values.cpp: the cells and their TDS encoding; answers.cpp: result sets, errors and the
// matching of statement text; statements.cpp: the statements on the tables). Test support only.
#include <compare>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mssql/scripted_server/server.hpp"

namespace tessalune::mssql::testing::catalogue_detail {

constexpr std::uint16_t done_count = 0x0010, done_error = 0x0002;
constexpr int sysname_length = 128;  // the length of a catalogue name column

struct Decimal {
  std::int64_t units = 0;  // the value times 10^scale of its column
  auto operator<=>(const Decimal&) const = default;
};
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
struct Column {
  std::string name;
  Type type = Type::Int;
  int length = 0;  // nvarchar: characters
  int precision = 0, scale = 0;
  bool nullable = true;
  bool primary = false;
};

// The column's type as INFORMATION_SCHEMA names it.
const char* data_type(Type t);
// The column's TYPE_INFO, as COLMETADATA carries it.
Bytes type_info(const Column& c);
// A cell as a ROW token carries it in its column.
Bytes encode(const Column& c, const Cell& v);
// Days since 0001-01-01 of a proleptic Gregorian date.
std::int64_t days_since_0001(int year, unsigned month, unsigned day);
DateTime2 at(int year, unsigned month, unsigned day, unsigned h, unsigned m, unsigned s, unsigned ms = 0);

struct Table {
  std::string schema, name;
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
};

inline const std::string shop = "shop";

// The tables as each server starts; every server then keeps its own copy, which its statements
// change.
std::vector<Table> initial_tables();

Column text_column(std::string name, int length = sysname_length);
// The column of a CASE of text literals ('view' or 'table', say): varchar, as long as the longest.
Column literal_column(int length);
Column int_column(std::string name);
Column bit_column(std::string name);

// A result set of `rows` in `columns`, with its DONE and row count.
Answer result(const std::vector<Column>& columns, const std::vector<std::vector<Cell>>& rows);
// An ERROR token of the server's and a DONE that says so.
Answer error(std::int32_t number, std::uint8_t class_, const std::string& message);
Answer invalid_object(const std::string& name);
Answer invalid_column(const std::string& name);
Answer syntax_near(const std::string& word);

std::string lower(std::string_view s);
bool same(std::string_view a, std::string_view b);
// The statement with every run of white space one blank, trimmed, without its final semicolons.
std::string normalised(std::string_view sql);
// The string literal compared with `lhs` ("lhs = 'x'" or "lhs = N'x'"), case-insensitively.
std::optional<std::string> compared(const std::string& sql, std::string_view lhs);
bool contains(const std::string& sql, std::string_view part);
// Whether a filter, when the statement has one, lets `name` through.
bool passes(const std::optional<std::string>& filter, const std::string& name);

// The tables of `database` (only shop has any).
std::vector<const Table*> tables_of(const std::vector<Table>& all, const std::string& database);
const Table* table_named(const std::vector<Table>& all, const std::string& database, const std::string& schema,
                         const std::string& name);

Cell text(std::string s);
Cell flag(bool b);

// The catalogue read this statement is, answered; none when it is none of them.
std::optional<Answer> catalogue_read(const std::vector<Table>& all, const std::string& sql, const std::string& database);

// What a server keeps: its copy of the tables, and the copy a transaction began with.
struct Store {
  std::mutex lock;
  std::vector<Table> tables = initial_tables();
  std::optional<std::vector<Table>> before;  // while a transaction is open
};

// One batch (or sp_executesql text) on `store`'s tables, answered (statements.cpp).
Answer run_batch(const std::string& sql, std::string database, Store& store);

}  // namespace tessalune::mssql::testing::catalogue_detail
