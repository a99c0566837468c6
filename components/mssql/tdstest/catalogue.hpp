#pragma once
// A SQL Server of one small fixed database, for the page tests and the vendor-client tests;
// test support only. It answers the way the service does:
//
// | request                                   | answer                                         |
// |-------------------------------------------|------------------------------------------------|
// | LOGIN7 of another user or password        | ERROR 18456, state 1, class 14,                |
// |                                           | "Login failed for user '<user>'."              |
// | SELECT @@VERSION                          | one nvarchar row, the server's version text    |
// | the catalogue reads of a database window  | sys.databases, INFORMATION_SCHEMA.SCHEMATA /   |
// | (databases, schemas, tables and columns,  | TABLES / COLUMNS / ROUTINES, sys.indexes,      |
// | indexes, foreign keys, routines,          | sys.foreign_key_columns, sys.triggers: the     |
// | triggers, completion names)               | rows of the catalogue below, filtered by the   |
// |                                           | names the statement compares                   |
// | SELECT [DISTINCT] [TOP n] cols|*|COUNT(*) | the table's rows, each column with its own     |
// | FROM [db.][schema.]table [WHERE 0 = 1]    | TYPE_INFO (INTN, NVARCHAR, DECIMALN,           |
// | [ORDER BY ...] [OFFSET n ROWS FETCH NEXT  | DATETIME2N, BITN)                              |
// | n ROWS ONLY]                              |                                                |
// | a table or view that is not there         | ERROR 208, state 1, class 16,                  |
// |                                           | "Invalid object name '<name>'."                |
// | a column that is not there                | ERROR 207, state 1, class 16,                  |
// |                                           | "Invalid column name '<name>'."                |
// | anything else                             | ERROR 102, state 1, class 15,                  |
// |                                           | "Incorrect syntax near '<word>'."              |
//
// The catalogue: databases master, model, msdb, shop and tempdb; schemas dbo, guest,
// INFORMATION_SCHEMA and sys in each; in shop.dbo the tables
//   customers (id int PRIMARY KEY, name nvarchar(50) NOT NULL, balance decimal(10,2),
//              joined datetime2, active bit)                       3 rows, NULLs in three columns
//   orders    (id int PRIMARY KEY, customer_id int NOT NULL REFERENCES customers(id),
//              total decimal(10,2), placed datetime2)              3 rows
// the index IX_orders_customer on orders(customer_id), and the scalar function order_count.
#include <string>

#include "mssql/tdstest/server.hpp"

namespace tessalune::mssql::tdstest {

// The server's version, as SELECT @@VERSION answers it.
extern const char* const catalogue_version;

// What the catalogue server answers to one request.
[[nodiscard]] Answer catalogue_answer(const RequestRecord& request);

// A script that accepts the one SQL login `user` / `password` and answers with catalogue_answer.
[[nodiscard]] Script catalogue_script(std::string user, std::string password);

}  // namespace tessalune::mssql::tdstest
