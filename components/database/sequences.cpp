/*
 * Sends a transaction's texts through the caller's runner, awaiting each outcome before deciding
 * what to send next.
 */
#include "database/sequences.hpp"

namespace tessalune::database {

Task<Result<void, DatabaseError>> run_in_sequence(std::vector<std::string> statements, TextRunner runner) {
  for (auto& text : statements) {
    auto done = co_await runner(std::move(text));
    if (!done) co_return done;
  }
  co_return Result<void, DatabaseError>();
}

Task<Result<void, DatabaseError>> run_bracketed(std::vector<std::string> statements, BracketTexts texts, TextRunner runner) {
  auto opened = co_await runner(std::string(texts.open));
  if (!opened) co_return opened;
  for (auto& text : statements) {
    auto done = co_await runner(std::move(text));
    if (done) continue;
    auto rolled_back = co_await runner(std::string(texts.rollback));
    // With s3 and ROLLBACK both failing, databend_brackets answer ROLLBACK's error and
    // databricks_brackets answer s3's. A rollback that succeeds still leaves s3's failure as the
    // answer.
    if (!rolled_back && texts.rollback_failure_wins) co_return rolled_back;
    co_return done;
  }
  co_return co_await runner(std::string(texts.commit));
}

}  // namespace tessalune::database
