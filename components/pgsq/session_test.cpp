// Transport, start-up, authentication and result collection against scripted servers:
// the sequences a real server never sends, or sends only in one configuration.
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstring>

#include "pgsq/scripted_server.hpp"
#include "pgsq/config.hpp"
#include "pgsq/lib.hpp"

namespace tessalune::pgsq {
namespace {

using namespace testing;

// The first bytes a client with this config sends; tests also use the size to skip to the answers
// that follow.
std::string startup_of(const PgConfig& config) { return *encode_startup(pg_startup_parameters(config)); }

// The dropped kinds S, K and N come first, so the first read must pass over four messages to reach
// ParseComplete.
TEST(PgTransport, SkipsDroppedKindsAndReadsEmptyBodies) {
  const std::string script = msg('S', cstr("server_version") + cstr("15")) + msg('K', be32(1) + be32(2)) + notice() + notice() +
                             msg('1', "") + msg('I', "") + ready();
  for (std::size_t piece : {1u, 4u, 100000u}) {
    auto s = scripted_session(script, piece);
    auto a = run(pg_read_message(s.client.socket));
    ASSERT_TRUE(a.has_value()) << a.error().display();
    EXPECT_EQ(a->kind, BackendKind::ParseComplete);
    EXPECT_EQ(run(pg_read_message(s.client.socket))->kind, BackendKind::EmptyQueryResponse);
    EXPECT_TRUE(run(pg_expect_ready_for_query(s.client.socket)).has_value());
    // The stream is over: an early end, not a hang or a bogus message.
    EXPECT_EQ(run(pg_read_message(s.client.socket)).error().display(), "IO error: early eof");
  }
}

TEST(PgTransport, ReportsMalformedInputAsCodecErrors) {
  // An unknown type, a ready status that is not a known one, and a length of 2, less than the 4
  // bytes the length field itself takes.
  for (std::string script : {std::string("X") + be32(4), std::string("Z") + be32(5) + "Q", std::string("D") + be32(2)}) {
    auto s = scripted_session(script);
    auto r = run(pg_read_message(s.client.socket));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), PgErrorKind::Codec) << r.error().display();
    EXPECT_TRUE(r.error().display().starts_with("Codec error: "));
  }
  // Seven bytes are the header and "SE": the header promises a 9-byte body and 2 bytes of it
  // arrive, so this is an end of stream and not a codec error.
  auto eof = scripted_session(msg('C', cstr("SELECT 1")).substr(0, 7));
  EXPECT_EQ(run(pg_read_message(eof.client.socket)).error().display(), "IO error: early eof");
}

TEST(PgTransport, ReadsBodiesLargerThanTheBuffer) {
  const std::string big(100000, 'x');
  // The ReadyForQuery behind the big body shows that the reader stops exactly at the body's end,
  // although one 7000-byte read can carry bytes of both.
  auto s = scripted_session(msg('d', big) + ready(), 7000);
  auto m = run(pg_read_message(s.client.socket));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->text, big);
  EXPECT_EQ(run(pg_read_message(s.client.socket))->kind, BackendKind::ReadyForQuery);
}

TEST(PgTransport, AServerClaimingAHugeBodyAndStallingCostsOnlyWhatItSent) {
  // A server on loopback sends a DataRow header claiming the 1 GiB cap, 300 KB of it, and
  // then nothing more while keeping the connection open.
  namespace asio = boost::asio;
  using asio::ip::tcp;
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = acceptor.local_endpoint().port();
  // The header claims max_message_length but only 300000 body bytes follow, 300005 with the
  // header.
  const std::string sent = 'D' + be32(static_cast<std::uint32_t>(max_message_length)) + std::string(300000, 'x');
  tcp::socket peer(io);
  bool written = false;
  acceptor.async_accept(peer, [&](boost::system::error_code ec) {
    ASSERT_FALSE(ec) << ec.message();
    asio::async_write(peer, asio::buffer(sent), [&](boost::system::error_code, std::size_t) { written = true; });
  });
  std::optional<PgSocket> socket;
  bool ended = false;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        auto stream = co_await pg_tcp_connect(io.get_executor(), "127.0.0.1", port);
        if (!stream) co_return;
        socket.emplace(std::move(*stream));
        (void)co_await socket->read_message();
        ended = true;
      },
      asio::detached);
  // The loop runs the io_context in short slices and looks at the message's room between them. Its
  // threshold is the 300000 body bytes less one read buffer, since the last bytes may still lie
  // there. The deadline keeps a client that never gets that far from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Wait until the client has taken in every byte sent (or, unmended, reserved the claim).
  while (std::chrono::steady_clock::now() < deadline &&
         !(written && socket && socket->message_capacity() >= sent.size() - 5 - socket_buffer_size))
    io.run_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(written && socket);
  // Extra time in which a read that wrongly gave up on the stalled body would show.
  io.run_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(ended);
  // The limit is 1200020 bytes, enough for a room that grows by doubling yet far below the 1 GiB
  // claimed.
  EXPECT_LT(socket->message_capacity(), 4 * sent.size()) << "bytes held for a message of which " << sent.size() << " arrived";
  peer.close();
  io.run_for(std::chrono::seconds(1));
  EXPECT_TRUE(ended);  // the close ends the read with an error
}

