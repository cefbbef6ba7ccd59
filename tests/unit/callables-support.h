// The runtime for tests of callables, paths and objects: the registry's
// start-up plus the series, number and callable datatypes, registered
// parents first.
#pragma once

#include <string>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/paren.h"
#include "runtime/datatypes/path.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/interface/eval-api.h"
#include "tests/unit/runtime-support.h"
#include "tests/unit/value-reader.h"

namespace kiv::test {

inline void start_callables() {
    start_runtime();
    collector::set_active(false);
    series::init();
    block::init();
    string::init();
    integer::init();
    native::init();
    action::init();
    op::init();
    path::init();
    function::init();
    routine::init();
    paren::init();
    object::init();
    // The datatype words stand for their datatypes, as the library sets them.
    for (int id = 1; id <= registry::top_id(); ++id) {
        if (!registry::entry(id).registered) continue;
        Cell word = word_of(registry::entry(id).name);
        Cell type = datatype_of(static_cast<Type>(id));
        context::set(&word, &type);
    }
    collector::set_active(true);
}

// A path walked by its values' eval-path actions alone, as the interpreter
// walks one that calls nothing: reads the value the path leads to, or with
// `value` sets the last element to it; the result (the value read or set)
// goes to `result`.
inline Status walk_path(Cell* path, const Cell* value, Cell* result) {
    const Cell the_path = *path;
    const std::int32_t first = series::head(&the_path) < 0 ? 0 : series::head(&the_path);
    const auto count = static_cast<std::int32_t>(block::buffer(&the_path)->length()) - first;
    if (count <= 0) {
        none::make_at(result);
        return Status::ok;
    }
    // Whether a step sets the last element of a set-path that the parent's
    // owner must hear of.
    const auto reports_change = [](const Cell* grand_parent, const Cell* previous) {
        if (grand_parent->is(Type::object)) return grand_parent->data3 != 0 && previous->is(Type::word);
        return grand_parent->is(Type::block) || grand_parent->is(Type::paren) ||
               grand_parent->is(Type::hash) || series::is_any_path(grand_parent->type());
    };
    Cell to_set;
    if (value) to_set = *value;
    Cell grand_parent = none::value;
    Cell current = block::buffer(&the_path)->cells()[first];
    if (current.is(Type::word)) {
        const NodeId bound = current.data1;
        if (bound && bound != context::global()) {
            const Cell* owner = context::owner(bound);
            if (!owner->is(Type::object)) grand_parent = *owner;
        }
        current = *context::get(&current);
    }
    Cell previous = block::buffer(&the_path)->cells()[first];
    for (std::int32_t i = 0; i + 1 < count; ++i) {
        // GC: handlers may change the path; its cell is read again each step.
        Cell* element = block::buffer(&the_path)->cells() + first + 1 + i;
        const bool last = i + 2 == count;
        const bool setting = value && last;
        const bool report = setting && count > 2 && reports_change(&grand_parent, &previous);
        Cell parent = current;
        Cell* next;
        KIV_PROPAGATE(registry::run<Action::eval_path>(&next, &parent, element, setting ? &to_set : nullptr,
                                                       path, &grand_parent, &previous, i, false, false,
                                                       last, report));
        grand_parent = current;
        previous = *element;
        current = *next;
    }
    *result = current;
    return Status::ok;
}

class CallableTest : public ::testing::Test {
protected:
    void SetUp() override { start_callables(); }
    void TearDown() override {
        collector::set_active(false);
        eval::install(eval::Entries{});
    }
};

// make of a datatype: the datatype's own make action, as the generic
// dispatcher calls it for a datatype! prototype.
inline Cell make(Type type, Cell spec) {
    Cell proto = datatype_of(type);
    auto fn = registry::lookup_unchecked<Action::make>(type);
    if (!fn) registry::fire_unsupported(Action::make, &proto);
    return *fn(&proto, &spec, type);
}

}  // namespace kiv::test
