// tag!: the text form, then the registration.
#include "runtime/datatypes/tag.h"

#include <algorithm>

#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string-storage.h"

namespace kiv::tag {

// Without part_arg the whole text from the index is appended. With part_arg the budget is clamped
// to 0..length. For example, "abcdef" with part 4 appends "abcd" and answers 0, and part -1
// appends nothing and answers -1.
int form_text(Cell* value, Cell* out, Cell* part_arg, int part) {
    std::int32_t count = string::ks_length(value);
    if (part_arg) count = std::clamp(part, 0, count);
    string::append_string(out, value, count);
    return part - count;
}

namespace {

// "<", the text, ">"; each delimiter spends one unit of the budget.
int form(Cell* value, Cell* buffer, Cell* part_arg, int part) {
    string::append_literal(buffer, "<");
    // The budget passed on is one less, for the "<". For example, "abc" with part 5 gives 4 here,
    // form_text answers 1, and the ">" brings it to 0. Both delimiters are appended even when the
    // budget is spent.
    part = form_text(value, buffer, part_arg, part - 1);
    string::append_literal(buffer, ">");
    return part - 1;
}

// The mold flags are ignored, so a tag molds exactly as it forms.
int mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part_arg, int part, int) {
    return form(value, buffer, part_arg, part);
}

// Actions not listed here come from string!, the parent given at registration.
constexpr ActionRow actions{
    .random = unsupported,
    .form = form,
    .mold = mold,
    .sort = unsupported,
    .trim = unsupported,
};

}  // namespace

void init() { registry::register_type(Type::tag, Type::string, "tag!", actions); }

}  // namespace kiv::tag
