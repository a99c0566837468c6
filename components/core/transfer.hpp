#pragma once
// The watch over one long transfer (a download, a backup's dump), shared between the code that
// moves the bytes and whoever shows its progress or may give it up: how many bytes have come,
// how many are announced, when the last ones came, and whether it was stopped. Every member is
// atomic, so the mover updates it from its own strand while a window reads it and a Cancel or
// a closing window stops it from another thread. Header-only: plain data.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace tessalune::core {

class TransferWatch {
 public:
  TransferWatch() noexcept { touch(); }
  TransferWatch(const TransferWatch&) = delete;
  TransferWatch& operator=(const TransferWatch&) = delete;

  // Gives the transfer up: the mover sees it within its next check and ends the transfer.
  void stop() noexcept { stopped_.store(true); }
  [[nodiscard]] bool stopped() const noexcept { return stopped_.load(); }

  // The announced size, once the reply's head said it.
  void set_total(std::uint64_t bytes) noexcept {
    total_.store(bytes);
    touch();
  }
  [[nodiscard]] std::optional<std::uint64_t> total() const noexcept {
    const auto t = total_.load();
    if (t == unknown) return std::nullopt;
    return t;
  }

  // Bytes that arrived; also counts as a sign of life.
  void add(std::uint64_t bytes) noexcept {
    received_.fetch_add(bytes);
    touch();
  }
  [[nodiscard]] std::uint64_t received() const noexcept { return received_.load(); }
  // Sets the count outright: the bytes of an upload sent so far, back to 0 when it starts again.
  void set_received(std::uint64_t bytes) noexcept {
    received_.store(bytes);
    touch();
  }

  // Marks the peer as alive (a head, a piece) without bytes of the body.
  void touch() noexcept { last_ns_.store(std::chrono::steady_clock::now().time_since_epoch().count()); }
  // How long ago the peer last sent anything.
  [[nodiscard]] std::chrono::steady_clock::duration quiet_for() const noexcept {
    return std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(last_ns_.load());
  }

 private:
  static constexpr std::uint64_t unknown = ~std::uint64_t{0};
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint64_t> total_{unknown};
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::chrono::steady_clock::rep> last_ns_{0};
};

}  // namespace tessalune::core
