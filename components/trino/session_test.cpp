// The session folds: what a successful reply's headers make of the session a client sends.
#include <gmock/gmock.h>

#include "trino/session.hpp"

namespace tessalune::trino {
namespace {

// Returns a copy, so that the result compares directly with an expected string or nullopt and does
// not depend on the session staying unchanged.
std::optional<std::string> value(const SessionHeaders& session, std::string_view name) {
  auto v = session_value(session, name);
  if (!v) return std::nullopt;
  return std::string(*v);
}

// One row: the stored session property header, the reply applied to it, and the header expected
// afterwards. In `before` and `after`, nullopt means the header is absent, which differs from an
// empty one.
struct FoldCase {
  const char* what;
  std::optional<std::string> before;  // X-Trino-Session before the reply
  http::Headers reply;
  std::optional<std::string> after;
};

class SessionFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(SessionFold, GivesTheExpectedSessionHeader) {
  const auto& c = GetParam();
  // The user is there to show that a fold of session properties leaves an unrelated header alone.
  SessionHeaders session{{"X-Trino-User", "u"}};
  // nullopt leaves the header out, so the fold has to create it or leave it absent.
  if (c.before) session.push_back({"X-Trino-Session", *c.before});
  apply_session_headers(trino_family, session, c.reply);
  EXPECT_EQ(value(session, "X-Trino-Session"), c.after) << c.what;
  EXPECT_EQ(value(session, "X-Trino-User"), "u") << c.what;
}

// The pieces decide the less obvious results. "a=1,,flag" splits into "a=1", "" and "flag": a
// merge drops "" because it decodes to no pair, while clearing a keeps it, hence the leading comma
// in ",flag". The bare "flag" has a key of its own and survives both. One row spells a reply
// header in lower case to cover the lookup.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionFold,
    ::testing::Values(
        FoldCase{"newest value of a key wins, replaced entries move to the end",
                 "a=0,c=3",
                 {{"X-Trino-Set-Session", "a=1"}, {"X-Trino-Set-Session", "b=2"}, {"X-Trino-Set-Session", "a=3"}},
                 "c=3,b=2,a=3"},
        FoldCase{"a fresh session", std::nullopt, {{"x-trino-set-session", "a=1"}, {"X-Trino-Set-Session", "a=3"}}, "a=3"},
        FoldCase{"a replaced entry moves to the end", "a=1,b=2,c=3", {{"X-Trino-Set-Session", "b=9"}}, "a=1,c=3,b=9"},
        FoldCase{"blanks and commas are encoded",
                 std::nullopt,
                 {{"X-Trino-Set-Session", "x=hello world"}, {"X-Trino-Set-Session", "y=1,2"}},
                 "x=hello+world,y=1%2C2"},
        FoldCase{"only the first pair of a value counts; a bare key has an empty value",
                 std::nullopt,
                 {{"X-Trino-Set-Session", "a=1&b=2"}, {"X-Trino-Set-Session", "k"}},
                 "a=1,k="},
        FoldCase{"an empty or '&'-only value changes nothing",
                 "a=1",
                 {{"X-Trino-Set-Session", ""}, {"X-Trino-Set-Session", "&&"}},
                 "a=1"},
        FoldCase{"the merge drops pieces without a key", "a=1,,flag", {{"X-Trino-Set-Session", "b=2"}}, "a=1,flag,b=2"},
        FoldCase{"the removal keeps pieces without a key", "a=1,,flag", {{"X-Trino-Clear-Session", "a"}}, ",flag"},
        FoldCase{"cleared names are trimmed", "a=1,b=2", {{"X-Trino-Clear-Session", "  a\t"}}, "b=2"},
        FoldCase{"clearing every entry removes the header",
                 "a=1,b=2",
                 {{"X-Trino-Clear-Session", "a"}, {"X-Trino-Clear-Session", "b"}},
                 std::nullopt},
        FoldCase{"clearing an absent header does not create it", std::nullopt, {{"X-Trino-Clear-Session", "a"}}, std::nullopt},
        FoldCase{"merges run before removals", "a=1", {{"X-Trino-Set-Session", "b=2"}, {"X-Trino-Clear-Session", "b"}}, "a=1"},
        FoldCase{"values that are not visible ASCII are skipped",
                 "a=1",
                 {{"X-Trino-Set-Session", "b=\x80"}, {"X-Trino-Set-Session", "c=\x01"}, {"X-Trino-Set-Session", "d=4"}},
                 "a=1,d=4"},
        FoldCase{"a current value that is not visible ASCII is replaced whole",
                 "a=\xC3\xA9",
                 {{"X-Trino-Set-Session", "b=2"}},
                 "b=2"}));

// Walks a statement list from empty to two entries and back to no header at all.
TEST(SessionHeaders, PreparedStatementsAreAddedAndDeallocatedByDecodedName) {
  SessionHeaders session;
  // "q%202" decodes to "q 2" and is encoded again as "q+2", so the stored spelling differs from
  // the one that arrived.
  apply_session_headers(trino_family, session, {{"X-Trino-Added-Prepare", "q1=SELECT+1"}, {"X-Trino-Added-Prepare", "q%202=x"}});
  EXPECT_EQ(value(session, "X-Trino-Prepared-Statement"), "q1=SELECT+1,q+2=x");
  // No "=" is needed: the whole value is the key, and "q+2" decodes to the same "q 2".
  apply_session_headers(trino_family, session, {{"X-Trino-Deallocated-Prepare", "q+2"}});
  EXPECT_EQ(value(session, "X-Trino-Prepared-Statement"), "q1=SELECT+1");
  apply_session_headers(trino_family, session, {{"X-Trino-Deallocated-Prepare", "q1"}});
  EXPECT_EQ(value(session, "X-Trino-Prepared-Statement"), std::nullopt);
}

TEST(SessionHeaders, CatalogSchemaPathRoleAndTransactionFollowTheReply) {
  // Starting at "NONE" makes the new id replace a stored value rather than add a header.
  SessionHeaders session{{"X-Trino-Transaction-Id", "NONE"}};
  apply_session_headers(trino_family, session,
                        {{"X-Trino-Set-Catalog", "c2"},
                         {"X-Trino-Set-Schema", "s2"},
                         {"X-Trino-Set-Path", "p"},
                         {"X-Trino-Set-Role", "system=ROLE{admin}"},
                         {"X-Trino-Started-Transaction-Id", "t1"}});
  // Read back in lower case, since lookups ignore the case of a name.
  EXPECT_EQ(value(session, "x-trino-catalog"), "c2");
  EXPECT_EQ(value(session, "X-Trino-Schema"), "s2");
  EXPECT_EQ(value(session, "X-Trino-Path"), "p");
  // Roles pass through the merge, which encodes the braces; catalog, schema and path are copied
  // byte for byte.
  EXPECT_EQ(value(session, "X-Trino-Role"), "system=ROLE%7Badmin%7D");
  EXPECT_EQ(value(session, "X-Trino-Transaction-Id"), "t1");
  apply_session_headers(trino_family, session, {{"X-Trino-Clear-Transaction-Id", "true"}});
  EXPECT_EQ(value(session, "X-Trino-Transaction-Id"), "NONE");
  // value() sees only the first match, so a second Transaction-Id would go unnoticed without this
  // count.
  EXPECT_EQ(
      std::count_if(session.begin(), session.end(), [](auto& h) { return http::iequals(h.name, "X-Trino-Transaction-Id"); }), 1);
}

// The steps share one session, so each reply builds on the state left by the one before.
TEST(SessionHeaders, AuthorizationUserIsSwitchedAndReset) {
  SessionHeaders session{{"X-Trino-User", "u1"}};
  apply_session_headers(trino_family, session, {{"X-Trino-Set-Authorization-User", "u2"}});
  EXPECT_EQ(value(session, "X-Trino-User"), "u2");
  EXPECT_EQ(value(session, "X-Trino-Original-User"), "u1");
  apply_session_headers(trino_family, session, {{"X-Trino-Set-Original-Roles", "r1"}, {"X-Trino-Set-Original-Roles", "r2"}});
  EXPECT_EQ(value(session, "X-Trino-Original-Roles"), "r1,r2");
  apply_session_headers(trino_family, session, {{"X-Trino-Set-Original-Roles", "r3"}});
  EXPECT_EQ(value(session, "X-Trino-Original-Roles"), "r1,r2,r3");
  // The header works by being there, so an empty value still resets. It moves u1 back to User,
  // which removes Original-User, and drops the roles.
  apply_session_headers(trino_family, session, {{"X-Trino-Reset-Authorization-User", ""}});
  EXPECT_EQ(value(session, "X-Trino-User"), "u1");
  EXPECT_EQ(value(session, "X-Trino-Original-User"), std::nullopt);
  EXPECT_EQ(value(session, "X-Trino-Original-Roles"), std::nullopt);

  // A reset without an original user only drops the original roles.
  session.push_back({"X-Trino-Original-Roles", "r"});
  // With no Original-User to take, User is not written; the value "x" is not read.
  apply_session_headers(trino_family, session, {{"X-Trino-Reset-Authorization-User", "x"}});
  EXPECT_EQ(value(session, "X-Trino-User"), "u1");
  EXPECT_EQ(value(session, "X-Trino-Original-Roles"), std::nullopt);
}

// Two filters are at work: the prefix, which hides X-Trino-Set-Catalog, and the family's
// switches_users flag, which hides the user and path headers even under the right prefix.
TEST(SessionHeaders, PrestoReadsItsOwnFamilyOnly) {
  SessionHeaders session{{"X-Presto-User", "u"}, {"X-Presto-Session", "offset_clause_enabled=true"}};
  apply_session_headers(presto_family, session,
                        {{"X-Presto-Set-Session", "a=1"},
                         {"X-Trino-Set-Catalog", "ignored"},
                         {"X-Presto-Set-Authorization-User", "ignored"},
                         {"X-Presto-Set-Path", "ignored"},
                         {"X-Presto-Set-Catalog", "c"}});
  EXPECT_EQ(value(session, "X-Presto-Session"), "offset_clause_enabled=true,a=1");
  EXPECT_EQ(value(session, "X-Presto-Catalog"), "c");
  EXPECT_EQ(value(session, "X-Presto-User"), "u");
  EXPECT_EQ(value(session, "X-Presto-Path"), std::nullopt);
  EXPECT_EQ(value(session, "X-Trino-Catalog"), std::nullopt);
  apply_session_headers(presto_family, session, {{"X-Presto-Clear-Session", "offset_clause_enabled"}});
  EXPECT_EQ(value(session, "X-Presto-Session"), "a=1");
}

}  // namespace
}  // namespace tessalune::trino
