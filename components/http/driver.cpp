// The multi interface of the transfer library, driven by Asio: curl tells us which
// descriptors to watch and when its timer is due; we wait on the io_context and report
// readiness back through curl_multi_socket_action. All of it runs on one strand.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/post.hpp>

#include "http/detail.hpp"

namespace tessalune::http::detail {
namespace {

// Readiness right now, without waiting. Asio's reactor reports edges; curl reads at most one
// buffer per action, so data may still be waiting when curl asks to be woken again.
bool ready_now(int fd, short events) {
  pollfd probe{fd, events, 0};
  return ::poll(&probe, 1, 0) > 0 && (probe.revents & (events | POLLERR | POLLHUP)) != 0;
}

// One per execution context: shuts the drivers on it down when the context shuts down, while
// their strands, timers and descriptors can still be released.
class DriverRegistry : public boost::asio::execution_context::service {
 public:
  using key_type = DriverRegistry;
  static inline boost::asio::execution_context::id id;

  explicit DriverRegistry(boost::asio::execution_context& context) : service(context) {}

  void add(const std::shared_ptr<Driver>& driver) {
    std::lock_guard lock(mutex_);
    std::erase_if(drivers_, [](const std::weak_ptr<Driver>& d) { return d.expired(); });
    drivers_.push_back(driver);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Driver>> drivers;
    {
      std::lock_guard lock(mutex_);
      drivers.swap(drivers_);
    }
    for (const auto& weak : drivers)
      if (const auto driver = weak.lock()) driver->shut_down();
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<Driver>> drivers_;
};

}  // namespace

Transfer::~Transfer() {
  if (easy) curl_easy_cleanup(easy);
  if (header_list) curl_slist_free_all(header_list);
  if (connect_to) curl_slist_free_all(connect_to);
  if (out_fd >= 0) ::close(out_fd);
  if (in_fd >= 0) ::close(in_fd);
}

Result<std::shared_ptr<Driver>, HttpError> Driver::create(boost::asio::any_io_executor executor, bool carry) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  std::shared_ptr<Driver> driver(new Driver(std::move(executor)));
  boost::asio::use_service<DriverRegistry>(context).add(driver);
  if (carry) {
    if (auto listening = driver->listen_for_carried(); !listening) return Unexpected(std::move(listening.error()));
  }
  return driver;
}

// Connections for a connector. The transfer library always connect()s the socket it is
// given, so a connector's transport cannot be handed to it directly. Instead each such
// connection is sent (by CURLOPT_CONNECT_TO) to this driver's loopback listener, from a
// socket bound to a loopback port of its own; the accepted end is matched to its connection
// by that port (which no other process can hold at the same time) and handed to the
// connector, which carries its bytes to the target. Anything else that connects is closed.
Result<void, HttpError> Driver::listen_for_carried() {
  using boost::asio::ip::tcp;
  boost::system::error_code ec;
  carrier_.emplace(*strand_);
  const tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
  carrier_->open(loopback.protocol(), ec);
  if (!ec) carrier_->bind(loopback, ec);
  if (!ec) carrier_->listen(boost::asio::socket_base::max_listen_connections, ec);
  if (!ec) carrier_port_ = carrier_->local_endpoint(ec).port();
  if (ec) return Unexpected(HttpError::builder(fmt::format("cannot open the connector socket: {}", ec.message())));
  boost::asio::post(*strand_, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->accept_carried();
  });
  return {};
}

void Driver::accept_carried() {
  carrier_->async_accept([weak = weak_from_this()](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
    const auto self = weak.lock();
    if (!self || ec == boost::asio::error::operation_aborted) return;
    if (!ec) self->hand_over(std::move(s));
    self->accept_carried();
  });
}

