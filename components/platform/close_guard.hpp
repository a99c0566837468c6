#pragma once
// Whether a window may close when it is asked to. A page that holds work a close would lose
// (a database window with grid edits not committed) guards its window once it has drawn; from
// then on a close request, by the window's close button or by the program, does not close the
// window but goes to the page as the event "close-requested". The page asks the user and
// answers: confirmed, the window closes through the usual close handling without asking again;
// refused, it stays open and the refusal is counted, so that a caller waiting for the window
// to go stops waiting. A window whose page never guarded it, or whose page can no longer
// answer (its web process hung or gone), closes at once.
//
// Every method may be called from any thread.
#include <cstdint>
#include <mutex>
#include <string_view>

namespace tessalune::platform {

// The event a guarded window's page receives for each close request it is to answer.
inline constexpr std::string_view close_requested_event = "close-requested";

class CloseGuard {
 public:
  enum class Step {
    close,          // close now
    ask_page,       // send close_requested_event to the page and keep the window open
    already_asked,  // the page is asking its user about an earlier request: keep the window open
  };

  // The page says whether a close is to be asked about from now on.
  void guard(bool on) {
    std::lock_guard lock(mutex_);
    guarded_ = on;
    asked_ = false;
  }

  // A close request came; `page_answers` is false when the page can no longer answer.
  [[nodiscard]] Step request(bool page_answers = true) {
    std::lock_guard lock(mutex_);
    if (!guarded_ || !page_answers) return Step::close;
    if (asked_) return Step::already_asked;
    asked_ = true;
    return Step::ask_page;
  }

  // The page keeps the window open.
  void refused() {
    std::lock_guard lock(mutex_);
    asked_ = false;
    ++refusals_;
  }

  // The page lets the window close: the next request closes it.
  void confirmed() { guard(false); }

  // Whether a request waits for the page's answer.
  [[nodiscard]] bool asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  // How often the page has kept the window open.
  [[nodiscard]] std::uint64_t refusals() const {
    std::lock_guard lock(mutex_);
    return refusals_;
  }

 private:
  mutable std::mutex mutex_;
  bool guarded_ = false;
  bool asked_ = false;
  std::uint64_t refusals_ = 0;
};

}  // namespace tessalune::platform
