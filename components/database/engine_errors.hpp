#pragma once
// The failures of the engine clients as the layer shows them inside a DatabaseError. Each type
// names its variants in the clients' order and carries the texts of what went wrong
// (core/failure.hpp); `display()` renders them through its table of texts. A client component
// owns its failure type (sqlite/, duckdb/, trino/); the ones below serve engines whose clients
// do not have one of their own yet.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.hpp"
#include "duckdb/error.hpp"
#include "http/error.hpp"
#include "kvdb/error.hpp"
#include "quenbase/error.hpp"
#include "sqlite/error.hpp"
#include "trino/error.hpp"

namespace tessalune::database {

using core::EngineFailure;

// The file engines' and the coordinators' failures are their clients' own.
using duckdb::DuckDbError;
using duckdb::DuckDbErrorKind;
using sqlite::SqliteError;
using sqlite::SqliteErrorKind;
using trino::TrinoError;
using trino::TrinoErrorKind;
using PrestoError = TrinoError;
using http::HttpStatusError;

enum class RqliteErrorKind : std::uint8_t { Http, Url, Response };
struct RqliteError : EngineFailure<RqliteErrorKind> {
  using EngineFailure::EngineFailure;
  [[nodiscard]] static RqliteError http(const http::HttpError& error);
  [[nodiscard]] std::string display() const;
};

// The Quenbase client's own failure (quenbase/error.hpp), carried as it is.
using QuenbaseErrorKind = quenbase::QuenbaseErrorKind;
using QuenbaseError = quenbase::QuenbaseError;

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

// Failed: a reply in the state "Failed" that names no error.
enum class DatabendErrorKind : std::uint8_t { Http, Url, Status, Server, ParseInt, ParseFloat, ParseBytes, Failed };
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
