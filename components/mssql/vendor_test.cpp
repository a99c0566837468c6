// tedious, the npm TDS client (tests/js, installed by scripts/setup), against the scripted TDS
// server: it reads the same columns, values and NULLs our client reads from the same answer, and
// the same refusal of a wrong password. A server answer that tedious misreads is a fault of the
// server's script, not of either client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <variant>

#include "mssql/client.hpp"
#include "mssql/scripted_server/catalogue.hpp"
#include "mssql/scripted_server/server.hpp"
#include "testsupport/build_tree.hpp"

namespace tessalune::mssql {
namespace {

using testing::Answer;
using testing::Bytes;
using testing::le;
using testing::RequestRecord;
using testing::Script;
using testing::ScriptedMsSql;
using testing::Tokens;
using testing::utf16le;

// An NVARCHAR(50) cell: its byte length, then UTF-16LE; NULL is the length 0xFFFF.
Bytes nvarchar(const std::optional<std::string>& text) {
  if (!text) return {0xFF, 0xFF};
  Bytes out = le(utf16le(*text).size(), 2);
  const Bytes units = utf16le(*text);
  out.insert(out.end(), units.begin(), units.end());
  return out;
}
// An INTN(4) cell: its length, then the value; NULL is the length 0.
Bytes intn(std::optional<std::int32_t> v) {
  if (!v) return {0};
  Bytes out{4};
  const Bytes value = le(static_cast<std::uint32_t>(*v), 4);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Script customers() {
  Script script;
  script.account = {{"sa", "Secret-1"}};
  script.answer = [](const RequestRecord& r) {
    Answer a;
    if (r.text == "SELECT id, name FROM customers") {
      // NVARCHAR(50), collation Latin1_General_CI_AS.
      const Bytes text_type{0xE7, 100, 0, 0x09, 0x04, 0xD0, 0x00, 0x34};
      a.tokens = Tokens()
                     .columns({{"id", {0x26, 4}}, {"name", text_type}})
                     .row({intn(1), nvarchar("Ada")})
                     .row({intn(2), nvarchar(std::nullopt)})
                     .row({intn(std::nullopt), nvarchar("Grâce")})
                     .done(0x0010, 3)
                     .bytes();
    }
    return a;
  };
  return script;
}

// `text` as one word of the shell, inside single quotes.
std::string shell_word(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What tedious read, as the probe's one JSON line; empty when node or tedious is missing.
std::string tedious_reads(const ScriptedMsSql& server, const std::string& password, const std::string& sql) {
  const std::filesystem::path modules = testsupport::in_build_tree(TESSALUNE_TEDIOUS_MODULES);
  if (!std::filesystem::exists(modules / "tedious" / "package.json")) {
    ADD_FAILURE() << modules.string() << " has no tedious: run scripts/setup (it runs npm ci in tests/js)";
    return {};
  }
  const auto ca = std::filesystem::temp_directory_path() / ("tessalune-tedious-ca-" + std::to_string(getpid()) + ".pem");
  std::ofstream(ca) << server.certificate_pem();
  const std::string command = "node '" + testsupport::in_build_tree(TESSALUNE_TEDIOUS_PROBE) + "' " +
                              std::to_string(server.port()) + " sa '" + password + "' '" + ca.string() + "' shop " +
                              shell_word(sql);
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    for (int c; (c = std::fgetc(pipe)) != EOF;) out.push_back(static_cast<char>(c));
    EXPECT_EQ(pclose(pipe), 0) << "the probe failed: is node installed? " << command;
  }
  std::filesystem::remove(ca);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class TrustTheServers : public ::testing::Environment {
 public:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() / ("tessalune-tds-vendor-roots-" + std::to_string(getpid()) + ".pem");
    std::ofstream(path_) << testing::shared_identity().cert_pem;
    ASSERT_TRUE(mssql_set_library_options({path_.string()}));
  }
  void TearDown() override { std::filesystem::remove(path_); }

 private:
  std::filesystem::path path_;
};
const auto* const trust = ::testing::AddGlobalTestEnvironment(new TrustTheServers);

MsSqlSettings settings_for(const ScriptedMsSql& server, std::string password) {
  MsSqlSettings s;
  s.host = "127.0.0.1";
  s.port = server.port();
  s.database = "shop";
  s.application_name = "Tessalune";
  s.sql_login = MsSqlLogin{"sa", std::move(password)};
  return s;
}

TEST(MsSqlVendor, TediousReadsTheColumnsValuesAndNullsOurClientReads) {
  ScriptedMsSql server(customers());
  EXPECT_EQ(tedious_reads(server, "Secret-1", "SELECT id, name FROM customers"),
            R"({"columns":[["id","IntN"],["name","NVarChar"]],"rows":[[1,"Ada"],[2,null],[null,"Grâce"]]})");

  auto client = mssql_connect_blocking(settings_for(server, "Secret-1"));
  ASSERT_TRUE(client) << client.error().display();
  auto read = mssql_simple_query_blocking(*client, "SELECT id, name FROM customers");
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_EQ(read->columns.size(), 2u);
  EXPECT_EQ(read->columns[0].name, "id");
  EXPECT_EQ(read->columns[1].name, "name");
  ASSERT_EQ(read->rows.size(), 3u);
  EXPECT_EQ(read->rows[0][0], CellValue(std::int32_t{1}));
  EXPECT_EQ(read->rows[0][1], CellValue(std::string("Ada")));
  EXPECT_EQ(read->rows[1][0], CellValue(std::int32_t{2}));
  EXPECT_EQ(read->rows[1][1], CellValue());
  EXPECT_EQ(read->rows[2][0], CellValue());
  EXPECT_EQ(read->rows[2][1], CellValue(std::string("Grâce")));
}

TEST(MsSqlVendor, AWrongPasswordIsRefusedAsSqlServerRefusesIt) {
  ScriptedMsSql server(customers());
  EXPECT_EQ(tedious_reads(server, "not-the-password", "SELECT 1"),
            R"({"error":{"code":"ELOGIN","message":"Login failed for user 'sa'."}})");
  auto refused = mssql_connect_blocking(settings_for(server, "not-the-password"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("Login failed for user 'sa'."), std::string::npos) << refused.error().display();
}

// Our client's cells in the probe's JSON form: texts quoted, NULL null, flags and numbers bare.
std::string json_of(const CellValue& cell) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, CellNull>)
          return "null";
        else if constexpr (std::is_same_v<T, bool>)
          return v ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::string>)
          return "\"" + v + "\"";
        else if constexpr (std::is_arithmetic_v<T>)
          return std::to_string(+v);
        else
          return "blob";
      },
      cell);
}
std::string rows_json(const MsSqlRows& read) {
  std::string out = "[";
  for (const auto& row : read.rows) {
    out += out.size() > 1 ? ",[" : "[";
    for (std::size_t i = 0; i < row.size(); ++i) out += (i ? "," : "") + json_of(row[i]);
    out += "]";
  }
  return out + "]";
}

