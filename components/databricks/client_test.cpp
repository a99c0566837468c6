// The client against the scripted warehouse over HTTPS: the transport's retry and its texts, the
// session's opening and closing, and statements through direct results, polling and pages,
// with every pause in virtual time.
#include <gmock/gmock.h>

#include "databricks/scripted_server.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"

namespace tessalune::databricks {
namespace {

using namespace ::testing;
using namespace ::tessalune::databricks::testing;
using std::chrono::milliseconds;

// The default body is the marker the transport looks for: a 503 that holds it is retried, a 503
// without it ends the call.
httptest::Reply unavailable(std::string body = "TEMPORARILY_UNAVAILABLE") { return httptest::Reply::text(503, std::move(body)); }

// Adds to the shared fixture a bare client for tests of the transport, and a helper that runs one
// statement in a new session.
class Client_ : public WarehouseTest {
 protected:
  // A client record on the scripted warehouse, for the transport alone.
  std::shared_ptr<DatabricksClient> client(std::string token = "dapi-token", std::string endpoint = {}) {
    http::ClientOptions options;
    // Certificate and host name checks are off, so the handshake does not depend on the
    // certificates installed on the machine that runs the tests.
    options.tls.verify_peer = false;
    options.tls.verify_host = false;
    auto http_client = http::Client::create(io.get_executor(), options);
    // An empty endpoint selects the scripted warehouse. Passing the fixture's clock is what lets a
    // test read the retry pauses back from it.
    return std::make_shared<DatabricksClient>(endpoint.empty() ? warehouse.endpoint() : endpoint, std::move(token),
                                              std::move(*http_client), clock, io.get_executor());
  }
  // Sends one encoded OpenSession call with sequence number 1 straight through the transport. A
  // reply comes back with "body:" in front, so an empty 204 reply cannot be confused with an error
  // text.
  std::string send_text(std::shared_ptr<DatabricksClient> c) {
    auto call = encode_call("OpenSession", 1, [](ThriftWriter& w) { return write_open_session(w, {}); });
    auto sent = run(databricks_http_send(std::move(c), std::move(*call)));
    return sent ? "body:" + *sent : sent.error().display();
  }
  // A statement whose ExecuteStatement reply is `response` (field 0).
  Result<DatabricksQueryResult, DatabricksError> execute(T response, std::string sql = "SELECT 1") {
    // Each call opens a session of its own before the reply is queued, so a test that calls this
    // twice also records two OpenSession calls.
    auto session = open();
    warehouse.reply_with("ExecuteStatement", std::move(response));
    return run(databricks_execute(session, std::move(sql)));
  }
  std::size_t count(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& c : warehouse.calls()) n += c.name == name;
    return n;
  }
};

TEST_F(Client_, TransportRetriesOnlyTheMarked503AndNamesEveryOtherStatus) {
  // Queued replies are used in order: the first attempt gets the marked 503, the second the reply.
  warehouse.on("OpenSession", unavailable());
  warehouse.on("OpenSession", ScriptedWarehouse::ok("reply"));
  EXPECT_EQ(send_text(client()), "body:reply");
  EXPECT_EQ(clock->pauses(), (std::vector<milliseconds>{milliseconds(5000)}));
  const auto requests = warehouse.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The retry sends the same encoded bytes again, sequence number included; a call must not be
  // encoded anew for each attempt.
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-thrift");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer dapi-token");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/sql/1.0/warehouses/w1");
}

TEST_F(Client_, TransportTextsForStatusesThatEndTheCall) {
  struct Case {
    httptest::Reply reply;
    std::string expected;
  };
  // The marker is matched by case, so its lower-case form ends the call like any other error. The
  // byte FF is not valid UTF-8 and reaches the text as the replacement character EF BF BD. Status
  // 599 has no known reason phrase and gets a placeholder. A 204 is a success with an empty body.
  const Case cases[] = {
      {unavailable("temporarily_unavailable"), "HTTP error: HTTP 503 Service Unavailable: temporarily_unavailable"},
      {httptest::Reply::text(500, ""), "HTTP error: HTTP 500 Internal Server Error: "},
      {httptest::Reply::text(429, "slow down"), "HTTP error: HTTP 429 Too Many Requests: slow down"},
      {httptest::Reply::text(401, "bad \xff token"), "HTTP error: HTTP 401 Unauthorized: bad \xEF\xBF\xBD token"},
      {httptest::Reply::text(599, "x"), "HTTP error: HTTP 599 <unknown status code>: x"},
      {httptest::Reply::text(204, ""), "body:"},
  };
  for (const auto& c : cases) {
    warehouse.on("OpenSession", c.reply);
    EXPECT_EQ(send_text(client()), c.expected);
  }
  // The clock keeps the pauses of the whole loop, so an empty list shows that none of the cases
  // was retried.
  EXPECT_TRUE(clock->pauses().empty());
}

