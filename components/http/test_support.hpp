#pragma once
// Shared by the client's tests: run a task to completion on a private io_context.
#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "http/client.hpp"

namespace tessalune::http::testing {

class ClientFixture : public ::testing::Test {
 protected:
  template <class T>
  T run(Task<T> task) {
    auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    // Pooled connections may keep waits alive after the task ends: run only until it is done.
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      io.restart();
      io.run_one_for(std::chrono::milliseconds(50));
    }
    return future.get();
  }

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
