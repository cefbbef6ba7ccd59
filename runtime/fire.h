// Raising language errors. Every unit raises through `fire`, by catalogue id
// with up to three argument values; it never returns. fire makes the error!
// value on the argument stack and hands it to the call stack's raising,
// which unrolls to the nearest try frame and throws KivError to the C++
// catch region that guards it, or prints the error and ends the process
// when no try frame is open. Code that answers a Status may raise through
// `raise` instead, which leaves the error's code pending as break and
// throw leave theirs: no C++ unwinding.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/error-list.h"
#include "runtime/throw.h"

namespace kiv {

enum class ErrorCategory : std::uint8_t {
#define KIV_ERROR_CATEGORY_ENUM(index, ident, name, title) ident = index,
    KIV_ERROR_CATEGORIES(KIV_ERROR_CATEGORY_ENUM)
#undef KIV_ERROR_CATEGORY_ENUM
};
constexpr int error_category_count = 10;

// Ids are named <category>_<id>: ErrorId::script_expect_arg.
enum class ErrorId : std::uint16_t {
#define KIV_ERROR_ID_ENUM(cat, ident, name, message) cat##_##ident,
    KIV_ERROR_IDS(KIV_ERROR_ID_ENUM)
#undef KIV_ERROR_ID_ENUM
    count_
};

struct ErrorIdInfo {
    ErrorCategory category;
    std::uint8_t index;    // position among its category's ids, from 0
    const char* name;      // the id's word in the catalogue
    const char* message;   // its template, written as the catalogue value
};

const ErrorIdInfo& error_info(ErrorId id);
// The error's code: category index * 100 + the id's index.
int error_code(ErrorId id);
// The id of a code, or ErrorId::count_ when the catalogue has none.
ErrorId error_of_code(int code);

// The C++ exception a language error travels as out of C++ code that
// cannot answer a Status (where the interpreter can, an error travels as
// the pending code throw_code::error instead: runtime/datatypes/stack.h).
// The error! value itself waits at the argument stack's top
// (error::caught), where the collector sees it; the exception holds only
// what C++ catchers read at once.
// GC: `args` are copies of the error's arguments for such readers, not
// roots: read them before anything allocates. Before the catalogue and the
// stacks exist (early start-up, tests of the lower units) an error is only
// this exception, and `raised` is false.
struct KivError {
    ErrorId id;     // ErrorId::count_ for an error that names no catalogue entry
    int arg_count;  // arguments given, up to the last one that is not none
    Cell args[3];
    // The stacks stand at the error's try frame (see stack::raise): the
    // exception may go on as the pending code.
    bool raised = false;
};

[[noreturn, gnu::cold, gnu::noinline]] void fire(ErrorId id, const Cell* arg1 = nullptr,
                                                 const Cell* arg2 = nullptr,
                                                 const Cell* arg3 = nullptr);
// As fire, for code that answers a Status: the error goes on as the
// pending code (stack::raise), without a C++ exception. Answers thrown.
[[gnu::cold, gnu::noinline]] Status raise(ErrorId id, const Cell* arg1 = nullptr, const Cell* arg2 = nullptr,
                                          const Cell* arg3 = nullptr);

// How an error reaches its catcher, installed by the error catalogue once
// it is built (error! and the stacks lie in the datatypes, above this unit):
// `make` answers the error! value of an id and its arguments, or null while
// the stacks are not ready; `raise` and `raise_error` are the stacks' (the
// latter never returns). Until it is installed (early start-up, tests of
// the lower units) an error is only the bare exception.
struct ErrorRaising {
    Cell* (*make)(ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) = nullptr;
    Status (*raise)(Cell* error) = nullptr;
    void (*raise_error)(Cell* error) = nullptr;
};
void install_error_raising(const ErrorRaising& raising);

// The interpreter's trace report of a new error (trace event 0x1000). fire
// calls it, when set, with the pending throw code put aside meanwhile.
using ErrorTracer = void (*)(Cell* error);
void set_error_tracer(ErrorTracer tracer);

}  // namespace kiv
