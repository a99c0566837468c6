// Writers and readers of the TCLIService records.
#include "databricks/records.hpp"

#include <algorithm>
#include <utility>

namespace tessalune::databricks {

namespace {

// Evaluates its argument once and, on failure, returns the error from the innermost enclosing
// function. Inside a lambda that is the lambda itself, so a nested failure goes back to
// each_field, which hands it on to the reader that called it. Only parentheses protect a comma in
// the argument, so a bare call with several template arguments would be split into separate macro
// arguments.
#define DBX_TRY(expr)                                                  \
  do {                                                                 \
    if (auto done_ = (expr); !done_) return Unexpected(done_.error()); \
  } while (false)

using Taken = ThriftResult<bool>;

// Reads the fields of one record up to its stop byte: `take` answers whether it read the
// field's value; a field it leaves is skipped.
template <class Take>
ThriftResult<void> each_field(ThriftReader& r, Take take) {
  // The loop ends at the stop byte or at the first error. `take` must either consume the whole
  // value and answer true, or consume nothing and answer false; anything else leaves the reader
  // inside a value, and the next header is read from the wrong bytes.
  for (;;) {
    auto header = r.field();
    if (!header) return Unexpected(header.error());
    if (header->is_stop()) return {};
    auto taken = take(*header);
    if (!taken) return Unexpected(taken.error());
    // Skipping relies on the type code in the header, the one place here where that code matters:
    // a listed field is read by its id alone.
    if (!*taken) DBX_TRY(r.skip(header->type));
  }
}

// The value has already been read when this runs, since it is an argument, so a failed read leaves
// the slot as it was. When the slot is an optional, the assignment also marks the field as
// present, even for a zero or an empty string.
template <class Slot, class Value>
Taken set(Slot& slot, ThriftResult<Value> value) {
  if (!value) return Unexpected(value.error());
  slot = std::move(*value);
  return true;
}

// Appends the elements of a list, read as `read` reads them whatever the header's element type.
// A column's values (`width`: the fewest bytes one takes on the wire) get room up front for as
// many as the bytes left can hold, so a count the reply does not carry reserves no more than
// the reply's own size; lists of records grow as they are read.
template <class T, class Read>
Taken append(std::vector<T>& out, ThriftReader& r, Read read, std::size_t width = 0) {
  auto header = r.list_begin();
  if (!header) return Unexpected(header.error());
  // For example, a count of 1,000,000 eight-byte values with 800 bytes left reserves room for 100.
  // The current size is added because a repeated list field appends to what is already there.
  if (width > 0) out.reserve(out.size() + std::min<std::size_t>(static_cast<std::size_t>(header->count), r.remaining() / width));
  for (std::int32_t i = 0; i < header->count; ++i) {
    auto element = read();
    // Elements read before a failure stay in `out`; callers return the error and drop the record
    // that holds them.
    if (!element) return Unexpected(element.error());
    out.push_back(std::move(*element));
  }
  return true;
}

// Reads one typed cell: field 1 is the value, field 2 the null flag. The flag is judged after the
// stop byte, so it wins over a value whichever came first. With neither field the cell is T{}, for
// instance 0 for an integer, and not null.
template <class T, class Read>
ThriftResult<ColumnValue> read_value_record(ThriftReader& r, Read read) {
  std::optional<T> value;
  bool is_null = false;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    if (h.id == 1) return set(value, read());
    if (h.id == 2) return set(is_null, r.boolean());
    return false;
  }));
  if (is_null) return ColumnValue{};
  // Naming the alternative keeps the cell's exact kind: an int8_t 5 stays an int8_t and is not
  // converted into another numeric member of the variant.
  return ColumnValue(std::in_place_type<T>, value.value_or(T{}));
}

// Reads one column's record: the values as T, and the null mask as raw bytes. The mask is neither
// unpacked nor compared in length with the values here.
template <class T, class Read>
ThriftResult<Column> read_column_record(ThriftReader& r, Read read, std::size_t width) {
  std::vector<T> values;
  std::string nulls;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    if (h.id == 1) return append(values, r, read, width);
    if (h.id == 2) return set(nulls, r.binary());
    return false;
  }));
  Column column;
  // The vector's element type selects the variant alternative, so T decides how the column is
  // stored.
  column.values = std::move(values);
  column.nulls = std::move(nulls);
  return column;
}

