/*
 * Turns a description of columns and their value alternatives into INSERT statements with random
 * rows. The options are first made into a generator, which checks each alternative against the
 * literal style once; the row and statement builders then rely on that and have no error path. The
 * generator feeds a short preview, a series of batches, or an export file holding one single
 * statement. Randomness comes from a source the caller passes or from that of the running thread.
 */
#include "batch-insert/lib.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/blocking.hpp"
#include "core/c_text.hpp"
#include "core/part_file.hpp"
#include "json/declare.hpp"

namespace tessalune::batch_insert {

// ---- reading ---------------------------------------------------------------------------------

const json::Kind& json_kind(const InsertColumn*) {
  using R = InsertColumn;
  // The unnamed pointer only selects the overload for this type. The static is built once, at the
  // first call, and the returned reference stays valid from then on.
  static const json::RecordKind k("InsertColumn",
                                  {json::field<&R::name>("name", json::Presence::required, "column name, written as given"),
                                   json::field<&R::values>("values", json::Presence::required, "value alternatives")});
  return k.kind();
}

const json::Kind& json_kind(const BatchInsertOptions*) {
  using R = BatchInsertOptions;
  static const json::RecordKind k(
      "BatchInsertOptions", {json::field<&R::entry>("entry", json::Presence::required, "target after INSERT INTO, as given"),
                             json::field<&R::columns>("columns", json::Presence::required, "columns in output order"),
                             json::field<&R::count>("count", json::Presence::required, "rows to generate", &json::usize_kind())});
  return k.kind();
}

// Checks the shape of the JSON only; whether a value fits the database is decided when the
// generator is made.
Result<BatchInsertOptions, json::ReadError> read_batch_insert_options(const json::Value& value) {
  return json::from_value<BatchInsertOptions>(value);
}

// ---- generator and statements ----------------------------------------------------------------

Result<BatchInsertGenerator, std::string> batch_insert_generator_new(BatchInsertOptions options, LiteralStyle style) {
  BatchInsertGenerator g;
  g.entry = std::move(options.entry);
  g.style = style;
  for (auto& column : options.columns) {
    // Such a column is left out of the column list and the value sets alike. The two must stay in
    // step, because a row matches values to names by position alone.
    if (column.values.empty()) continue;
    // All alternatives are checked, not just one, because any of them may be drawn later. An empty
    // text means the value is accepted; the first refusal ends the whole call.
    for (const auto& v : column.values)
      if (std::string refusal = check_insert_value(v, column.name, style); !refusal.empty())
        return Unexpected(std::move(refusal));
    if (!g.column_list.empty()) g.column_list += ", ";
    g.column_list += column.name;
    g.value_sets.push_back(std::move(column.values));
  }
  return g;
}

// Appends one value per column to `out`, without clearing it and without parentheses, which the
// caller adds. No value set is empty, so size() - 1 cannot wrap below zero; with three
// alternatives the draw runs from 0 to 2.
void generate_insert_row(const BatchInsertGenerator& generator, RandomSource& random, std::string& out) {
  bool first = true;
  for (const auto& alternatives : generator.value_sets) {
    if (!first) out += ", ";
    first = false;
    // A single alternative is taken without a draw.
    const std::size_t pick = alternatives.size() == 1 ? 0 : static_cast<std::size_t>(random.uniform(0, alternatives.size() - 1));
    render_insert_value(alternatives[pick], random, generator.style, out);
  }
}

// Shared by the statements and the export, so both begin alike and end just where the first row's
// parenthesis goes.
void append_insert_header(const BatchInsertGenerator& generator, std::string& out) {
  out += "INSERT INTO ";
  out += generator.entry;
  out += " (";
  out += generator.column_list;
  out += ")\nVALUES\n";
}

// `n` must be at least 1, since with 0 the header would be followed by a bare semicolon. Both
// callers in this file make sure of that.
std::string build_insert_statement(const BatchInsertGenerator& generator, std::uint64_t n, RandomSource& random) {
  std::string out;
  append_insert_header(generator, out);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i != 0) out += ",\n";
    out += '(';
    generate_insert_row(generator, random, out);
    out += ')';
  }
  out += ';';
  return out;
}

InsertBatches::InsertBatches(BatchInsertGenerator generator, std::uint64_t batch_size, std::uint64_t remaining,
                             RandomSource* random)
    : generator_(std::move(generator)), batch_size_(batch_size), remaining_(remaining), random_(random) {}

std::optional<std::string> InsertBatches::next_insert_batch() {
  // A batch size of 0 has to end the series here: `remaining_` would never shrink, and a caller
  // looping until none is answered would not stop.
  if (remaining_ == 0 || batch_size_ == 0) return std::nullopt;
  // With 250 rows left and batches of 100, the calls give 100, 100 and 50 rows, and the fourth
  // answers none.
  const std::uint64_t n = std::min(batch_size_, remaining_);
  remaining_ -= n;
  return build_insert_statement(generator_, n, random_ != nullptr ? *random_ : thread_random());
}

