#pragma once
// Window geometry kept by label and stored in `.window-state` in the configuration folder.
//
// The file has no header and no count: one record per label, all numbers little-endian.
//
// | offset | size | type | content                               |
// |--------|------|------|---------------------------------------|
// | 0      | 2    | u16  | n, the byte length of the label       |
// | 2      | n    | UTF-8| the label                             |
// | 2+n    | 4    | u32  | width, logical pixels; 0 stands for 10 |
// | 6+n    | 4    | u32  | height; 0 stands for 10                |
// | 10+n   | 4    | i32  | x of the outer top-left corner         |
// | 14+n   | 4    | i32  | y                                      |
//
// One trailing byte is ignored. A short record or a label that is not UTF-8 makes the whole
// file count as damaged: nothing of it is used. The file is rewritten whole, into a temporary
// file that then replaces it, so a crash never leaves a torn file behind.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/result.hpp"
#include "platform/app.hpp"

namespace tessalune::window_state {

struct WindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

using StateMap = std::map<std::string, WindowState, std::less<>>;

// The records of a `.window-state` file's bytes; nothing when the bytes are damaged.
std::optional<StateMap> decode(std::string_view bytes);
// The file's bytes for `states`. Labels longer than 65,535 bytes are left out (no window
// label comes near; their length would not fit the field).
std::string encode(const StateMap& states);

// Shared by every holder: the same path, map and skip set.
class WindowStateManager {
 public:
  explicit WindowStateManager(std::filesystem::path path, StateMap states = {});

  const std::filesystem::path& path() const { return shared_->path; }
  std::optional<WindowState> get(std::string_view label) const;
  // Rewrites the file from the map; a failure goes to the standard error stream.
  void sync() const;
  // Forgets `label` for good in this run: its record goes, and close requests no longer
  // record it. Rewrites the file only when a record was removed.
  void remove(std::string_view label);
  // Records the geometry of a window asked to close, unless its label was removed.
  void on_close(platform::Window& window);
  // Records every open window at the program's end; the file is not written when there is no
  // window or a capture fails.
  void save_all(platform::App& app);

  // For the openers and tests.
  void put(std::string label, WindowState state);
  StateMap snapshot() const;

 private:
  struct Shared {
    std::filesystem::path path;
    mutable std::mutex map_mutex;
    StateMap map;
    mutable std::mutex skip_mutex;
    std::set<std::string, std::less<>> skip;
  };
  std::shared_ptr<Shared> shared_;
};

// A new manager for the file at `path`, with what it holds (nothing when missing or damaged).
WindowStateManager window_state_load(const std::filesystem::path& path);

// The geometry of `window` in logical pixels: physical sizes divided by the scale factor,
// rounded half away from zero and clamped to the field's range.
Result<WindowState, std::string> window_state_capture(const platform::Window& window);

}  // namespace tessalune::window_state
