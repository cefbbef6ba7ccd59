// ref!: the molded form, then the registration.
#include "runtime/datatypes/ref.h"

#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/tag.h"

namespace kiv::ref {

namespace {

// "@" and the text; the "@" spends one unit of the budget.
int mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part_arg, int part, int) {
    string::append_literal(buffer, "@");
    return tag::form_text(value, buffer, part_arg, part - 1);
}

constexpr ActionRow actions{
    .random = unsupported,
    .mold = mold,
    .eval_path = unsupported,
    .append = unsupported,
    .sort = unsupported,
    .trim = unsupported,
};

}  // namespace

void init() { registry::register_type(Type::ref, Type::string, "ref!", actions); }

}  // namespace kiv::ref
