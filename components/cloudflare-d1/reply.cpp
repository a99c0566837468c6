#include "cloudflare-d1/reply.hpp"

#include <limits>
#include <optional>

#include "json/declare.hpp"

namespace tessalune::d1 {

using json::field;
using json::Presence;

const json::Kind& json_kind(const Results*) {
  using R = Results;
  static const json::RecordKind k("Results", {field<&R::columns>("columns", Presence::required, "column names"),
                                              field<&R::rows>("rows", Presence::required, "rows of JSON cells")});
  return k.kind();
}

const json::Kind& json_kind(const Meta*) {
  using R = Meta;
  static const json::RecordKind k("Meta", {field<&R::changes>("changes", Presence::required, "rows changed"),
                                           field<&R::duration>("duration", Presence::required, "milliseconds on the service")});
  return k.kind();
}

const json::Kind& json_kind(const QueryResult*) {
  using R = QueryResult;
  static const json::RecordKind k("QueryResult", {field<&R::results>("results", Presence::required, "the result set"),
                                                  field<&R::meta>("meta", Presence::required, "the statement's counters")});
  return k.kind();
}

const json::Kind& json_kind(const Message*) {
  using R = Message;
  static const json::RecordKind k("Message", {field<&R::code>("code", Presence::required, "the service's error code"),
                                              field<&R::message>("message", Presence::required, "the service's error text")});
  return k.kind();
}

const json::Kind& json_kind(const Data*) {
  using R = Data;
  static const json::RecordKind k("Data", {field<&R::result>("result", Presence::required, "one result per statement")});
  return k.kind();
}

const json::Kind& json_kind(const Failure*) {
  using R = Failure;
  static const json::RecordKind k("Failure", {field<&R::errors>("errors", Presence::required, "the error entries")});
  return k.kind();
}

Result<std::vector<QueryResult>, json::ReadError> read_d1_query_results(std::string_view text) {
  return json::from_text<std::vector<QueryResult>>(text);
}
Result<std::vector<Message>, json::ReadError> read_d1_messages(std::string_view text) {
  return json::from_text<std::vector<Message>>(text);
}
Result<Data, json::ReadError> read_d1_data(std::string_view text) { return json::from_text<Data>(text); }
Result<Failure, json::ReadError> read_d1_failure(std::string_view text) { return json::from_text<Failure>(text); }

namespace {

constexpr auto i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::optional<std::vector<std::uint8_t>> byte_array(const json::Value::Array& items) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(items.size());
  for (const auto& item : items) {
    if (item.type() != json::Type::u64 || item.as_u64() > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(item.as_u64()));
  }
  return bytes;
}

}  // namespace

Result<CellValue, D1Error> d1_json_to_value(json::Value value) {
  switch (value.type()) {
    case json::Type::null: return CellValue(CellNull{});
    case json::Type::boolean: return CellValue(value.as_bool());
    case json::Type::u64:
      if (value.as_u64() <= i64_max) return CellValue(static_cast<std::int64_t>(value.as_u64()));
      return CellValue(value.as_u64());
    case json::Type::i64: return CellValue(value.as_i64());
    case json::Type::f64: return CellValue(value.as_f64());
    case json::Type::string: return CellValue(std::move(value.as_string()));
    case json::Type::array:
      if (auto bytes = byte_array(value.as_array())) return CellValue(CellBlob{std::move(*bytes)});
      return Unexpected(D1Error::message("Invalid blob value."));
    case json::Type::object: break;
  }
  return Unexpected(D1Error::message("Unsupported 'object' value."));
}

Result<CellRows, D1Error> d1_rows(std::vector<std::vector<json::Value>> rows) {
  CellRows out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    std::vector<CellValue> cells;
    cells.reserve(row.size());
    for (auto& cell : row) {
      auto converted = d1_json_to_value(std::move(cell));
      if (!converted) return Unexpected(std::move(converted.error()));
      cells.push_back(std::move(*converted));
    }
    std::vector<json::Value>().swap(row);
    out.push_back(std::move(cells));
  }
  return out;
}

}  // namespace tessalune::d1
