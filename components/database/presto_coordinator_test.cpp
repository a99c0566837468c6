// The Presto kind from its stored configuration, against the scripted coordinator.
#include <gmock/gmock.h>

#include "database/trino_arm.hpp"
#include "trino/scripted_server.hpp"

namespace tessalune::database {
namespace {

using trino::testing::ScriptedCoordinator;

// Points a stored Presto configuration at a scripted local coordinator, runs the kind's operations
// on it, then reads back the requests the coordinator recorded. Replies are scripted before the
// operation that asks for them. The recorded list grows through a whole test, so an index into it
// depends on the order of the calls.
class Presto_ : public trino::testing::CoordinatorTest {
 protected:
  config::PrestoConfig config() const {
    config::PrestoConfig c;
    c.host = "127.0.0.1";
    c.port = coordinator.port();
    c.user = "ada";
    c.auth = config::PasswordAuth<config::PrestoEngine>{"pw"};
    c.schema = "tiny";
    return c;
  }
};

TEST_F(Presto_, SpeaksThePrestoHeaderFamilyFromConnectToTheLastPage) {
  coordinator.on_post(
      "SELECT concat('Presto version: ', node_version) FROM system.runtime.nodes LIMIT 1",
      ScriptedCoordinator::document(R"("columns":[{"name":"_col0","type":"varchar"}],"data":[["Presto version: 0.287"]])"));
  // This first page carries no rows, only the address of the second, so the catalogs arrive only
  // if that address is followed. Its headers set a session property under the Presto name and a
  // catalog under the Trino name.
  coordinator.on_post("SHOW CATALOGS",
                      ScriptedCoordinator::document(
                          "\"nextUri\":\"" + coordinator.url("/v1/statement/q/1") + "\"",
                          {{"X-Presto-Set-Session", "join_distribution_type=BROADCAST"}, {"X-Trino-Set-Catalog", "not ours"}}));
  coordinator.on_get(
      "/v1/statement/q/1",
      ScriptedCoordinator::document(R"j("columns":[{"name":"Catalog","type":"varchar(7)"}],"data":[["system"],["tpch"]])j"));

  auto version = run(presto_kind_test(config()));
  ASSERT_TRUE(version) << version.error().display();
  EXPECT_EQ(*version, "Presto version: 0.287");

  auto connection = run(presto_kind_connect(config()));
  ASSERT_TRUE(connection) << connection.error().display();
  EXPECT_EQ(coordinator.requests().size(), 1u);  // connecting sends nothing
  auto rows = run(coordinator_select(*connection, "SHOW CATALOGS;"));
  ASSERT_TRUE(rows) << rows.error().display();
  EXPECT_EQ(*rows, (database::Rows{database::Row{"system"}, database::Row{"tpch"}}));

  const auto requests = coordinator.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("X-Presto-User"), "ada");
    EXPECT_EQ(r.header("X-Presto-Schema"), "tiny");
    // Holds on the last request too, so the Trino-named catalog of the first page was ignored.
    EXPECT_EQ(r.header("X-Presto-Catalog"), std::nullopt);
    EXPECT_EQ(r.header("X-Trino-User"), std::nullopt);
    // Base64 of "ada:pw", the user and password from config().
    EXPECT_EQ(r.header("Authorization"), "Basic YWRhOnB3");
  }
  EXPECT_EQ(requests[1].header("X-Presto-Session"), "offset_clause_enabled=true");
  // The follow-up request already carries the property the first page set, joined by a comma to
  // the one sent from the start.
  EXPECT_EQ(requests[2].header("X-Presto-Session"), "offset_clause_enabled=true,join_distribution_type=BROADCAST");
}

TEST_F(Presto_, FailuresAreThePrestoVariant) {
  coordinator.on_post("SELECT x", httptest::Reply::text(400, "bad"));
  auto connection = run(presto_kind_connect(config()));
  ASSERT_TRUE(connection);
  auto failed = run(coordinator_query(*connection, "SELECT x"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), database::DatabaseErrorKind::Presto);
  EXPECT_EQ(failed.error().display(), "HTTP Status: 400 Bad Request, Body: bad");
}

}  // namespace
}  // namespace tessalune::database
