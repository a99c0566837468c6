// Transaction lists on the engines reached over HTTP, against a runner that records each text
// and fails the ones it is told to.
#include <gtest/gtest.h>

#include <set>

#include "database/sequences.hpp"
#include "testsupport/run.hpp"

namespace {

using namespace tessalune;
using database::DatabaseError;
using Outcome = Result<void, DatabaseError>;

// Shared by a test and its runner. Texts in `failing` match exactly, so "ROLLBACK" would not fail
// a sent "ROLLBACK;".
struct Recorder {
  std::vector<std::string> sent;
  std::set<std::string> failing;
};

database::TextRunner runner_of(std::shared_ptr<Recorder> recorder) {
  // The coroutine reads `recorder` from the closure, not from its own frame, so the runner must
  // outlive each task it returns. The sequence functions ensure this by holding the runner as a
  // by-value parameter while they await.
  return [recorder](std::string text) -> Task<Outcome> {
    // Recording comes before the failure check, so a failing text still appears in `sent`.
    recorder->sent.push_back(text);
    if (recorder->failing.contains(text)) co_return Unexpected(DatabaseError::io(database::IoError::other(text + " failed")));
    co_return Outcome();
  };
}

using testsupport::run;

const std::vector<std::string> five = {"s1", "s2", "s3", "s4", "s5"};

TEST(TransactionSequences, PlainSequenceStopsAtTheFailureAndUndoesNothing) {
  auto recorder = std::make_shared<Recorder>();
  // Failing the middle text shows both sides: s1 and s2 were sent before it, while s4 and s5 must
  // be missing from `sent`.
  recorder->failing = {"s3"};
  auto outcome = run(database::run_in_sequence(five, runner_of(recorder)));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "IO error: s3 failed");
  EXPECT_EQ(recorder->sent, (std::vector<std::string>{"s1", "s2", "s3"}));

  // An empty list never calls the runner and succeeds, unlike the bracketed form, which still
  // sends its opening and commit.
  auto empty = std::make_shared<Recorder>();
  EXPECT_TRUE(run(database::run_in_sequence({}, runner_of(empty))));
  EXPECT_TRUE(empty->sent.empty());
}

// One row of the table: `failing` scripts the runner, while `sent` and `answer` are the expected
// texts, in order, and the expected error display.
struct BracketCase {
  const char* name;
  database::BracketTexts texts;
  std::vector<std::string> statements;
  std::set<std::string> failing;
  std::vector<std::string> sent;
  const char* answer;  // null: success
};

TEST(TransactionSequences, BracketedListsSendAndAnswerPerEngine) {
  const std::vector<BracketCase> cases = {
      {"empty list is opened and committed", database::databend_brackets, {}, {}, {"BEGIN", "COMMIT"}, nullptr},
      {"third text fails, rollback works",
       database::trino_brackets,
       five,
       {"s3"},
       {"START TRANSACTION;", "s1", "s2", "s3", "ROLLBACK;"},
       "IO error: s3 failed"},
      {"rollback fails on Databend: its failure is answered",
       database::databend_brackets,
       five,
       {"s3", "ROLLBACK"},
       {"BEGIN", "s1", "s2", "s3", "ROLLBACK"},
       "IO error: ROLLBACK failed"},
      {"rollback fails on Databricks: the text's failure is answered",
       database::databricks_brackets,
       five,
       {"s3", "ROLLBACK TRANSACTION"},
       {"BEGIN TRANSACTION", "s1", "s2", "s3", "ROLLBACK TRANSACTION"},
       "IO error: s3 failed"},
      {"failing opening sends nothing more",
       database::trino_brackets,
       five,
       {"START TRANSACTION;"},
       {"START TRANSACTION;"},
       "IO error: START TRANSACTION; failed"},
      {"failing commit is answered without a rollback",
       database::databend_brackets,
       {"s1"},
       {"COMMIT"},
       {"BEGIN", "s1", "COMMIT"},
       "IO error: COMMIT failed"},
  };
  for (const auto& c : cases) {
    // A fresh recorder for each case keeps the texts of earlier cases out of `sent`.
    auto recorder = std::make_shared<Recorder>();
    recorder->failing = c.failing;
    auto outcome = run(database::run_bracketed(c.statements, c.texts, runner_of(recorder)));
    EXPECT_EQ(recorder->sent, c.sent) << c.name;
    if (c.answer) {
      // The assertion guards the error() access below, which needs a failed outcome. When it fails
      // it leaves the whole test, so later cases do not run.
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error().display(), c.answer) << c.name;
    } else {
      EXPECT_TRUE(outcome) << c.name;
    }
  }
}

}  // namespace