void Driver::hand_over(boost::asio::ip::tcp::socket socket) {
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  // Only our own client ends, bound to 127.0.0.1 exactly (another loopback address could be
  // bound by anyone to the same port number).
  if (ec || peer.address() != boost::asio::ip::address(boost::asio::ip::address_v4::loopback())) return;  // closed with `socket`
  const auto found = pending_.find(peer.port());
  if (found == pending_.end()) return;
  Pending pending = std::move(found->second);
  pending_.erase(found);
  const int stream = socket.release(ec);
  if (ec) return;
  ::fcntl(stream, F_SETFL, ::fcntl(stream, F_GETFL) & ~O_NONBLOCK);
  if (auto carried = pending.connector->carry(pending.target, stream, pending.report); !carried) {
    pending.report.fail(std::move(carried.error()));
    ::close(stream);
  }
}

Driver::Driver(boost::asio::any_io_executor executor)
    : strand_(boost::asio::make_strand(executor)), timer_(std::in_place, *strand_), multi_(curl_multi_init()) {
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Driver::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Driver::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

Driver::~Driver() { shut_down(); }

void Driver::shut_down() {
  if (stopped_.exchange(true)) return;
  // Transfers still here are abandoned: abort them. Their completions are destroyed, not
  // invoked, after everything else is released (destroying one may end the last client).
  std::vector<std::shared_ptr<Transfer>> abandoned;
  for (auto& [easy, transfer] : active_) {
    curl_multi_remove_handle(multi_, easy);
    abandoned.push_back(transfer);
  }
  active_.clear();
  curl_multi_cleanup(multi_);  // closes pooled connections through on_close
  multi_ = nullptr;
  pending_.clear();
  for (auto& [fd, watch] : watches_) {
    watch->closed = true;
    boost::system::error_code ignored;
    if (watch->owned) {
      watch->descriptor.close(ignored);
    } else {
      watch->descriptor.cancel(ignored);
      (void)watch->descriptor.release();
    }
  }
  watches_.clear();
  carrier_.reset();
  timer_.reset();
  for (const auto& transfer : abandoned) {
    transfer->stall_timer.reset();
    if (transfer->slot.is_connected()) transfer->slot.clear();
    transfer->completion.reset();
  }
  abandoned.clear();
  strand_.reset();
}

void Driver::start(std::shared_ptr<Transfer> transfer) {
  if (stopped()) return;  // the caller's completion goes with the transfer
  if (const CURLMcode rc = curl_multi_add_handle(multi_, transfer->easy); rc != CURLM_OK) {
    finish(transfer,
           Unexpected(HttpError::failure(ErrorKind::Request, SourceKind::Other, curl_multi_strerror(rc), transfer->url)));
    return;
  }
  if (transfer->stall_limit) {
    transfer->last_activity = std::chrono::steady_clock::now();
    transfer->stall_timer.emplace(*strand_);
    watch_stall(transfer);
  }
  active_.emplace(transfer->easy, std::move(transfer));
}

void Driver::watch_stall(const std::shared_ptr<Transfer>& transfer) {
  transfer->stall_timer->expires_at(transfer->last_activity + *transfer->stall_limit);
  transfer->stall_timer->async_wait([weak = weak_from_this(),
                                     weak_transfer = std::weak_ptr<Transfer>(transfer)](boost::system::error_code ec) {
    const auto self = weak.lock();
    const auto transfer = weak_transfer.lock();
    if (ec || !self || !transfer || self->stopped()) return;
    const auto found = self->active_.find(transfer->easy);
    if (found == self->active_.end()) return;
    // Bytes that came since the wait began moved the deadline on.
    if (std::chrono::steady_clock::now() - transfer->last_activity < *transfer->stall_limit) {
      self->watch_stall(transfer);
      return;
    }
    curl_multi_remove_handle(self->multi_, transfer->easy);  // closes the connection it was using
    self->active_.erase(found);
    const auto seconds = std::chrono::duration<double>(*transfer->stall_limit).count();
    self->finish(transfer,
                 Unexpected(HttpError::failure(transfer->head_done ? ErrorKind::Body : ErrorKind::Request, SourceKind::Timeout,
                                               fmt::format("the server sent nothing for {:g} s", seconds), transfer->url)));
  });
}

void Driver::cancel(const std::shared_ptr<Transfer>& transfer) {
  const auto found = active_.find(transfer->easy);
  if (found == active_.end()) return;                // already finished; its completion is on its way
  curl_multi_remove_handle(multi_, transfer->easy);  // closes the connection it was using
  active_.erase(found);
  HttpError error =
      HttpError::failure(ErrorKind::Request, SourceKind::Other, "the request was abandoned by its caller", transfer->url);
  error.mark_cancelled();
  finish(transfer, Unexpected(std::move(error)));
}

void Driver::finish(const std::shared_ptr<Transfer>& transfer, Outcome outcome) {
  if (transfer->slot.is_connected()) transfer->slot.clear();
  // Released here, on the strand, while the io_context certainly exists.
  transfer->stall_timer.reset();
  if (transfer->out_fd >= 0) {
    ::close(transfer->out_fd);
    transfer->out_fd = -1;
    // A partial download must not pass for a complete file.
    if (!outcome) {
      std::error_code ignored;
      std::filesystem::remove(std::get<FileSink>(transfer->request.sink).path, ignored);
    }
  }
  if (!transfer->completion) return;
  Completion completion = std::move(*transfer->completion);
  transfer->completion.reset();
  boost::asio::post(transfer->completion_executor, [completion = std::move(completion), outcome = std::move(outcome)]() mutable {
    std::move(completion)(std::move(outcome));
  });
}

void Driver::act(curl_socket_t fd, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  collect_finished();
}

void Driver::collect_finished() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode code = message->data.result;
    const auto found = active_.find(easy);
    if (found == active_.end()) continue;
    std::shared_ptr<Transfer> transfer = found->second;
    active_.erase(found);
    curl_multi_remove_handle(multi_, easy);
    if (code != CURLE_OK) {
      finish(transfer, Unexpected<HttpError>(map_failure(*transfer, code)));
      continue;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    transfer->response.status = static_cast<std::uint16_t>(status);
    char* final_url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &final_url);
    transfer->response.url = redact_url(final_url ? final_url : transfer->url);
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    transfer->response.http_version = version == CURL_HTTP_VERSION_1_0   ? 10
                                      : version == CURL_HTTP_VERSION_1_1 ? 11
                                      : version == CURL_HTTP_VERSION_2_0 ? 20
                                      : version == CURL_HTTP_VERSION_3   ? 30
                                                                         : 0;
    finish(transfer, std::move(transfer->response));
  }
}