TEST_F(Client_, SixtyMarked503sGiveUpAfterSixtyPauses) {
  // The marker counts anywhere in the body, here with other characters around it.
  warehouse.always("OpenSession", [](const Call&) { return unavailable("x TEMPORARILY_UNAVAILABLE x"); });
  EXPECT_EQ(send_text(client()), "HTTP error: warehouse did not become available within the retry window");
  EXPECT_EQ(warehouse.requests().size(), 60u);
  // A pause follows the last refused request as well, which is why there are 60 pauses and not 59.
  EXPECT_EQ(clock->pauses().size(), 60u);
}

TEST_F(Client_, TransportFailuresBelowHttpAreNotRetried) {
  // A port nobody listens on: one attempt, the client's own failure.
  httptest::ScriptedServer closed;
  // The address is taken while the server still runs, so the port was a real one; stopping the
  // server then leaves nothing to accept the connection.
  const auto endpoint = closed.url("/x");
  closed.stop();
  const auto refused = send_text(client("t", endpoint));
  EXPECT_THAT(refused, StartsWith("HTTP error: kind=connect"));
  EXPECT_TRUE(clock->pauses().empty());
  // A token with a line break is refused before anything is sent; an empty one is sent bare.
  EXPECT_THAT(send_text(client("to\nken")), StartsWith("HTTP error: kind=builder"));
  // The failure must not repeat the token, since error texts may end up in places where a
  // credential should not be.
  EXPECT_THAT(send_text(client("to\nken")), Not(HasSubstr("to\nken")));
  EXPECT_TRUE(warehouse.requests().empty());
  EXPECT_EQ(send_text(client("")),
            "HTTP error: HTTP 401 Unauthorized: Credential was not sent or was of an unsupported type for this API.");
  // The word and its blank go out; the server's reading drops the trailing blank of a value.
  EXPECT_EQ(warehouse.requests().back().header("Authorization"), "Bearer");
  // Another token is refused by the gateway, on every call, with its words.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(send_text(client("dapi-other")), "HTTP error: HTTP 403 Forbidden: Invalid access token.");
  // The requests above did reach the server, but the gateway turned them away by their credential,
  // so none was recorded as a Thrift call.
  EXPECT_TRUE(warehouse.calls().empty());
}

TEST_F(Client_, EndpointsFromTheConnectionSettings) {
  struct Case {
    config::HttpProtocol protocol;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
    std::string expected;
  };
  using P = config::HttpProtocol;
  // A missing port is filled in from the protocol, 443 for https and 80 for http, and it is
  // written out even when it is the default. A given port wins over the protocol, as in https with
  // 80. An IPv6 address gets brackets unless it already has them. The path is appended as given.
  const Case cases[] = {
      {P::https, "h.example", std::nullopt, "/sql", "https://h.example:443/sql"},
      {P::http, "h.example", std::nullopt, "/sql", "http://h.example:80/sql"},
      {P::https, "h.example", 80, "/sql", "https://h.example:80/sql"},
      {P::https, "::1", 8443, "/p", "https://[::1]:8443/p"},
      {P::https, "[::1]", 8443, "/p", "https://[::1]:8443/p"},
      {P::https, "h", 1, "sql", "https://h:1sql"},
      {P::https, "", std::nullopt, "", "https://:443"},
  };
  for (const auto& c : cases) {
    config::DatabricksConfig config;
    config.protocol = c.protocol;
    config.host = c.host;
    config.port = c.port;
    config.http_path = c.path;
    EXPECT_EQ(databricks_endpoint(config), c.expected);
  }
}

