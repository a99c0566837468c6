// The typed query against scripted servers: type naming through the session's cache, and the
// re-open after failures that leave the stream out of step. Re-opened sessions come from a
// tunnel that hands out the next scripted server, so each re-open is seen and counted.
#include <gtest/gtest.h>

#include <deque>

#include "pgsq/scripted_server.hpp"
#include "pgsq/lib.hpp"

namespace tessalune::pgsq {
namespace {

using namespace testing;

// Each open_stream call serves the next script; with none left it fails like a tunnel would.
class ScriptedTunnel final : public PgTunnel {
 public:
  explicit ScriptedTunnel(std::vector<std::string> scripts) : scripts_(scripts.begin(), scripts.end()) {}
  mutable int opened = 0;
  mutable std::vector<ScriptedStream*> streams;

  Task<Result<std::unique_ptr<PgStream>, PgError>> open_stream(boost::asio::any_io_executor, std::string,
                                                               std::uint16_t) const override {
    ++opened;
    if (scripts_.empty()) co_return Unexpected(PgError::proxy("SSH proxy error: channel refused"));
    auto stream = std::make_unique<ScriptedStream>(std::move(scripts_.front()), 5);
    scripts_.pop_front();
    streams.push_back(stream.get());
    co_return std::unique_ptr<PgStream>(std::move(stream));
  }

 private:
  mutable std::deque<std::string> scripts_;
};

constexpr std::uint32_t mood_oid = 90001;  // not one of the built-in OIDs

std::string typname_answer(std::optional<std::string_view> name) {
  if (!name) return row_description({{"typname", 19}}) + complete("SELECT 0") + ready();
  return row_description({{"typname", 19}}) + data_row({*name}) + complete("SELECT 1") + ready();
}
std::string lookup_sql(std::uint32_t oid) { return "SELECT typname FROM pg_type WHERE oid = " + std::to_string(oid); }

// How many times the client sent `sql` as a Query.
int sent(const ScriptedStream& stream, std::string_view sql) {
  const std::string query = *encode_query(sql);
  int n = 0;
  for (auto at = stream.written.find(query); at != std::string::npos; at = stream.written.find(query, at + 1)) ++n;
  return n;
}

// A session over `script` whose re-opens are served by `tunnel`, with an initial statement.
ScriptedSession session_with(std::string script, std::shared_ptr<ScriptedTunnel> tunnel) {
  PgConfig config = pg_config_default();
  config.tls_mode = PostgresTlsMode::Disabled;
  config.initial = "SET search_path TO app";
  config.proxy = std::move(tunnel);
  return scripted_session(std::move(script), 4, std::move(config));
}

// What a re-opened session's server sends: trust login, then the initial statement's answer.
std::string reopen_script(std::string after = {}) { return auth(0) + ready() + complete("SET") + ready() + after; }

const PgRows<PgColumn>& rows_of(const std::vector<PgTypedResult>& results, std::size_t at) {
  return std::get<PgRows<PgColumn>>(results.at(at));
}

TEST(PgTypedQuery, NamesUserTypesOncePerSession) {
  auto tunnel = std::make_shared<ScriptedTunnel>(std::vector<std::string>{});
  // Two columns of the same user type and one built-in: one lookup; the next query none.
  const std::string first = row_description({{"a", mood_oid}, {"n", 23}, {"b", mood_oid}}) +
                            data_row({"sad", "1", std::nullopt}) + complete("SELECT 1") + complete("INSERT 0 2") + ready() +
                            typname_answer("mood");
  const std::string second = row_description({{"c", mood_oid}}) + complete("SELECT 0") + ready();
  auto s = session_with(first + second, tunnel);

  auto r = run(pg_simple_query(s.client, "q1"));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->size(), 3u);
  const auto& set = rows_of(*r, 0);
  ASSERT_EQ(set.columns.size(), 3u);
  EXPECT_EQ(std::get<PgTypeNamed>(set.columns[0].column_type).name, "mood");
  EXPECT_EQ(std::get<PgTypeKnown>(set.columns[1].column_type).oid, 23u);
  EXPECT_EQ(std::get<PgTypeNamed>(set.columns[2].column_type).name, "mood");
  EXPECT_TRUE(set.columns[0].text_format);
  EXPECT_EQ(set.rows.at(0).cell(0), std::optional<std::string_view>("sad"));  // cells stay raw
  EXPECT_EQ(std::get<PgCommand>((*r)[2]).rows, 2u);