// Lets byte columns share the 32-bit vector of ColumnValues, which has no 8-bit integer
// alternative; widen_i16 does the same for 16-bit columns.
ThriftResult<std::int32_t> widen_byte(ThriftReader& r) {
  auto v = r.byte();
  if (!v) return Unexpected(v.error());
  return static_cast<std::int32_t>(*v);
}
ThriftResult<std::int32_t> widen_i16(ThriftReader& r) {
  auto v = r.i16();
  if (!v) return Unexpected(v.error());
  return static_cast<std::int32_t>(*v);
}

// Reduces a type entry to a number or a kind name. If none of the fields 1 to 6 arrives, "UNKNOWN"
// stands; if several do, the last one read decides.
ThriftResult<TypeEntry> read_type_entry(ThriftReader& r) {
  TypeEntry held = std::string("UNKNOWN");
  static constexpr std::string_view kinds[] = {"ARRAY", "MAP", "STRUCT", "UNION", "USER_DEFINED"};
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    if (h.id == 1) {
      // Kept when the nested record has no field 1, so a primitive entry still yields a number.
      std::int32_t type = 7;
      DBX_TRY(each_field(r, [&](FieldHeader p) -> Taken {
        if (p.id == 1) return set(type, r.i32());
        return false;
      }));
      held = type;
      return true;
    }
    // The bounds keep the index within the five names: id 2 gives kinds[0], "ARRAY", and id 4
    // gives kinds[2], "STRUCT".
    if (h.id >= 2 && h.id <= 6) {
      // The body of a composite type is not kept, only its kind. The skip happens here because
      // answering true stops each_field from skipping the value itself.
      DBX_TRY(r.skip(h.type));
      held = std::string(kinds[h.id - 2]);
      return true;
    }
    return false;
  }));
  return held;
}

ThriftResult<ColumnDesc> read_column_desc(ThriftReader& r) {
  ColumnDesc desc;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    switch (h.id) {
      case 1: return set(desc.name, r.string());
      case 2:
        // The types sit one record deeper: field 2 holds a record whose field 1 is the list of
        // entries. The inner each_field consumes that record's stop byte, and the outer loop then
        // goes on with the column's next field.
        DBX_TRY(each_field(r, [&](FieldHeader t) -> Taken {
          if (t.id == 1) return append(desc.types, r, [&] { return read_type_entry(r); });
          return false;
        }));
        return true;
      case 3: return set(desc.position, r.i32());
      case 4: return set(desc.comment, r.string());
      default: return false;
    }
  }));
  return desc;
}

// Reads one row as the cells of its field 1, in wire order; a record without that field gives an
// empty row.
ThriftResult<std::vector<ColumnValue>> read_row(ThriftReader& r) {
  std::vector<ColumnValue> values;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    if (h.id == 1) return append(values, r, [&] { return read_column_value(r); });
    return false;
  }));
  return values;
}

// Keeps only the bytes of field 1. Without that field the batch is empty, and read_row_set then
// drops it.
ThriftResult<std::string> read_arrow_batch(ThriftReader& r) {
  std::string batch;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    if (h.id == 1) return set(batch, r.binary());
    return false;
  }));
  return batch;
}

// Tests presence, not content: an empty string that is set still goes out as a field, while an
// unset one leaves no trace on the wire.
ThriftResult<void> write_optional_string(ThriftWriter& w, std::int16_t id, const std::optional<std::string>& text) {
  if (!text) return {};
  DBX_TRY(w.field(ThriftType::String, id));
  return w.string(*text);
}

}  // namespace

std::string databricks_status_error(const Status& status, std::string_view context) {
  // A display message that is present but empty is returned as it is, even when the error message
  // has text.
  if (status.display_message) return *status.display_message;
  if (status.error_message) return *status.error_message;
  return std::string(context);
}