TEST_F(Client_, OpenSessionCarriesTheNamespaceAndNumbersFromOne) {
  auto s = settings();
  // Only the schema is set, so the namespace below must hold the schema field and no catalog
  // field.
  s.schema = "sales";
  auto session = run(databricks_connect(s));
  ASSERT_TRUE(session) << session.error().display();
  // The reply carries a finished status and, in field 4, the warehouse's own close. The statement
  // then needs no poll and no CloseOperation, which keeps the exchange at two calls.
  warehouse.reply_with("ExecuteStatement",
                       St({{1, status()}, {2, operation_handle(false)}, {1281, St({{1, finished(0, false)}, {4, St()}})}}));
  ASSERT_TRUE(run(databricks_execute(*session, "SET x = 1")));
  const auto calls = warehouse.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "OpenSession");
  // The sequence numbers run on from the opening into the session's statements: 1 for OpenSession,
  // 2 for the first ExecuteStatement.
  EXPECT_EQ(calls[0].sequence, 1);
  EXPECT_EQ(calls[1].sequence, 2);
  EXPECT_EQ(calls[0].trailing, 0u);
  const T& req = calls[0].req();
  // The comparison is on the exact list of field ids, so an optional field written without need
  // fails the test. Field 1284 is the namespace.
  EXPECT_EQ(req.ids(), (std::vector<int>{1, 1282, 1284, 1285}));
  EXPECT_EQ(req[1].i, 42248);
  EXPECT_EQ(req[1282].i, 42248);
  EXPECT_EQ(req[1284].ids(), (std::vector<int>{2}));
  EXPECT_EQ(req[1284][2].s, "sales");
  EXPECT_EQ(req[1285].i, 1);
  // The statement names the session's handle as it came.
  EXPECT_EQ(calls[1].req()[1][1][1].s, ScriptedWarehouse::session_guid);
  EXPECT_EQ(calls[1].req()[1][1][2].s, ScriptedWarehouse::session_secret);
  EXPECT_EQ(calls[1].req()[2].s, "SET x = 1");

  // Neither catalog nor schema: no namespace at all.
  ASSERT_TRUE(run(databricks_connect(settings())));
  // With nothing to put in it, field 1284 is left out and not sent as an empty struct.
  EXPECT_EQ(warehouse.calls().back().req().ids(), (std::vector<int>{1, 1282, 1285}));
}

TEST_F(Client_, OpenSessionOutcomes) {
  struct Case {
    const char* what;
    T response;
    std::string outcome;
    std::optional<std::string> closed_guid;
  };
  const T handle = St({{1, handle_id("g", "s")}});
  // Status 1 opens the session as 0 does, and a missing status is no failure. A failed status
  // without a message reads "Unknown error". When a refused reply still names a handle, that
  // handle is closed so the session does not stay open on the warehouse. The last case is a map
  // whose value is not UTF-8: the whole reply fails to decode, so no handle is known and nothing
  // is closed.
  const Case cases[] = {
      {"success with information opens", St({{1, status(1)}, {3, handle}}), "open", "g"},
      {"no status opens", St({{3, handle}}), "open", "g"},
      {"handle without id opens", St({{1, status()}, {3, St()}}), "open", ""},
      {"no handle", St({{1, status()}, {2, I32(7)}}), "Invalid session state: OpenSession did not return session handle", {}},
      {"failed status", St({{1, St({{1, I32(3)}})}}), "Status error: 3 Unknown error", {}},
      {"failed status with a handle is closed", St({{1, St({{1, I32(3)}, {5, Str("no warehouse")}})}, {3, handle}}),
       "Status error: 3 no warehouse", "g"},
      {"configuration that is not UTF-8",
       St({{1, status()}, {3, handle}, {4, T{.type = 13, .element = 11, .value = 11, .items = {Str("k"), Str("\xff")}}}}),
       "Thrift protocol error: bad data",
       {}},
  };
  for (const auto& c : cases) {
    // The warehouse keeps the calls of earlier cases, so closings are counted from this point and
    // not from zero.
    const auto closes_before = count("CloseSession");
    warehouse.reply_with("OpenSession", c.response);
    std::string outcome;
    // The session is a local of the coroutine and is released while the executor is still running
    // it, which is what allows its CloseSession to be sent. The settings and the output pointer
    // are parameters, not captures, so the coroutine frame keeps them.
    run([](DatabricksSettings s, std::string* out) -> Task<bool> {
      auto session = co_await databricks_connect(std::move(s));
      *out = session ? "open" : session.error().display();
      co_return true;
    }(settings(), &outcome));
    EXPECT_EQ(outcome, c.outcome) << c.what;
    if (c.closed_guid) {
      ASSERT_TRUE(settle("CloseSession", closes_before + 1)) << c.what;
      EXPECT_EQ(warehouse.calls().back().req()[1][1][1].s, *c.closed_guid) << c.what;
    } else {
      // A CloseSession sent by mistake could arrive after the outcome is known, so pending work is
      // run first; otherwise the unchanged count would prove nothing.
      drain();
      EXPECT_EQ(count("CloseSession"), closes_before) << c.what;
    }
  }
}

