#pragma once
// Generated test rows as INSERT statements: the options record the pages send, the generator
// that turns them into rows, the statement layout, the batches a run sends, and the preview and
// export bodies of the batch-insert commands.
//
// Statement of n >= 1 rows, byte for byte (LF line ends, no final line feed):
//
//   INSERT INTO {entry} ({column, column, ...})\n
//   VALUES\n
//   ({row 1}),\n
//   ...
//   ({row n});
//
// `entry` and the column names are written exactly as given: the caller quotes or qualifies
// them. An export of 0 rows is an empty file (the header alone would be no statement).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch-insert/value.hpp"
#include "core/result.hpp"
#include "core/task.hpp"

namespace tessalune::json {
class Value;
struct ReadError;
}  // namespace tessalune::json

namespace tessalune::batch_insert {

struct InsertColumn {
  std::string name;                 // written into the column list as given
  std::vector<InsertValue> values;  // the alternatives; a column without any is left out
};

// The "options" argument of sql_batch_insert_preview, sql_export_batch_insert, sql_batch_insert.
struct BatchInsertOptions {
  std::string entry;  // what follows "INSERT INTO", as given
  std::vector<InsertColumn> columns;
  std::uint64_t count = 0;  // rows to generate
};

const json::Kind& json_kind(const InsertColumn*);
const json::Kind& json_kind(const BatchInsertOptions*);

// Reads the options from the command argument's JSON value; the error is the reader's message
// (the shell wraps it into the argument-error text).
[[nodiscard]] Result<BatchInsertOptions, json::ReadError> read_batch_insert_options(const json::Value& value);

inline constexpr std::uint64_t INSERT_BATCH_ROWS = 100;  // rows per statement of a run
inline constexpr std::uint64_t PREVIEW_MAX_ROWS = 10;    // rows a preview shows

// The options made ready for drawing rows: the kept columns only, each with its alternatives.
struct BatchInsertGenerator {
  std::string entry;
  std::string column_list;                           // kept column names joined by ", "
  std::vector<std::vector<InsertValue>> value_sets;  // per kept column, its alternatives
  LiteralStyle style = LiteralStyle::standard;       // how quoted Custom texts are written
};

// Builds the generator, or refuses (before any row exists) an alternative with no value to
// generate: the text of check_insert_value for the first such alternative.
[[nodiscard]] Result<BatchInsertGenerator, std::string> batch_insert_generator_new(BatchInsertOptions options,
                                                                                   LiteralStyle style);

// Appends one row: every kept column's cell, drawn afresh, joined by ", " (empty with no column).
void generate_insert_row(const BatchInsertGenerator& generator, RandomSource& random, std::string& out);
// Appends "INSERT INTO {entry} ({columns})\nVALUES\n".
void append_insert_header(const BatchInsertGenerator& generator, std::string& out);
// The statement of n >= 1 fresh rows.
[[nodiscard]] std::string build_insert_statement(const BatchInsertGenerator& generator, std::uint64_t n, RandomSource& random);

// The statements of a run: one INSERT of at most `batch_size` rows at a time, each generated
// only when asked for. `random` null: the calling thread's own source at each step.
class InsertBatches {
 public:
  InsertBatches(BatchInsertGenerator generator, std::uint64_t batch_size, std::uint64_t remaining,
                RandomSource* random = nullptr);
  // The next statement, or none when every row has been put into one.
  [[nodiscard]] std::optional<std::string> next_insert_batch();
  [[nodiscard]] std::uint64_t remaining() const { return remaining_; }

 private:
  BatchInsertGenerator generator_;
  std::uint64_t batch_size_;
  std::uint64_t remaining_;
  RandomSource* random_;
};

// The engine layer's name for the statements it takes over in database_batch_insert.
using BatchInsertStatements = InsertBatches;

// The body of sql_batch_insert_preview: "-- Example\n" and, when count > 0, the statement of
// min(count, PREVIEW_MAX_ROWS) rows; or the refusal of batch_insert_generator_new.
[[nodiscard]] Result<std::string, std::string> sql_batch_insert_preview(BatchInsertOptions options,
                                                                        LiteralStyle style = LiteralStyle::standard,
                                                                        RandomSource* random = nullptr);

// Writes the whole insert for `count` rows to `path`, one row at a time through a 32 KiB
// buffer, so any count runs in constant memory: into a part file beside it that replaces the
// file at `path` (keeping its mode) only once complete, so a failure or a kill leaves an
// earlier file as it was. Blocking. Errors: the operating system's text
// "{message} (os error {n})"; nothing of the export is left behind.
[[nodiscard]] Result<void, std::string> export_batch_insert_file(const std::string& path, const BatchInsertGenerator& generator,
                                                                 std::uint64_t count, RandomSource& random);

// The body of sql_export_batch_insert: checks the options, then runs export_batch_insert_file on
// the blocking pool ("background task failed" when that task itself fails).
[[nodiscard]] Task<Result<void, std::string>> sql_export_batch_insert(std::string path, BatchInsertOptions options,
                                                                      LiteralStyle style = LiteralStyle::standard);

}  // namespace tessalune::batch_insert
