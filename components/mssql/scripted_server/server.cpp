/*
 * Plays the server end of a TDS conversation over loopback sockets, answering requests with bytes
 * supplied by a script. One thread accepts, and each connection gets a thread that walks PRELOGIN,
 * optional TLS, LOGIN7 and then a request loop, with Wire handling packets and encryption beneath
 * it. Incoming payloads are decoded into records, and outgoing ones are built by appending
 * little-endian fields to a token stream. Records, open descriptors and the thread list are shared
 * behind one mutex, while the counters are atomics. Shutdown depends on its order: stop accepting,
 * join the acceptor, wake the connections, then join their threads.
 */
#include "mssql/scripted_server/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstring>
#include <set>
#include <stdexcept>

#include "core/utf8.hpp"
#include "httptest/tls.hpp"

namespace tessalune::mssql::testing {
namespace {

constexpr std::size_t max_packet = 4096;  // the packet size both sides start with
constexpr std::uint8_t type_prelogin = 0x12, type_login = 0x10, type_batch = 0x01, type_rpc = 0x03, type_response = 0x04,
                       type_attention = 0x06;
// Latin1_General_CI_AS: LCID 0x0409, flags, sort id.
const Bytes collation = {0x09, 0x04, 0xD0, 0x00, 0x34};

void put(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Reads from the highest byte down, so bytes 34 12 with n = 2 give 0x1234. The at() call throws
// std::out_of_range when the field runs past the end.
std::uint32_t get_le(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
  return v;
}

// Takes a length in bytes, not characters; an odd last byte is ignored. A high surrogate is joined
// with the unit after it: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600.
std::string from_utf16le(const std::uint8_t* p, std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    std::uint32_t c = p[i] | (p[i + 1] << 8);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes) {
      const std::uint32_t low = p[i + 2] | (p[i + 3] << 8);
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    core::append_utf8(out, c);
  }
  return out;
}

// The one-byte prefix counts UTF-16 units, so "master" is written as 6 followed by 12 bytes. The
// text must stay below 256 units for the prefix to hold its length.
Bytes b_varchar(const std::string& s) {
  Bytes u = utf16le(s);
  Bytes out{static_cast<std::uint8_t>(u.size() / 2)};
  put(out, u);
  return out;
}
// Same layout as b_varchar with a two-byte count, which message texts need because they can pass
// 255 units.
Bytes us_varchar(const std::string& s) {
  Bytes u = utf16le(s);
  Bytes out = le(u.size() / 2, 2);
  put(out, u);
  return out;
}

// One side of a connection: plain, or TLS pumped through memory buffers so that the same
// object can carry the handshake inside PRELOGIN packets and then TLS records bare.
class Wire {
 public:
  // The descriptor is borrowed: the destructor frees the TLS state, and serve closes the socket
  // afterwards.
  explicit Wire(int fd) : fd_(fd) {}
  ~Wire() {
    if (ssl_) SSL_free(ssl_);
  }
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  // Loops because a stream socket may hand over fewer bytes than asked for. On false the buffer
  // may be partly filled and must not be used. With n = 0 it succeeds without reading, which is
  // how a packet with a header and no payload gets through.
  bool read_exact(std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      // During the handshake ssl_ exists but tls_on_ is still false, so the PRELOGIN packets that
      // carry the flights are read in plain.
      if (!ssl_ || !tls_on_) {
        const ssize_t got = recv(fd_, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
        continue;
      }
      const int got = SSL_read(ssl_, p, static_cast<int>(n));
      if (got > 0) {
        p += got;
        n -= static_cast<std::size_t>(got);
        continue;
      }
      // WANT_READ means the memory BIO has run dry in the middle of a record: fetch more
      // ciphertext and try again. Another result, such as the peer closing the session, ends the
      // read.
      if (SSL_get_error(ssl_, got) != SSL_ERROR_WANT_READ || !pull_raw()) return false;
    }
    return true;
  }

