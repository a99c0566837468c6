/*
 * Answers SQL statements from a fixed catalogue and a few tables held in memory. The answer
 * function built by catalogue_script offers each normalised statement to catalogue_read, and hands
 * the original text to run_batch when that finds no match. Both work on one Store under its lock.
 * catalogue_read picks its answer by a fragment of the statement, and the first match wins, so the
 * order of its tests matters. Table and column rows come from the Store's current tables; indexes,
 * foreign keys, routines and triggers are constants.
 */
#include "mssql/scripted_server/catalogue.hpp"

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

#include "mssql/scripted_server/catalogue_parts.hpp"

namespace tessalune::mssql::testing {

// The extern declaration in the header gives this pointer external linkage; a const at namespace
// scope would otherwise be local to this source.
const char* const catalogue_version =
    "Microsoft SQL Server 2022 (RTM-CU12) (KB5033663) - 16.0.4115.5 (X64) \n\tMar  4 2024 08:56:10 \n\tCopyright (C) 2022 "
    "Microsoft Corporation\n\tDeveloper Edition (64-bit) on Linux (Ubuntu 22.04.4 LTS) <X64>";

namespace catalogue_detail {

namespace {

const std::vector<std::string> databases = {"master", "model", "msdb", "shop", "tempdb"};
// INFORMATION_SCHEMA.SCHEMATA in the server's case-insensitive order.
const std::vector<std::string> schemas = {"dbo", "guest", "INFORMATION_SCHEMA", "sys"};

}  // namespace

// The tables as each server starts; every server then keeps its own copy, which its statements
// change.
std::vector<Table> initial_tables() {
  // A column's values are name, type, length, precision, scale, nullable and primary; one that
  // stops early stays nullable and outside the key. Decimals are in units of the column's scale:
  // with scale 2, 12050 is 120.50 and -325 is -3.25. An empty Cell is NULL.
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

namespace {

// Holds no schema: catalogue_read looks the table up in dbo. An index has a single column here.
struct Index {
  std::string table, name;
  bool unique;
  std::string column;
};
// Kept by table, then by index name, because catalogue_read sends the rows in this order and does
// not sort them.
const std::vector<Index> indexes = {{"customers", "PK_customers", true, "id"},
                                    {"orders", "IX_orders_customer", false, "customer_id"},
                                    {"orders", "PK_orders", true, "id"}};
// A key of one column, from table.column to to_table.to_column, with both tables looked up in dbo.
struct ForeignKey {
  std::string table, column, to_table, to_column;
};
const std::vector<ForeignKey> foreign_keys = {{"orders", "customer_id", "customers", "id"}};
struct Routine {
  std::string name, data_type, definition;
};
const std::vector<Routine> routines = {
    {"order_count", "int",
     "CREATE FUNCTION dbo.order_count(@customer int) RETURNS int AS BEGIN RETURN (SELECT COUNT(*) FROM dbo.orders WHERE "
     "customer_id = @customer) END"}};

struct Trigger {
  std::string name, table, definition;  // AFTER triggers, enabled
};
const std::vector<Trigger> triggers = {{"orders_touch", "orders",
                                        "CREATE TRIGGER dbo.orders_touch ON dbo.orders AFTER UPDATE AS\nBEGIN\n  SET NOCOUNT "
                                        "ON;\n  UPDATE o SET placed = SYSDATETIME() FROM "
                                        "dbo.orders o JOIN inserted i ON i.id = o.id;\nEND"}};

}  // namespace

// The catalogue read this statement is, answered; none when it is none of them.
std::optional<Answer> catalogue_read(const std::vector<Table>& all, const std::string& sql, const std::string& database) {
  // The whole text must match, apart from case. Normalising has already removed final semicolons,
  // so "select @@version;" matches too.
  if (same(sql, "SELECT @@VERSION")) return result({text_column("", 300)}, {{text(catalogue_version)}});
  if (contains(sql, "FROM sys.databases")) {
    std::vector<std::vector<Cell>> rows;
    // The first column repeats the request's database on each row; the second runs through the
    // list.
    for (const auto& d : databases) rows.push_back({text(database), text(d)});
    return result({text_column(""), text_column("name")}, rows);
  }
  // This test and the LEFT JOIN one below must stay ahead of the plain SCHEMATA test, whose
  // fragment both statements also contain.
  if (contains(sql, "SELECT 'schema', schema_name FROM INFORMATION_SCHEMA.schemata UNION ALL")) {
    std::vector<std::vector<Cell>> rows;
    for (const auto& s : schemas) rows.push_back({text("schema"), text(s)});
    for (const Table* t : tables_of(all, database)) rows.push_back({text("table"), text(t->name)});
    // Duplicates stay, as UNION ALL keeps them: "id" appears for customers and again for orders.
    // The starting tables of shop give 4 schemas, 3 tables and 12 columns, 19 rows; another
    // database gives only the 4 schemas.
    for (const Table* t : tables_of(all, database))
      for (const auto& c : t->columns) rows.push_back({text("column"), text(c.name)});
    return result({literal_column(6), text_column("schema_name")}, rows);
  }
  if (contains(sql, "FROM information_schema.schemata s LEFT JOIN information_schema.tables t")) {
    std::vector<std::vector<Cell>> rows;
    for (const auto& s : schemas) {
      bool any = false;
      for (const Table* t : tables_of(all, database))
        if (same(t->schema, s)) {
          rows.push_back({text(s), text(t->name), text("table")});
          any = true;
        }
      // The LEFT JOIN keeps a schema without tables as one row with a NULL table name. With its
      // starting tables, shop answers three rows for dbo and one for each other schema, six in
      // all.
      if (!any) rows.push_back({text(s), Cell{}, text("table")});
    }
    return result({text_column("schema_name"), text_column("table_name"), literal_column(5)}, rows);
  }
  if (contains(sql, "FROM INFORMATION_SCHEMA.SCHEMATA")) {
    std::vector<std::vector<Cell>> rows;
    for (const auto& s : schemas) rows.push_back({text("dbo"), text(s)});
    return result({text_column(""), text_column("SCHEMA_NAME")}, rows);
  }
  if (contains(sql, "FROM INFORMATION_SCHEMA.columns c JOIN INFORMATION_SCHEMA.tables t")) {
    // compared looks for the name, one blank, "=", one blank and a literal, which is why the
    // statement must be normalised first. Without such a comparison the filter is empty and passes
    // lets every schema through.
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
  if (contains(sql, "FROM INFORMATION_SCHEMA.COLUMNS c WHERE")) {
    const auto schema = compared(sql, "c.TABLE_SCHEMA");
    const auto table = compared(sql, "c.TABLE_NAME");
    std::vector<std::vector<Cell>> rows;
    for (const Table* t : tables_of(all, database)) {
      if (!passes(schema, t->schema) || !passes(table, t->name)) continue;
      // The flags are integers 1 or 0, and the default is NULL for each column. For customers.id
      // the row is id, int, 1, NULL, 1.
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
      // The lookup finds nothing outside shop, so other databases get the column headings and no
      // rows.
      const Table* t = table_named(all, database, "dbo", i.table);
      if (!t || !passes(schema, t->schema) || !passes(table, t->name)) continue;
      // The bool goes in directly because is_unique is a bit column; flag makes the integer that
      // an int column takes.
      rows.push_back({text(i.table), text(i.name), Cell{i.unique}, text(i.column)});
    }
    return result({text_column("name"), text_column("name"), bit_column("is_unique"), text_column("name")}, rows);
  }
  if (contains(sql, "FROM sys.foreign_key_columns")) {
    const auto from_schema = compared(sql, "SCHEMA_NAME(pt.schema_id)");
    const auto from_table = compared(sql, "pt.name");
    const auto to_schema = compared(sql, "SCHEMA_NAME(rt.schema_id)");
    const auto to_table = compared(sql, "rt.name");
    std::vector<std::vector<Cell>> rows;
    for (const auto& f : foreign_keys) {
      const Table* from = table_named(all, database, "dbo", f.table);
      const Table* to = table_named(all, database, "dbo", f.to_table);
      // Each end has its own optional filters, so one query shape serves both directions: pt.name
      // = 'orders' finds the keys leaving orders, rt.name = 'customers' those arriving at
      // customers.
      if (!from || !to || !passes(from_schema, from->schema) || !passes(from_table, from->name) ||
          !passes(to_schema, to->schema) || !passes(to_table, to->name))
        continue;
      // The referencing column comes first, then the referenced schema, table and column, then the
      // referencing schema and table. Several headings are alike, so a client can tell these apart
      // only by position.
      rows.push_back({text(f.column), text(to->schema), text(to->name), text(f.to_column), text(from->schema), text(from->name)});
    }
    return result(
        {text_column("name"), text_column(""), text_column("name"), text_column("name"), text_column(""), text_column("name")},
        rows);
  }
  // Must come before the general ROUTINES test, whose fragment this statement also contains. No
  // schema filter is applied here.
  if (contains(sql, "SELECT DISTINCT ROUTINE_NAME FROM INFORMATION_SCHEMA.ROUTINES")) {
    std::vector<std::vector<Cell>> rows;
    if (same(database, shop))
      for (const auto& r : routines) rows.push_back({text(r.name)});
    return result({text_column("ROUTINE_NAME")}, rows);
  }
  if (contains(sql, "FROM INFORMATION_SCHEMA.ROUTINES")) {
    const auto schema = compared(sql, "ROUTINE_SCHEMA");
    std::vector<std::vector<Cell>> rows;
    // A routine belongs to no table, so the database is compared directly instead of through
    // table_named.
    if (same(database, shop) && passes(schema, "dbo"))
      for (const auto& r : routines) rows.push_back({text(r.name), text(""), text(r.data_type), text(r.definition)});
    return result(
        {text_column("ROUTINE_NAME"), literal_column(1), text_column("DATA_TYPE"), text_column("ROUTINE_DEFINITION", 4000)},
        rows);
  }
  if (contains(sql, "FROM sys.triggers")) {
    const auto schema = compared(sql, "SCHEMA_NAME(tb.schema_id)");
    std::vector<std::vector<Cell>> rows;
    // A trigger is listed only while its table is found in the request's database.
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
  // Tells the caller to try the statement as a batch; a recognised read without rows returns an
  // empty result set instead.
  return std::nullopt;
}

}  // namespace catalogue_detail

using namespace catalogue_detail;

Script catalogue_script(std::string user, std::string password) {
  Script script;
  script.account = {{std::move(user), std::move(password)}};
  // Shared ownership lets copies of the answer function work on the same tables and outlive this
  // call. Another call to catalogue_script starts with fresh tables.
  auto store = std::make_shared<Store>();
  script.answer = [store](const RequestRecord& request) -> Answer {
    // A request without a database runs in master, which has no tables here.
    const std::string database = request.database.empty() ? "master" : request.database;
    const std::string sql = normalised(request.text);
    // Held until the answer is built, because catalogue_read uses pointers into store->tables that
    // a concurrent change could invalidate. The mutex is not recursive, so nothing called below
    // may lock it again.
    std::lock_guard hold(store->lock);
    if (auto read = catalogue_read(store->tables, sql, database)) return *read;
    // Gets the original text, since normalising also shrinks blanks inside literals: 'a  b' would
    // be stored or compared as 'a b'.
    return run_batch(request.text, database, *store);
  };
  return script;
}

}  // namespace tessalune::mssql::testing