TEST(PgCancel, TheSessionKeepsItsKeyAndTheRequestCarriesIt) {
  // The key comes with the start-up and is kept, while the message itself is not handed on.
  auto s = scripted_session(msg('K', be32(4242) + be32(0x80000001)) + ready());
  EXPECT_FALSE(s.client.socket.cancel_key());
  EXPECT_EQ(run(pg_read_message(s.client.socket))->kind, BackendKind::ReadyForQuery);
  ASSERT_TRUE(s.client.socket.cancel_key());
  const PgCancelKey key = *s.client.socket.cancel_key();
  EXPECT_EQ(key, (PgCancelKey{4242, static_cast<std::int32_t>(0x80000001)}));

  // A server on loopback receives exactly the 16 bytes of the CancelRequest.
  namespace asio = boost::asio;
  using asio::ip::tcp;
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket peer(io);
  std::string received(16, '\0');
  std::size_t got = 0;
  acceptor.async_accept(peer, [&](boost::system::error_code ec) {
    ASSERT_FALSE(ec);
    // The server closes the connection once it has read the request.
    asio::async_read(peer, asio::buffer(received), [&](boost::system::error_code, std::size_t n) {
      got = n;
      peer.close();
    });
  });
  std::optional<Result<void, PgError>> sent;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        sent = co_await pg_send_cancel(io.get_executor(), "127.0.0.1", acceptor.local_endpoint().port(), key);
      },
      asio::detached);
  // Returns as soon as no work is left, so ten seconds is a ceiling and not the usual duration.
  io.run_for(std::chrono::seconds(10));
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->has_value()) << sent->error().display();
  ASSERT_EQ(got, 16u);
  EXPECT_EQ(received, be32(16) + be32(80877102) + be32(4242) + be32(0x80000001));
}

TEST(PgCancel, AServerThatNeverClosesTheCancelConnectionHoldsStopOnlyForTheCancelWait) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket peer(io);
  std::string received(16, '\0');
  acceptor.async_accept(peer, [&](boost::system::error_code ec) {
    ASSERT_FALSE(ec);
    // The handler does nothing and `peer` lives in the test body, so the connection stays open
    // after the request is read and the client waits in vain for its close.
    asio::async_read(peer, asio::buffer(received), [](boost::system::error_code, std::size_t) {});  // and stays open
  });
  std::optional<Result<void, PgError>> sent;
  const auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration took{};
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        sent = co_await pg_send_cancel(io.get_executor(), "127.0.0.1", acceptor.local_endpoint().port(), PgCancelKey{1, 2});
        took = std::chrono::steady_clock::now() - started;
      },
      asio::detached);
  io.run_for(cancel_wait * 4);
  ASSERT_TRUE(sent) << "the cancel never returned";
  // Running out of time while waiting for the close is no error, as the request itself has been
  // sent.
  EXPECT_TRUE(sent->has_value()) << sent->error().display();
  // The lower bound shows that the client did wait for the close instead of returning right after
  // the send; 100 ms of slack absorbs timer differences.
  EXPECT_GE(took, cancel_wait - std::chrono::milliseconds(100));
  EXPECT_EQ(received.substr(0, 8), be32(16) + be32(80877102));
}

TEST(PgTransport, SendsLargeMessagesWholeAndFlushed) {
  auto s = scripted_session("");
  const std::string sql(20000, 'a');
  ASSERT_TRUE(run(pg_send_message(s.client.socket, encode_query(sql))).has_value());
  EXPECT_EQ(s.stream->written, *encode_query(sql));
  EXPECT_GE(s.stream->flushes, 1);
  // The length argument keeps the zero inside the text. A query is zero-terminated on the wire, so
  // this one cannot be encoded, and pg_send_message passes the encoder's error on without touching
  // the stream.
  auto bad = run(pg_send_message(s.client.socket, encode_query(std::string("a\0b", 3))));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), PgErrorKind::Codec);
  // The 6 are the type byte, the four length bytes and the closing zero, 20006 bytes in all.
  EXPECT_EQ(s.stream->written.size(), sql.size() + 6);  // nothing more was written
}