  bool write_all(const Bytes& bytes) {
    if (!ssl_ || !tls_on_) return send_raw(bytes.data(), bytes.size());
    // SSL_write only puts records into wbio_; nothing reaches the socket until they are flushed.
    if (SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) <= 0) return false;
    return flush_tls_raw();
  }

  // Joins the packets of one message until one carries the end-of-message bit. The type reported
  // is that of the last packet read.
  bool read_message(std::uint8_t& type, Bytes& payload) {
    payload.clear();
    for (;;) {
      std::uint8_t header[8];
      if (!read_exact(header, 8)) return false;
      // The big-endian length includes the header, so 00 10 announces 8 payload bytes. A value
      // below 8 is turned away because the subtraction further down would wrap around.
      const std::size_t length = (header[2] << 8) | header[3];
      if (length < 8) return false;
      type = header[0];
      const std::size_t at = payload.size();
      payload.resize(at + length - 8);
      if (!read_exact(payload.data() + at, length - 8)) return false;
      if (header[1] & 0x01) return true;
    }
  }

  // Splits the payload into packets of at most 4088 bytes plus the header. A payload of 5000 bytes
  // goes out as 4088 with status 0 and then 912 with status 1. The loop tests at its end so that
  // an empty payload still produces one packet with the end-of-message bit. Packet ids restart at
  // 1 for each message.
  bool write_message(std::uint8_t type, const Bytes& payload) {
    std::size_t at = 0;
    std::uint8_t id = 1;
    do {
      const std::size_t chunk = std::min(payload.size() - at, max_packet - 8);
      const bool last = at + chunk == payload.size();
      Bytes packet = {type,
                      static_cast<std::uint8_t>(last ? 0x01 : 0x00),
                      static_cast<std::uint8_t>((chunk + 8) >> 8),
                      static_cast<std::uint8_t>((chunk + 8) & 0xFF),
                      0,
                      0,
                      id++,
                      0};
      packet.insert(packet.end(), payload.begin() + static_cast<long>(at), payload.begin() + static_cast<long>(at + chunk));
      if (!write_all(packet)) return false;
      at += chunk;
    } while (at < payload.size());
    return true;
  }

  // The TLS handshake, each flight carried as the payload of a PRELOGIN message.
  bool handshake(SSL_CTX* ctx) {
    ssl_ = SSL_new(ctx);
    rbio_ = BIO_new(BIO_s_mem());
    wbio_ = BIO_new(BIO_s_mem());
    // The SSL object now owns both BIOs, so SSL_free releases them and the raw pointers are valid
    // just as long as ssl_ is.
    SSL_set_bio(ssl_, rbio_, wbio_);
    SSL_set_accept_state(ssl_);
    for (;;) {
      const int r = SSL_do_handshake(ssl_);
      // Send what is pending before looking at the result: the call that returns 1 can also have
      // produced the server's last flight, and the client would wait for it for ever if the loop
      // left first.
      if (BIO_ctrl_pending(wbio_) > 0) {
        Bytes flight(BIO_ctrl_pending(wbio_));
        BIO_read(wbio_, flight.data(), static_cast<int>(flight.size()));
        if (!write_message(type_prelogin, flight)) return false;
      }
      if (r == 1) break;
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) return false;
      std::uint8_t type = 0;
      Bytes in;
      if (!read_message(type, in)) return false;
      BIO_write(rbio_, in.data(), static_cast<int>(in.size()));
    }
    // From here reads and writes go through TLS records; the flights above had to travel in plain
    // packets, so this cannot be set earlier.
    tls_on_ = true;
    return true;
  }
  // Returns to plain traffic without freeing the session, for the case where encryption covers the
  // login alone.
  void tls_off() { tls_on_ = false; }

