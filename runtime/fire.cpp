// fire: from a catalogue id to a raised error! value.
#include "runtime/fire.h"

#include <initializer_list>

#include "runtime/state.h"

namespace kiv {

namespace {

// Each id's position inside its category, computed from catalogue order,
// and the id of each code.
struct InfoTable {
    ErrorIdInfo rows[static_cast<int>(ErrorId::count_)];
    // Maps a code (category * 100 + index) back to its id; each category owns 100 slots, so codes
    // stay distinct only while every index is below 100.
    ErrorId by_code[error_category_count * 100];
    constexpr InfoTable() : rows{}, by_code{} {
        int counts[error_category_count] = {};
        int i = 0;
// Expands once per catalogue entry, in order; each category's counter hands out 0, 1, 2 and so on,
// so the third script id gets index 2 and code 302 when script's category index is 3.
#define KIV_ERROR_INFO_ROW(cat, ident, name, message)                                \
    rows[i++] = ErrorIdInfo{ErrorCategory::cat,                                      \
                            static_cast<std::uint8_t>(                               \
                                counts[static_cast<int>(ErrorCategory::cat)]++),     \
                            name, message};
        KIV_ERROR_IDS(KIV_ERROR_INFO_ROW)
#undef KIV_ERROR_INFO_ROW
        for (ErrorId& id : by_code) id = ErrorId::count_;
        for (int n = 0; n < i; ++n)
            by_code[static_cast<int>(rows[n].category) * 100 + rows[n].index] = static_cast<ErrorId>(n);
    }
};

// constexpr, so both tables exist before any start-up step runs.
constexpr InfoTable info_table;

ErrorTracer error_tracer = nullptr;
ErrorRaising raising;

// The error as a bare exception, for the time before the catalogue exists.
[[noreturn]] void throw_bare(ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    // Arguments are copied up to the first null one; a null arg1 with a non-null arg2 keeps none.
    KivError error{id, 0, {}};
    for (const Cell* arg : {arg1, arg2, arg3}) {
        if (!arg) break;
        error.args[error.arg_count++] = *arg;
    }
    throw error;
}

}  // namespace

const ErrorIdInfo& error_info(ErrorId id) { return info_table.rows[static_cast<int>(id)]; }

int error_code(ErrorId id) {
    const ErrorIdInfo& info = error_info(id);
    return static_cast<int>(info.category) * 100 + info.index;
}

ErrorId error_of_code(int code) {
    // Codes outside the table are refused here; inside it, an unfilled slot still answers count_.
    if (code < 0 || code >= error_category_count * 100) return ErrorId::count_;
    return info_table.by_code[code];
}

void set_error_tracer(ErrorTracer tracer) { error_tracer = tracer; }

void install_error_raising(const ErrorRaising& table) { raising = table; }

namespace {

// The error made from the catalogue, reported to the tracer.
Cell* made(ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    // With no make installed, or make answering null, the error is only the bare exception, whose
    // `raised` stays false.
    Cell* error = raising.make ? raising.make(id, arg1, arg2, arg3) : nullptr;
    if (!error) throw_bare(id, arg1, arg2, arg3);
    if (error_tracer) {
        // The pending code is put aside while the tracer runs and restored after, so the tracer
        // starts with nothing pending and the caller's code survives it.
        const std::uint32_t pending = state.thrown_code;
        state.thrown_code = 0;
        error_tracer(error);
        state.thrown_code = pending;
    }
    return error;
}

}  // namespace

void fire(ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    Cell* error = made(id, arg1, arg2, arg3);
    raising.raise_error(error);
    __builtin_unreachable();  // raise_error throws, or ends the process
}

Status raise(ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    Cell* error = made(id, arg1, arg2, arg3);
    return raising.raise(error);
}

void fire_at(const Cell* where, ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    // The where cell is copied before the error is made, so whatever making the error does to the
    // cell `where` points at cannot reach the error's where.
    const Cell place = *where;
    Cell* error = made(id, arg1, arg2, arg3);
    raising.set_where(error, &place);
    raising.raise_error(error);
    __builtin_unreachable();
}

Status raise_at(const Cell* where, ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    const Cell place = *where;
    Cell* error = made(id, arg1, arg2, arg3);
    raising.set_where(error, &place);
    return raising.raise(error);
}

}  // namespace kiv
