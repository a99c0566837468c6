#pragma once
// The TCLIService records the client sends and receives, in the form it holds them, with their
// writers and readers.
//
// Writing: fields in ascending id order (ExecuteStatement's own order aside), optional ones
// only when present, every record closed by its stop byte.
//
// Reading: fields are taken by id alone, whatever type code their header carries; unlisted ids
// are skipped; a repeated field replaces the earlier one, except the lists `rows`, `colVals`,
// `arrowBatches`, the schema's `columns`, `types` and a column's `values`, which append; an
// absent field takes its default and nothing is required. A union holds its last listed member.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "databricks/thrift.hpp"

namespace tessalune::databricks {

struct HandleIdentifier {
  std::string guid;    // bytes, never looked into
  std::string secret;  // bytes
  friend bool operator==(const HandleIdentifier&, const HandleIdentifier&) = default;
};

struct OperationHandle {
  HandleIdentifier id;
  std::int32_t type = 0;
  bool has_result_set = false;
  std::optional<double> modified_row_count;  // sent back only when it came
  friend bool operator==(const OperationHandle&, const OperationHandle&) = default;
};

struct Status {
  std::int32_t code = 0;
  std::optional<std::vector<std::string>> info_messages;
  std::optional<std::string> sql_state;
  std::optional<std::int32_t> error_code;
  std::optional<std::string> error_message;
  std::optional<std::string> display_message;
};

// Codes 0 and 1 pass; every other value, taken as unsigned, fails.
[[nodiscard]] constexpr bool status_passes(const Status& s) noexcept { return static_cast<std::uint32_t>(s.code) < 2; }
// The failure text of a status: its display message, else its error message (even empty), else
// `context`.
[[nodiscard]] std::string databricks_status_error(const Status& status, std::string_view context);

// A type entry: a primitive type id, or the name of a composite kind ("ARRAY", ... "UNKNOWN").
using TypeEntry = std::variant<std::int32_t, std::string>;

struct ColumnDesc {
  std::string name;
  std::vector<TypeEntry> types;
  std::int32_t position = 0;
  std::optional<std::string> comment;
};

struct TableSchema {
  std::vector<ColumnDesc> columns;
};

// One cell of a row-wise row set; monostate is null.
using ColumnValue =
    std::variant<std::monostate, bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t, double, std::string>;

// One column of a column-wise row set, in native width per kind: bytes, 16-bit and 32-bit
// columns all arrive as 32-bit integers.
struct Bytes {
  std::vector<std::string> values;
};
using ColumnValues = std::variant<std::vector<std::uint8_t>, std::vector<std::int32_t>, std::vector<std::int64_t>,
                                  std::vector<double>, std::vector<std::string>, Bytes>;
struct Column {
  ColumnValues values = std::vector<std::string>{};
  std::string nulls;  // bit r of byte r/8, least significant first
};

struct RowSet {
  std::int64_t start_row_offset = 0;
  std::vector<std::vector<ColumnValue>> rows;
  std::optional<std::vector<Column>> columns;
  std::vector<std::string> arrow_batches;  // non-empty batches only
};

struct GetOperationStatusResp {
  Status status;
  std::optional<std::int32_t> operation_state;
  std::optional<std::string> sql_state;
  std::optional<std::int32_t> error_code;
  std::optional<std::string> error_message;
  std::optional<std::int64_t> operation_started;
  std::optional<std::int64_t> operation_completed;
  std::optional<bool> has_result_set;
  std::optional<std::int64_t> num_modified_rows;
  std::optional<std::string> display_message;
};
// The failure text of an operation in the error state: display message, else error message,
// else "Unknown operation error". The inner status is not consulted.
[[nodiscard]] std::string databricks_operation_error(const GetOperationStatusResp& reply);

struct GetResultSetMetadataResp {
  Status status;
  std::optional<TableSchema> schema;
  std::optional<std::int32_t> result_format;
};

struct FetchResultsResp {
  Status status;
  std::optional<bool> has_more_rows;
  std::optional<RowSet> results;
  std::optional<GetResultSetMetadataResp> metadata;
};

struct CloseOperationResp {
  Status status;
};
using CloseSessionResp = CloseOperationResp;

struct DirectResults {
  std::optional<GetOperationStatusResp> operation_status;
  std::optional<GetResultSetMetadataResp> result_set_metadata;
  std::optional<FetchResultsResp> result_set;
  std::optional<CloseOperationResp> close_operation;
};

struct ExecuteStatementResp {
  Status status;
  std::optional<OperationHandle> operation_handle;
  std::optional<DirectResults> direct_results;
};

struct OpenSessionResp {
  Status status;
  std::int32_t server_protocol_version = 0;
  std::optional<HandleIdentifier> session_handle;
};

// --- requests ---

struct OpenSessionReq {
  std::optional<std::string> catalog;
  std::optional<std::string> schema;
};

struct ExecuteStatementReq {
  HandleIdentifier session;
  std::string statement;
  bool run_async = true;
  std::int64_t max_rows = 100'000;
};

struct FetchResultsReq {
  OperationHandle operation;
  std::int32_t orientation = 4;  // 4 first, 0 next
  std::int64_t max_rows = 100'000;
  bool include_result_set_metadata = false;
};

ThriftResult<void> write_handle_identifier(ThriftWriter& w, const HandleIdentifier& id);
ThriftResult<void> write_operation_handle(ThriftWriter& w, const OperationHandle& handle);
ThriftResult<void> write_open_session(ThriftWriter& w, const OpenSessionReq& req);
ThriftResult<void> write_execute_statement(ThriftWriter& w, const ExecuteStatementReq& req);
// GetOperationStatus, GetResultSetMetadata and CloseOperation: the handle alone.
ThriftResult<void> write_operation_request(ThriftWriter& w, const OperationHandle& handle);
ThriftResult<void> write_fetch_results(ThriftWriter& w, const FetchResultsReq& req);
ThriftResult<void> write_close_session(ThriftWriter& w, const HandleIdentifier& session);

// Each reader starts at the record's first field header and ends after its stop byte.
ThriftResult<HandleIdentifier> read_handle_identifier(ThriftReader& r);
ThriftResult<OperationHandle> read_operation_handle(ThriftReader& r);
ThriftResult<Status> read_status(ThriftReader& r);
ThriftResult<RowSet> read_row_set(ThriftReader& r);
ThriftResult<ColumnValue> read_column_value(ThriftReader& r);
ThriftResult<Column> read_column(ThriftReader& r);
ThriftResult<TableSchema> read_table_schema(ThriftReader& r);
ThriftResult<GetOperationStatusResp> read_operation_status(ThriftReader& r);
ThriftResult<GetResultSetMetadataResp> read_result_set_metadata(ThriftReader& r);
ThriftResult<FetchResultsResp> read_fetch_results(ThriftReader& r);
ThriftResult<CloseOperationResp> read_close_operation(ThriftReader& r);
ThriftResult<DirectResults> read_direct_results(ThriftReader& r);
ThriftResult<ExecuteStatementResp> read_execute_statement(ThriftReader& r);
ThriftResult<OpenSessionResp> read_open_session(ThriftReader& r);

}  // namespace tessalune::databricks
