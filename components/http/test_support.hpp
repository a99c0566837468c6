#pragma once
// Shared by the client's tests: run a task to completion on a private io_context.
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "http/client.hpp"
#include "testsupport/run.hpp"

namespace tessalune::http::testing {

class ClientFixture : public ::testing::Test {
 protected:
  testsupport::Runner run{io};

  Client make_client(ClientOptions options = {}) {
    auto client = Client::create(io.get_executor(), std::move(options));
    if (!client) ADD_FAILURE() << client.error().display();
    return *client;
  }

  Result<Response, HttpError> send(const Client& client, Request request) { return run(client.send(std::move(request))); }

  Result<Response, HttpError> get(const Client& client, std::string url) {
    Request request;
    request.url = std::move(url);
    return send(client, std::move(request));
  }

  boost::asio::io_context io;
};

}  // namespace tessalune::http::testing
