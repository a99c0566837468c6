/*
 * Keeps each window's size and position by label and carries them between runs in a small binary
 * file. window_state_load checks and decodes that file into a manager; on_close and save_all then
 * capture live windows into the shared map, and sync encodes the whole map back to disk. Copies of
 * a manager share one map and one skip set, each under its own mutex, and no method holds both at
 * once. sync takes the map mutex itself, so a caller must have let go of it first.
 */
#include "app/window_state.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include "platform/file_access.hpp"

namespace tessalune::window_state {

namespace {

constexpr std::size_t record_fixed_bytes = 16;  // width, height, x, y
constexpr std::uint32_t zero_size_stands_for = 10;

std::uint32_t get_u32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
  // higher bytes. Bytes 84 03 00 00 give 0x384, a width of 900.
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one,
    // such as a stray continuation byte.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 2) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, values past U+10FFFF and surrogates. C3 A9 gives 0xE9 and passes; C0
    // 80 gives 0, below the 0x80 a two-byte form must reach, and fails.
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Applied both on reading and on writing: a size of 0 put into the map stays 0 there, but is
// written as 10.
std::uint32_t stored_size(std::uint32_t v) { return v == 0 ? zero_size_stands_for : v; }

template <class T>
T round_clamped(double v) {
  // NaN fails both range tests below and would reach the cast, which is undefined for it. The
  // range tests come before the cast for the same reason; an unsigned field turns -3 into 0.
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  if (r <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (r >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

}  // namespace

std::optional<StateMap> decode(std::string_view bytes) {
  StateMap map;
  std::size_t at = 0;
  // `at` never passes the end, so the subtraction cannot wrap. Empty input skips the loop and
  // yields an empty map, which is not damage.
  while (bytes.size() - at >= 2) {
    std::size_t n = static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
    at += 2;
    // Compared with the bytes left, since substr would quietly shorten a label that runs past the
    // end.
    if (bytes.size() - at < n) return std::nullopt;
    auto label = bytes.substr(at, n);
    if (!valid_utf8(label)) return std::nullopt;
    at += n;
    if (bytes.size() - at < record_fixed_bytes) return std::nullopt;
    WindowState s;
    s.width = stored_size(get_u32(bytes, at));
    s.height = stored_size(get_u32(bytes, at + 4));
    s.x = static_cast<std::int32_t>(get_u32(bytes, at + 8));
    s.y = static_cast<std::int32_t>(get_u32(bytes, at + 12));
    at += record_fixed_bytes;
    map.insert_or_assign(std::string(label), s);  // a later record replaces an earlier one
  }
  return map;
}

std::string encode(const StateMap& states) {
  std::string out;
  for (auto& [label, s] : states) {
    if (label.size() > 0xFFFF) continue;
    out += static_cast<char>(label.size() & 0xFF);
    out += static_cast<char>((label.size() >> 8) & 0xFF);
    out += label;
    put_u32(out, stored_size(s.width));
    put_u32(out, stored_size(s.height));
    put_u32(out, static_cast<std::uint32_t>(s.x));
    put_u32(out, static_cast<std::uint32_t>(s.y));
  }
  return out;
}

WindowStateManager::WindowStateManager(std::filesystem::path path, StateMap states) : shared_(std::make_shared<Shared>()) {
  shared_->path = std::move(path);
  shared_->map = std::move(states);
}

std::optional<WindowState> WindowStateManager::get(std::string_view label) const {
  std::lock_guard lock(shared_->map_mutex);
  auto it = shared_->map.find(label);
  if (it == shared_->map.end()) return std::nullopt;
  return it->second;
}

void WindowStateManager::sync() const {
  // Held through the rename, so two syncs on the same shared state never write the temporary file
  // at once.
  std::lock_guard lock(shared_->map_mutex);
  auto bytes = encode(shared_->map);
  // Written beside the file and renamed over it: readers see the old file or the new one.
  auto tmp = shared_->path;
  tmp += ".tmp";
  auto fail = [&](int err) {
    std::fprintf(stderr, "WindowStateManager: sync error: %s\n", std::strerror(err));
    ::unlink(tmp.c_str());
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);  // the user's alone
  if (fd < 0) return fail(errno);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    auto n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail(err);
    }
    // write may take only part of the bytes; the loop goes on with the remainder.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data is flushed before the rename, so the file's name is not moved to contents still
  // unwritten. On failure the old file stays in place.
  if (::fsync(fd) != 0 || ::close(fd) != 0) return fail(errno);
  if (::rename(tmp.c_str(), shared_->path.c_str()) != 0) return fail(errno);
}

void WindowStateManager::remove(std::string_view label) {
  {
    // The label is barred before its record is erased, so a close request that starts in between
    // cannot record it again.
    std::lock_guard lock(shared_->skip_mutex);
    shared_->skip.emplace(label);
  }
  bool removed = false;
  {
    std::lock_guard lock(shared_->map_mutex);
    if (auto it = shared_->map.find(label); it != shared_->map.end()) {
      shared_->map.erase(it);
      removed = true;
    }
  }
  if (removed) sync();
}

void WindowStateManager::on_close(platform::Window& window) {
  auto label = window.label();
  {
    std::lock_guard lock(shared_->skip_mutex);
    if (shared_->skip.contains(label)) return;
  }
  auto state = window_state_capture(window);
  // A failed capture leaves the label's earlier record as it was.
  if (!state) return;
  put(std::move(label), *state);
  sync();
}

void WindowStateManager::save_all(platform::App& app) {
  auto windows = app.windows();
  {
    std::lock_guard lock(shared_->map_mutex);
    if (windows.empty()) return;
    for (auto& w : windows) {
      auto state = window_state_capture(*w);
      if (!state) return;  // what was put so far stays; the file is not written
      shared_->map.insert_or_assign(w->label(), *state);
    }
  }
  sync();
}

void WindowStateManager::put(std::string label, WindowState state) {
  std::lock_guard lock(shared_->map_mutex);
  shared_->map.insert_or_assign(std::move(label), state);
}

StateMap WindowStateManager::snapshot() const {
  std::lock_guard lock(shared_->map_mutex);
  return shared_->map;
}

WindowStateManager window_state_load(const std::filesystem::path& path) {
  // Whatever stands under the file's name, the start goes on with the windows at their default
  // places; only a missing file (the first start) goes unsaid.
  auto unused = [&](const std::string& why) {
    std::fprintf(stderr, "tessalune: %s not used (%s); windows open at their default places\n", path.c_str(), why.c_str());
    return WindowStateManager(path);
  };
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Tested ahead of `ec`, which may be set for a missing file too and would then report a first
  // start as an error.
  if (status.type() == std::filesystem::file_type::not_found) return WindowStateManager(path);
  if (ec) return unused(ec.message());
  // Not read when it is no file: a pipe would hold up the start, a folder cannot be read.
  if (status.type() != std::filesystem::file_type::regular) return unused("not a file");
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return unused(bytes.error());
  auto map = decode(*bytes);
  if (!map) return unused("damaged");
  return WindowStateManager(path, std::move(*map));
}

Result<WindowState, std::string> window_state_capture(const platform::Window& window) {
  auto scale = window.scale_factor();
  if (!scale) return Unexpected(scale.error());
  auto size = window.inner_size_physical();
  if (!size) return Unexpected(size.error());
  auto pos = window.outer_position_physical();
  if (!pos) return Unexpected(pos.error());
  // A double, so the divisions keep their fractions until rounding: 1125 physical pixels at scale
  // 1.25 become 900, and an x of -5 at scale 2 becomes -3.
  double s = *scale;
  return WindowState{round_clamped<std::uint32_t>(size->width / s), round_clamped<std::uint32_t>(size->height / s),
                     round_clamped<std::int32_t>(pos->x / s), round_clamped<std::int32_t>(pos->y / s)};
}

}  // namespace tessalune::window_state
