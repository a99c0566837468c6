#include "core/blocking.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tessalune::core {

std::string JoinError::display() const {
  if (kind_ == Kind::Cancelled) return "task was cancelled";
  if (message_.empty()) return "task panicked";
  return fmt::format("task panicked with message \"{}\"", message_);
}

void set_blocking_threads(boost::asio::execution_context& context, std::size_t max_threads) {
  detail::BlockingPool::of(context).set_max_threads(max_threads);
}

namespace detail {

namespace {

// Every pool there is, for finish_blocking_pools to find those of one context (the pools are
// services of their context, and a context cannot list its services).
struct Pools {
  std::mutex lock;
  std::vector<BlockingPool*> all;
};
Pools& pools() {
  static auto* const pools = new Pools;  // never destroyed: a context may end after any static
  return *pools;
}

}  // namespace

BlockingPool::BlockingPool(boost::asio::execution_context& context) : boost::asio::execution_context::service(context) {
  std::lock_guard guard(pools().lock);
  pools().all.push_back(this);
}

BlockingPool::~BlockingPool() {
  shutdown();
  std::lock_guard guard(pools().lock);
  std::erase(pools().all, this);
}

BlockingPool& BlockingPool::of(boost::asio::execution_context& context) {
  return boost::asio::use_service<BlockingPool>(context);
}

void BlockingPool::set_max_threads(std::size_t max_threads) {
  std::lock_guard lock(mutex_);
  max_threads_ = max_threads == 0 ? 1 : max_threads;
}

void BlockingPool::submit(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      jobs_.push_back(std::move(job));
      if (holding_) return;
      if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { worker(); });
      } else {
        wake_.notify_one();
      }
      return;
    }
  }
  // Shut down: the job (and the caller's handler inside it) is dropped outside the lock.
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || (!holding_ && !jobs_.empty()); });
    --idle_;
    if (stopping_ || jobs_.empty()) return;  // nothing left to start
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the pool counts it as ended
    lock.lock();
    if (--running_ == 0 && stopping_) finished_.notify_all();
  }
}

void BlockingPool::hold() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

std::deque<std::move_only_function<void()>> BlockingPool::stop_taking() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  return dropped;
}

bool BlockingPool::wait_running(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(mutex_);
    if (!finished_.wait_until(lock, deadline, [this] { return running_ == 0; })) return false;
    threads.swap(threads_);
  }
  // Every thread is on its way out (stopping, nothing queued, nothing running): the joins end
  // their thread-exit work too, which a driver or libcrypto may have left them.
  for (auto& t : threads) t.join();
  return true;
}

namespace {

std::vector<BlockingPool*> pools_of(boost::asio::execution_context& context) {
  std::vector<BlockingPool*> mine;
  std::lock_guard guard(pools().lock);
  for (auto* pool : pools().all) {
    if (&pool->context() == &context) mine.push_back(pool);
  }
  return mine;
}

}  // namespace

void hold_blocking_pools(boost::asio::execution_context& context) {
  for (auto* pool : pools_of(context)) pool->hold();
}

bool finish_blocking_pools(boost::asio::execution_context& context, std::chrono::steady_clock::time_point deadline) {
  const auto mine = pools_of(context);
  // Every pool stops taking work before any dropped job goes: a dropped caller's frame that
  // hands work to another pool as it is destroyed finds that pool closed too.
  std::vector<std::deque<std::move_only_function<void()>>> dropped;
  dropped.reserve(mine.size());
  for (auto* pool : mine) dropped.push_back(pool->stop_taking());
  dropped.clear();
  bool all = true;
  for (auto* pool : mine) all = pool->wait_running(deadline) && all;
  return all;
}

// Jobs not yet started are dropped; jobs already running are waited for, since they may still
// hold the caller's data.
void BlockingPool::shutdown() {
  std::deque<std::move_only_function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

}  // namespace detail
}  // namespace tessalune::core
