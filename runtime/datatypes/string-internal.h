// Internals of string! that its action files share: string.cpp (the
// actions and registration) and string-sort.cpp (sort). Storage helpers
// are in string-storage.h.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/cell.h"
#include "runtime/datatypes/string-search.h"
#include "runtime/datatypes/string-storage.h"

namespace kiv::string {

inline Cell char_cell(std::uint32_t cp) {
    return Cell{static_cast<std::uint32_t>(Type::char_), 0, cp, 0};
}

inline std::int32_t integer_of(const Cell* value) { return static_cast<std::int32_t>(value->data2); }

inline double float_of(const Cell* value) {
    double d;
    const std::uint32_t words[2] = {value->data2, value->data3};
    std::memcpy(&d, words, sizeof d);
    return d;
}

inline std::uint32_t fold_upper(std::uint32_t cp) { return fold_point(cp); }

// A vector! element as a number: integers sign-extended, char! elements
// zero-extended, floats widened.
inline bool vector_floats(const Cell* series) {
    return series->data3 == static_cast<std::uint32_t>(Type::float_) ||
           series->data3 == static_cast<std::uint32_t>(Type::percent);
}

// The sort action of the string family (string-sort.cpp).
Cell* sort(Cell* series, bool case_, Cell* skip, Cell* comparator, Cell* part, bool all,
           bool reverse, bool stable);

}  // namespace kiv::string