TEST_F(Client_, ASessionReleasedOutsideTheRunTimeSendsNothing) {
  // The last reference is dropped in the test body, not in a coroutine that the executor runs.
  // Compare OpenSessionOutcomes, where the release inside a coroutine does send the close.
  auto session = open();
  session.reset();
  drain();
  EXPECT_EQ(count("CloseSession"), 0u);
}

TEST_F(Client_, HandlesTheWarehouseDidNotIssueOrHasClosedAreRefusedInItsWords) {
  // An operation closed after its statement, and one never issued: the cancel fails with the
  // warehouse's error status.
  auto done = execute(St({{2, operation_handle(false)}, {1281, St({{1, finished(3, false)}})}}), "INSERT");
  ASSERT_TRUE(done) << done.error().display();
  // The cancel below must find the operation already closed, so the test waits for the
  // CloseOperation to arrive first.
  ASSERT_TRUE(settle("CloseOperation", 1));
  const OperationHandle closed{{"op-guid-16-bytes", "op-secret-16-byt"}, 0, false, std::nullopt};
  const OperationHandle never{{"not-issued-guid!", "not-issued-secr!"}, 0, false, std::nullopt};
  for (const auto& handle : {closed, never}) {
    // Cancelling takes only a client and a handle, so a new client without any session is enough
    // here.
    auto cancelled = run(databricks_cancel_operation(client(), handle));
    ASSERT_FALSE(cancelled) << handle.id.guid;
    EXPECT_THAT(cancelled.error().display(), HasSubstr("Invalid OperationHandle: OperationHandle [" + handle.id.guid));
  }
  // A session the warehouse no longer knows fails the statement, where the same statement on
  // a session it issued runs.
  auto session = open();
  warehouse.reply_with("ExecuteStatement", St({{2, operation_handle(false)}, {1281, St({{1, finished(1, false)}})}}));
  // This success shows that the session was usable before the restart, so the refusal that follows
  // can only come from the warehouse having forgotten it.
  ASSERT_TRUE(run(databricks_execute(session, "INSERT")));
  warehouse.restart();
  // No reply is queued for this statement: the warehouse refuses the session handle before it
  // would look for one.
  auto refused = run(databricks_execute(session, "INSERT"));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().display(), HasSubstr("Invalid SessionHandle: SessionHandle [" + ScriptedWarehouse::session_guid));
}

TEST_F(Client_, DirectResultsThatFinishTheStatement) {
  // An INSERT the warehouse finished and closed itself: one request.
  auto inserted =
      execute(St({{1, status(1)}, {2, operation_handle(false)}, {1281, St({{1, finished(3, false)}, {4, St()}})}}), "INSERT");
  ASSERT_TRUE(inserted) << inserted.error().display();
  EXPECT_EQ(inserted->rows_affected, 3);
  EXPECT_EQ(inserted->duration, 250u);
  EXPECT_TRUE(inserted->columns.empty());
  // Lets a late CloseOperation arrive before the names are compared. The warehouse already closed
  // the operation through field 4, so a second close would be a fault.
  drain();
  EXPECT_EQ(warehouse.names(), (std::vector<std::string>{"OpenSession", "ExecuteStatement"}));

  // Not closed by the warehouse: one CloseOperation with the handle as received.
  auto again = execute(St({{2, operation_handle(false, 3.0)}, {1281, St({{1, finished(3, false)}})}}), "INSERT");
  ASSERT_TRUE(again);
  // The count is 1 and not 2 because the first statement sent no close.
  ASSERT_TRUE(settle("CloseOperation", 1));
  const auto close = warehouse.calls().back();
  EXPECT_EQ(close.req()[1][1][1].s, "op-guid-16-bytes");
  // The optional double in field 4 of the handle must come back unchanged: the close sends the
  // handle as received, not one rebuilt from its ids.
  EXPECT_EQ(close.req()[1][4].d, 3.0);
}