// The scripted SQL Server of the page tests answers the pages' catalogue reads and a table's rows:
// tedious reads each answer with the types and values our client reads from it (tedious gives
// decimals as numbers and datetime2 as UTC instants; our client their exact texts), and the same
// refusal of a table that is not there.
TEST(MsSqlVendor, TediousReadsTheCatalogueServersReadsAndRowsAsOurClientDoes) {
  ScriptedMsSql server(testing::catalogue_script("sa", "Secret-1"));
  struct Case {
    const char* sql;
    const char* tedious;  // what tedious reads
    const char* ours;     // the rows our client reads
  };
  const Case cases[] = {
      {"SELECT * FROM customers",
       R"({"columns":[["id","IntN"],["name","NVarChar"],["balance","DecimalN"],["joined","DateTime2"],["active","BitN"]],)"
       R"("rows":[[1,"Ada",120.5,"2024-05-01T10:00:00.000Z",true],[2,"Grâce",null,"2024-05-02T11:30:00.500Z",false],)"
       R"([3,"Linus",-3.25,null,null]]})",
       R"([[1,"Ada","120.50","2024-05-01 10:00:00.0",true],[2,"Grâce",null,"2024-05-02 11:30:00.5",false],[3,"Linus","-3.25",null,null]])"},
      // A table view's page: the server's own order, an offset and a count.
      {"SELECT * FROM [dbo].[orders] ORDER BY (SELECT NULL) OFFSET 1 ROWS FETCH NEXT 1 ROWS ONLY;",
       R"({"columns":[["id","IntN"],["customer_id","IntN"],["total","DecimalN"],["placed","DateTime2"]],)"
       R"("rows":[[2,1,99.95,"2024-05-04T16:45:30.000Z"]]})",
       R"([[2,1,"99.95","2024-05-04 16:45:30.0"]])"},
      {"SELECT DB_NAME(), name FROM sys.databases ORDER BY name;",
       R"({"columns":[["","NVarChar"],["name","NVarChar"]],"rows":[["shop","master"],["shop","model"],["shop","msdb"],)"
       R"(["shop","shop"],["shop","tempdb"]]})",
       R"([["shop","master"],["shop","model"],["shop","msdb"],["shop","shop"],["shop","tempdb"]])"},
      // Columns of a table: flags as int, an absent default NULL.
      {"SELECT c.COLUMN_NAME, c.DATA_TYPE, CASE WHEN c.IS_NULLABLE = 'NO' THEN 1 ELSE 0 END, c.COLUMN_DEFAULT, CASE WHEN "
       "EXISTS (SELECT 1) THEN 1 ELSE 0 END FROM INFORMATION_SCHEMA.COLUMNS c WHERE c.TABLE_SCHEMA = N'dbo' AND "
       "c.TABLE_NAME = N'orders' ORDER BY c.ORDINAL_POSITION;",
       R"({"columns":[["COLUMN_NAME","NVarChar"],["DATA_TYPE","NVarChar"],["","IntN"],["COLUMN_DEFAULT","NVarChar"],["","IntN"]],)"
       R"("rows":[["id","int",1,null,1],["customer_id","int",1,null,0],["total","decimal",0,null,0],["placed","datetime2",0,null,0]]})",
       R"([["id","int",1,null,1],["customer_id","int",1,null,0],["total","decimal",0,null,0],["placed","datetime2",0,null,0]])"},
      // Indexes of one table: the unique flag is a bit.
      {"SELECT t.name, i.name, i.is_unique, c.name FROM sys.indexes i JOIN sys.tables t ON t.object_id = i.object_id WHERE "
       "i.name IS NOT NULL AND SCHEMA_NAME(t.schema_id) = N'dbo' AND t.name = N'orders' ORDER BY t.name, i.name, ic.key_ordinal;",
       R"({"columns":[["name","NVarChar"],["name","NVarChar"],["is_unique","BitN"],["name","NVarChar"]],)"
       R"("rows":[["orders","IX_orders_customer",false,"customer_id"],["orders","PK_orders",true,"id"]]})",
       R"([["orders","IX_orders_customer",false,"customer_id"],["orders","PK_orders",true,"id"]])"},
      // A CASE of literals answers varchar; schemas without tables come with a NULL table.
      {"SELECT s.schema_name, t.table_name, CASE WHEN t.table_type = 'VIEW' THEN 'view' ELSE 'table' END FROM "
       "information_schema.schemata s LEFT JOIN information_schema.tables t ON t.table_schema = s.schema_name ORDER BY "
       "s.schema_name, t.table_name;",
       R"({"columns":[["schema_name","NVarChar"],["table_name","NVarChar"],["","VarChar"]],"rows":[["dbo","customers","table"],)"
       R"(["dbo","orders","table"],["dbo","settings","table"],["guest",null,"table"],["INFORMATION_SCHEMA",null,"table"],)"
       R"(["sys",null,"table"]]})",
       R"([["dbo","customers","table"],["dbo","orders","table"],["dbo","settings","table"],["guest",null,"table"],)"
       R"(["INFORMATION_SCHEMA",null,"table"],["sys",null,"table"]])"},
      // Triggers: OBJECT_DEFINITION's nvarchar(max) comes in PLP chunks.
      {"SELECT t.name, tb.name, t.name, CASE WHEN t.is_instead_of_trigger = 1 THEN 'INSTEAD OF' ELSE 'AFTER' END, CASE WHEN "
       "t.is_disabled = 1 THEN 'Disabled' ELSE 'Enabled' END, OBJECT_DEFINITION(t.object_id) FROM sys.triggers t JOIN sys.tables "
       "tb "
       "ON tb.object_id = t.parent_id WHERE SCHEMA_NAME(tb.schema_id) = N'dbo' ORDER BY tb.name;",
       R"({"columns":[["name","NVarChar"],["name","NVarChar"],["name","NVarChar"],["","VarChar"],["","VarChar"],["","NVarChar"]],)"
       R"("rows":[["orders_touch","orders","orders_touch","AFTER","Enabled","CREATE TRIGGER dbo.orders_touch ON dbo.orders AFTER )"
       R"(UPDATE AS\nBEGIN\n  SET NOCOUNT ON;\n  UPDATE o SET placed = SYSDATETIME() FROM dbo.orders o JOIN inserted i ON i.id = )"
       R"(o.id;\nEND"]]})",
       "[[\"orders_touch\",\"orders\",\"orders_touch\",\"AFTER\",\"Enabled\",\"CREATE TRIGGER dbo.orders_touch ON dbo.orders "
       "AFTER "
       "UPDATE AS\nBEGIN\n  SET NOCOUNT ON;\n  UPDATE o SET placed = SYSDATETIME() FROM dbo.orders o JOIN inserted i ON i.id = "
       "o.id;\nEND\"]]"},
  };
  auto client = mssql_connect_blocking(settings_for(server, "Secret-1"));
  ASSERT_TRUE(client) << client.error().display();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(tedious_reads(server, "Secret-1", c.sql), c.tedious);
    auto read = mssql_simple_query_blocking(*client, c.sql);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(rows_json(*read), c.ours);
  }

  EXPECT_EQ(tedious_reads(server, "Secret-1", "SELECT * FROM dbo.invoices"),
            R"({"error":{"number":208,"message":"Invalid object name 'dbo.invoices'."}})");
  auto refused = mssql_simple_query_blocking(*client, "SELECT * FROM dbo.invoices");
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().display(),
      "Token error: 'Invalid object name 'dbo.invoices'.' on server fake executing  on line 1 (code: 208, state: 1, class: 16)");
}

}  // namespace
}  // namespace tessalune::mssql