 private:
  bool send_raw(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
      // would end the whole test process.
      const ssize_t sent = send(fd_, p, n, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      p += sent;
      n -= static_cast<std::size_t>(sent);
    }
    return true;
  }
  bool flush_tls_raw() {
    while (BIO_ctrl_pending(wbio_) > 0) {
      std::uint8_t buf[8192];
      const int n = BIO_read(wbio_, buf, sizeof buf);
      if (n <= 0 || !send_raw(buf, static_cast<std::size_t>(n))) return false;
    }
    return true;
  }
  // Takes whatever the socket has, which may be part of a TLS record; SSL_read keeps asking until
  // a record is complete.
  bool pull_raw() {
    std::uint8_t buf[8192];
    const ssize_t got = recv(fd_, buf, sizeof buf, 0);
    if (got <= 0) return false;
    BIO_write(rbio_, buf, static_cast<int>(got));
    return true;
  }

  int fd_;
  SSL* ssl_ = nullptr;
  BIO* rbio_ = nullptr;
  BIO* wbio_ = nullptr;
  bool tls_on_ = false;
};

// Writes a table of five-byte entries (token, offset, length), the 0xFF end mark, and then the
// data. Offsets count from the start of the payload: four entries and the mark take 21 bytes, so
// VERSION's data sits at 21 and ENCRYPTION's, six bytes later, at 27.
Bytes prelogin_answer(std::uint8_t encryption) {
  struct Option {
    std::uint8_t token;
    Bytes data;
  };
  const std::vector<Option> options = {{0x00, {0x10, 0x00, 0x07, 0xD0, 0x00, 0x00}},  // VERSION
                                       {0x01, {encryption}},                          // ENCRYPTION
                                       {0x02, {0x00}},                                // INSTOPT
                                       {0x04, {0x00}}};                               // MARS off
  Bytes head, data;
  std::size_t offset = options.size() * 5 + 1;
  for (const auto& o : options) {
    head.push_back(o.token);
    head.push_back(static_cast<std::uint8_t>(offset >> 8));
    head.push_back(static_cast<std::uint8_t>(offset & 0xFF));
    head.push_back(0);
    head.push_back(static_cast<std::uint8_t>(o.data.size()));
    put(data, o.data);
    offset += o.data.size();
  }
  head.push_back(0xFF);
  put(head, data);
  return head;
}

// Steps through the five-byte entries up to the 0xFF mark and follows the offset of the encryption
// option. A missing option, or one pointing outside the payload, yields nullopt.
std::optional<std::uint8_t> prelogin_encryption(const Bytes& p) {
  for (std::size_t i = 0; i + 4 < p.size() && p[i] != 0xFF; i += 5) {
    if (p[i] != 0x01) continue;
    const std::size_t offset = (p[i + 1] << 8) | p[i + 2];
    if (offset < p.size()) return p[offset];
  }
  return std::nullopt;
}

// The fixed part of LOGIN7 holds pairs of offset and length, with offsets counted from the start
// of the payload and lengths in characters, hence the doubling below.
LoginRecord parse_login(const Bytes& b) {
  LoginRecord r;
  r.tds_version = get_le(b, 4, 4);
  r.readonly_intent = (b.at(26) & 0x20) != 0;
  auto field = [&](std::size_t at) {
    const std::size_t offset = get_le(b, at, 2), chars = get_le(b, at + 2, 2);
    // A field that would reach past the payload is recorded as empty rather than read.
    if (offset + chars * 2 > b.size()) return std::string();
    return from_utf16le(b.data() + offset, chars * 2);
  };
  r.host_name = field(36);
  r.user = field(40);
  {
    const std::size_t offset = get_le(b, 44, 2), chars = get_le(b, 46, 2);
    Bytes pw(b.begin() + static_cast<long>(offset), b.begin() + static_cast<long>(offset + chars * 2));
    // Undoes the wire encoding in reverse order: XOR first, then swap the nibbles. The letter a
    // (0x61) arrives as 0xB3; 0xB3 ^ 0xA5 = 0x16, and swapped that is 0x61 again.
    for (auto& c : pw) {
      c ^= 0xA5;
      c = static_cast<std::uint8_t>((c << 4) | (c >> 4));
    }
    r.password = from_utf16le(pw.data(), pw.size());
  }
  r.app_name = field(48);
  r.server_name = field(52);
  r.database = field(68);
  // Looks at the length of the SSPI field alone; the token itself is not kept.
  r.sspi = get_le(b, 80, 2) != 0;
  return r;
}