TEST_F(Client_, PollingPausesDoubleAndTheStateTableDecides) {
  auto session = open();
  // States 0, 1 and 7 all mean that the statement is still under way, so each of these replies
  // leads to another poll.
  for (int s : {0, 1, 7, 1}) warehouse.reply_with("GetOperationStatus", state(s));
  warehouse.reply_with("GetOperationStatus", finished(5, false));
  warehouse.reply_with("ExecuteStatement", St({{2, operation_handle(false)}}));
  auto done = run(databricks_execute(session, "UPDATE t SET a = 1"));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->rows_affected, 5);
  // Five polls give four pauses: the first poll goes out at once, each unfinished answer doubles
  // the pause from 100 ms, and the finished answer ends the loop without one.
  EXPECT_EQ(clock->pauses(),
            (std::vector<milliseconds>{milliseconds(100), milliseconds(200), milliseconds(400), milliseconds(800)}));
  EXPECT_EQ(warehouse.calls().back().req()[1][1][1].s, "op-guid-16-bytes");

  struct Case {
    T reply;
    std::string expected;
  };
  // When a poll reply has a state, the state decides: the last case has status 3 but state 2 and
  // still succeeds. The status is used only when the state is missing, and then even status 1 is
  // an error. State 5 takes its text from field 5 of the reply; unknown numbers are named in the
  // text.
  const Case cases[] = {
      {state(3), "Operation failed: Operation was canceled"},
      {state(4), "Operation failed: Operation was closed unexpectedly"},
      {St({{2, I32(5)}, {5, Str("division by zero")}}), "Operation failed: division by zero"},
      {state(6), "Operation failed: Unexpected operation state: 6"},
      {state(8), "Operation failed: Operation timed out on server"},
      {state(9), "Operation failed: Unexpected operation state: 9"},
      {state(-1), "Operation failed: Unexpected operation state: -1"},
      {St({{1, St({{1, I32(1)}})}}), "Status error: 1 GetOperationStatus failed"},
      {St({{1, St({{1, I32(3)}})}, {2, I32(2)}}), "ok"},
  };
  for (const auto& c : cases) {
    warehouse.reply_with("ExecuteStatement", St({{2, operation_handle(false)}}));
    warehouse.reply_with("GetOperationStatus", c.reply);
    auto outcome = run(databricks_execute(session, "SELECT"));
    EXPECT_EQ(outcome ? "ok" : outcome.error().display(), c.expected);
  }
}

// A statement that computes for long is waited for as long as the warehouse says it runs: it
// used to be given up after 10 minutes of polling while the warehouse went on computing.
TEST_F(Client_, PollingWaitsForAStatementHoweverLongItRuns) {
  auto session = open();
  // Running for 15 minutes of the test's clock (the pauses grow to 2 s), then finished.
  constexpr int running_polls = 450 + 6;
  for (int i = 0; i < running_polls; ++i) warehouse.reply_with("GetOperationStatus", state(1));
  warehouse.reply_with("GetOperationStatus", finished());
  warehouse.reply_with("ExecuteStatement", St({{2, operation_handle(false)}}));
  auto outcome = run(databricks_execute(session, "SELECT sleep()"));
  ASSERT_TRUE(outcome) << outcome.error().display();
  milliseconds total{0};
  for (auto p : clock->pauses()) total += p;
  EXPECT_GE(total, std::chrono::minutes(15));
}

// A warehouse that stops answering its status call fails the statement with the client's
// time-out text, and the operation it named is still closed.
TEST_F(Client_, AWarehouseThatStopsAnsweringFailsTheStatus) {
  auto session = open();
  warehouse.reply_with("ExecuteStatement", St({{2, operation_handle(true)}}));
  // This 503 lacks the marker, so the transport does not retry it and the status number reaches
  // the statement's error text.
  warehouse.on("GetOperationStatus", httptest::Reply::json(503, "{}"));
  auto outcome = run(databricks_execute(session, "SELECT sleep()"));
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().display().find("503"), std::string::npos) << outcome.error().display();
  // ExecuteStatement had already returned a handle, so the failed poll must not leave that
  // operation open on the warehouse.
  EXPECT_TRUE(settle("CloseOperation", 1));
}