// ---- commands --------------------------------------------------------------------------------

Result<std::string, std::string> sql_batch_insert_preview(BatchInsertOptions options, LiteralStyle style, RandomSource* random) {
  // Read before the options are moved away in the next line.
  const std::uint64_t n = std::min(options.count, PREVIEW_MAX_ROWS);
  auto generator = batch_insert_generator_new(std::move(options), style);
  if (!generator) return Unexpected(std::move(generator.error()));
  // With zero rows this comment line is the whole preview.
  std::string out = "-- Example\n";
  if (n > 0) out += build_insert_statement(*generator, n, random != nullptr ? *random : thread_random());
  return out;
}

namespace {

std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// The export file: a part file beside the target written through a 32 KiB buffer, renamed
// over the target once every row is in it (core/part_file.hpp), so a kill or a failure leaves
// the user's previous file whole. Removed when it goes uncommitted.
class ExportFile {
 public:
  static constexpr std::size_t buffer_size = 32 * 1024;

  // A flush comes only after a row has pushed the buffer past its limit, so there is room for
  // twice that size and the overshoot need not reallocate.
  explicit ExportFile(core::PartFile file) : file_(std::move(file)) { buffer_.reserve(buffer_size * 2); }

  std::string& buffer() { return buffer_; }

  // Writes the buffer out once it holds a full block.
  Result<void, std::string> maybe_flush() {
    if (buffer_.size() < buffer_size) return {};
    return flush();
  }

  // The buffer is emptied only after a successful write. maybe_flush() leaves a rest below the
  // limit, so this has to be called once more at the end.
  Result<void, std::string> flush() {
    if (auto written = file_.write(buffer_); !written) return Unexpected(os_error_text(written.error()));
    buffer_.clear();
    return {};
  }

  // Does not write the buffer itself: whatever is still in it would be missing from the target.
  Result<void, std::string> commit() {
    if (auto done = file_.commit(); !done) return Unexpected(os_error_text(done.error()));
    return {};
  }

 private:
  core::PartFile file_;
  std::string buffer_;
};

}  // namespace

Result<void, std::string> export_batch_insert_file(const std::string& path, const BatchInsertGenerator& generator,
                                                   std::uint64_t count, RandomSource& random) {
  auto part = core::PartFile::create(path);
  if (!part) return Unexpected(os_error_text(part.error()));
  ExportFile file(std::move(*part));
  // Rows are built directly in the file's buffer. The reference stays good because a flush clears
  // that string and does not replace it.
  std::string& out = file.buffer();
  // The header alone would be a statement cut short that no database runs: zero rows leave the
  // file empty instead.
  if (count > 0) append_insert_header(generator, out);
  for (std::uint64_t i = 0; i < count; ++i) {
    out += '(';
    generate_insert_row(generator, random, out);
    // The last row closes the statement and the others go on with a comma. For two rows, i = 0
    // gives the comma and i = 1 the semicolon.
    out += i + 1 < count ? "),\n" : ");";
    // Returning early leaves the part file uncommitted, so the target keeps its earlier content.
    if (auto r = file.maybe_flush(); !r) return r;
  }
  if (auto r = file.flush(); !r) return r;
  return file.commit();
}

namespace {
// Owns all it needs, because it runs on another thread. thread_random() is called inside the
// operator, so it is the source of the thread that does the work.
struct ExportJob {
  std::string path;
  BatchInsertGenerator generator;
  std::uint64_t count;
  Result<void, std::string> operator()() { return export_batch_insert_file(path, generator, count, thread_random()); }
};
}  // namespace

Task<Result<void, std::string>> sql_export_batch_insert(std::string path, BatchInsertOptions options, LiteralStyle style) {
  // File calls take the path as a C string and would stop at a NUL, ending up at another file than
  // the one named.
  if (auto refused = core::nul_refusal("the path", path)) co_return Unexpected(std::move(*refused));
  const std::uint64_t count = options.count;
  // A refused value ends the command here, before any file is created.
  auto generator = batch_insert_generator_new(std::move(options), style);
  if (!generator) co_return Unexpected(std::move(generator.error()));
  // The job is built before the co_await: g++ 12 mishandles init-captures made inside one.
  ExportJob job{std::move(path), std::move(*generator), count};
  auto done = co_await core::run_blocking(std::move(job));
  // Two results are nested: the outer one says whether the task ran at all, the inner one is the
  // export's own and is passed on.
  if (!done) co_return Unexpected(std::string("background task failed"));
  co_return std::move(*done);
}

}  // namespace tessalune::batch_insert
