#pragma once
// A remote libSQL database over the remote protocol (protocol.hpp) on the HTTP client.
//
// URLs: "libsql://" is reached over HTTPS, a URL without a scheme is taken as https, http and
// https URLs are used as given; any other scheme is refused. The token goes as a bearer token
// when it is not empty. TLS trusts the platform's roots, and also the certificates of the file
// and directory named by SSL_CERT_FILE and SSL_CERT_DIR when either is set (when they are set
// and hold no usable certificate, opening fails).
//
// Opening sends nothing. Every operation is its own stream, closed by its last request, except a
// transaction, which keeps one stream from BEGIN to COMMIT or ROLLBACK. A RemoteDatabase is
// cheap to copy; copies share the HTTP client and may send at the same time.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/result.hpp"
#include "core/task.hpp"
#include "http/client.hpp"
#include "libsql/values.hpp"

namespace tessalune::libsql {

struct RemoteDatabase {
  std::string pipeline_url;
  std::string token;
  http::Client http;
};

// The pipeline endpoint of a configured URL, or why the URL cannot be used (never quoting it).
[[nodiscard]] Result<std::string, LibSqlError> remote_pipeline_url(const std::string& url);

// PEM text of every certificate in the SSL_CERT_FILE file and the SSL_CERT_DIR folder; none
// when neither variable is set.
[[nodiscard]] Result<std::optional<std::string>, LibSqlError> environment_roots();

[[nodiscard]] Result<RemoteDatabase, LibSqlError> remote_open(const std::string& url, std::string token,
                                                              boost::asio::any_io_executor executor);

// Runs `sql` as one statement and answers its change count.
[[nodiscard]] Task<Result<std::uint64_t, LibSqlError>> remote_execute(RemoteDatabase db, std::string sql);
// Runs `sql` as one statement and answers its rows (columns without declared types).
[[nodiscard]] Task<Result<LibSqlRows, LibSqlError>> remote_query(RemoteDatabase db, std::string sql);
// BEGIN, each statement in order, COMMIT, on one stream; the first failure rolls back.
[[nodiscard]] Task<Result<void, LibSqlError>> remote_transaction(RemoteDatabase db, std::vector<std::string> statements);

}  // namespace tessalune::libsql