// The headers before a request begin with their own total length, those four bytes included, so
// the value is also the offset at which the request proper starts.
std::size_t skip_all_headers(const Bytes& b) { return b.size() >= 4 ? get_le(b, 0, 4) : 0; }

// Walks the request by position: procedure name, option flags, then the first parameter's name,
// status, type and value. Later parameters are not looked at. A NULL value comes back as an empty
// string, so a record does not tell the two apart.
std::string parse_rpc_text(const Bytes& b, std::size_t at, std::string& procedure) {
  const std::uint32_t name_len = get_le(b, at, 2);
  at += 2;
  // A name length of 0xFFFF means the procedure is sent by number; id 10 is recorded as "#10".
  if (name_len == 0xFFFF) {
    procedure = "#" + std::to_string(get_le(b, at, 2));
    at += 2;
  } else {
    procedure = from_utf16le(b.data() + at, name_len * 2);
    at += name_len * 2;
  }
  at += 2;                 // option flags
  at += 1 + b.at(at) * 2;  // parameter name
  at += 1;                 // status
  const std::uint8_t type = b.at(at++);
  // Decides how the value's bytes are read at the end: as UTF-16 for these types, byte for byte
  // otherwise.
  const bool wide = type == 0xE7 || type == 0xEF || type == 0x63;
  Bytes value;
  if (type == 0x63 || type == 0x23) {
    // Skips the four-byte maximum length and the five-byte collation to reach the value's own
    // length.
    at += 4 + 5;
    const std::uint32_t len = get_le(b, at, 4);
    at += 4;
    if (len != 0xFFFFFFFF) value.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + len));
  } else {
    const std::uint32_t max = get_le(b, at, 2);
    at += 2 + 5;
    // A maximum of 0xFFFF marks a (max) type, whose value comes in chunks: an eight-byte total,
    // then pieces with a four-byte length each, ended by a zero length. The total is compared with
    // the NULL mark and otherwise ignored, so a sender that does not know it in advance is read
    // the same way.
    if (max == 0xFFFF) {
      const std::uint64_t total = get_le(b, at, 4) | (static_cast<std::uint64_t>(get_le(b, at + 4, 4)) << 32);
      at += 8;
      if (total != ~0ULL) {
        for (;;) {
          const std::uint32_t chunk = get_le(b, at, 4);
          at += 4;
          if (chunk == 0) break;
          value.insert(value.end(), b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + chunk));
          at += chunk;
        }
      }
    } else {
      const std::uint32_t len = get_le(b, at, 2);
      at += 2;
      if (len != 0xFFFF) value.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + len));
    }
  }
  return wide ? from_utf16le(value.data(), value.size()) : std::string(value.begin(), value.end());
}

// Builds two ENVCHANGE tokens (database, collation), LOGINACK and a final DONE. Each body is
// assembled first because its length has to be written in front of it.
Bytes login_ack(const std::string& database) {
  Tokens t;
  Bytes env = {0x01};  // database
  // A login that names no database is told it is in master.
  put(env, b_varchar(database.empty() ? "master" : database));
  put(env, b_varchar("master"));
  Bytes token = {0xE3};
  put(token, le(env.size(), 2));
  put(token, env);
  Bytes coll = {0x07, 0x05};
  put(coll, collation);
  coll.push_back(0x00);
  token.push_back(0xE3);
  put(token, le(coll.size(), 2));
  put(token, coll);
  Bytes ack = {0x01, 0x74, 0x00, 0x00, 0x04};
  put(ack, b_varchar("TdsTest"));
  put(ack, {0x10, 0x00, 0x07, 0xD0});
  token.push_back(0xAD);
  put(token, le(ack.size(), 2));
  put(token, ack);
  t.raw(token);
  t.done(0x0000);
  return t.bytes();
}

}  // namespace

