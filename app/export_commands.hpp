#pragma once
// Result exports written in pieces. The rows of a result live in the page, so the page encodes
// them a piece at a time (never the whole text at once) and hands each piece here; the file
// grows as a part file beside the target (core/part_file) and replaces the target only when
// the last piece is in. One command, `export_file`, takes a step:
//
//   {"export": name, "step": "open", "path": absolute path}   makes the part file
//   {"export": name, "step": "append", "text": piece}          appends the piece's UTF-8 bytes
//   {"export": name, "step": "finish"}                          renames the part file over the target
//   {"export": name, "step": "abort"}                           removes the part file
//
// An append may also come as bytes (application/octet-stream): "{name}\n" and then the piece's
// bytes, written as they are. A window's pages send their pieces so: a piece encoded once, in
// the page, and no JSON text of it made or read on either side.
//
// The page names each export itself, unique within its window. Only a path the window's save
// dialog answered (the shell's file scope) is written: "forbidden path: {path}" otherwise. A
// write that fails removes the part file and answers "failed to write {path}: {reason}", so the
// user's previous file stays as it was. Aborting an export that is gone is no failure (Cancel
// may cross the last piece). A window that closes removes the part files of its unfinished
// exports.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/invocation.hpp"

namespace tessalune::app {

class ExportFile;

// Unfinished exports by window and name. The lock is held for one insert or removal only.
class ExportFiles {
 public:
  // False when the window already runs an export of that name.
  bool insert(const std::string& label, const std::string& name, std::shared_ptr<ExportFile> file);
  std::shared_ptr<ExportFile> find(const std::string& label, const std::string& name) const;
  // Removes the entry only while it still holds `file`; answers whether it did.
  bool remove(const std::string& label, const std::string& name, const ExportFile* file);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ExportFile>> files_;
};

std::shared_ptr<ExportFiles> export_files_state(platform::App& app);

namespace commands {

Task<Answer> export_file(Invocation in);

}  // namespace commands

}  // namespace tessalune::app