TEST(PgTransport, ExpectsReadyForQuery) {
  auto s = scripted_session(error_response("boom"));
  EXPECT_EQ(run(pg_expect_ready_for_query(s.client.socket)).error().display(),
            "Message error: expected 'ReadyForQuery' but received 'ErrorResponse([S: \"ERROR\", M: \"boom\"])'");
}

TEST(PgSslRequest, SendsTheEightBytesAndReadsOneAnswer) {
  struct Case {
    std::string script;
    std::optional<bool> refused;  // absent: an error
    const char* error;
  };
  // S accepts TLS, N refuses it, an empty script is a server that hung up, and E, byte 0x45, is
  // the type of an ErrorResponse and not an answer.
  for (const Case& c : {Case{"S\x16\x03", false, ""}, Case{"N", true, ""}, Case{"", std::nullopt, "IO error: early eof"},
                        Case{"E", std::nullopt, "Codec error: unexpected SSLRequest answer byte 0x45"}}) {
    // The stream gives one byte a read, so unread() tells how many reads were made: after the
    // three-byte script two bytes must remain.
    ScriptedStream stream(c.script, 1);
    auto r = run(pg_ssl_request(stream));
    EXPECT_EQ(stream.written, std::string("\x00\x00\x00\x08\x04\xD2\x16\x2F", 8));
    if (c.refused) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, *c.refused);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), c.error);
    }
    // The TLS handshake's first bytes are left for TLS.
    if (c.script.size() > 1) {
      EXPECT_EQ(stream.unread(), c.script.size() - 1);
    }
  }
}

TEST(PgStartup, SendsTheParametersInNameOrder) {
  PgConfig config = pg_config_default();
  // The default config sets this to "2", which would add a parameter to the expected bytes.
  config.extra_float_digits.reset();
  config.user = "alice";
  // 0x53 is 83, the whole message: 8 bytes of length and version, 74 of zero-terminated names and
  // values, and the closing zero. There is no type byte, and an empty database name is still sent.
  const std::string expected = std::string("\x00\x00\x00\x53\x00\x03\x00\x00", 8) + cstr("DateStyle") + cstr("ISO, MDY") +
                               cstr("TimeZone") + cstr("UTC") + cstr("client_encoding") + cstr("UTF8") + cstr("database") +
                               cstr("") + cstr("user") + cstr("alice") + '\0';
  EXPECT_EQ(startup_of(config), expected);

  config.application_name = "Tessalune";
  config.extra_float_digits = "2";
  const auto names = pg_startup_parameters(config);
  std::vector<std::string> order;
  for (const auto& [name, value] : names) order.push_back(name);
  // Byte order, in which capitals sort before small letters, so DateStyle and TimeZone lead.
  EXPECT_EQ(order, (std::vector<std::string>{"DateStyle", "TimeZone", "application_name", "client_encoding", "database",
                                             "extra_float_digits", "user"}));

  // A read-only session asks the server to make every transaction read-only.
  EXPECT_FALSE(names.contains("default_transaction_read_only"));
  config.read_only = true;
  const auto read_only = pg_startup_parameters(config);
  ASSERT_TRUE(read_only.contains("default_transaction_read_only"));
  EXPECT_EQ(read_only.at("default_transaction_read_only"), "on");
  EXPECT_EQ(read_only.size(), names.size() + 1);
}

TEST(PgStartup, TrustNeedsOnlyTheStartupMessage) {
  // ReadyForQuery without AuthenticationOk is accepted too.
  for (std::string script : {auth(0) + msg('S', cstr("a") + cstr("b")) + msg('K', be32(1) + be32(2)) + ready(), ready()}) {
    auto s = scripted_session(script);
    auto r = run(pg_startup(s.client));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(s.stream->written, startup_of(s.client.config));
  }
}

