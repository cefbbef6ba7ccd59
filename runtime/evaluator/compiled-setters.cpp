// The setters and getters of compiled code.
#include "runtime/evaluator/compiled-setters.h"

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/datatypes/stack.h"

namespace kiv::compiled {

// The unset check runs before context::set, so neither the word nor its owner's change handler
// ever sees an unset value.
void set_word_keep(Cell* word) {
    const Cell* value = stack::top_value();
    if (value->is(Type::unset)) fire(ErrorId::script_need_value, word);
    context::set(word, value);
}

void set_word(Cell* word) {
    set_word_keep(word);
    // The reset follows the store, since the value is read from the stack top that the reset gives
    // back.
    stack::reset();
}

void set_slot_keep(NodeId ctx, std::int32_t index) {
    const Cell* value = stack::top_value();
    if (value->is(Type::unset)) fire(ErrorId::script_need_value, context::get_word_at(ctx, index));
    *context::slot(ctx, index) = *value;
}

void set_slot(NodeId ctx, std::int32_t index) {
    set_slot_keep(ctx, index);
    stack::reset();
}

void set_slot_unchecked(NodeId ctx, std::int32_t index) {
    // This store goes through word::set_local rather than a plain copy, and the value is never
    // checked for unset.
    word::set_local(ctx, index, stack::top_value());
    stack::reset();
}

Cell* get_word_checked(const Cell* word) {
    Cell* value = context::get(word);
    if (value->is(Type::unset)) fire(ErrorId::script_no_value, word);
    return value;
}

Cell* get_slot(NodeId ctx, std::int32_t index) {
    // A zero data2 in the context's header is taken as the function not running, and the slot is
    // then not returned.
    if (!context::header(ctx)->data2) fire(ErrorId::script_not_defined, context::get_word_at(ctx, index));
    return context::slot(ctx, index);
}

}  // namespace kiv::compiled