std::string databricks_operation_error(const GetOperationStatusResp& reply) {
  if (reply.display_message) return *reply.display_message;
  if (reply.error_message) return *reply.error_message;
  // Reached only when both messages are absent; an empty one counts as present.
  return "Unknown operation error";
}

// --- writers ---

ThriftResult<void> write_handle_identifier(ThriftWriter& w, const HandleIdentifier& id) {
  // Both fields are written even when empty. read_handle_identifier takes them back as binary, so
  // the bytes of a handle come back unchanged.
  DBX_TRY(w.field(ThriftType::String, 1));
  DBX_TRY(w.string(id.guid));
  DBX_TRY(w.field(ThriftType::String, 2));
  DBX_TRY(w.string(id.secret));
  return w.stop();
}

// Writes a record inside a record: write_handle_identifier ends with the stop byte of the inner
// one, and the stop at the end here closes the handle.
ThriftResult<void> write_operation_handle(ThriftWriter& w, const OperationHandle& handle) {
  DBX_TRY(w.field(ThriftType::Struct, 1));
  DBX_TRY(write_handle_identifier(w, handle.id));
  DBX_TRY(w.field(ThriftType::I32, 2));
  DBX_TRY(w.i32(handle.type));
  DBX_TRY(w.field(ThriftType::Bool, 3));
  DBX_TRY(w.boolean(handle.has_result_set));
  // The test is on the optional, so a count of 0.0 that came from the server is still sent back.
  if (handle.modified_row_count) {
    DBX_TRY(w.field(ThriftType::Double, 4));
    DBX_TRY(w.real(*handle.modified_row_count));
  }
  return w.stop();
}

namespace {

// Wraps the identifier in a record of its own, as its field 1. read_open_session undoes the same
// wrapping when the session is opened.
ThriftResult<void> write_session_handle(ThriftWriter& w, const HandleIdentifier& session) {
  DBX_TRY(w.field(ThriftType::Struct, 1));
  DBX_TRY(write_handle_identifier(w, session));
  return w.stop();
}

// Sent twice by write_open_session, as a 32-bit field 1 and as a 64-bit field 1282; the single
// constant keeps the two equal.
constexpr std::int32_t client_protocol = 42248;

}  // namespace

ThriftResult<void> write_open_session(ThriftWriter& w, const OpenSessionReq& req) {
  DBX_TRY(w.field(ThriftType::I32, 1));
  DBX_TRY(w.i32(client_protocol));
  DBX_TRY(w.field(ThriftType::I64, 1282));
  DBX_TRY(w.i64(client_protocol));
  // Either name alone is enough to send the record; with neither, field 1284 is left out rather
  // than sent empty.
  if (req.catalog || req.schema) {
    DBX_TRY(w.field(ThriftType::Struct, 1284));
    DBX_TRY(write_optional_string(w, 1, req.catalog));
    DBX_TRY(write_optional_string(w, 2, req.schema));
    // Closes only the nested record. Without it, field 1285 would be read as part of 1284 and the
    // request would lack its own stop byte.
    DBX_TRY(w.stop());
  }
  DBX_TRY(w.field(ThriftType::Bool, 1285));
  DBX_TRY(w.boolean(true));
  return w.stop();
}

// Member order, not id order: getDirectResults (1281) goes out before queryTimeout (5), which
// the client never sends.
ThriftResult<void> write_execute_statement(ThriftWriter& w, const ExecuteStatementReq& req) {
  DBX_TRY(w.field(ThriftType::Struct, 1));
  DBX_TRY(write_session_handle(w, req.session));
  DBX_TRY(w.field(ThriftType::String, 2));
  DBX_TRY(w.string(req.statement));
  DBX_TRY(w.field(ThriftType::Bool, 4));
  DBX_TRY(w.boolean(req.run_async));
  DBX_TRY(w.field(ThriftType::Struct, 1281));
  // From here to the first stop the fields belong to the nested record of 1281, so id 1 does not
  // clash with the request's own field 1. The second stop closes the request.
  DBX_TRY(w.field(ThriftType::I64, 1));
  DBX_TRY(w.i64(req.max_rows));
  DBX_TRY(w.stop());
  return w.stop();
}