TEST(PgStartup, AnswersPasswordRequests) {
  // Two cleartext requests, no password configured: each answer is a lone zero byte.
  auto clear = scripted_session(auth(3) + notice() + auth(3) + auth(0) + ready());
  ASSERT_TRUE(run(pg_startup(clear.client)).has_value());
  const std::string empty_password = std::string("p\x00\x00\x00\x05\x00", 6);
  EXPECT_EQ(clear.stream->written, startup_of(clear.client.config) + empty_password + empty_password);

  PgConfig config = pg_config_default();
  config.password = "secret";
  // The four bytes after code 5 are the salt. None of them may be zero here, since the literal
  // becomes a string_view and would end there.
  auto md5 = scripted_session(auth(5, "\x01\x02\x03\x04") + auth(0) + ready(), 3, config);
  ASSERT_TRUE(run(pg_startup(md5.client)).has_value());
  const std::string answer = md5.stream->written.substr(startup_of(config).size());
  // The password and user name are hashed first, then that hash's hex text with the salt, so the
  // expected value holds only for the default user and this salt.
  EXPECT_EQ(answer, *encode_password("mdf4ee89600f1b4481af5f3c438b26f1265"));
  // Type byte, length field, then "md5" with 32 hex digits and the closing zero: 3 + 32 + 1 = 36.
  EXPECT_EQ(answer.size(), 1u + 4u + 36u);
}

TEST(PgStartup, RefusesWhatItCannotAnswer) {
  struct Case {
    std::string script;
    std::string error;
  };
  // Codes 11 and 12 are known but make no sense before a SASL request, so they are refused as
  // methods, whereas 7 already fails in decoding. After a cleartext answer the server's error
  // comes through as its own text. A mechanism list ends with an empty name, so a lone zero is an
  // empty list.
  const std::vector<Case> cases = {
      {auth(2), "Message error: unsupported authentication method: KerberosV5"},
      {auth(11, "abc"), "Message error: unsupported authentication method: SASLContinue(\"abc\")"},
      {auth(12, "v=x"), "Message error: unsupported authentication method: SASLFinal(\"v=x\")"},
      {auth(7), "Codec error: unsupported authentication request code 7"},
      {auth(0) + complete("SELECT 1"),
       "Message error: expected 'Authentication, ReadyForQuery, ErrorResponse' but received 'CommandComplete(\"SELECT 1\")'"},
      {auth(3) + error_response("password authentication failed for user \"postgres\""),
       "Severity: ERROR, Message: password authentication failed for user \"postgres\""},
      {auth(10, cstr("A") + cstr("B") + '\0'), "Message error: unsupported SASL authentication mechanisms 'A, B'"},
      {auth(10, std::string(1, '\0')), "Message error: unsupported SASL authentication mechanisms ''"},
  };
  for (const auto& c : cases) {
    auto s = scripted_session(c.script);
    auto r = run(pg_startup(s.client));
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error().display(), c.error);
  }
}

// Splits the client's SASLInitialResponse out of what was written after the start-up.
std::string sasl_initial_data(const std::string& written, const PgConfig& config, std::string& mechanism) {
  const std::string body = written.substr(startup_of(config).size() + 5);
  mechanism = body.substr(0, body.find('\0'));
  // After the mechanism's closing zero come four bytes with the length of the data, which are
  // skipped unread.
  return body.substr(mechanism.size() + 1 + 4);
}

TEST(PgSasl, UsesScramWithoutChannelBindingEvenWhenOnlyPlusIsOffered) {
  auto s = scripted_session(auth(10, cstr("SCRAM-SHA-256-PLUS") + '\0') + error_response("nope"));
  auto r = run(pg_startup(s.client));
  ASSERT_FALSE(r.has_value());
  // An ErrorResponse in place of SASLContinue is a sequence error, not the server's text.
  EXPECT_TRUE(r.error().display().starts_with("Message error: expected 'SASLContinue' but received 'ErrorResponse("))
      << r.error().display();
  std::string mechanism;
  const std::string first = sasl_initial_data(s.stream->written, s.client.config, mechanism);
  EXPECT_EQ(mechanism, "SCRAM-SHA-256");
  // The leading n says that the client does not support channel binding, in keeping with the plain
  // mechanism it chose.
  EXPECT_TRUE(first.starts_with("n,,n=postgres,r=")) << first;
}