const httptest::TlsIdentity& shared_identity() {
  // A function-local static is initialised once, on the first call, even when several threads make
  // that call together.
  static const httptest::TlsIdentity identity = httptest::self_signed({"localhost", "127.0.0.1"});
  return identity;
}

// Decodes each UTF-8 sequence by its lead byte and writes one unit or a surrogate pair. U+1F600
// less 0x10000 is 0xF600, giving D800 + 3D = D83D and DC00 + 200 = DE00. A sequence cut off by the
// end of the string uses the bytes that are there.
Bytes utf16le(const std::string& s) {
  Bytes out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c0 = static_cast<std::uint8_t>(s[i]);
    std::uint32_t c = c0;
    std::size_t n = 1;
    if (c0 >= 0xF0)
      c = c0 & 0x07, n = 4;
    else if (c0 >= 0xE0)
      c = c0 & 0x0F, n = 3;
    else if (c0 >= 0xC0)
      c = c0 & 0x1F, n = 2;
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      put(out, le(0xD800 + (c >> 10), 2));
      put(out, le(0xDC00 + (c & 0x3FF), 2));
    } else {
      put(out, le(c, 2));
    }
  }
  return out;
}

// Low byte first, and higher bytes that do not fit are dropped: le(0x1234, 2) gives 34 12.
Bytes le(std::uint64_t value, int bytes) {
  Bytes out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

Tokens& Tokens::columns(const std::vector<Column>& columns) {
  bytes_.push_back(0x81);
  put(bytes_, le(columns.size(), 2));
  for (const auto& c : columns) {
    put(bytes_, le(0, 4));       // user type
    put(bytes_, le(0x0001, 2));  // nullable
    // The caller's type bytes go in as they are, and values passed to row() have to be encoded to
    // match them.
    put(bytes_, c.type_info);
    put(bytes_, b_varchar(c.name));
  }
  return *this;
}

// A row carries no count of its own, so the values must match the preceding columns() call in
// number and order.
Tokens& Tokens::row(const std::vector<Bytes>& values) {
  bytes_.push_back(0xD1);
  for (const auto& v : values) put(bytes_, v);
  return *this;
}

// This token is always 13 bytes: 1 for the token, 2 status, 2 command, 8 count. The batch runner
// counts back by that size to find and change the status, so the layout must not change alone.
Tokens& Tokens::done(std::uint16_t status, std::uint64_t count, std::uint8_t token) {
  bytes_.push_back(token);
  put(bytes_, le(status, 2));
  put(bytes_, le(0, 2));
  put(bytes_, le(count, 8));
  return *this;
}

namespace {
Bytes message_token(std::uint8_t token, std::int32_t number, std::uint8_t state, std::uint8_t class_, const std::string& message,
                    const std::string& server, const std::string& procedure, std::uint32_t line) {
  // The cast keeps the bit pattern of a negative number; the body is complete before its length
  // goes into the token.
  Bytes body = le(static_cast<std::uint32_t>(number), 4);
  body.push_back(state);
  body.push_back(class_);
  put(body, us_varchar(message));
  put(body, b_varchar(server));
  put(body, b_varchar(procedure));
  put(body, le(line, 4));
  Bytes out = {token};
  put(out, le(body.size(), 2));
  put(out, body);
  return out;
}
}  // namespace

Tokens& Tokens::error(std::int32_t number, std::uint8_t state, std::uint8_t class_, const std::string& message,
                      const std::string& server, const std::string& procedure, std::uint32_t line) {
  put(bytes_, message_token(0xAA, number, state, class_, message, server, procedure, line));
  return *this;
}

Tokens& Tokens::info(std::int32_t number, const std::string& message) {
  put(bytes_, message_token(0xAB, number, 1, 0, message, "fake", "", 1));
  return *this;
}

Tokens& Tokens::raw(const Bytes& bytes) {
  put(bytes_, bytes);
  return *this;
}

// The mutex guards the containers below. The TLS context needs no lock: it is set before the first
// thread starts and freed after the last one is joined.
struct ScriptedMsSql::Impl {
  mutable std::mutex lock;
  std::vector<LoginRecord> logins;
  std::vector<RequestRecord> requests;
  std::vector<std::uint8_t> client_encryption;
  // Descriptors still being served, kept so that drop_connections can wake their threads.
  std::set<int> open;
  std::vector<std::thread> threads;
  SSL_CTX* ctx = nullptr;
};

ScriptedMsSql::ScriptedMsSql(Script script) : impl_(std::make_unique<Impl>()), script_(std::move(script)) {
  const httptest::TlsIdentity identity = script_.identity ? *script_.identity : shared_identity();
  cert_pem_ = identity.cert_pem;
  impl_->ctx = SSL_CTX_new(TLS_server_method());
  // The handshake rides in PRELOGIN packets; TLS 1.2 keeps every flight inside it.
  SSL_CTX_set_max_proto_version(impl_->ctx, TLS1_2_VERSION);
  BIO* cb = BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  if (!cert || !key || SSL_CTX_use_certificate(impl_->ctx, cert) != 1 || SSL_CTX_use_PrivateKey(impl_->ctx, key) != 1)
    throw std::runtime_error("scripted server: TLS identity");
  // The context holds its own references to the certificate and the key, so the local ones are
  // released.
  X509_free(cert);
  EVP_PKEY_free(key);

  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 16) != 0)
    throw std::runtime_error("scripted server: listen");
  socklen_t len = sizeof addr;
  // The bind left the port at 0, which lets the kernel choose a free one; this reads back which.
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the thread uses the listener and the TLS context at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedMsSql::~ScriptedMsSql() {
  stopping_ = true;
  // Wakes the acceptor blocked in accept(), which then returns an error and ends its loop.
  shutdown(listener_, SHUT_RDWR);
  close(listener_);
  // Must come before drop_connections, so that no new connection can appear after the open ones
  // have been shut down.
  acceptor_.join();
  drop_connections();
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(impl_->lock);
    // Moved out under the lock but joined outside it: each serve thread takes the same lock to
    // remove its descriptor, and joining while holding it would deadlock.
    threads.swap(impl_->threads);
  }
  for (auto& t : threads) t.join();
  SSL_CTX_free(impl_->ctx);
}