TEST_F(Client_, PagesWithoutDirectResults) {
  auto session = open();
  warehouse.reply_with("ExecuteStatement", St({{2, operation_handle(true)}}));
  warehouse.reply_with("GetOperationStatus", finished());
  T first = page({string_column({"a", "b"})}, true);
  // The column description travels inside the first page, in field 1281, so no separate metadata
  // call is needed.
  first.fields.emplace_back(1281, metadata(schema({{"name", 7}})));
  warehouse.reply_with("FetchResults", first);
  // A page that leaves out the flag for more rows ends the reading, as a false one would.
  warehouse.reply_with("FetchResults", page({string_column({"c"})}, std::nullopt));
  auto result = run(databricks_execute(session, "SELECT name FROM t"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->columns, (std::vector<DatabricksColumn>{{"name", "STRING"}}));
  ASSERT_EQ(result->rows.size(), 3u);
  EXPECT_EQ(result->rows[2][0], DatabricksValue(std::string("c")));
  ASSERT_TRUE(settle("CloseOperation", 1));
  std::vector<Call> fetches;
  for (const auto& c : warehouse.calls())
    if (c.name == "FetchResults") fetches.push_back(c);
  ASSERT_EQ(fetches.size(), 2u);
  // Field 1283 asks for the metadata along with the rows. It is sent only while the columns are
  // unknown, so the second fetch leaves it out.
  EXPECT_EQ(fetches[0].req().ids(), (std::vector<int>{1, 2, 3, 1283}));
  // Field 2 differs between the first fetch, 4, and a later one, 0.
  EXPECT_EQ(fetches[0].req()[2].i, 4);
  EXPECT_EQ(fetches[0].req()[3].i, 100000);
  EXPECT_EQ(fetches[1].req().ids(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(fetches[1].req()[2].i, 0);
  EXPECT_THAT(warehouse.names(), Not(Contains("GetResultSetMetadata")));
}

TEST_F(Client_, DirectMetadataWithoutResultSetAndADirectPageWithMore) {
  // Metadata but no rows in the direct results: the first fetch asks for no metadata.
  warehouse.reply_with("FetchResults", page({i64_column({1, 2})}));
  auto first = execute(St({{2, operation_handle(true)}, {1281, St({{1, finished()}, {2, metadata(schema({{"n", 4}}))}})}}));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->rows.size(), 2u);
  EXPECT_EQ(first->rows[1][0], DatabricksValue(std::int64_t{2}));
  auto fetch = warehouse.calls().back();
  EXPECT_EQ(fetch.name, "FetchResults");
  EXPECT_EQ(fetch.req().ids(), (std::vector<int>{1, 2, 3}));
  // No page of rows has been read yet, so this still counts as the first fetch although the
  // metadata is known.
  EXPECT_EQ(fetch.req()[2].i, 4);

  // A direct page with more rows, closed by the warehouse: the next page is fetched, no close.
  warehouse.reply_with("FetchResults", page({i64_column({3})}));
  auto second = execute(
      St({{2, operation_handle(true)},
          {1281, St({{1, finished()}, {2, metadata(schema({{"n", 4}}))}, {3, page({i64_column({1, 2})}, true)}, {4, St()}})}}));
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->rows.size(), 3u);
  // The page inside the direct results counts as the first one, so the only fetch is already a
  // following fetch and carries 0.
  EXPECT_EQ(warehouse.calls().back().req()[2].i, 0);
  drain();
  EXPECT_EQ(count("CloseOperation"), 1u);  // the first statement's
}

TEST_F(Client_, AFailureOnTheThirdPageReturnsNothingAndClosesTheOperation) {
  auto session = open();
  warehouse.reply_with(
      "ExecuteStatement",
      St({{2, operation_handle(true)},
          {1281, St({{1, finished()}, {2, metadata(schema({{"n", 4}}))}, {3, page({i64_column({1})}, true)}})}}));
  warehouse.reply_with("FetchResults", page({i64_column({2})}, true));
  // The message is in field 6 of the status here, while the OpenSession case has it in field 5;
  // the caller sees either.
  warehouse.reply_with("FetchResults", St({{1, St({{1, I32(3)}, {6, Str("page lost")}})}}));
  auto outcome = run(databricks_execute(session, "SELECT n"));
  // The rows of the two good pages are dropped: a caller gets the whole result or an error, not a
  // part that could pass for the whole.
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "Status error: 3 page lost");
  EXPECT_TRUE(settle("CloseOperation", 1));
}

