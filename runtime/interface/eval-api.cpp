// The installed evaluator entries.
#include "runtime/interface/eval-api.h"

#include "runtime/fire.h"

namespace kiv::eval {

namespace {

// Keeps the entry points installed at start-up and forwards each call through them. A call that
// finds no installed entry fires internal not-done rather than calling through null. The load-one
// loader is installed apart from the block and call entries.
Entries installed;
LoadOneFn installed_load_one = nullptr;

}  // namespace

Entries install(const Entries& entries) {
    // The previous set goes back to the caller, so a test can reinstall it afterwards.
    const Entries before = installed;
    installed = entries;
    return before;
}

Status block_value(Cell* block, Cell* result) {
    if (!installed.block_value) fire(ErrorId::internal_not_done);
    return installed.block_value(block, result);
}

Status call_function(Cell* function, const Cell* name, const Cell* args, std::int32_t count,
                     Cell* result) {
    if (!installed.call_function) fire(ErrorId::internal_not_done);
    return installed.call_function(function, name, args, count, result);
}

void install_load_one(LoadOneFn load) { installed_load_one = load; }

bool load_one(Cell* text, Type type, Cell* out) {
    if (!installed_load_one) fire(ErrorId::internal_not_done);
    return installed_load_one(text, type, out);
}

}  // namespace kiv::eval