std::vector<LoginRecord> ScriptedMsSql::logins() const {
  std::lock_guard guard(impl_->lock);
  return impl_->logins;
}
std::vector<RequestRecord> ScriptedMsSql::requests() const {
  std::lock_guard guard(impl_->lock);
  return impl_->requests;
}
int ScriptedMsSql::connections() const {
  std::lock_guard guard(impl_->lock);
  // Counts recorded logins, refused ones included, since serve records a login before judging it.
  return static_cast<int>(impl_->logins.size());
}

std::vector<std::uint8_t> ScriptedMsSql::client_encryption() const {
  std::lock_guard guard(impl_->lock);
  return impl_->client_encryption;
}

void ScriptedMsSql::drop_connections() {
  std::lock_guard guard(impl_->lock);
  // Shuts down without closing: the serve thread still owns the descriptor, wakes from its blocked
  // read and closes it itself.
  for (int fd : impl_->open) shutdown(fd, SHUT_RDWR);
}

void ScriptedMsSql::accept_loop() {
  while (!stopping_) {
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    ++accepted_;
    // Held across both steps, so that drop_connections and the destructor never see a connection
    // whose descriptor or thread is not yet listed.
    std::lock_guard guard(impl_->lock);
    impl_->open.insert(fd);
    impl_->threads.emplace_back([this, fd] { serve(fd); });
  }
}