// A server that answers the client's SCRAM first message with its nonce and a huge iteration
// count, then refuses the proof. `ticks` is read at each client write.
class ScramStallStream final : public PgStream {
 public:
  // The SASL request is queued at once, so it is readable before the client has written anything.
  // The counter is held by reference and must outlive the stream.
  ScramStallStream(std::uint32_t iterations, const int& ticks) : iterations_(iterations), ticks_(ticks) {
    pending_ = auth(10, cstr("SCRAM-SHA-256") + '\0');
  }
  Task<Result<std::size_t, PgError>> read_some(std::span<char> buffer) override {
    // An empty queue is the end of the stream and not a wait, so a client that reads before
    // writing its next message gets no reply.
    if (pending_.empty()) co_return 0;
    const std::size_t n = std::min(buffer.size(), pending_.size());
    std::memcpy(buffer.data(), pending_.data(), n);
    pending_.erase(0, n);
    co_return n;
  }
  Task<Result<std::size_t, PgError>> write_some(std::span<const char> bytes) override {
    const std::string_view message(bytes.data(), bytes.size());
    ++writes;
    ticks_at_write.push_back(ticks_);
    // The count serves as a message number only while each message arrives in a single write_some
    // call. This method takes all bytes it is offered, so it never causes a second call for the
    // rest. The first write is the start-up and queues nothing new.
    if (writes == 2) {  // SASLInitialResponse: answer with the client's nonce extended
      // The nonce is the last attribute of the client's first message, so everything after ",r="
      // belongs to it. The reply must begin with it, or the client stops before the proof.
      const auto at = message.find(",r=");
      const std::string nonce(message.substr(at + 3));
      pending_ = auth(11, "r=" + nonce + "server,s=QUJD,i=" + std::to_string(iterations_));
    } else if (writes == 3) {  // SASLResponse
      pending_ = error_response("password authentication failed");
    }
    co_return bytes.size();
  }
  Task<Result<void, PgError>> flush() override { co_return Result<void, PgError>{}; }

  int writes = 0;
  std::vector<int> ticks_at_write;

 private:
  std::uint32_t iterations_;
  const int& ticks_;
  std::string pending_;
};

TEST(PgSasl, KeyDerivationLeavesTheIoThreadFree) {
  // A million rounds take a noticeable time on any machine; while they run, a timer on the
  // same single-threaded io_context keeps ticking, so no other session waits for them.
  namespace asio = boost::asio;
  asio::io_context io;
  int ticks = 0;
  auto owned = std::make_unique<ScramStallStream>(1'000'000, ticks);
  ScramStallStream* stream = owned.get();
  PgClient client{pg_config_default(), PgSocket(std::move(owned)), {}};
  bool done = false;
  std::optional<Result<void, PgError>> outcome;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        outcome = co_await pg_startup(client);
        done = true;
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        asio::steady_timer timer(io);
        // `done` is what lets this loop end, and with it io.run(), which returns once both
        // coroutines have finished.
        while (!done) {
          timer.expires_after(std::chrono::milliseconds(2));
          co_await timer.async_wait(asio::use_awaitable);
          ++ticks;
        }
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(outcome->has_value());
  // After the proof an ErrorResponse is an expected reply, so it surfaces as the server's text,
  // unlike one in place of SASLContinue.
  EXPECT_EQ(outcome->error().display(), "Severity: ERROR, Message: password authentication failed");
  ASSERT_EQ(stream->writes, 3);
  // Between the initial response and the proof the derivation ran, and the timer ticked.
  EXPECT_GE(stream->ticks_at_write[2] - stream->ticks_at_write[1], 3);
}

TEST(PgSasl, StopsBeforeSaslResponseWhenTheServerNonceIsForeign) {
  // A fixed script cannot know the client's random nonce, so this one does not begin with it as
  // the protocol demands.
  auto s = scripted_session(auth(10, cstr("SCRAM-SHA-256") + '\0') + auth(11, "r=someone-else,s=QUJD,i=4096"));
  auto r = run(pg_startup(s.client));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), PgErrorKind::Message);
  // Only the start-up and the one SASLInitialResponse went out.
  const std::string after_startup = s.stream->written.substr(startup_of(s.client.config).size());
  ASSERT_GE(after_startup.size(), 5u);
  // Big-endian length of the first message. The casts to unsigned char keep bytes from 0x80 up
  // from being sign-extended into the higher ones.
  const auto length = static_cast<std::uint32_t>(
      static_cast<unsigned char>(after_startup[1]) << 24 | static_cast<unsigned char>(after_startup[2]) << 16 |
      static_cast<unsigned char>(after_startup[3]) << 8 | static_cast<unsigned char>(after_startup[4]));
  // The length leaves out the type byte, so equality means that exactly one message was written.
  EXPECT_EQ(after_startup.size(), 1u + length);
  EXPECT_EQ(after_startup.find("c=biws"), std::string::npos);
}

