// The function makers, word access (get, set, value?, type?), output
// (print, prin) and construct.
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/actions.h"
#include "runtime/evaluator/interpreter-natives.h"
#include "runtime/evaluator/interpreter.h"
#include "runtime/evaluator/natives/natives.h"
#include "runtime/fire.h"
#include "runtime/datatypes/stack.h"
#include "runtime/output/output-hooks.h"

namespace kiv::natives {

namespace {

// Refinements and other word types are not included, so value? tests such values themselves rather
// than their words.
bool is_any_word(Type t) {
    return t == Type::word || t == Type::set_word || t == Type::lit_word || t == Type::get_word;
}

// An empty block in the frame's cell i (GC: the frame holds it).
Cell* empty_block(std::int32_t i) {
    // The frame cell is made unset before block::make_at builds a block with capacity 1 in it.
    Cell* cell = arg(i);
    unset::make_at(cell);
    return block::make_at(cell, 1);
}

// Hands the text to the output hooks. A surrogate half alone has no UTF-8
// form: it is refused before anything is written, as a text write to a
// file refuses it.
void print_text(Cell* text, bool newline) {
    // The text is checked before any hook runs, so a refused text leaves the output untouched.
    string::check_utf8_encodable(text, -1);
    output::call_print_hooks(text, newline);
}

// Prints a value, reducing a block into the shared scratch block first.
Status print_value(bool newline) {
    Cell* value = arg(0);
    if (value->is(Type::block)) {
        Cell* scratch = &state.print_scratch;
        // The scratch block is shared: this call reduces after its current tail and cuts back to
        // that tail afterwards, so a print nested inside the reduction appends above and leaves
        // the outer part alone.
        const std::int32_t saved_head = series::head(scratch);
        const auto saved_tail = static_cast<std::int32_t>(block::buffer(scratch)->length());
        Cell view = *scratch;
        // If the scratch block holds 3 cells, the view starts at 3, and print [1 + 1 "a"] reduces
        // into cells 3 and 4.
        series::set_head(&view, saved_tail);
        const Cell source = *value;
        const auto restore = [&] {
            block::ks_truncate(&state.print_scratch, saved_tail);
            series::set_head(&state.print_scratch, saved_head);
        };
        Status s;
        {
            const OnUnwind on_error(restore);
            s = reduce_into(const_cast<Cell*>(&source), &view);
        }
        // On a thrown status the scratch block is cut back explicitly before the status is passed
        // on.
        if (s == Status::thrown) {
            restore();
            return Status::thrown;
        }
        *value = *scratch;
        // Points the value at the reduced cells only, so only [2 "a"] is formed, not earlier
        // scratch content.
        series::set_head(value, saved_tail);
        Cell text;
        unset::make_at(&text);
        string::make_at(&text, 64);
        actions::form_into(value, &text);
        // The scratch block is cut back before the hooks run, so hooks that print again start from
        // the same state.
        restore();
        print_text(&text, newline);
    } else if (value->is(Type::string)) {
        const std::int32_t length = string::ks_abs_length(value);
        // A head past the tail is clamped to the length, so such a string prints as empty.
        if (series::head(value) > length) series::set_head(value, length);
        print_text(value, newline);
    } else {
        Cell text;
        unset::make_at(&text);
        string::make_at(&text, 16);
        actions::form_into(value, &text);
        print_text(&text, newline);
    }
    // Records whether the last output ended with a newline.
    last_lf = newline;
    // print and prin return unset.
    unset::make_at(arg(0));
    return Status::ok;
}

// The value of a word argument of get, value? and set.
Cell* word_value(const Cell* word) { return interpreter::internal::word_slot(word); }

}  // namespace

namespace entries {

// ---------------------------------------------------------------------------
// Function makers.

Status func(const std::int32_t*, std::int32_t) {
    // The function is written over argument cell 0: the spec comes from cell 0 and the body from
    // cell 1.
    function::func(arg(0), arg(0), arg(1));
    return Status::ok;
}

Status function(const std::int32_t*, std::int32_t) {
    function::function(arg(0), arg(0), arg(1));
    return Status::ok;
}

// does has only a body argument: push_cell adds a second frame cell, which empty_block(1) turns
// into the spec.
Status does(const std::int32_t*, std::int32_t) {
    // The frame's cells: the body, then an empty spec.
    stack::push_cell();
    Cell* spec = empty_block(1);
    function::func(arg(0), spec, arg(0));
    return Status::ok;
}

Status has(const std::int32_t*, std::int32_t) {
    Cell* vars = arg(0);
    // The variable block is cloned and then gets /local inserted at its head, so has [a b] body
    // becomes func [/local a b] body.
    block::clone(vars, true, false, vars);
    Cell local;
    words::refinement(words::Ref::local, &local);
    block::insert_value(vars, &local, false, true);
    function::func(arg(0), vars, arg(1));
    return Status::ok;
}

// ---------------------------------------------------------------------------
// Word access.

Status get(const std::int32_t* args, std::int32_t) {
    Cell* target = arg(0);
    // A path is evaluated in get mode, which is the final true argument.
    if (series::is_any_path(target->type())) {
        const Cell path = *target;
        Cell* pos = nullptr;
        KIV_PROPAGATE(interpreter::eval_path(&path, pos, nullptr, nullptr, nullptr, true));
        *arg(0) = *(state.stack_top - 1);
        return Status::ok;
    }
    if (target->is(Type::object)) {
        Cell field;
        word::make_at(words::symbol(words::Sym::values), &field);
        Cell* r = actions::dispatch<Action::reflect>(target, &field);
        // reflect may return argument cell 0 itself, so the value is copied only when it returns a
        // different cell.
        if (r != arg(0)) *arg(0) = *r;
        return Status::ok;
    }
    const Cell* v = word_value(target);
    // An unset word raises no_value unless refinement 1 (/any) is used.
    if (v->is(Type::unset) && !ref_used(args, 1)) {
        Cell w = *target;
        fire(ErrorId::script_no_value, &w);
    }
    *arg(0) = *v;
    return Status::ok;
}

Status set(const std::int32_t* args, std::int32_t) {
    // Refinement 1 is /any, refinement 3 is /only and refinement 4 is /some.
    const bool any = ref_used(args, 1);
    const bool only = ref_used(args, 3);
    const bool some = ref_used(args, 4);
    Cell* target = arg(0);
    Cell* value = arg(1);
    if (value->is(Type::unset) && !any) {
        Cell w = *target;
        fire(ErrorId::script_need_value, &w);
    }
    // The value is copied before any assignment, so set returns it even if assigning changes the
    // value cell.
    const Cell result = *value;
    if (series::is_any_path(target->type())) {
        const Cell path = *target;
        Cell* pos = nullptr;
        KIV_PROPAGATE(interpreter::eval_path(&path, pos, nullptr, nullptr, &result));
    } else if (target->is(Type::object)) {
        Cell object = *target;
        KIV_PROPAGATE(object::set_many(&object, value, any, only, some));
    } else if (target->is(Type::block)) {
        Cell anon;
        words::word(words::W::anon, &anon);
        // Assigning from a block runs under a native frame of its own, which stack::revert removes
        // afterwards.
        stack::push_native_frame(&anon);
        {
            const object::HandOnCodes hand_on;
            KIV_PROPAGATE(assign_words(target, value, block::ks_length(target), any, only, some));
        }
        stack::revert();
    } else {
        Cell w = *target;
        KIV_PROPAGATE(object::set_handing_on(&w, &result));
    }
    *arg(0) = result;
    return Status::ok;
}

Status value_q(const std::int32_t*, std::int32_t) {
    const Cell* v = arg(0);
    if (is_any_word(v->type())) v = word_value(v);
    logic::make_at(arg(0), !v->is(Type::unset));
    return Status::ok;
}

Status type_q(const std::int32_t* args, std::int32_t) {
    const Type t = arg(0)->type();
    // With the refinement the result is the datatype's registry symbol as a word; without it the
    // result is a datatype value.
    if (ref_used(args, 1)) word::make_at(registry::entry(t).symbol, arg(0));
    else registry::make_datatype(arg(0), t);
    return Status::ok;
}

Status construct(const std::int32_t* args, std::int32_t) {
    const Cell* prototype = ref_arg(args, 1);
    Cell spec = *arg(0);
    // Without the prototype refinement, none serves as the prototype; refinement 2 is passed
    // through as a flag.
    object::construct(&spec, prototype ? prototype : &none::value, ref_used(args, 2), arg(0));
    return Status::ok;
}

// ---------------------------------------------------------------------------
// Output.

Status print(const std::int32_t*, std::int32_t) { return print_value(true); }
// Like print, but without the trailing newline.
Status prin(const std::int32_t*, std::int32_t) { return print_value(false); }

}  // namespace entries

}  // namespace kiv::natives
