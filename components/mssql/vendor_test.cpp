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

#include "mssql/client.hpp"
#include "mssql/tdstest/server.hpp"

namespace tessalune::mssql {
namespace {

using tdstest::Answer;
using tdstest::Bytes;
using tdstest::le;
using tdstest::RequestRecord;
using tdstest::Script;
using tdstest::TdsServer;
using tdstest::Tokens;
using tdstest::utf16le;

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

// What tedious read, as the probe's one JSON line; empty when node or tedious is missing.
std::string tedious_reads(const TdsServer& server, const std::string& password, const std::string& sql) {
  const std::filesystem::path modules = TESSALUNE_TEDIOUS_MODULES;
  if (!std::filesystem::exists(modules / "tedious" / "package.json")) {
    ADD_FAILURE() << modules.string() << " has no tedious: run scripts/setup (it runs npm ci in tests/js)";
    return {};
  }
  const auto ca = std::filesystem::temp_directory_path() / ("tessalune-tedious-ca-" + std::to_string(getpid()) + ".pem");
  std::ofstream(ca) << server.certificate_pem();
  const std::string command = "node '" + std::string(TESSALUNE_TEDIOUS_PROBE) + "' " + std::to_string(server.port()) + " sa '" +
                              password + "' '" + ca.string() + "' shop '" + sql + "'";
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
    std::ofstream(path_) << tdstest::shared_identity().cert_pem;
    ASSERT_TRUE(mssql_set_library_options({path_.string()}));
  }
  void TearDown() override { std::filesystem::remove(path_); }

 private:
  std::filesystem::path path_;
};
const auto* const trust = ::testing::AddGlobalTestEnvironment(new TrustTheServers);

MsSqlSettings settings_for(const TdsServer& server, std::string password) {
  MsSqlSettings s;
  s.host = "127.0.0.1";
  s.port = server.port();
  s.database = "shop";
  s.application_name = "Tessalune";
  s.sql_login = MsSqlLogin{"sa", std::move(password)};
  return s;
}

TEST(MsSqlVendor, TediousReadsTheColumnsValuesAndNullsOurClientReads) {
  TdsServer server(customers());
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
  TdsServer server(customers());
  EXPECT_EQ(tedious_reads(server, "not-the-password", "SELECT 1"),
            R"({"error":{"code":"ELOGIN","message":"Login failed for user 'sa'."}})");
  auto refused = mssql_connect_blocking(settings_for(server, "not-the-password"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("Login failed for user 'sa'."), std::string::npos) << refused.error().display();
}

}  // namespace
}  // namespace tessalune::mssql