TEST_F(Client_, MetadataChecksAndExecuteFailures) {
  struct Case {
    const char* what;
    T response;
    std::string expected;
  };
  const T handle = operation_handle(true);
  // Wraps the metadata in direct results that are already finished, so the metadata checks are the
  // next thing the client reaches.
  auto with_metadata = [&](T meta) { return St({{2, handle}, {1281, St({{1, finished()}, {2, std::move(meta)}})}}); };
  // The result format is refused whether it comes in field 3 or in field 1281. The metadata's
  // status is checked before its schema, so status 3 without a schema gives the status error, and
  // status 1 the missing schema. In direct results a failing status wins over state 2, unlike in a
  // polled reply, where the state decides.
  const Case cases[] = {
      {"metadata format 3", with_metadata(St({{1, status()}, {2, schema({})}, {3, I32(3)}})),
       "Unsupported result format: result format 3 is not supported; disable Arrow results on the cluster"},
      // An Arrow result as a warehouse announces it: resultFormat in field 1281.
      {"metadata format 0 in its field", with_metadata(St({{1, status()}, {2, schema({})}, {1281, I32(0)}})),
       "Unsupported result format: result format 0 is not supported; disable Arrow results on the cluster"},
      {"metadata failing before schema", with_metadata(St({{1, status(3)}})), "Status error: 3 GetResultSetMetadata failed"},
      {"metadata without schema", with_metadata(St({{1, status(1)}})), "Operation failed: No schema returned from metadata"},
      {"execute failing", St({{1, status(4)}}), "Status error: 4 Execute failed"},
      {"no handle", St({{1, status()}}), "Operation failed: No operation handle returned"},
      {"direct status failing", St({{2, handle}, {1281, St({{1, St({{1, status(3)}, {2, I32(2)}})}})}}),
       "Status error: 3 GetOperationStatus failed"},
      {"direct state canceled", St({{2, handle}, {1281, St({{1, state(3)}})}}), "Operation failed: Operation was canceled"},
  };
  for (const auto& c : cases) {
    auto outcome = execute(c.response);
    EXPECT_EQ(outcome ? "ok" : outcome.error().display(), c.expected) << c.what;
  }
  // An empty schema is accepted: no columns, and then the pages.
  warehouse.reply_with("FetchResults", page({}));
  auto empty = execute(with_metadata(metadata(schema({}))));
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_TRUE(empty->columns.empty());
}

