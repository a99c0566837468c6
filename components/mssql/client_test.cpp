// The client against the scripted TDS server on loopback.
#include "mssql/client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "mssql/scripted_server/server.hpp"

namespace tessalune::mssql {
namespace {

using testing::Answer;
using testing::Bytes;
using testing::RequestRecord;
using testing::Script;
using testing::ScriptedMsSql;
using testing::Tokens;

// Every client of this process trusts the test servers' shared certificate.
class TrustTestServers : public ::testing::Environment {
 public:
  // googletest runs this before the first test, so the option is set while no connection exists
  // yet; set any later it would return false and the assertion would fail. The process id in the
  // file name keeps test processes that run at the same time apart.
  void SetUp() override {
    const auto path = std::filesystem::temp_directory_path() / ("tessalune-tds-roots-" + std::to_string(getpid()) + ".pem");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed on.
    std::ofstream(path) << testing::shared_identity().cert_pem;
    // Stored before the assertion, so TearDown knows which file to remove even when SetUp fails.
    path_ = path;
    ASSERT_TRUE(mssql_set_library_options({path.string()}));
  }
  void TearDown() override { std::filesystem::remove(path_); }

 private:
  std::filesystem::path path_;
};
// Registered during static initialisation, ahead of the test run; googletest takes ownership of
// the object and deletes it.
const auto* const trust = ::testing::AddGlobalTestEnvironment(new TrustTestServers);

MsSqlSettings settings_for(const ScriptedMsSql& server) {
  MsSqlSettings s;
  s.host = "127.0.0.1";
  s.port = server.port();
  s.database = "shop";
  s.application_name = "Tessalune";
  s.sql_login = MsSqlLogin{"sa", "Secret-1"};
  return s;
}

TEST(MsSqlClient, LogsInAndRunsAQuery) {
  Script script;
  script.answer = [](const RequestRecord& r) {
    Answer a;
    if (r.text == "SELECT 1") {
      // The cell is a length byte, 4, followed by 1 in little-endian order; the client must turn
      // it into an int4 column holding 1.
      a.tokens = Tokens().columns({{"", {0x26, 4}}}).row({{4, 1, 0, 0, 0}}).done(0x0010, 1).bytes();
    }
    return a;
  };
  ScriptedMsSql server(script);
  auto client = mssql_connect_blocking(settings_for(server));
  // ASSERT rather than EXPECT: it leaves the test here, so a failed connection is never
  // dereferenced below.
  ASSERT_TRUE(client) << client.error().display();
  auto rows = mssql_simple_query_blocking(*client, "SELECT 1");
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->columns.size(), 1u);
  EXPECT_EQ(rows->columns[0], (SqlColumn{"", "int4"}));
  ASSERT_EQ(rows->rows.size(), 1u);
  EXPECT_EQ(rows->rows[0][0], CellValue(std::int32_t{1}));
  const auto logins = server.logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].user, "sa");
  EXPECT_EQ(logins[0].password, "Secret-1");
  EXPECT_EQ(logins[0].app_name, "Tessalune");
  EXPECT_EQ(logins[0].database, "shop");
  EXPECT_EQ(logins[0].tds_version, 0x74000004u);
}

TEST(MsSqlClient, AServerThatRequiresEncryptionIsAccepted) {
  Script script;
  script.encryption_answer = 0x03;  // ENCRYPT_REQ
  ScriptedMsSql server(script);
  auto client = mssql_connect_blocking(settings_for(server));
  ASSERT_TRUE(client) << client.error().display();
  EXPECT_TRUE(mssql_batch_blocking(*client, "SET NOCOUNT ON"));
}

TEST(MsSqlClient, AHostThatCannotBeWrittenIntoTheConfigurationIsRefused) {
  ScriptedMsSql server({});
  // Written out as it stands, the first host would add a configuration line of its own that sets
  // the TDS version; the others hold a blank, brackets or nothing at all.
  for (const char* host : {"db\n\ttds version = 5.0", "a b", "[global]", ""}) {
    auto settings = settings_for(server);
    settings.host = host;
    auto client = mssql_connect_blocking(settings);
    ASSERT_FALSE(client) << host;
    EXPECT_EQ(client.error().kind(), MsSqlErrorKind::Io) << host;
  }
  EXPECT_EQ(server.accepted(), 0);
}

// The library's handlers are process-wide: a server error met by one connection must never
// show up in a call on another connection running at the same time.
TEST(MsSqlClient, ErrorsReachOnlyTheCallThatMetThem) {
  Script script;
  script.answer = [](const RequestRecord& r) {
    Answer a;
    if (r.text == "bad") a.tokens = Tokens().error(208, 1, 16, "Invalid object name 'nope'.", "fake", "", 1).done(0x0002).bytes();
    // Unlike the column in the first test, this type has no length, so the row is the four bytes
    // of the value alone.
    if (r.text == "good") a.tokens = Tokens().columns({{"", {0x38}}}).row({{7, 0, 0, 0}}).done(0x0010, 1).bytes();
    return a;
  };
  ScriptedMsSql server(script);
  auto failing = mssql_connect_blocking(settings_for(server));
  auto working = mssql_connect_blocking(settings_for(server));
  ASSERT_TRUE(failing && working);
  constexpr int rounds = 100;
  // Each counter is written by one thread only, and both are read after the join, so they need no
  // atomics.
  int wrong_failures = 0, wrong_successes = 0;
  std::thread bad([&] {
    for (int i = 0; i < rounds; ++i) {
      auto r = mssql_simple_query_blocking(*failing, "bad");
      // A success counts as wrong, and so does a failure with another code; the test of r comes
      // first because error() is meaningful only on failure.
      if (r || r.error().code() != 208) ++wrong_successes;
    }
  });
  for (int i = 0; i < rounds; ++i) {
    auto r = mssql_simple_query_blocking(*working, "good");
    // An error leaking over from the other thread's call would show up here as a failure.
    if (!r || r->rows.size() != 1) ++wrong_failures;
  }
  bad.join();
  EXPECT_EQ(wrong_failures, 0);
  EXPECT_EQ(wrong_successes, 0);
}

}  // namespace
}  // namespace tessalune::mssql
