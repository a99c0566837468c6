#pragma once
// The result records of the engine layer are the clients' own (results/): the layer names them
// as its own, so an arm, a command and a test read `Rows` and `SqlQueryResult` alike.
#include <string>

#include "core/result.hpp"
#include "results/binary.hpp"
#include "results/records.hpp"

namespace tessalune::database {

class DatabaseError;

using results::CellArray;
using results::CellBytes;
using results::CellKind;
using results::CellMember;
using results::CellObject;
using results::CellValue;
using results::json_cell;
using results::Row;
using results::Rows;
using results::SqlColumn;
using results::SqlQueryResult;
// The sql_select and sql_query answers and their exact sizes.
using results::encode_query_answer;
using results::encode_select_answer;
using results::encoded_query_result_size;
using results::encoded_rows_size;

// The text of the first cell of the first row (a server version, for instance). No rows, an
// empty first row or a first cell that is not Text fails with the Io error
// "Received no result of type 'String'". The rows are consumed.
[[nodiscard]] Result<std::string, DatabaseError> first_cell_text(Rows rows);

}  // namespace tessalune::database