// Runs one connection from PRELOGIN to close on its own thread. The flag ok carries the first
// failure past the remaining stages to the cleanup at the end.
void ScriptedMsSql::serve(int fd) {
  {
    Wire wire(fd);
    int login_number = 0;
    std::string login_database;
    std::uint8_t type = 0;
    Bytes payload;
    auto record_encryption = [&](std::uint8_t e) {
      std::lock_guard guard(impl_->lock);
      impl_->client_encryption.push_back(e);
    };
    bool ok = wire.read_message(type, payload) && type == type_prelogin;
    if (ok) {
      // A PRELOGIN without an encryption option is recorded as 0xFF.
      record_encryption(prelogin_encryption(payload).value_or(0xFF));
      ok = wire.write_message(type_response, prelogin_answer(script_.encryption_answer));
    }
    const std::uint8_t e = script_.encryption_answer;
    // Three outcomes follow from the answer: 0x01 and 0x03 keep TLS for the whole connection, 0x02
    // skips the handshake, and 0x00 runs it but protects the login alone.
    const bool full_tls = e == 0x01 || e == 0x03;
    if (ok && e != 0x02) ok = wire.handshake(impl_->ctx);
    if (ok) ok = wire.read_message(type, payload) && type == type_login;
    if (ok) {
      LoginRecord login = parse_login(payload);
      const std::string database = login.database;
      login_database = database;
      {
        std::lock_guard guard(impl_->lock);
        impl_->logins.push_back(login);
        // Numbered by position in the shared list while the lock is held, so the first login
        // across the connections is 1.
        login_number = static_cast<int>(impl_->logins.size());
      }
      // Has to sit between reading the login and answering it: with login-only encryption the
      // client already expects the answer in plain.
      if (!full_tls) wire.tls_off();
      // A server with an account refuses any other SQL login as SQL Server does (error 18456).
      const bool stranger =
          script_.account && (login.sspi || login.user != script_.account->first || login.password != script_.account->second);
      if (script_.refuse_login || stranger) {
        Tokens t;
        const std::string message = script_.refuse_login ? *script_.refuse_login : "Login failed for user '" + login.user + "'.";
        t.error(18456, 1, 14, message, "fake", "", 1).done(0x0002);
        wire.write_message(type_response, t.bytes());
        ok = false;
      } else {
        ok = wire.write_message(type_response, login_ack(database));
      }
    }
    while (ok && wire.read_message(type, payload)) {
      RequestRecord request;
      request.connection = login_number;
      request.database = login_database;
      const std::size_t at = skip_all_headers(payload);
      if (type == type_batch) {
        request.kind = RequestRecord::Kind::Batch;
        request.text = from_utf16le(payload.data() + at, payload.size() - at);
      } else if (type == type_rpc) {
        request.kind = RequestRecord::Kind::Rpc;
        request.text = parse_rpc_text(payload, at, request.procedure);
      } else if (type == type_attention) {
        // An attention after the answer went out: acknowledged, as a server does.
        ++attentions_;
        ok = wire.write_message(type_response, Tokens().done(0x0020).bytes());
        continue;
      } else {
        continue;  // nothing else to answer here
      }
      {
        // Recorded before the script is asked, so requests() already shows the request when the
        // answer function runs. The lock is released first, which lets that function call
        // requests() itself. It runs on the connection's thread, so several connections may call
        // it at the same time.
        std::lock_guard guard(impl_->lock);
        impl_->requests.push_back(request);
      }
      Answer answer;
      if (script_.answer) answer = script_.answer(request);
      if (answer.drop) break;
      if (answer.until_attention) {
        // Raised for just as long as the read below blocks, so a test can wait for holding() to
        // rise before it cancels.
        ++holding_;
        const bool attention = wire.read_message(type, payload) && type == type_attention;
        --holding_;
        if (!attention) break;
        ++attentions_;
        answer.tokens = Tokens().done(0x0020).bytes();
      }
      // A script that supplies no tokens still gets a final DONE sent, since the client would
      // otherwise wait for an answer.
      if (answer.tokens.empty()) answer.tokens = Tokens().done(0x0000).bytes();
      ok = wire.write_message(type_response, answer.tokens);
    }
  }
  {
    // Removed from the set before the close: once closed, the number may be reused for another
    // socket, which drop_connections would then shut down by mistake.
    std::lock_guard guard(impl_->lock);
    impl_->open.erase(fd);
  }
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

}  // namespace tessalune::mssql::testing
