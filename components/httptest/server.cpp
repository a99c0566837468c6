/*
 * Runs a small HTTP/1.1 server whose answers a test scripts. The constructor prepares TLS if
 * asked, binds a loopback port and starts the accepting thread, which gives each connection a
 * thread of its own. That thread reads a request, has it recorded and matched with a reply, writes
 * the reply with its scripted delays or cuts, and loops while the connection stays open. One mutex
 * guards the queue, the handler, the recorded requests and the connection bookkeeping, and a
 * condition variable wakes waiting tests. Stopping shuts the sockets down first, then joins the
 * threads, and only then closes the listening descriptors.
 */
#include "httptest/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cctype>
#include <stdexcept>

#include <brotli/encode.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include "core/http_status.hpp"

namespace tessalune::httptest {
namespace {

constexpr std::size_t max_head_bytes = 64 * 1024;  // a longer request head is refused

// The casts matter: std::tolower is undefined for a negative char, which a byte above 127 can be.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A status without a known phrase still gets a word, "Status", in the status line.
std::string_view standard_reason(std::uint16_t status) { return core::http_reason_phrase(status).value_or("Status"); }

std::string zlib_encode(std::string_view data, int window_bits) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound gives the worst case for this stream, so a single deflate call with Z_FINISH has
  // room for the whole output; the string is then cut to what was written.
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  // zlib's input pointer is not const in its usual declaration, but deflate only reads through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

std::string encode(std::string_view data, Coding coding) {
  switch (coding) {
    case Coding::Identity: return std::string(data);
    // Adding 16 to the window bits makes zlib write a gzip wrapper. Plain 15 writes the zlib
    // wrapper, which is what HTTP calls "deflate".
    case Coding::Gzip: return zlib_encode(data, 15 + 16);
    case Coding::Deflate: return zlib_encode(data, 15);
    case Coding::Brotli: {
      std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
      // Brotli reports 0 when it can give no bound, so a size with some slack is used instead.
      if (size == 0) size = data.size() + 1024;
      std::string out(size, '\0');
      // `size` goes in as the room available and comes back as the number of bytes written.
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                            reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
      out.resize(size);
      return out;
    }
  }
  return std::string(data);
}

Reply Reply::text(std::uint16_t status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  reply.body = std::move(body);
  return reply;
}

Reply Reply::json(std::uint16_t status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

// The body stays empty, so serve() announces Content-Length: 0 unless the status allows no body.
Reply Reply::redirect(std::uint16_t status, std::string location) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Location", std::move(location)}};
  return reply;
}

std::vector<std::string> ReceivedRequest::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) out.push_back(value);
  return out;
}

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

// One accepted connection: plain or TLS reads and writes with a buffer of unread bytes.
class ScriptedServer::Connection {
 public:
  // Takes over `ssl`, which may be null for plain HTTP, but not `fd`: serve() closes that itself.
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Connection() {
    if (ssl_) SSL_free(ssl_);
  }