// Three records are nested here: the request, the handle and its identifier. Each writer closes
// its own, so the last stop belongs to the request.
ThriftResult<void> write_operation_request(ThriftWriter& w, const OperationHandle& handle) {
  DBX_TRY(w.field(ThriftType::Struct, 1));
  DBX_TRY(write_operation_handle(w, handle));
  return w.stop();
}

ThriftResult<void> write_fetch_results(ThriftWriter& w, const FetchResultsReq& req) {
  DBX_TRY(w.field(ThriftType::Struct, 1));
  DBX_TRY(write_operation_handle(w, req.operation));
  DBX_TRY(w.field(ThriftType::I32, 2));
  DBX_TRY(w.i32(req.orientation));
  DBX_TRY(w.field(ThriftType::I64, 3));
  DBX_TRY(w.i64(req.max_rows));
  // Sent only as true; when the flag is false the field is absent.
  if (req.include_result_set_metadata) {
    DBX_TRY(w.field(ThriftType::Bool, 1283));
    DBX_TRY(w.boolean(true));
  }
  return w.stop();
}

ThriftResult<void> write_close_session(ThriftWriter& w, const HandleIdentifier& session) {
  DBX_TRY(w.field(ThriftType::Struct, 1));
  DBX_TRY(write_session_handle(w, session));
  return w.stop();
}

// --- readers ---

ThriftResult<HandleIdentifier> read_handle_identifier(ThriftReader& r) {
  HandleIdentifier id;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    if (h.id == 1) return set(id.guid, r.binary());
    if (h.id == 2) return set(id.secret, r.binary());
    return false;
  }));
  return id;
}

ThriftResult<OperationHandle> read_operation_handle(ThriftReader& r) {
  OperationHandle handle;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    switch (h.id) {
      case 1: return set(handle.id, read_handle_identifier(r));
      case 2: return set(handle.type, r.i32());
      case 3: return set(handle.has_result_set, r.boolean());
      // Stays unset when the field is absent, which is what makes write_operation_handle leave it
      // out of later requests.
      case 4: return set(handle.modified_row_count, r.real());
      default: return false;
    }
  }));
  return handle;
}

// An error from this reader means the bytes could not be read. A failure reported by the server
// comes back as an ordinary Status, to be tested with status_passes; a missing code stays 0, which
// passes.
ThriftResult<Status> read_status(ThriftReader& r) {
  Status status;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    switch (h.id) {
      case 1: return set(status.code, r.i32());
      case 2: {
        // Collecting into a local list makes a repeated field replace the earlier messages instead
        // of adding to them. An empty list still sets the optional.
        std::vector<std::string> messages;
        DBX_TRY(append(messages, r, [&] { return r.string(); }));
        status.info_messages = std::move(messages);
        return true;
      }
      case 3: return set(status.sql_state, r.string());
      case 4: return set(status.error_code, r.i32());
      case 5: return set(status.error_message, r.string());
      case 6: return set(status.display_message, r.string());
      default: return false;
    }
  }));
  return status;
}

// The member's id chooses the kind of the cell. Member 4 with field 1 equal to 5 gives an int32_t
// 5; with its null flag true it gives monostate, as does a record with no listed member, so a null
// cell does not keep its kind.
ThriftResult<ColumnValue> read_column_value(ThriftReader& r) {
  ColumnValue held;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    switch (h.id) {
      case 1: return set(held, read_value_record<bool>(r, [&] { return r.boolean(); }));
      case 2: return set(held, read_value_record<std::int8_t>(r, [&] { return r.byte(); }));
      case 3: return set(held, read_value_record<std::int16_t>(r, [&] { return r.i16(); }));
      case 4: return set(held, read_value_record<std::int32_t>(r, [&] { return r.i32(); }));
      case 5: return set(held, read_value_record<std::int64_t>(r, [&] { return r.i64(); }));
      case 6: return set(held, read_value_record<double>(r, [&] { return r.real(); }));
      case 7: return set(held, read_value_record<std::string>(r, [&] { return r.string(); }));
      default: return false;
    }
  }));
  return held;
}