  auto again = run(pg_simple_query(s.client, "q2"));
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(std::get<PgTypeNamed>(rows_of(*again, 0).columns[0].column_type).name, "mood");
  EXPECT_EQ(sent(*s.stream, lookup_sql(mood_oid)), 1);
  EXPECT_EQ(s.stream->unread(), 0u);
  EXPECT_EQ(tunnel->opened, 0);
}

TEST(PgTypedQuery, AnOidWithoutACatalogRowIsNamedEmptyAndCached) {
  auto tunnel = std::make_shared<ScriptedTunnel>(std::vector<std::string>{});
  const std::string one = row_description({{"x", mood_oid}}) + complete("SELECT 0") + ready();
  auto s = session_with(one + typname_answer(std::nullopt) + one, tunnel);
  for (int k = 0; k < 2; ++k) {
    auto r = run(pg_simple_query(s.client, "q"));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(std::get<PgTypeNamed>(rows_of(*r, 0).columns[0].column_type).name, "");
  }
  EXPECT_EQ(sent(*s.stream, lookup_sql(mood_oid)), 1);
  EXPECT_EQ(s.client.type_names.at(mood_oid), "");
}

TEST(PgTypedQuery, ServerErrorsKeepTheSession) {
  // The SQL refused, and a lookup refused (say for lack of rights): both are the server's
  // error, and the same session answers the next query.
  const std::vector<std::string> scripts = {
      error_response("relation \"nope\" does not exist") + ready(),
      row_description({{"x", mood_oid}}) + complete("SELECT 0") + ready() +
          error_response("permission denied for table pg_type") + ready(),
  };
  for (const auto& script : scripts) {
    auto tunnel = std::make_shared<ScriptedTunnel>(std::vector<std::string>{});
    auto s = session_with(script + complete("SELECT 0") + ready(), tunnel);
    s.client.type_names[7] = "kept";
    auto r = run(pg_simple_query(s.client, "q"));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_server()) << r.error().display();
    EXPECT_EQ(tunnel->opened, 0);
    auto next = run(pg_simple_query(s.client, "SELECT"));
    ASSERT_TRUE(next.has_value()) << next.error().display();
    EXPECT_EQ(s.client.type_names.at(7), "kept");
  }
}

TEST(PgTypedQuery, OtherFailuresReopenTheSessionAndReturnTheQuerysError) {
  struct Case {
    const char* what;
    std::string script;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"COPY FROM STDIN", msg('G', std::string("\0\0\0", 3)),
       "Message error: expected 'RowDescription, DataRow, CommandComplete, ErrorResponse, ReadyForQuery, EmptyQueryResponse' "
       "but received 'CopyInResponse(format 0, 0 columns)'"},
      {"DataRow first", data_row({"1"}), "Message error: missing 'RowDescription' before 'DataRow'"},
      {"error without ReadyForQuery", error_response("x") + complete("SELECT 1"),
       "Message error: expected 'ReadyForQuery' but received 'CommandComplete(\"SELECT 1\")'"},
      {"stream ends", row_description({{"a", 23}}), "IO error: early eof"},
      {"lookup cut off", row_description({{"x", mood_oid}}) + complete("SELECT 0") + ready(), "IO error: early eof"},
      {"garbage", std::string("X") + be32(4), "Codec error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto tunnel = std::make_shared<ScriptedTunnel>(std::vector<std::string>{reopen_script(complete("SELECT 0") + ready())});
    auto s = session_with(c.script, tunnel);
    s.client.type_names[7] = "stale";

    auto r = run(pg_simple_query(s.client, "q"));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().display().starts_with(c.error)) << r.error().display();
    ASSERT_EQ(tunnel->opened, 1);
    // The new session started afresh: empty cache, initial statement run again, and
    // the failed SQL not sent again.
    EXPECT_TRUE(s.client.type_names.empty());
    EXPECT_EQ(sent(*tunnel->streams[0], "SET search_path TO app"), 1);
    EXPECT_EQ(sent(*tunnel->streams[0], "q"), 0);
    auto next = run(pg_simple_query(s.client, "SELECT"));
    ASSERT_TRUE(next.has_value()) << next.error().display();
    EXPECT_EQ(sent(*tunnel->streams[0], "SELECT"), 1);
  }
}

TEST(PgTypedQuery, AFailedReopenKeepsTheOldSessionAndReportsItsOwnError) {
  // No script left: the tunnel refuses the new channel.
  auto tunnel = std::make_shared<ScriptedTunnel>(std::vector<std::string>{});
  auto s = session_with(data_row({"1"}), tunnel);
  s.client.type_names[mood_oid] = "mood";
  auto r = run(pg_simple_query(s.client, "q"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "SSH proxy error: channel refused");
  EXPECT_EQ(tunnel->opened, 1);
  EXPECT_EQ(s.client.type_names.at(mood_oid), "mood");  // a new session would start with none
}

}  // namespace
}  // namespace tessalune::pgsq
