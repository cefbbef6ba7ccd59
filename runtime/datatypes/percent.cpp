// percent!: its text forms and its registration under float!.
#include "runtime/datatypes/percent.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/text/float-text.h"

namespace kiv::percent {

Cell* make_in(Cell* block, double fraction) {
    return float_::make_in(block, fraction, Type::percent);
}

namespace {

int append_text(Cell* buffer, const char* text, int part) {
    string::append_literal(buffer, text);
    return part - static_cast<int>(std::strlen(text));
}

// The display: 13 significant digits of the value times 100 and "%".
int form(Cell* value, Cell* buffer, Cell*, int part) {
    return append_text(buffer, float_::form_float(get(value) * 100.0, float_::Kind::percent64), part);
}

// The shortest digits that load back to the same fraction, the decimal
// point moved two places instead of multiplying (which would round), and
// "%". A negative zero keeps its sign ("-0.0%"); the infinities and NaN have no
// percent text and are written as the display writes them.
const char* exact_text(double d) {
    if (!std::isfinite(d)) return float_::form_float(d, float_::Kind::percent64);
    static char text[40];
    const bool negative_zero = d == 0.0 && std::signbit(d);
    std::snprintf(text, sizeof text, "%s%%", dtoa::form_float(d, 0, negative_zero, 2));
    return text;
}

// As the display, but with /all or system/options/float/full? on every
// digit that loads back equal.
int mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell* part_arg, int part, int) {
    if (all || float_::full_digits) return append_text(buffer, exact_text(get(value)), part);
    return form(value, buffer, part_arg, part);
}

constexpr ActionRow actions{
    .form = form,
    .mold = mold,
};

}  // namespace

void init() { registry::register_type(Type::percent, Type::float_, "percent!", actions); }

}  // namespace kiv::percent