ThriftResult<Column> read_column(ThriftReader& r) {
  Column held;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    switch (h.id) {
      case 1:
        // Booleans are stored as one byte each, 0 or 1, because ColumnValues holds a vector of
        // uint8_t and not the bit-packed vector<bool>.
        return set(held, read_column_record<std::uint8_t>(
                             r,
                             [&]() -> ThriftResult<std::uint8_t> {
                               auto b = r.boolean();
                               if (!b) return Unexpected(b.error());
                               return static_cast<std::uint8_t>(*b ? 1 : 0);
                             },
                             1));
      // Members 2, 3 and 4 end in the same 32-bit vector, so the original width cannot be told
      // from the Column afterwards. The last argument is still the width on the wire, 1, 2 or 4
      // bytes, since it bounds the reservation.
      case 2:
        return set(held, read_column_record<std::int32_t>(
                             r, [&] { return widen_byte(r); }, 1));
      case 3:
        return set(held, read_column_record<std::int32_t>(
                             r, [&] { return widen_i16(r); }, 2));
      case 4:
        return set(held, read_column_record<std::int32_t>(
                             r, [&] { return r.i32(); }, 4));
      case 5:
        return set(held, read_column_record<std::int64_t>(
                             r, [&] { return r.i64(); }, 8));
      case 6:
        return set(held, read_column_record<double>(
                             r, [&] { return r.real(); }, 8));
      case 7:
        // A string takes at least the 4 bytes of its length, even when empty, so 40 bytes left can
        // hold no more than 10 of them.
        return set(held, read_column_record<std::string>(
                             r, [&] { return r.string(); }, 4));
      case 8: {
        // Binary values are read into the same vector type as text, then wrapped in Bytes so that
        // users of the column can tell the two apart. The std::get cannot fail, because
        // read_column_record<std::string> always stores that alternative.
        auto column = read_column_record<std::string>(
            r, [&] { return r.binary(); }, 4);
        if (!column) return Unexpected(column.error());
        held.nulls = std::move(column->nulls);
        held.values = Bytes{std::move(std::get<std::vector<std::string>>(column->values))};
        return true;
      }
      default: return false;
    }
  }));
  return held;
}

ThriftResult<RowSet> read_row_set(ThriftReader& r) {
  RowSet set_;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    switch (h.id) {
      case 1: return set(set_.start_row_offset, r.i64());
      case 2: return append(set_.rows, r, [&] { return read_row(r); });
      case 3: {
        // The local list lets a repeated field replace the columns, while rows and batches
        // accumulate. The optional is set even for an empty list, so "sent without columns"
        // differs from "not sent".
        std::vector<Column> columns;
        DBX_TRY(append(columns, r, [&] { return read_column(r); }));
        set_.columns = std::move(columns);
        return true;
      }
      case 1281: {
        // Batches join the row set only once the whole list has been read. Empty ones are dropped:
        // "a", "" and "b" leave two entries, so a position in arrow_batches need not match the
        // position on the wire.
        std::vector<std::string> batches;
        DBX_TRY(append(batches, r, [&] { return read_arrow_batch(r); }));
        for (auto& batch : batches)
          if (!batch.empty()) set_.arrow_batches.push_back(std::move(batch));
        return true;
      }
      default: return false;
    }
  }));
  return set_;
}

ThriftResult<TableSchema> read_table_schema(ThriftReader& r) {
  TableSchema schema;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    if (h.id == 1) return append(schema.columns, r, [&] { return read_column_desc(r); });
    return false;
  }));
  return schema;
}

// Apart from `status`, the fields are optionals, so a caller can tell a state or count that was
// not sent from one that is 0.
ThriftResult<GetOperationStatusResp> read_operation_status(ThriftReader& r) {
  GetOperationStatusResp resp;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    switch (h.id) {
      case 1: return set(resp.status, read_status(r));
      case 2: return set(resp.operation_state, r.i32());
      case 3: return set(resp.sql_state, r.string());
      case 4: return set(resp.error_code, r.i32());
      case 5: return set(resp.error_message, r.string());
      case 7: return set(resp.operation_started, r.i64());
      case 8: return set(resp.operation_completed, r.i64());
      case 9: return set(resp.has_result_set, r.boolean());
      case 11: return set(resp.num_modified_rows, r.i64());
      case 1281: return set(resp.display_message, r.string());
      default: return false;
    }
  }));
  return resp;
}

