#pragma once
// Internal to the HTTP client: the transfer record and the driver that runs the transfer
// library's multi interface on an Asio strand. Not part of the component's contract.
//
// How the pieces meet:
//   Client::send ──prepare()──> Transfer (easy handle, header list, sink, body source)
//        └─ async_initiate: store the completion, hook the cancellation slot, post start()
//   Driver (one per Client and its copies; owns the multi handle = the connection pool)
//        socket callback ──> a Watch per descriptor: Asio waits re-armed while curl wants them
//        timer callback  ──> one steady_timer
//        after every socket action: collect finished transfers, post their completions
// Everything that touches the multi handle or a transfer runs on the driver's strand.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "http/client.hpp"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace tessalune::http::detail {

using Outcome = Result<Response, HttpError>;
using Completion = boost::asio::any_completion_handler<void(Outcome)>;
using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// Parsed TLS material of a client, installed into every TLS context the library creates.
struct TlsMaterial {
  std::vector<X509*> roots;
  X509* cert = nullptr;
  std::vector<X509*> chain;
  EVP_PKEY* key = nullptr;
  TlsMaterial() = default;
  TlsMaterial(const TlsMaterial&) = delete;
  TlsMaterial& operator=(const TlsMaterial&) = delete;
  ~TlsMaterial();
};

// Parses the PEM texts of `tls`; nothing (null) when there is no material to install.
[[nodiscard]] Result<std::shared_ptr<TlsMaterial>, HttpError> load_tls_material(const TlsOptions& tls);
// CURLOPT_SSL_CTX_FUNCTION: adds the extra roots and the client identity to `ssl_ctx`.
CURLcode install_tls_material(CURL* easy, void* ssl_ctx, void* material);

class Driver;

struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  Driver* driver = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* connect_to = nullptr;
  Request request;  // owns the in-memory body and the sink
  std::string url;  // the request URL as sent (used for error texts after redaction)
  bool follow_redirects = false;
  std::shared_ptr<Connector> connector;
  ConnectReport report;
  std::optional<std::string> connector_error;  // the connection could not even be set up

  Response response;
  bool head_done = false;                // the final response head has arrived
  bool saw_location = false;             // the current head carries a Location field
  int out_fd = -1;                       // FileSink
  int in_fd = -1;                        // FileBody
  std::optional<HttpError> abort_error;  // set by our callbacks when they stop the transfer
  // The stall limit: the driver fails the transfer when nothing arrives for that long.
  std::optional<std::chrono::milliseconds> stall_limit;
  std::chrono::steady_clock::time_point last_activity;   // the last byte sent or received
  curl_off_t uploaded = 0;                               // request body bytes sent so far
  std::optional<boost::asio::steady_timer> stall_timer;  // on the driver's strand
  char errbuf[CURL_ERROR_SIZE] = {};

  std::optional<Completion> completion;
  boost::asio::any_io_executor completion_executor;  // where the caller resumes
  boost::asio::cancellation_slot slot;
};

// A descriptor that curl asked us to watch. `owned`: opened through our open-socket callback
// and closed in our close-socket callback; otherwise (the resolver's wake-up pipe) only
// watched, and released when curl removes it.
struct Watch {
  Watch(const Strand& strand, int fd, bool owned) : descriptor(strand, fd), fd(fd), owned(owned) {}
  boost::asio::posix::stream_descriptor descriptor;
  int fd;
  bool owned;
  int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
  bool reading = false;
  bool writing = false;
  bool closed = false;
};

class Driver : public std::enable_shared_from_this<Driver> {
 public:
  // With `carry`, the driver also listens on a loopback port through which every connection
  // of its transfers is handed to their connector (see listen_for_carried).
  [[nodiscard]] static Result<std::shared_ptr<Driver>, HttpError> create(boost::asio::any_io_executor executor, bool carry);
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  ~Driver();

  [[nodiscard]] const Strand& strand() const noexcept { return *strand_; }
  // True once the io_context has shut down: the driver has released everything it held on
  // it and refuses new transfers.
  [[nodiscard]] bool stopped() const noexcept { return stopped_.load(); }
  // Called when the io_context shuts down (or is destroyed): aborts every transfer, closes
  // every connection and destroys the waiting callers' completions (their coroutines end).
  void shut_down();
  [[nodiscard]] CURLM* multi() const noexcept { return multi_; }
  // The loopback port that connections for the connector are made to.
  [[nodiscard]] std::uint16_t carrier_port() const noexcept { return carrier_port_; }

  // On the strand: hands the transfer to the multi handle.
  void start(std::shared_ptr<Transfer> transfer);
  // On the strand: aborts the transfer (if still running) and completes it as cancelled.
  void cancel(const std::shared_ptr<Transfer>& transfer);

  // Callbacks of the transfer library (called on the strand, inside socket actions).
  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* driver, void* socketp);
  static int on_timer(CURLM* multi, long timeout_ms, void* driver);
  static curl_socket_t on_open(void* transfer, curlsocktype purpose, curl_sockaddr* address);
  static int on_close(void* driver, curl_socket_t fd);

 private:
  explicit Driver(boost::asio::any_io_executor executor);
  void act(curl_socket_t fd, int events);
  void arm(const std::shared_ptr<Watch>& watch);
  void collect_finished();
  // Waits until the transfer's stall limit could have passed; fails the transfer if it has.
  void watch_stall(const std::shared_ptr<Transfer>& transfer);
  void finish(const std::shared_ptr<Transfer>& transfer, Outcome outcome);
  std::shared_ptr<Watch> adopt(int fd, bool owned);
  Result<void, HttpError> listen_for_carried();
  void accept_carried();
  void hand_over(boost::asio::ip::tcp::socket socket);

  // A connection opened for a connector, waiting to be accepted on the carrier socket.
  struct Pending {
    ConnectTarget target;
    ConnectReport report;
    std::shared_ptr<Connector> connector;
    int fd = -1;
  };

  // Optional so that shut_down can release them while their io_context still exists.
  std::optional<Strand> strand_;
  std::optional<boost::asio::steady_timer> timer_;
  std::atomic<bool> stopped_{false};
  CURLM* multi_ = nullptr;
  std::map<CURL*, std::shared_ptr<Transfer>> active_;
  std::map<int, std::shared_ptr<Watch>> watches_;
  std::optional<boost::asio::ip::tcp::acceptor> carrier_;
  std::uint16_t carrier_port_ = 0;
  std::map<std::uint16_t, Pending> pending_;  // by the client end's bound loopback port
};

// Turns a finished transfer's result code into the client's error value.
[[nodiscard]] HttpError map_failure(const Transfer& transfer, CURLcode code);

}  // namespace tessalune::http::detail