TEST(PgResults, CollectsEachStatementInOrder) {
  const std::string script = row_description({{"a", 23}}) + data_row({"1"}) + complete("SELECT 1") +
                             row_description({{"b", 25}, {"c", 25}}) + data_row({std::nullopt, ""}) + complete("SELECT 1") +
                             complete("INSERT 0 5") + ready();
  auto s = scripted_session(script);
  auto r = run(pg_read_results(s.client, "SELECT 1; SELECT NULL, ''; INSERT ..."));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // Each row-returning statement yields two results, its rows and its command, and the INSERT one:
  // rows at 0 and 2, commands at 1, 3 and 4.
  ASSERT_EQ(r->size(), 5u);
  const auto& first = std::get<PgRows<FieldDescription>>((*r)[0]);
  EXPECT_EQ(first.columns[0].name, "a");
  EXPECT_EQ(first.rows[0].cell(0), std::optional<std::string_view>("1"));
  EXPECT_EQ(std::get<PgCommand>((*r)[1]).rows, 1u);
  const auto& second = std::get<PgRows<FieldDescription>>((*r)[2]);
  EXPECT_EQ(second.rows[0].cell(0), std::nullopt);                         // NULL stays absent
  EXPECT_EQ(second.rows[0].cell(1), std::optional<std::string_view>(""));  // empty text is present
  EXPECT_EQ(std::get<PgCommand>((*r)[4]).rows, 5u);
  EXPECT_EQ(s.stream->written, *encode_query("SELECT 1; SELECT NULL, ''; INSERT ..."));
}

TEST(PgResults, EmptyQueryAndServerErrorsEndTheExchangeCleanly) {
  auto empty = scripted_session(msg('I', "") + ready());
  auto e = run(pg_read_results(empty.client, "  "));
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->empty());

  // An error after a statement's results drops them; the next exchange works.
  auto s = scripted_session(complete("INSERT 0 1") + error_response("relation \"nope\" does not exist") + ready() +
                            complete("SELECT 0") + ready());
  // This call must also consume the ReadyForQuery after the error; otherwise the next call would
  // meet it first instead of its own results.
  auto failed = run(pg_read_results(s.client, "INSERT ...; SELECT * FROM nope"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "Severity: ERROR, Message: relation \"nope\" does not exist");
  EXPECT_TRUE(failed.error().is_server());
  auto next = run(pg_read_results(s.client, "SELECT"));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->size(), 1u);
}

TEST(PgResults, RefusesOutOfSequenceMessages) {
  struct Case {
    std::string script;
    std::string error;
  };
  // A CommandComplete does not open a row set, so a row after it is refused like one at the start.
  // After an ErrorResponse only ReadyForQuery is accepted, and the broken sequence is then
  // reported in place of the error "x".
  const std::vector<Case> cases = {
      {complete("SELECT 0") + data_row({"1"}), "Message error: missing 'RowDescription' before 'DataRow'"},
      {data_row({"1"}), "Message error: missing 'RowDescription' before 'DataRow'"},
      {row_description({{"a", 23}}) + data_row({"1", "2"}),
       "Message error: 'DataRow' has 2 cells but 'RowDescription' has 1 fields"},
      {msg('G', std::string("\0\0\0", 3)),
       "Message error: expected 'RowDescription, DataRow, CommandComplete, ErrorResponse, ReadyForQuery, EmptyQueryResponse' "
       "but received 'CopyInResponse(format 0, 0 columns)'"},
      {error_response("x") + complete("SELECT 1"),
       "Message error: expected 'ReadyForQuery' but received 'CommandComplete(\"SELECT 1\")'"},
  };
  for (const auto& c : cases) {
    auto s = scripted_session(c.script);
    auto r = run(pg_read_results(s.client, "q"));
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error().display(), c.error);
  }
}

// Keeps what a sink is handed, to compare with the collected rows.
struct RecordingSink final : PgRowSink {
  std::vector<std::size_t> widths;  // one per RowDescription
  std::vector<std::vector<std::optional<std::string>>> rows;
  void open(const std::vector<FieldDescription>& columns) override { widths.push_back(columns.size()); }
  // Needs an earlier open(), since the width of the current set is widths.back(). The body is a
  // view that later reads may overwrite, so each cell is copied.
  void row(std::string_view body) override {
    auto cells = PgRow::cells_of(body);
    auto& row = rows.emplace_back();
    for (std::size_t k = 0; k < widths.back(); ++k) {
      auto cell = cells.next();
      row.push_back(cell ? std::optional<std::string>(std::string(*cell)) : std::nullopt);
    }
  }
};