  // Reads more bytes into the buffer; false on end of stream or error.
  bool fill() {
    char chunk[16384];
    const long n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  // Loops because one call may take only part of the data. False means that the peer is gone or
  // the write failed, and the caller ends the connection.
  bool write(std::string_view data) {
    while (!data.empty()) {
      const long n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                          : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The next line ending in CRLF (without it); nothing on end of stream.
  std::optional<std::string> line() {
    for (;;) {
      const std::size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string out = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return out;
      }
      // The limit counts buffered bytes in which no CRLF was found, so an endless line cannot grow
      // the buffer without bound.
      if (buffer_.size() > max_head_bytes || !fill()) return std::nullopt;
    }
  }

  // Takes exactly `count` bytes, first from what line() left in the buffer. Bytes beyond them stay
  // for the next read, which is how a following request sent early is kept.
  std::optional<std::string> take(std::size_t count) {
    while (buffer_.size() < count)
      if (!fill()) return std::nullopt;
    std::string out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return out;
  }

 private:
  int fd_;
  SSL* ssl_;
  std::string buffer_;
};

ScriptedServer::ScriptedServer(ServerOptions options) : options_(std::move(options)) {
  // TLS writes go through write(2), which raises SIGPIPE when a client has hung up; a test
  // process must survive clients that give up, so the signal is ignored here.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });
  if (options_.tls) {
    // The generated identity is stored back in the options, so identity() returns the certificate
    // a client must trust. An empty certificate replaces the key as well.
    if (options_.identity.cert_pem.empty()) options_.identity = self_signed();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    BIO* bio = BIO_new_mem_buf(options_.identity.cert_pem.data(), -1);
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_mem_buf(options_.identity.key_pem.data(), -1);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert || !key || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
      throw std::runtime_error("scripted server: unusable TLS identity");
    // The context holds its own references to the certificate and key, so the local ones are
    // released.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!options_.client_ca_pem.empty()) {
      bio = BIO_new_mem_buf(options_.client_ca_pem.data(), -1);
      X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
      BIO_free(bio);
      if (!ca) throw std::runtime_error("scripted server: unusable client CA");
      X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca);
      X509_free(ca);
      // The second flag is what makes the certificate mandatory; with SSL_VERIFY_PEER alone a
      // client that sends none would still be let in.
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    // A null context means plain HTTP to serve() and to the destructor.
    ssl_ctx_ = ctx;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // The port stays 0, so the system picks a free one and getsockname reads it back below. Servers
  // can thus run side by side.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("scripted server: cannot listen on 127.0.0.1");
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("scripted server: pipe");
  // Started last, since the loop uses the listening socket, the pipe and the TLS context at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The threads must be joined before the context is freed, because serve() creates its TLS sessions
// from it.
ScriptedServer::~ScriptedServer() {
  stop();
  if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

// `path` is appended as it stands, so it needs its leading "/" and any escaping already in place.
std::string ScriptedServer::url(std::string_view path) const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void ScriptedServer::enqueue(Reply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

// A request already being answered keeps the old handler, because next_reply() works on a copy.
void ScriptedServer::set_handler(std::function<Reply(const ReceivedRequest&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<ReceivedRequest> ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// Counts connections accepted since the start, including closed ones and those whose TLS handshake
// failed.
std::size_t ScriptedServer::connections() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

// Recorded requests are never removed, so `count` is a total since the start, not a number of new
// ones.
bool ScriptedServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
}

// Also true at once when no connection has been accepted yet, so wait for a request first if one
// is expected.
bool ScriptedServer::wait_for_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return open_ == 0; });
}

bool ScriptedServer::pause(std::chrono::milliseconds delay, int fd, bool until_readable) {
  // Sleeps in short steps, watching for the stop and for the peer closing the connection
  // (a client that gave up must be seen at once, not after the whole delay).
  const auto deadline = std::chrono::steady_clock::now() + delay;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (stopping_) return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    // POLLRDHUP reports a peer that has closed its sending side, even while unread bytes remain.
    // Steps of at most 20 ms bound how late a stop is noticed.
    pollfd probe{fd, static_cast<short>(POLLRDHUP | (until_readable ? POLLIN : 0)), 0};
    if (::poll(&probe, 1, static_cast<int>(std::min<long>(left.count(), 20))) > 0) {
      // The hang-up is tested before readability, so a peer that sent bytes and then left counts
      // as gone.
      if (probe.revents & (POLLRDHUP | POLLHUP | POLLERR)) return false;
      if (probe.revents & POLLIN) return true;
    }
  }
}

// A second call returns at once. It must not be called from a handler or `before_piece`: both run
// on a connection thread, which is joined here.
void ScriptedServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // Shutting down wakes threads blocked in a read or write. The descriptors are not closed here,
    // as serve() still uses them.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  const char wake = 1;
  (void)::write(wake_pipe_[1], &wake, 1);
  // With the accepting thread gone, nothing adds to `threads_` any more, so the swap below gets
  // the full list.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  // Joined without the mutex, because each thread needs it to finish serve().
  for (std::thread& thread : threads) thread.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

void ScriptedServer::accept_loop() {
  for (;;) {
    pollfd waits[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) continue;
    // The wake pipe is checked before accepting, so a stop wins over a waiting client.
    if (waits[1].revents) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::lock_guard lock(mutex_);
    // stop() has already gone through `open_fds_`, so a connection accepted this late would not be
    // shut down and must be closed here.
    if (stopping_) {
      ::close(fd);
      return;
    }
    const std::size_t id = ++accepted_;
    ++open_;
    open_fds_.push_back(fd);
    // The descriptor is registered and the thread stored under one lock, so the new thread cannot
    // reach its cleanup before both are done.
    threads_.emplace_back([this, fd, id] { serve(fd, id); });
  }
}

// Records the request, then takes the oldest queued reply, else asks the handler, else answers
// 404. The queue is shared by the connections, so with several clients the replies go out in order
// of arrival.
Reply ScriptedServer::next_reply(const ReceivedRequest& request) {
  std::function<Reply(const ReceivedRequest&)> handler;
  {
    std::lock_guard lock(mutex_);
    received_.push_back(request);
    if (!queue_.empty()) {
      Reply reply = std::move(queue_.front());
      queue_.erase(queue_.begin());
      changed_.notify_all();
      return reply;
    }
    // Copied so that it runs without the mutex and may itself call enqueue() or requests().
    // Connections can run it at the same time, so state it shares needs its own protection.
    handler = handler_;
  }
  changed_.notify_all();
  if (handler) return handler(request);
  return Reply::text(404, "");
}

void ScriptedServer::serve(int fd, std::size_t id) {
  SSL* ssl = nullptr;
  bool usable = true;
  if (ssl_ctx_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(ssl, fd);
    // A failed handshake skips the loop but still goes through the cleanup below, so the
    // connection counts stay right.
    usable = SSL_accept(ssl) == 1;
    ERR_clear_error();
  }
  Connection connection(fd, ssl);
  while (usable) {
    // Request line and head.
    std::optional<std::string> request_line = connection.line();
    if (!request_line) break;
    if (request_line->empty()) continue;  // stray CRLF between requests
    ReceivedRequest request;
    request.connection = id;
    // The first and last spaces bound the target: "GET /a?b=1 HTTP/1.1" has them at 3 and 10,
    // giving the target "/a?b=1", path "/a" and query "b=1". A line with fewer than two spaces
    // ends the connection.
    const std::size_t sp1 = request_line->find(' ');
    const std::size_t sp2 = request_line->rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) break;
    request.method = request_line->substr(0, sp1);
    request.target = request_line->substr(sp1 + 1, sp2 - sp1 - 1);
    const std::size_t q = request.target.find('?');
    request.path = request.target.substr(0, q);
    if (q != std::string::npos) request.query = request.target.substr(q + 1);
    bool head_ok = true;
    for (;;) {
      std::optional<std::string> field = connection.line();
      if (!field) {
        head_ok = false;
        break;
      }
      if (field->empty()) break;
      const std::size_t colon = field->find(':');
      if (colon == std::string::npos) continue;
      std::string value = field->substr(colon + 1);
      // For a value of blanks only the search returns npos, which erases it whole.
      value.erase(0, value.find_first_not_of(" \t"));
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      request.headers.emplace_back(field->substr(0, colon), std::move(value));
    }
    if (!head_ok) break;
    // Sent before the body is read, since a client that asked for it may hold the body back until
    // it arrives.
    if (auto expect = request.header("expect"); expect && iequals(*expect, "100-continue"))
      connection.write("HTTP/1.1 100 Continue\r\n\r\n");
    // Body: chunked or by length.
    if (auto coding = request.header("transfer-encoding"); coding && coding->find("chunked") != std::string::npos) {
      for (;;) {
        std::optional<std::string> size_line = connection.line();
        if (!size_line) {
          head_ok = false;
          break;
        }
        // The size is hexadecimal and parsing stops at the first other character: "1a;x" gives 26.
        const std::size_t size = std::stoul(*size_line, nullptr, 16);
        if (size == 0) {
          // Trailers are read up to the empty line and dropped, so the next request starts cleanly
          // at its request line.
          while (auto trailer = connection.line())
            if (trailer->empty()) break;
          break;
        }
        // The two extra bytes are the CRLF that ends the chunk; only `size` bytes go into the
        // body.
        std::optional<std::string> data = connection.take(size + 2);
        if (!data) {
          head_ok = false;
          break;
        }
        request.body.append(*data, 0, size);
      }
    } else if (auto length = request.header("content-length")) {
      std::optional<std::string> data = connection.take(std::stoull(*length));
      if (!data)
        head_ok = false;
      else
        request.body = std::move(*data);
    }
    if (!head_ok) break;

    Reply reply = next_reply(request);
    // The request is recorded by now, so a test can still look at it.
    if (reply.drop_connection) break;
    if (reply.delay_before_head.count() > 0 && !pause(reply.delay_before_head, fd)) break;

    const bool head_only = request.method == "HEAD";
    // Pieces override the other body settings, which are reset here so that the head matches what
    // is sent.
    if (!reply.pieces.empty()) {
      reply.chunked = true;
      reply.coding = Coding::Identity;
      reply.generated_bytes = 0;
    }
    std::string body = reply.generated_bytes ? std::string() : encode(reply.body, reply.coding);
    const std::uint64_t body_size = reply.generated_bytes ? reply.generated_bytes : body.size();
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       (reply.reason.empty() ? std::string(standard_reason(reply.status)) : reply.reason) + "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : reply.headers) {
      // A framing header given by the reply suppresses the computed one, but the body is still
      // sent as `chunked` says.
      if (iequals(name, "content-length") || iequals(name, "transfer-encoding")) has_length = true;
      head += name + ": " + value + "\r\n";
    }
    if (reply.coding == Coding::Gzip) head += "Content-Encoding: gzip\r\n";
    if (reply.coding == Coding::Deflate) head += "Content-Encoding: deflate\r\n";
    if (reply.coding == Coding::Brotli) head += "Content-Encoding: br\r\n";
    // HTTP allows no body for these statuses, so no length is announced either. A HEAD reply keeps
    // its framing header and only leaves out the body.
    const bool no_body = reply.status == 204 || reply.status == 304 || reply.status < 200;
    if (!has_length && !no_body) {
      head +=
          reply.chunked ? std::string("Transfer-Encoding: chunked\r\n") : "Content-Length: " + std::to_string(body_size) + "\r\n";
    }
    if (reply.close_after) head += "Connection: close\r\n";
    head += "\r\n";
    if (!connection.write(head)) break;
    if (head_only || no_body) {
      if (reply.close_after) break;
      continue;
    }

    if (!reply.pieces.empty()) {
      bool alive = true;
      // The first piece goes out at once; pause and callback come before the later ones. Pieces
      // should not be empty, because a chunk of size 0 ends the body.
      for (std::size_t i = 0; alive && i < reply.pieces.size(); ++i) {
        if (i > 0 && reply.piece_pause.count() > 0) alive = pause(reply.piece_pause, fd);
        if (!alive) break;
        if (i > 0 && reply.before_piece) reply.before_piece(i);
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", reply.pieces[i].size());
        alive = connection.write(size_line) && connection.write(reply.pieces[i]) && connection.write("\r\n");
      }
      if (!alive || reply.close_mid_body || !connection.write("0\r\n\r\n") || reply.close_after) break;
      continue;
    }

    // Body, in pieces: chunk framing when asked, a pause or a cut at the half-way point.
    const std::uint64_t half = body_size / 2;
    std::uint64_t sent = 0;
    bool alive = true;
    std::string pattern;
    // Returns the next bytes from `offset`, at most `limit` of them. A generated body is cut from
    // one 64 KiB pattern, so a huge download needs little memory.
    auto piece_at = [&](std::uint64_t offset, std::size_t limit) -> std::string_view {
      if (!reply.generated_bytes) return std::string_view(body).substr(offset, limit);
      if (pattern.empty()) {
        pattern.resize(64 * 1024);
        for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('a' + i % 26);
      }
      // Byte n of the body is 'a' + n % 26 however the steps fall: offset 65536 starts at index
      // 16, the letter "q".
      const std::size_t start = static_cast<std::size_t>(offset % 26);  // keeps the pattern
      return std::string_view(pattern).substr(start,
                                              std::min<std::uint64_t>({limit, pattern.size() - start, body_size - offset}));
    };
    while (alive && sent < body_size) {
      std::size_t step = reply.chunked ? std::max<std::size_t>(1, reply.chunk_bytes) : 64 * 1024;
      // Shortens the step so that `sent` lands exactly on the half: 12 bytes in chunks of 5 go out
      // as 5, 1, 5, 1, with the pause or cut after the first 6. A one-byte body has half 0 and
      // gets neither.
      if (sent < half) step = static_cast<std::size_t>(std::min<std::uint64_t>(step, half - sent));
      const std::string_view piece = piece_at(sent, step);
      if (reply.chunked) {
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
        alive = connection.write(size_line) && connection.write(piece) && connection.write("\r\n");
      } else {
        alive = connection.write(piece);
      }
      sent += piece.size();
      if (alive && sent == half && half > 0) {
        if (reply.close_mid_body)
          alive = false;
        else if (reply.delay_mid_body.count() > 0)
          alive = pause(reply.delay_mid_body, fd, reply.mid_body_until_client_sends);
      }
    }
    if (!alive) break;
    if (reply.chunked && !connection.write("0\r\n\r\n")) break;
    if (reply.close_after) break;
  }
  if (ssl) SSL_shutdown(ssl);
  {
    std::lock_guard lock(mutex_);
    // Removed and closed under one lock; otherwise stop() could shut down a descriptor number the
    // system had already reused.
    std::erase(open_fds_, fd);
    ::close(fd);
    --open_;
  }
  changed_.notify_all();
}

}  // namespace tessalune::httptest
