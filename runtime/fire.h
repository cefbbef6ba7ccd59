// Raising language errors, and the two ways an error travels.
//
// An error is made once, by catalogue id with up to three argument values,
// and raised at once: its raising unrolls the call stack to the nearest try
// frame (or prints it and ends the process when none is open) and leaves
// the error! value at the argument stack's top. From there it travels one
// of two ways up the C++ stack:
//
// - the pending code: a function that answers a Status raises with `raise`
//   (or `fire`s into a boundary below it), sets nothing else and answers
//   thrown; every caller passes thrown on (KIV_PROPAGATE) until the frame
//   that takes the code clears it. break, continue, return, exit and throw
//   travel the same way, so one check after each call serves them all, at
//   the cost of a test and a branch;
// - the C++ exception KivError, which `fire` throws: for code that cannot
//   answer a Status, or would need plumbing through layers that never see a
//   break or a return (the datatypes' checks and conversions, the lexer,
//   the services, a typed-argument check deep in a native).
//
// Which one a new function uses: one that runs the program's code (calls a
// function, evaluates a block) or passes on what such code left answers a
// [[nodiscard]] Status and raises with `raise`; any other calls `fire` and
// answers its plain result. A function that runs code and answers a value
// still says "thrown" through a Status, so that the compiler checks every
// caller.
//
// An error changes from one way to the other only at the boundaries that the
// interpreter's map lists (runtime/evaluator/interpreter.h, "Where an error
// changes channel"): `run_protected` below turns the exception into the
// pending code, stack::rethrow_pending_error turns the pending code into the
// exception, and no other code catches a KivError (tools/check-catches.py
// fails on one).
#pragma once

#include <cstdint>
#include <exception>
#include <new>

#include "runtime/cell.h"
#include "runtime/error-list.h"
#include "runtime/state.h"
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
// As fire and raise, the error's `where` given rather than the word of the
// nearest frame that names one: for an error of a call whose own frame
// names nothing (a function reached through a path), which names the call
// as the error's message does.
[[noreturn, gnu::cold, gnu::noinline]] void fire_at(const Cell* where, ErrorId id, const Cell* arg1 = nullptr,
                                                    const Cell* arg2 = nullptr, const Cell* arg3 = nullptr);
[[gnu::cold, gnu::noinline]] Status raise_at(const Cell* where, ErrorId id, const Cell* arg1 = nullptr,
                                             const Cell* arg2 = nullptr, const Cell* arg3 = nullptr);

// How an error reaches its catcher, installed by the error catalogue once
// it is built (error! and the stacks lie in the datatypes, above this unit):
// `make` answers the error! value of an id and its arguments, or null while
// the stacks are not ready; `raise` and `raise_error` are the stacks' (the
// latter never returns); `set_where` gives a made error its `where`. Until
// it is installed (early start-up, tests of the lower units) an error is
// only the bare exception.
struct ErrorRaising {
    Cell* (*make)(ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) = nullptr;
    Status (*raise)(Cell* error) = nullptr;
    void (*raise_error)(Cell* error) = nullptr;
    void (*set_where)(Cell* error, const Cell* where) = nullptr;
};
void install_error_raising(const ErrorRaising& raising);

// The protected call: runs `body` (which answers a Status) and answers what
// it answers; a raised error that leaves it as the exception goes on from
// here as the pending code, and a want of the C++ memory that the body's
// data grows in (std::bad_alloc) becomes the no-memory error, raised here.
// An exception that is not a raised error passes through.
// PERF: free on the path that throws nothing; the natives' calls take it.
template <class Body>
[[gnu::always_inline]] inline Status run_protected(Body&& body) {
    try {
        return body();
    } catch (const KivError& e) {
        if (!e.raised) throw;
        state.thrown_code = throw_code::error;
        return Status::thrown;
    } catch (const std::bad_alloc&) {
        return raise(ErrorId::internal_no_memory);
    }
}

// Runs `cleanup` when an exception (a raised error's, or any other) unwinds
// past the guard, and not on a normal return: the undoing of a step half
// done that C++ leaves by an exception, with no catch.
template <class Cleanup>
class OnUnwind {
public:
    explicit OnUnwind(Cleanup cleanup) : cleanup_(cleanup), entered_(std::uncaught_exceptions()) {}
    OnUnwind(const OnUnwind&) = delete;
    OnUnwind& operator=(const OnUnwind&) = delete;
    ~OnUnwind() {
        if (std::uncaught_exceptions() > entered_) cleanup_();
    }

private:
    Cleanup cleanup_;
    int entered_;
};

// The interpreter's trace report of a new error (trace event 0x1000). fire
// calls it, when set, with the pending throw code put aside meanwhile.
using ErrorTracer = void (*)(Cell* error);
void set_error_tracer(ErrorTracer tracer);

}  // namespace kiv
