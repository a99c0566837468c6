#pragma once
// Every fallible operation answers Result<T, E>: the value, or the error of its subsystem.
// Errors never travel as exceptions across a component boundary.
#include <expected>

namespace tessalune {

template <class T, class E>
using Result = std::expected<T, E>;

template <class E>
using Unexpected = std::unexpected<E>;

}  // namespace tessalune