std::shared_ptr<Watch> Driver::adopt(int fd, bool owned) {
  if (const auto stale = watches_.find(fd); stale != watches_.end()) {
    // The number was closed behind our back (only possible for descriptors we do not own)
    // and reused: forget the old registration without closing the new descriptor.
    stale->second->closed = true;
    boost::system::error_code ignored;
    stale->second->descriptor.cancel(ignored);
    (void)stale->second->descriptor.release();
    watches_.erase(stale);
  }
  auto watch = std::make_shared<Watch>(*strand_, fd, owned);
  watches_.emplace(fd, watch);
  return watch;
}

void Driver::arm(const std::shared_ptr<Watch>& watch) {
  std::weak_ptr<Driver> weak = weak_from_this();
  if ((watch->wanted & CURL_POLL_IN) && !watch->reading) {
    watch->reading = true;
    auto on_ready = [weak, watch](boost::system::error_code ec) {
      watch->reading = false;
      const auto self = weak.lock();
      if (!self || watch->closed) return;
      if (!ec && (watch->wanted & CURL_POLL_IN)) self->act(watch->fd, CURL_CSELECT_IN);
      if (!watch->closed) self->arm(watch);
    };
    if (ready_now(watch->fd, POLLIN)) {
      boost::asio::post(*strand_, [on_ready]() mutable { on_ready({}); });
    } else {
      watch->descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                   boost::asio::bind_executor(*strand_, on_ready));
    }
  }
  if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) {
    watch->writing = true;
    auto on_ready = [weak, watch](boost::system::error_code ec) {
      watch->writing = false;
      const auto self = weak.lock();
      if (!self || watch->closed) return;
      if (!ec && (watch->wanted & CURL_POLL_OUT)) self->act(watch->fd, CURL_CSELECT_OUT);
      if (!watch->closed) self->arm(watch);
    };
    if (ready_now(watch->fd, POLLOUT)) {
      boost::asio::post(*strand_, [on_ready]() mutable { on_ready({}); });
    } else {
      watch->descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_write,
                                   boost::asio::bind_executor(*strand_, on_ready));
    }
  }
}

