#pragma once
// The calls every driver library exports alike, as the program and the tests call them (records
// in dylib/abi.h). Only `ts_query_meta` differs between families: it fills the family's own
// meta record.
#include <cstdint>

#include "dylib/abi.h"

namespace tessalune::dylib {

using ExecuteFn = void (*)(void* connection, const TsDriverStr* sql, TsDriverStr* error);
using QueryFn = void* (*)(void* connection, const TsDriverStr* sql, TsDriverStr* error);
using QueryWithinFn = void* (*)(void* connection, const TsDriverStr* sql, std::uint64_t limit, std::uint8_t* over_limit,
                                TsDriverStr* error);
template <class Meta>
using QueryMetaFn = void (*)(Meta* meta, void* query);
using QueryColumnFn = void (*)(TsDriverColumn* column, void* query, std::uint64_t column_index);
using QueryValueFn = void (*)(TsDriverValue* value, void* query, std::uint64_t row, std::uint64_t column);
using QueryReleaseFn = void (*)(void* query, std::uint64_t rows);
using FreeQueryFn = void (*)(void* query);
using FreeErrorFn = void (*)(TsDriverStr* error);
using CloseFn = void (*)(void* connection);

}  // namespace tessalune::dylib
