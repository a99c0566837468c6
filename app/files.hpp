#pragma once
// Database files named on the command line, or handed over by a second start: each opens the
// saved SQLite, SQLCipher, DuckDB or local LibSQL connection whose path names that file (the
// same text, or another name of the same existing file: a link, ".."), or becomes a new saved
// connection (DuckDB for ".duckdb" and ".ddb", SQLite otherwise) named after the file. A file
// named twice in one start opens the connection its first naming found or made.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/client/client.hpp"
#include "config/connection.hpp"
#include "core/task.hpp"
#include "platform/app.hpp"

namespace tessalune::files {

// The file path a saved configuration points at, for the kinds that have one (SQLite,
// SQLCipher, DuckDB, and LibSQL on a local file).
std::optional<std::string> connection_file_path(const config::ConnectionConfig& c);

struct NewConnection {
  std::string name;
  config::ConnectionConfig config;
};
// The saved connection made for a path no saved connection points at.
NewConnection new_file_connection(const std::string& path);

struct Outcome {
  bool created = false;     // at least one connection was saved
  std::size_t windows = 0;  // database windows opened or brought forward
};

// Opens the database windows of `paths` one after another with the saved connections read
// once (and those it makes added to them); fails only when the saved connections cannot be
// listed.
Task<Result<Outcome, client::LocalDataError>> open_file_connections(std::vector<std::string> paths,
                                                                    std::shared_ptr<client::Client> client,
                                                                    std::shared_ptr<platform::App> app);

// Collects the paths of `args` (the process's own when absent), opens them, and tells the
// windows "refresh-connections" half a second later when one was saved. Blocks until the windows
// are open. Answers the number of paths collected and of windows opened.
struct ArgsOutcome {
  std::size_t paths = 0;
  std::size_t windows = 0;
};
ArgsOutcome open_files_from_args(std::shared_ptr<platform::App> app, std::optional<std::string> working_dir,
                                 std::vector<std::string> args);

}  // namespace tessalune::files
