/*
 * The first call of server() starts redis-server with the two users set here, and the
 * function-local static keeps that instance for later calls. A failed start prints the error and
 * aborts the whole test binary.
 */
#include "test_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace tessalune::redis::testing {

namespace {

std::unique_ptr<testsupport::RedisServer> start_or_die(testsupport::RedisServerOptions options) {
  // This assignment replaces config_lines the caller may have set; the other options, such as tls,
  // pass through.
  options.config_lines = {
      std::string("user admin on >") + admin_password + " ~* &* +@all",
      std::string("user reader on >") + reader_password + " ~* &* +@read +@connection +acl|whoami -@write",
      // DEBUG PROTOCOL writes each RESP3 reply type as the server writes it (loopback only).
      "enable-debug-command local",
  };
  auto started = testsupport::RedisServer::start(std::move(options));
  if (!started) {
    std::cerr << "redis-server did not start: " << started.error() << "\n";
    std::abort();
  }
  return std::make_unique<testsupport::RedisServer>(std::move(*started));
}

}  // namespace

const testsupport::RedisServer& server() {
  static auto server = start_or_die({.tls = true});
  return *server;
}

}  // namespace tessalune::redis::testing