ThriftResult<GetResultSetMetadataResp> read_result_set_metadata(ThriftReader& r) {
  GetResultSetMetadataResp resp;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    switch (h.id) {
      case 1: return set(resp.status, read_status(r));
      case 2: return set(resp.schema, read_table_schema(r));
      // The warehouses send resultFormat as field 1281 of their service definition; 3 is read
      // as well, as earlier builds did. Missing 1281 let an Arrow result pass as column-based.
      case 3: return set(resp.result_format, r.i32());
      // Both ids fill one slot and the later on the wire wins, which is 1281 when fields come in
      // ascending order.
      case 1281: return set(resp.result_format, r.i32());
      default: return false;
    }
  }));
  return resp;
}

ThriftResult<FetchResultsResp> read_fetch_results(ThriftReader& r) {
  FetchResultsResp resp;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    switch (h.id) {
      case 1: return set(resp.status, read_status(r));
      case 2: return set(resp.has_more_rows, r.boolean());
      case 3: return set(resp.results, read_row_set(r));
      // Filled by the same reader as a separate metadata reply, and left unset when the reply
      // carries none.
      case 1281: return set(resp.metadata, read_result_set_metadata(r));
      default: return false;
    }
  }));
  return resp;
}

ThriftResult<CloseOperationResp> read_close_operation(ThriftReader& r) {
  CloseOperationResp resp;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    if (h.id == 1) return set(resp.status, read_status(r));
    return false;
  }));
  return resp;
}

// Each part has the form of the matching standalone reply and goes through that reply's reader.
// The parts are independent: any of them may be absent, and each carries its own status to test.
ThriftResult<DirectResults> read_direct_results(ThriftReader& r) {
  DirectResults direct;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    switch (h.id) {
      case 1: return set(direct.operation_status, read_operation_status(r));
      case 2: return set(direct.result_set_metadata, read_result_set_metadata(r));
      case 3: return set(direct.result_set, read_fetch_results(r));
      case 4: return set(direct.close_operation, read_close_operation(r));
      default: return false;
    }
  }));
  return direct;
}

ThriftResult<ExecuteStatementResp> read_execute_statement(ThriftReader& r) {
  ExecuteStatementResp resp;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    switch (h.id) {
      case 1: return set(resp.status, read_status(r));
      case 2: return set(resp.operation_handle, read_operation_handle(r));
      // The id matches the field with which write_execute_statement asks for direct results; when
      // the server sends none, the optional stays unset.
      case 1281: return set(resp.direct_results, read_direct_results(r));
      default: return false;
    }
  }));
  return resp;
}

ThriftResult<OpenSessionResp> read_open_session(ThriftReader& r) {
  OpenSessionResp resp;
  DBX_TRY(each_field(r, [&](FieldHeader h) -> Taken {
    switch (h.id) {
      case 1: return set(resp.status, read_status(r));
      case 2: return set(resp.server_protocol_version, r.i32());
      case 3: {
        // Unwraps the session record down to its identifier. The optional is set whenever field 3
        // arrives, even if the identifier inside is missing and both strings are empty.
        HandleIdentifier id;
        DBX_TRY(each_field(r, [&](FieldHeader s) -> Taken {
          if (s.id == 1) return set(id, read_handle_identifier(r));
          return false;
        }));
        resp.session_handle = std::move(id);
        return true;
      }
      case 4: {
        // The server's configuration is checked and dropped.
        auto header = r.map_begin();
        if (!header) return Unexpected(header.error());
        // Each entry is a key and then a value, and both must be read: answering true tells
        // each_field that the whole map is consumed, so a string left over would be taken for the
        // next field header.
        for (std::int32_t i = 0; i < header->count; ++i) {
          DBX_TRY(r.string());
          DBX_TRY(r.string());
        }
        return true;
      }
      default: return false;
    }
  }));
  return resp;
}

}  // namespace tessalune::databricks
