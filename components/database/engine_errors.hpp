#pragma once
// The failures of the engine clients as the layer shows them inside a DatabaseError. Each type
// names its variants in the clients' order; a failure carries the texts of what went wrong,
// captured when it happened (a library's message, an HTTP failure already rendered by
// describe_request_failure, a server's reply), and `display()` renders them through the one
// table of texts in engine_errors.cpp.
//
// A carried text is only ever a value in its sentence, never a pattern: braces in a server's
// reply come out as they are.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kvdb/error.hpp"

namespace tessalune::http {
class HttpError;
}

namespace tessalune::database {

// The shape every engine failure shares: a variant and the texts that fill its sentence.
template <class Kind>
class EngineFailure {
 public:
  explicit EngineFailure(Kind kind, std::vector<std::string> texts = {}) : kind_(kind), texts_(std::move(texts)) {}
  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::vector<std::string>& texts() const noexcept { return texts_; }

 protected:
  Kind kind_;
  std::vector<std::string> texts_;
};

// SQLite and SQLCipher driver connections.
enum class SqliteErrorKind : std::uint8_t { Driver, Message, MutexPoisoned };
struct SqliteError : EngineFailure<SqliteErrorKind> {
  using EngineFailure::EngineFailure;
  [[nodiscard]] std::string display() const;
};

// DuckDB driver connections.
enum class DuckDbErrorKind : std::uint8_t { Driver, Message };
struct DuckDbError : EngineFailure<DuckDbErrorKind> {
  using EngineFailure::EngineFailure;
  [[nodiscard]] std::string display() const;
};

enum class RqliteErrorKind : std::uint8_t { Http, Url, Response };
struct RqliteError : EngineFailure<RqliteErrorKind> {
  using EngineFailure::EngineFailure;
  [[nodiscard]] static RqliteError http(const http::HttpError& error);
  [[nodiscard]] std::string display() const;
};

enum class QuenbaseErrorKind : std::uint8_t {
  AsyncRuntime,
  Io,
  Utf8,
  Varint,
  InvalidArgon2Params,
  Argon2,
  UnknownStatus,
  UnknownCommand,
  UnknownValue,
  InvalidValuesLength,
  UnsupportedVersion,
  Response,
  NonUtf8Text
};
struct QuenbaseError : EngineFailure<QuenbaseErrorKind> {
  using EngineFailure::EngineFailure;
  [[nodiscard]] static QuenbaseError unknown_status(std::uint8_t byte);
  [[nodiscard]] static QuenbaseError unknown_command(std::uint8_t byte);
  [[nodiscard]] static QuenbaseError unknown_value(std::uint8_t byte);
  [[nodiscard]] static QuenbaseError invalid_values_length(std::uint64_t values, std::uint64_t columns);
  [[nodiscard]] static QuenbaseError unsupported_version(std::uint8_t major, std::uint8_t minor);
  [[nodiscard]] std::string display() const;
};

// D1, Workers Analytics Engine and R2 SQL share one REST error shape; only R2 SQL shows an
// error reply without the "Response: " prefix.
enum class CloudflareApi : std::uint8_t { D1, AnalyticsEngine, R2Sql };
enum class CloudflareErrorKind : std::uint8_t { Http, Url, Response };
struct CloudflareError : EngineFailure<CloudflareErrorKind> {
  CloudflareError(CloudflareApi api, CloudflareErrorKind kind, std::vector<std::string> texts)
      : EngineFailure(kind, std::move(texts)), api_(api) {}
  [[nodiscard]] static CloudflareError http(CloudflareApi api, const http::HttpError& error);
  // The parse error's text, then the URL that failed to parse.
  [[nodiscard]] static CloudflareError url(CloudflareApi api, std::string parse_error, std::string url);
  [[nodiscard]] static CloudflareError response(CloudflareApi api, std::string text);
  [[nodiscard]] CloudflareApi api() const noexcept { return api_; }
  [[nodiscard]] std::string display() const;

 private:
  CloudflareApi api_;
};
using D1Error = CloudflareError;
using AnalyticsEngineError = CloudflareError;
using R2SqlError = CloudflareError;

enum class ClickHouseErrorKind : std::uint8_t { Http, Url, InvalidHeaderValue, Server, MissingContentType, InvalidContentType };
struct ClickHouseError : EngineFailure<ClickHouseErrorKind> {
  using EngineFailure::EngineFailure;
  [[nodiscard]] static ClickHouseError http(const http::HttpError& error);
  [[nodiscard]] std::string display() const;
};

// A non-success HTTP status with the reply's body (Databend, Trino, Presto).
struct HttpStatusError {
  std::uint16_t status = 0;
  std::string body;
  [[nodiscard]] std::string display() const;
};

enum class DatabendErrorKind : std::uint8_t { Http, Url, Status, Server, ParseInt, ParseFloat, ParseBytes };
struct DatabendClientError : EngineFailure<DatabendErrorKind> {
  using EngineFailure::EngineFailure;
  [[nodiscard]] static DatabendClientError http(const http::HttpError& error);
  [[nodiscard]] static DatabendClientError status(HttpStatusError status);
  [[nodiscard]] static DatabendClientError server(std::int64_t code, std::string message, std::optional<std::string> detail);
  [[nodiscard]] std::string display() const;
};

enum class BigQueryErrorKind : std::uint8_t { Auth, Client, Request, MissingProjectId, MissingKeyFile, JobNotCompleted };
struct BigQueryError : EngineFailure<BigQueryErrorKind> {
  using EngineFailure::EngineFailure;
  [[nodiscard]] std::string display() const;
};

enum class TrinoErrorKind : std::uint8_t { Http, Url, InvalidHeaderValue, Status, RetriesExhausted, QueryFailed, Base64 };
struct TrinoError : EngineFailure<TrinoErrorKind> {
  using EngineFailure::EngineFailure;
  [[nodiscard]] static TrinoError http(const http::HttpError& error);
  [[nodiscard]] static TrinoError status(HttpStatusError status);
  [[nodiscard]] static TrinoError retries_exhausted(std::uint32_t retries, std::uint16_t last_status);
  // The three texts of the reply's error object, in the sentence "{}: {} ({})".
  [[nodiscard]] static TrinoError query_failed(std::string first, std::string second, std::string third);
  [[nodiscard]] std::string display() const;
};
using PrestoError = TrinoError;

enum class DatabricksErrorKind : std::uint8_t {
  Thrift,
  Http,
  HttpText,
  Io,
  Status,
  UnsupportedResultFormat,
  InvalidSessionState,
  OperationFailed,
  SchemaMismatch,
  Serialization
};
struct DatabricksError : EngineFailure<DatabricksErrorKind> {
  using EngineFailure::EngineFailure;
  [[nodiscard]] static DatabricksError http(const http::HttpError& error);
  [[nodiscard]] static DatabricksError status(std::int32_t code, std::string message);
  [[nodiscard]] std::string display() const;
};

// The key-value stores' errors are their own (kvdb/error.hpp); the layer shows them unchanged.
using kvdb::CommandError;
using kvdb::CommandErrorKind;
using kvdb::KvError;
using kvdb::KvErrorKind;

}  // namespace tessalune::database
