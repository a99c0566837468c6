#pragma once
// A SQL Server of one small fixed database, for the page tests and the vendor-client tests;
// test support only. It answers the way the service does:
//
// | request                                   | answer                                         |
// |-------------------------------------------|------------------------------------------------|
// | LOGIN7 of another user or password        | ERROR 18456, state 1, class 14,                |
// |                                           | "Login failed for user '<user>'."              |
// | SET options (what a client sends after    | DONE                                           |
// | its login)                                |                                                |
// | SELECT @@VERSION                          | one nvarchar row, the server's version text    |
// | the catalogue reads of a database window  | sys.databases, INFORMATION_SCHEMA.SCHEMATA /   |
// | (databases, schemas, tables and columns,  | TABLES / COLUMNS / ROUTINES, sys.indexes,      |
// | indexes, foreign keys, routines,          | sys.foreign_key_columns, sys.triggers: the     |
// | triggers, completion names)               | rows of the catalogue below, filtered by the   |
// |                                           | names the statement compares                   |
// | SELECT [DISTINCT] [TOP n] cols|*|COUNT(*) | the table's rows, each column with its own     |
// | [AS name] FROM [db.][schema.]table        | TYPE_INFO (INTN, NVARCHAR, DECIMALN,           |
// | [WHERE cond] [ORDER BY ...] [OFFSET n     | DATETIME2N, BITN)                              |
// | ROWS FETCH NEXT n ROWS ONLY]              |                                                |
// | UPDATE, DELETE, INSERT ... VALUES,        | DONE with the count of rows; the server's      |
// | BEGIN TRAN, COMMIT, ROLLBACK              | tables change (a rollback restores them; one   |
// |                                           | transaction at a time for the whole server)    |
// | (a condition: col = literal, col IS [NOT] |                                                |
// | NULL, 0 = 1, joined by AND)               |                                                |
// | a table or view that is not there         | ERROR 208, state 1, class 16,                  |
// |                                           | "Invalid object name '<name>'."                |
// | a column that is not there                | ERROR 207, state 1, class 16,                  |
// |                                           | "Invalid column name '<name>'."                |
// | a bare word as a value (true, say: the    | ERROR 207 as for a column                      |
// | server reads it as a column's name)       |                                                |
// | a literal its column's type cannot take   | ERROR 245 / 8114 / 241, class 16, the          |
// |                                           | server's conversion message                    |
// | NULL into a NOT NULL column               | ERROR 515, class 16                            |
// | a primary key taken twice                 | ERROR 2627, class 14                           |
// | anything else                             | ERROR 102, state 1, class 15,                  |
// |                                           | "Incorrect syntax near '<word>'."              |
//
// The catalogue: databases master, model, msdb, shop and tempdb; schemas dbo, guest,
// INFORMATION_SCHEMA and sys in each; in shop.dbo the tables
//   customers (id int PRIMARY KEY, name nvarchar(50) NOT NULL, balance decimal(10,2),
//              joined datetime2, active bit)                       3 rows, NULLs in three columns
//   orders    (id int PRIMARY KEY, customer_id int NOT NULL REFERENCES customers(id),
//              total decimal(10,2), placed datetime2)              3 rows
//   settings  (name nvarchar(30) NOT NULL, enabled bit, changed datetime2)
//                                                     no primary key, 2 rows
// the index IX_orders_customer on orders(customer_id), the scalar function order_count and the
// trigger orders_touch (its definition nvarchar(max), as OBJECT_DEFINITION answers it). A CASE
// of text literals answers varchar, as the server types a literal without N.
#include <string>

#include "mssql/scripted_server/server.hpp"

namespace tessalune::mssql::testing {

// The server's version, as SELECT @@VERSION answers it.
extern const char* const catalogue_version;

// A script that accepts the one SQL login `user` / `password` and answers as above. Each script
// keeps its own copy of the tables, which its statements change.
[[nodiscard]] Script catalogue_script(std::string user, std::string password);

}  // namespace tessalune::mssql::testing