int Driver::on_socket(CURL*, curl_socket_t fd, int what, void* driver, void*) {
  auto* self = static_cast<Driver*>(driver);
  const auto found = self->watches_.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (found == self->watches_.end()) return 0;
    found->second->wanted = 0;
    if (found->second->owned) {
      // Stop waiting on a pooled connection nobody reads; the aborted waits re-arm only if
      // curl asks for the descriptor again before they run.
      boost::system::error_code ignored;
      found->second->descriptor.cancel(ignored);
    } else {
      found->second->closed = true;
      boost::system::error_code ignored;
      found->second->descriptor.cancel(ignored);
      (void)found->second->descriptor.release();
      self->watches_.erase(found);
    }
    return 0;
  }
  std::shared_ptr<Watch> watch = found == self->watches_.end() ? self->adopt(fd, false) : found->second;
  watch->wanted = what;
  self->arm(watch);
  return 0;
}

int Driver::on_timer(CURLM*, long timeout_ms, void* driver) {
  auto* self = static_cast<Driver*>(driver);
  if (timeout_ms < 0) {
    self->timer_->cancel();
    return 0;
  }
  self->timer_->expires_after(std::chrono::milliseconds(timeout_ms));
  std::weak_ptr<Driver> weak = self->weak_from_this();
  self->timer_->async_wait([weak](boost::system::error_code ec) {
    if (ec) return;
    if (const auto self = weak.lock()) self->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

curl_socket_t Driver::on_open(void* transfer_ptr, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(transfer_ptr);
  int fd = -1;
  if (transfer->connector) {
    auto* self = transfer->driver;
    ConnectTarget target;
    char* effective = nullptr;
    curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &effective);
    CURLU* parsed = curl_url();
    if (effective && curl_url_set(parsed, CURLUPART_URL, effective, 0) == CURLUE_OK) {
      char* part = nullptr;
      if (curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) target.scheme = part;
      curl_free(part);
      part = nullptr;
      if (curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) target.host = part;
      curl_free(part);
      part = nullptr;
      if (curl_url_get(parsed, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK)
        target.port = static_cast<std::uint16_t>(std::stoi(part));
      curl_free(part);
    }
    curl_url_cleanup(parsed);
    if (target.host.size() > 1 && target.host.front() == '[' && target.host.back() == ']')
      target.host = target.host.substr(1, target.host.size() - 2);
    // The client end is bound to a loopback port of its own, by which the accepted end is
    // matched to this connection.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t local_size = sizeof local;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
      transfer->connector_error = fmt::format("cannot open a local socket: {}", std::strerror(errno));
      if (fd >= 0) ::close(fd);
      return CURL_SOCKET_BAD;
    }
    self->pending_.insert_or_assign(ntohs(local.sin_port), Pending{std::move(target), transfer->report, transfer->connector, fd});
  } else {
    fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
  }
  transfer->driver->adopt(fd, true);
  return fd;
}

int Driver::on_close(void* driver, curl_socket_t fd) {
  auto* self = static_cast<Driver*>(driver);
  // A connection that never reached the carrier socket leaves its pending entry behind.
  std::erase_if(self->pending_, [fd](const auto& entry) { return entry.second.fd == fd; });
  const auto found = self->watches_.find(fd);
  if (found == self->watches_.end()) return ::close(fd);
  std::shared_ptr<Watch> watch = found->second;
  self->watches_.erase(found);
  watch->closed = true;
  boost::system::error_code ec;
  if (watch->owned) {
    watch->descriptor.close(ec);
  } else {
    watch->descriptor.cancel(ec);
    (void)watch->descriptor.release();
    ::close(fd);
  }
  return ec ? 1 : 0;
}

}  // namespace tessalune::http::detail