TEST_F(Client_, DurationsFromTheWarehouseTimes) {
  struct Case {
    Fields times;
    std::optional<std::uint32_t> duration;
  };
  // The duration is field 8 minus field 7, in milliseconds. Without an end, or with an end before
  // the start, there is none. 5000000000 is above the 32-bit maximum and is clamped to 4294967295.
  // The last pair has a difference that does not fit a signed 64-bit number and must clamp as
  // well, not wrap round.
  const Case cases[] = {
      {{{7, I64(10)}}, std::nullopt},
      {{{7, I64(10)}, {8, I64(5)}}, std::nullopt},
      {{{7, I64(0)}, {8, I64(5'000'000'000)}}, 4294967295u},
      {{{7, I64(INT64_MIN)}, {8, I64(INT64_MAX)}}, 4294967295u},
  };
  for (const auto& c : cases) {
    Fields status_fields{{2, I32(2)}};
    for (const auto& f : c.times) status_fields.push_back(f);
    auto outcome = execute(St({{2, operation_handle(false)}, {1281, St({{1, St(status_fields)}, {4, St()}})}}));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->duration, c.duration);
  }
}

TEST_F(Client_, ServerFaultsReachTheCallerAsTheirTexts) {
  auto session = open();
  // The handler gets the call because the reply must echo its sequence number; otherwise the
  // sequence check could fail first and hide the server's text. Message type 3 is a Thrift
  // exception.
  warehouse.on_call("ExecuteStatement", [](const Call& call) {
    return ScriptedWarehouse::ok(message(3, "ExecuteStatement", call.sequence, St({{1, Str("Invalid handle")}})));
  });
  // The body ends inside the message header, so decoding runs out of input before it can know
  // which call is answered.
  warehouse.on("ExecuteStatement", ScriptedWarehouse::ok("\x80\x01\x00"));
  // An ordinary reply has its result in field 0. This one has only field 1, so it is well formed
  // but carries no success value.
  warehouse.on_call("ExecuteStatement", [](const Call& call) {
    return ScriptedWarehouse::ok(message(2, "ExecuteStatement", call.sequence, St({{1, St()}})));
  });
  // Another call's reply: the sequence id is the last call's, not this one's.
  warehouse.on_call("ExecuteStatement", [](const Call& call) {
    // OpenSession took number 1, so this fourth statement is call 5 and the reply says 4. A reply
    // that belongs to another call must not be taken as this one's result, even though its content
    // is valid.
    return ScriptedWarehouse::ok(reply("ExecuteStatement", call.sequence - 1, St({{2, operation_handle(false)}})));
  });
  // The fifth statement uses two queued replies: this marked 503, then the good one. That reply
  // also has an extra list in field 7, which must be skipped without disturbing the fields after
  // it.
  warehouse.on("ExecuteStatement", unavailable());
  warehouse.reply_with("ExecuteStatement",
                       St({{2, operation_handle(false)}, {7, List(8, {I32(1)})}, {1281, St({{1, finished()}, {4, St()}})}}));
  std::vector<std::string> texts;
  // One session serves all five statements, so a failed reply must leave it usable and its
  // numbering intact.
  for (int k = 0; k < 5; ++k) {
    auto outcome = run(databricks_execute(session, "SELECT"));
    texts.push_back(outcome ? "ok" : outcome.error().display());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Thrift protocol error: server exception for ExecuteStatement: Invalid handle",
                       "Thrift protocol error: read message begin: end of file",
                       "Thrift protocol error: no success field in response for ExecuteStatement",
                       "Thrift protocol error: out of sequence response for ExecuteStatement: expected 5, got 4", "ok"}));
  EXPECT_EQ(clock->pauses().size(), 1u);
}

// A warehouse that sends result pages without end: the rows stop at the answer memory limit
// with the limit's text, pages without rows stop at their bound, and a reply body without end
// stops while it is read; each statement's operation is still closed.
TEST_F(Client_, EndlessPagesStopAtTheAnswerMemoryLimitOrTheirBound) {
  // The limit is 1 MiB, 1048576 bytes, low enough for a few pages to reach it.
  constexpr std::uint64_t limit = std::uint64_t{1} << 20;
  tessalune::testsupport::AnswerLimit answer_limit(limit);
  auto session = open();
  const std::string cell(64 << 10, 'x');
  warehouse.reply_with("ExecuteStatement",
                       St({{2, operation_handle(true)}, {1281, St({{1, finished()}, {2, metadata(schema({{"t", 7}}))}})}}));
  // Each page holds one cell of 65536 bytes and says that more follow, so 16 pages of text alone
  // fill the limit. The bound of 40 fetches below leaves room for how the client counts its
  // memory.
  warehouse.always("FetchResults", [&](const Call& call) {
    return ScriptedWarehouse::ok(reply("FetchResults", call.sequence, page({string_column({cell})}, true)));
  });
  auto endless = run(databricks_execute(session, "SELECT endless"));
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().display(), results::answer_too_large(limit));
  EXPECT_LT(count("FetchResults"), 40u);
  EXPECT_TRUE(settle("CloseOperation", 1));

  warehouse.reply_with("ExecuteStatement",
                       St({{2, operation_handle(true)}, {1281, St({{1, finished()}, {2, metadata(schema({{"t", 7}}))}})}}));
  // Pages without rows add nothing to the answer's size, so the memory limit would not stop them;
  // a separate bound on such pages in a row has to.
  warehouse.always("FetchResults", [](const Call& call) {
    return ScriptedWarehouse::ok(reply("FetchResults", call.sequence, page({string_column({})}, true)));
  });
  // The first statement's fetches are in the record too, so its count is taken here and subtracted
  // below.
  const auto fetched = count("FetchResults");
  auto empty = run(databricks_execute(session, "SELECT nothing"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(),
            "Thrift protocol error: the warehouse sent 100 pages without rows in a row; the rest of the result was not read");
  EXPECT_EQ(count("FetchResults") - fetched, 100u);

  httptest::Reply huge = ScriptedWarehouse::ok("");
  // The body is announced as 2 to the power 40 bytes and generated while it is sent, so the test
  // need not hold it. The client has to stop during the read, before there is a message to decode.
  huge.generated_bytes = std::uint64_t{1} << 40;
  warehouse.on("ExecuteStatement", huge);
  auto one_reply = run(databricks_execute(session, "SELECT huge"));
  // The low limit stays in force through all three statements and is lifted once the last outcome
  // is known.
  answer_limit.end();
  ASSERT_FALSE(one_reply);
  EXPECT_EQ(one_reply.error().display(), results::answer_too_large(limit));
}

}  // namespace
}  // namespace tessalune::databricks