TEST(PgResults, ASinkTakesEveryRowWholeWhateverTheReadSizes) {
  // Small rows, a row past the read buffer and rows of a second set, read in pieces of
  // every size around the buffer's.
  std::string script = row_description({{"a", 23}, {"b", 25}});
  std::vector<std::vector<std::optional<std::string>>> expected;
  for (int k = 0; k < 400; ++k) {
    // Lengths jump about between 0 and 299 and the letter changes with k, so a row cut or joined
    // at the wrong place shows. Row 1 has 37 letters b; row 300 has length 11100 % 300 = 0 and, as
    // 300 % 7 is 6, is empty text and not NULL.
    const std::string text(static_cast<std::size_t>(k * 37 % 300), static_cast<char>('a' + k % 26));
    const std::string number = std::to_string(k);
    script += data_row({number, k % 7 == 0 ? std::nullopt : std::optional<std::string_view>(text)});
    // Owned copies are needed here because `text` ends with this turn of the loop.
    expected.push_back({number, k % 7 == 0 ? std::nullopt : std::optional<std::string>(text)});
  }
  const std::string big(20000, 'B');
  script += data_row({"big", big});
  expected.push_back({"big", big});
  script += complete("SELECT 401") + row_description({{"c", 25}}) + data_row({"later"}) + complete("SELECT 1") + ready();
  expected.push_back({"later"});

  for (std::size_t piece : {1u, 5u, 8191u, 8192u, 9000u, 1000000u}) {
    auto s = scripted_session(script, piece);
    RecordingSink sink;
    auto r = run(pg_read_results(s.client, "q", sink));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // Rows and command for each of the two sets: the entry for the rows is kept even though the
    // sink took them.
    ASSERT_EQ(r->size(), 4u);
    EXPECT_TRUE(std::get<PgRows<FieldDescription>>((*r)[0]).rows.empty()) << "the sink's rows are not collected too";
    EXPECT_EQ(sink.widths, (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(sink.rows, expected) << "read in pieces of " << piece;
  }
}

TEST(PgResults, ASinkMeetsTheSameRefusalsAsCollecting) {
  // In the third case the one cell claims 7 bytes and only x is there. In the fourth the cell
  // count is 0 and one byte is left over; that is reported before the mismatch with the one
  // described field.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {data_row({"1"}), "Message error: missing 'RowDescription' before 'DataRow'"},
      {row_description({{"a", 23}}) + data_row({"1", "2"}),
       "Message error: 'DataRow' has 2 cells but 'RowDescription' has 1 fields"},
      {row_description({{"a", 23}}) + msg('D', std::string("\0\1\0\0\0\7x", 7)), "Codec error: DataRow message is truncated"},
      {row_description({{"a", 23}}) + msg('D', std::string("\0\0\0", 3)), "Codec error: DataRow message has 1 trailing bytes"},
  };
  for (const auto& [script, error] : cases) {
    for (std::size_t piece : {3u, 100000u}) {
      auto collected = scripted_session(script, piece);
      auto c = run(pg_read_results(collected.client, "q"));
      ASSERT_FALSE(c.has_value());
      EXPECT_EQ(c.error().display(), error);
      auto streamed = scripted_session(script, piece);
      RecordingSink sink;
      auto r = run(pg_read_results(streamed.client, "q", sink));
      ASSERT_FALSE(r.has_value()) << error;
      EXPECT_EQ(r.error().display(), error) << "read in pieces of " << piece;
    }
  }
}

TEST(PgResults, CommandRowsTakesTheLastPiece) {
  struct Case {
    const char* tag;
    std::uint64_t rows;
  };
  // Only the text after the last space counts, so "INSERT 0 5" gives 5 and "DELETE 1 ", whose last
  // piece is empty, gives 0. What does not parse as an unsigned 64-bit number is 0 too: 2^64
  // overflows, 2^64 - 1 is the largest accepted, a leading plus is allowed and a minus is not.
  for (Case c : {Case{"INSERT 0 5", 5}, Case{"UPDATE 3", 3}, Case{"SELECT 2", 2}, Case{"CREATE TABLE", 0}, Case{"BEGIN", 0},
                 Case{"DELETE 1 ", 0}, Case{"COPY 18446744073709551616", 0}, Case{"COPY 18446744073709551615", UINT64_MAX},
                 Case{"MOVE +4", 4}, Case{"MOVE -4", 0}, Case{"MOVE +", 0}, Case{"", 0}})
    EXPECT_EQ(pg_command_rows(c.tag), c.rows) << c.tag;
}

TEST(PgConnect, AddressText) {
  EXPECT_EQ(pg_address_text("::1", 5432), "[::1]:5432");
  EXPECT_EQ(pg_address_text("[::1]", 5432), "[::1]:5432");
  EXPECT_EQ(pg_address_text("db.example", 5433), "db.example:5433");
  // A colon in the host calls for brackets even where it is no IPv6 address; the 6000 is not taken
  // as a port.
  EXPECT_EQ(pg_address_text("db.example:6000", 5432), "[db.example:6000]:5432");
}

TEST(PgConfig, DefaultsAndPemMaterial) {
  const PgConfig d = pg_config_default();
  EXPECT_EQ(d.host, "localhost");
  EXPECT_EQ(d.user, "postgres");
  EXPECT_EQ(d.port, 5432);
  EXPECT_EQ(d.tls_mode, PostgresTlsMode::Preferred);
  EXPECT_EQ(d.extra_float_digits, std::optional<std::string>("2"));
  EXPECT_FALSE(d.application_name.has_value());

  // One of cert and key alone sets nothing and is no error.
  auto only_cert = pg_config_with_pem(d, std::string("garbage"), std::nullopt, std::nullopt);
  ASSERT_TRUE(only_cert.has_value());
  EXPECT_FALSE(only_cert->identity);
  // All three are bad and the client certificate is the one reported, so it is checked before the
  // root.
  auto both_bad = pg_config_with_pem(d, std::string("garbage"), std::string("garbage"), std::string("garbage"));
  ASSERT_FALSE(both_bad.has_value());
  EXPECT_TRUE(both_bad.error().display().starts_with("TLS error: invalid client certificate, ")) << both_bad.error().display();
  // The key without a certificate is ignored, but the root certificate does not depend on the pair
  // and is still checked.
  auto bad_ca = pg_config_with_pem(d, std::nullopt, std::string("k"), std::string("garbage"));
  ASSERT_FALSE(bad_ca.has_value());
  EXPECT_TRUE(bad_ca.error().display().starts_with("TLS error: invalid root certificate, ")) << bad_ca.error().display();
}

// Each row of a run of large rows was read into a block of its own, grown by doubling and
// cleared again on every read, then released: 256 rows of 1 MB cost that many large
// allocations and releases. The room of one row now serves the next, the rows arrive whole
// and unchanged whatever the read sizes, and the room goes with the message after the rows.
TEST(PgTransport, ARunOfLargeRowsIsReadIntoOneRoomThatTheEndOfTheRowsReleases) {
  // Notes the socket's room while each row is being handed over; it could not be seen afterwards,
  // because the room is released with the message after the rows.
  class Collect final : public PgDataRowReader {
   public:
    explicit Collect(const PgSocket*& socket) : socket_(socket) {}
    Result<void, PgError> data_row(std::string_view body) override {
      // A copy is needed: the view may lie in the room that the next row overwrites.
      bodies.emplace_back(body);
      capacities.push_back(socket_->message_capacity());
      return {};
    }
    std::vector<std::string> bodies;
    std::vector<std::size_t> capacities;

   private:
    const PgSocket*& socket_;
  };
  constexpr std::size_t value = 300000;
  std::vector<std::string> values;
  std::string script;
  for (char c : {'a', 'b', 'c', 'd'}) {
    // The rows shrink from 300000 to 299000, 298000 and 297000 bytes, so a room made for the first
    // fits the others.
    values.push_back(std::string(value - (c - 'a') * 1000, c));
    script += data_row({values.back()});
  }
  script += complete("SELECT 4") + ready();
  for (std::size_t piece : {std::size_t{5000}, std::size_t{70000}, script.size()}) {
    auto stream = std::make_unique<ScriptedStream>(script, piece);
    PgSocket socket(std::move(stream));
    const PgSocket* reading = &socket;
    Collect rows(reading);
    auto end = run(socket.read_message(rows));
    ASSERT_TRUE(end) << end.error().display();
    EXPECT_EQ(end->kind, BackendKind::CommandComplete);
    ASSERT_EQ(rows.bodies.size(), values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
      auto cells = PgRow::cells_of(rows.bodies[k]);
      EXPECT_EQ(cells.next(), std::optional<std::string_view>(values[k])) << "row " << k << ", reads of " << piece;
    }
    // Rows that lie whole in the read buffer are handed over in place; the others share one
    // room, no larger than twice the largest row.
    if (piece < script.size()) {
      // Starts at the second row, when a room already exists. The last row's value has 297000
      // bytes but must still see at least 298000, so the room is kept from the larger rows and not
      // fitted to each; the upper bound is 600000.
      for (std::size_t k = 1; k < values.size(); ++k) {
        EXPECT_GE(rows.capacities[k], value - 2 * 1000) << "row " << k << ", reads of " << piece;
        EXPECT_LE(rows.capacities[k], 2 * value) << "row " << k << ", reads of " << piece;
      }
    }
    // CommandComplete has been read by now. A room still kept from the first row would hold more
    // than 300000 bytes and fail here.
    EXPECT_LT(socket.message_capacity(), value) << "reads of " << piece;
  }
}

}  // namespace
}  // namespace tessalune::pgsq
