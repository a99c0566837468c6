/*
 * Keeps a mutex-guarded table of running statements, each under its own id with its strand,
 * cancellation signal and tag. A statement is entered before it starts and left once it has ended,
 * and leaving tells it whether an abort reached it meanwhile. An abort marks entries and posts
 * their signals but keeps them in the table, so removal has a single path.
 */
#include "database/in_flight.hpp"

#include <boost/asio/post.hpp>

namespace tessalune::database {

DatabaseError InFlight::stopped_error() { return DatabaseError::task_join("The statement was stopped."); }

std::uint64_t InFlight::enter(boost::asio::strand<boost::asio::any_io_executor> strand,
                              std::shared_ptr<boost::asio::cancellation_signal> signal, std::string tag) {
  std::lock_guard guard(mutex_);
  const std::uint64_t id = next_id_++;
  running_.emplace(id, Entry{std::move(strand), std::move(signal), std::move(tag)});
  return id;
}

bool InFlight::leave(std::uint64_t id) {
  std::lock_guard guard(mutex_);
  const auto found = running_.find(id);
  if (found == running_.end()) return false;
  const bool aborted = found->second.aborted;
  running_.erase(found);
  return aborted;
}

std::vector<std::string> InFlight::abort() {
  std::vector<std::string> tags;
  std::lock_guard guard(mutex_);
  for (auto& [id, entry] : running_) {
    tags.push_back(entry.tag);
    // A repeated abort still hands back the tag but posts no second signal.
    if (entry.aborted) continue;
    entry.aborted = true;
    // A signal is emitted on the strand its statement runs on; one that has finished by then
    // has no handler left, and the emit does nothing.
    boost::asio::post(entry.strand, [signal = entry.signal] { signal->emit(boost::asio::cancellation_type::terminal); });
  }
  return tags;
}

bool InFlight::busy() const {
  std::lock_guard guard(mutex_);
  return !running_.empty();
}

CancelOutcome abort_without_server_cancel(InFlight& in_flight) {
  // Untagged statements add an empty string, so an empty list means that nothing was running.
  return in_flight.abort().empty() ? CancelOutcome::Idle : CancelOutcome::Unsupported;
}

}  // namespace tessalune::database
