// time!: fields, makers from parts, the text form and parity; then the
// actions and the registration under float!.
#include "runtime/datatypes/time.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/fire.h"
#include "runtime/interface/eval-api.h"
#include "runtime/memory/memory.h"
#include "runtime/text/float-text.h"

namespace kiv::time {

namespace {

// A field value as an integer!; beyond the 32-bit range (or NaN) it fires
// script type-limit with integer!, as `to integer!` does.
std::int32_t checked_int(double d) {
    if (!integer::in_range(d)) {
        Cell type;
        registry::make_datatype(&type, Type::integer);
        fire(ErrorId::script_type_limit, &type);
    }
    return static_cast<std::int32_t>(d);
}

double whole_field(const Cell* value) {
    // Only integer! passes, so hour and minute fields take whole numbers, and a float! fires
    // invalid-arg.
    if (!value->is(Type::integer)) fire(ErrorId::script_invalid_arg, value);
    return integer::get(value);
}

}  // namespace

Cell* make_in(Cell* block, double seconds) { return float_::make_in(block, seconds, Type::time); }

// Truncating toward zero keeps the sign. For example, -5415 seconds (-1:30:15) gives -1.504 and
// then -1.
std::int32_t get_hours(double seconds) { return checked_int(std::trunc(seconds / 3600.0)); }

std::int32_t get_minutes(double seconds) {
    // The minute comes from the magnitude. For example, 5415 mod 3600 is 1815, divided by 60 is
    // 30.25, floored to 30, and -5415 gives the same 30.
    return checked_int(std::floor(std::fmod(std::fabs(seconds), 3600.0) / 60.0));
}

// fmod keeps the sign of the dividend, so -5415 gives -15.0.
double get_seconds(double seconds) { return std::fmod(seconds, 60.0); }

// Each write moves the time by the difference between the field as read and
// the new value, so reads and writes agree for negative times as well.
double set_field(double t, int field, const Cell* value) {
    switch (field) {
        case hour: {
            const double h = std::trunc(t / 3600.0);
            // Hour: 1:30:15 (5415) written with 3 is 5415 - (1 - 3) * 3600 = 12615, which is
            // 3:30:15.
            return t - (h - whole_field(value)) * 3600.0;
        }
        case minute: {
            // Minute: for a negative time the step is negated, so the magnitude's minute moves.
            // For example, -5415 written with minute 45 is -5415 - (-1) * (30 - 45) * 60 = -6315,
            // which is -1:45:15.
            const double m = std::floor(std::fmod(std::fabs(t), 3600.0) / 60.0);
            const double sign = t < 0 ? -1.0 : 1.0;
            return t - sign * (m - whole_field(value)) * 60.0;
        }
        default: {
            double v;
            if (value->is(Type::integer)) {
                v = integer::get(value);
            } else if (value->is(Type::float_)) {
                v = float_::get(value);
            } else {
                fire(ErrorId::script_invalid_arg, value);
            }
            // Second: the signed seconds field is replaced. For example, 5415 written with 10.5 is
            // 5415 - (15 - 10.5) = 5410.5, and -5415 written with -15 is unchanged.
            return t - (std::fmod(t, 60.0) - v);
        }
    }
}

double from_parts(const Cell* parts, std::int64_t count, const Cell* spec) {
    // More than three parts fire bad-to before any part is read. Zero parts give 0.0.
    if (count > 3) registry::fire_bad_to(Type::time, spec);
    constexpr double unit[3] = {3600.0, 60.0, 1.0};
    double total = 0.0;
    bool negative = false;
    // Each part is scaled by hours, minutes, then seconds, and only the third may be a float!. For
    // example, [-1 30 15] takes 1 as negative, sums 3600 + 1800 + 15 = 5415, and answers -5415. [1
    // 30] gives 5400.
    for (std::int64_t i = 0; i < count; ++i) {
        const Cell* part = parts + i;
        double v;
        if (part->is(Type::integer)) {
            v = integer::get(part);
        } else if (part->is(Type::float_) && i == 2) {
            v = float_::get(part);
        } else {
            registry::fire_bad_to(Type::time, spec);
        }
        if (v < 0) {
            // A negative minute or second fires. A negative hour makes the whole time negative,
            // not just the hours.
            if (i != 0) registry::fire_bad_to(Type::time, spec);
            negative = true;
            v = -v;
        }
        total += v * unit[i];
    }
    return negative ? -total : total;
}

namespace {

// Plain decimal text (the loader takes no exponent) of `count` digits with
// the decimal point after `point` of them.
void plain_text(const char* digits, int count, int point, char (&out)[text_size]) {
    // point is where the decimal point sits relative to the digits. digits "5" with point -1 gives
    // "0.05", "125" with point 2 gives "12.5", and "5" with point 2 gives "50" with no point. end
    // leaves room for the NUL.
    char* p = out;
    const char* end = out + text_size - 1;
    if (point <= 0) {
        *p++ = '0';
        *p++ = '.';
        for (int i = point; i < 0 && p < end; ++i) *p++ = '0';
        for (int i = 0; i < count && p < end; ++i) *p++ = digits[i];
    } else {
        for (int i = 0; i < point && p < end; ++i) *p++ = i < count ? digits[i] : '0';
        if (count > point) *p++ = '.';
        for (int i = point; i < count && p < end; ++i) *p++ = digits[i];
    }
    *p = '\0';
}

// The text of the seconds field s of the time t (not negative) of `hours`
// and `minutes` besides: with `exact`, the fewest digits with which the
// reader's loader reads t back; else six significant digits, and "00"
// below a microsecond.
void seconds_text(double t, double hours, double minutes, double s, bool exact, const Reader& reader,
                  char (&out)[text_size]) {
    // "00" stands for a zero seconds field, and without exact also for one below a microsecond.
    std::strcpy(out, "00");
    if (!exact) {
        if (s >= 0.000001) std::snprintf(out, text_size, "%s", float_::form_float(s, float_::Kind::seconds));
        return;
    }
    if (s == 0) return;
    // A time reader rebuilds the total from seconds, minutes and hours and compares with t. A date
    // reader adds the seconds last, takes off the zone offset and compares with the stored
    // universal time.
    auto reads_back = [&](double back) {
        if (!reader.date) return back + minutes * 60 + hours * 3600 == t;
        return hours * 3600 + minutes * 60 + back - reader.offset == reader.stored;
    };
    int point, count;
    bool negative;
    // Digit counts from 1 to 16 are tried in turn, and the first text that reads back is kept.
    for (int n = 1; n < 17; ++n) {
        const char* digits = dtoa::float_to_digits(s, n, &point, &negative, &count, false);
        plain_text(digits, count, point, out);
        int unread;
        if (reads_back(dtoa::text_to_float(out, out + std::strlen(out), 0, &unread))) return;
    }
    // If no count up to 16 reads back, the text from float_to_digits with a count of 0 is kept.
    plain_text(dtoa::float_to_digits(s, 0, &point, &negative, &count, false), count, point, out);
}

}  // namespace

double written(double t, bool exact) {
    // An exact text reads back as the same time, so t is answered unchanged, as is a non-finite
    // time.
    if (exact || !std::isfinite(t)) return t;
    const double a = std::fabs(t);
    const double s = std::fmod(a, 60.0);
    char text[text_size];
    // Hours and minutes are passed as 0 because the six-digit path never reads them; only the
    // seconds text counts.
    seconds_text(a, 0, 0, s, false, Reader{}, text);
    int unread;
    const double shown = dtoa::text_to_float(text, text + std::strlen(text), 0, &unread);
    // The seconds field is replaced by the value its six-digit text loads as. A field below a
    // microsecond writes "00", so the time loses it.
    const double w = a - s + shown;
    return t < 0 ? -w : w;
}

std::size_t format(double t, char (&out)[text_size], bool exact, const Reader& reader) {
    // Infinity and NaN are written as the float texts, not as h:mm:ss.
    if (!std::isfinite(t)) {
        std::snprintf(out, text_size, "%s", float_::form_float(t, float_::Kind::float64));
        return std::strlen(out);
    }
    char* p = out;
    // The sign is written once, before the magnitude; -0.0 is not below zero, so it gets no sign.
    if (t < 0) *p++ = '-';
    // A negative zero shows no sign: it prints as 0:00:00.
    t = std::fabs(t);
    const double s = std::fmod(t, 60.0);
    char seconds[text_size];
    // The hours and minutes are passed so that the exact path's reader can rebuild the whole time
    // from them.
    seconds_text(t, std::floor(t / 3600.0), std::floor(std::fmod(t, 3600.0) / 60.0), s, exact, reader, seconds);
    // Seconds just below a minute print as 60 at six digits: carry the
    // minute instead.
    if (std::strcmp(seconds, "60") == 0) {
        // Rounding the time up to the next minute lets the hours and minutes below carry. For
        // example, 0:59:59.9999999 prints as 1:00:00.
        t = t - s + 60.0;
        std::strcpy(seconds, "00");
    }
    // The hours use "%.0f" from a double, so hours beyond the int range still print.
    const double hours = std::floor(t / 3600.0);
    const int minutes = static_cast<int>(std::floor(std::fmod(t, 3600.0) / 60.0));
    // A seconds text with one whole digit ("5" or "5.25") gets a leading 0, making "05" or
    // "05.25". "00" and "12.5" are not padded.
    const bool pad = seconds[1] == '\0' || seconds[1] == '.';
    const int n = std::snprintf(p, text_size - (p - out), "%.0f:%02d:%s%s", hours, minutes,
                                pad ? "0" : "", seconds);
    // The length counts the sign when there is one.
    return static_cast<std::size_t>(p - out + n);
}

namespace {

// The whole seconds of the seconds field, nudged away from zero so that a
// time stored a hair below a whole second counts as that second. -1 for a
// non-finite time, which is neither even nor odd.
int whole_seconds(double t) {
    if (!std::isfinite(t)) return -1;
    // The nudge makes 2.9999995 count as 3. For a negative time, fmod gives a negative count, and
    // its low bit still gives the parity.
    t += t >= 0 ? 0.000001 : -0.000001;
    return static_cast<int>(std::fmod(t, 60.0));
}

}  // namespace

// The isfinite test stops the -1 of a non-finite time from counting as odd.
bool even_q(double t) { return std::isfinite(t) && (whole_seconds(t) & 1) == 0; }

bool odd_q(double t) { return std::isfinite(t) && (whole_seconds(t) & 1) != 0; }

// ---------------------------------------------------------------------------
// Actions.

namespace {

// Any other word answers -1, which callers treat as invalid.
int field_of_word(const Cell* word) {
    if (words::is(word, words::Sym::hour)) return hour;
    if (words::is(word, words::Sym::minute)) return minute;
    if (words::is(word, words::Sym::second)) return second;
    return -1;
}

// out is overwritten, and callers pass the time's own cell. The hour and minute become integer!s,
// and the second a float! with the time's sign.
Cell* field_value(double t, int field, Cell* out) {
    switch (field) {
        case hour: *out = integer::make_cell(get_hours(t)); break;
        case minute: *out = integer::make_cell(get_minutes(t)); break;
        default: *out = float_::make_cell(get_seconds(t)); break;
    }
    return out;
}

Cell* make(Cell* proto, Cell* spec, Type) {
    double t;
    switch (spec->type()) {
        case Type::integer: t = integer::get(spec); break;
        case Type::time:
        case Type::float_:
        // These types read as their stored seconds, with no conversion.
        case Type::percent: t = get(spec); break;
        case Type::block:
        case Type::paren:
        case Type::hash: {
            memory::SeriesBuffer* buffer = memory::buffer_of(spec->data2);
            const std::uint32_t length = buffer->length();
            // An index past the tail is taken as the tail, so no parts give 0:00:00.
            const std::uint32_t index = spec->data1 < length ? spec->data1 : length;
            t = from_parts(buffer->cells() + index, length - index, spec);
            break;
        }
        case Type::string:
        case Type::file:
        case Type::url:
        case Type::tag:
        case Type::email:
        case Type::ref: {
            // The text must load as exactly one time! value.
            Cell loaded;
            if (!eval::load_one(spec, Type::time, &loaded)) return registry::refuse_to(Type::time, spec);
            t = get(&loaded);
            break;
        }
        default: return registry::refuse_to(Type::time, spec);
    }
    *proto = make_cell(t);
    return proto;
}

// The whole text is appended whatever the budget, and the answer is part minus the text's length.
int write(Cell* value, Cell* buffer, int part, bool exact) {
    char text[text_size];
    const std::size_t length = format(get(value), text, exact);
    string::append_literal(buffer, text);
    return part - static_cast<int>(length);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* grand_parent,
                Cell* previous, int, bool, bool, bool, bool report) {
    int field = -1;
    if (element->is(Type::integer)) {
        const std::int32_t n = integer::get(element);
        // Only integer indexes 1 to 3 select a field; other integers leave field at -1.
        if (n >= hour && n <= second) field = n;
    } else if (element->is(Type::word)) {
        field = field_of_word(element);
    }
    if (field < 0) fire(ErrorId::script_invalid_path, path, element);
    // With no value, this is a read, and the field replaces the parent cell.
    if (!value) return field_value(get(parent), field, parent);
    // Every check happens in set_field, before the store.
    const double t = set_field(get(parent), field, value);
    // The old cell is copied before the store so the report can pass both values.
    const Cell old = *parent;
    float_::set(parent, t);
    if (report) pair::report_path_write(grand_parent, previous, &old, parent, value, field);
    return value;
}

Cell* add(Cell* value1, Cell* value2) {
    if (value2->is(Type::date)) {
        // time + date becomes date + time: the operands are swapped and the math action runs with
        // the date on the left.
        std::swap(*value1, *value2);
        return integer::run_math_action(value1, value1, value2, MathOp::add);
    }
    return float_::do_math(value1, value2, MathOp::add);
}

Cell* divide(Cell* value1, Cell* value2) {
    // The type is checked before do_math, which rewrites value1. time / time answers a float!
    // ratio, and time / number stays a time!.
    const bool ratio = value2->is(Type::time);
    float_::do_math(value1, value2, MathOp::divide);
    if (ratio) value1->set_type(Type::float_);
    return value1;
}

Cell* multiply(Cell* value1, Cell* value2) {
    // time * time is refused, since its product is not a time.
    if (value2->is(Type::time)) integer::fire_not_related("multiply", Type::time);
    return float_::do_math(value1, value2, MathOp::multiply);
}

Cell* round(Cell* n, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
    float_::round_value(n, scale, RoundMode{even, down, half_down, floor, ceiling, half_ceiling});
    // round_value may leave an integer! in n, so its payload is read by type before the cell is
    // re-typed to time!.
    const double t = n->is(Type::integer) ? integer::get(n) : get(n);
    return make_at(n, t);
}

Cell* subtract(Cell* value1, Cell* value2) {
    // Only time - date is refused here; subtract on any other operand runs through the float math.
    if (value2->is(Type::date)) integer::fire_not_related("subtract", Type::time);
    return float_::do_math(value1, value2, MathOp::subtract);
}

bool even(Cell* number) { return even_q(get(number)); }
bool odd(Cell* number) { return odd_q(get(number)); }

Cell* pick(Cell* series, int index, Cell* index_arg) {
    int field = index;
    // A word index goes through field_of_word, and an unknown word fires cannot-use with the time.
    if (index_arg && index_arg->is(Type::word)) {
        field = field_of_word(index_arg);
        if (field < 0) fire(ErrorId::script_cannot_use, index_arg, series);
    } else if (field < hour || field > second) {
        // The error carries the given index cell, or the plain index made into an integer!.
        const Cell n = index_arg ? *index_arg : integer::make_cell(index);
        fire(ErrorId::script_out_of_range, &n);
    }
    return field_value(get(series), field, series);
}

// power is refused; random, compare, absolute, negate and remainder are not listed and come from
// float!.
constexpr ActionRow actions{
    .make = make,
    .to = make,
    .form = form_with<write>,
    .mold = mold_with<write>,
    .eval_path = eval_path,
    .add = add,
    .divide = divide,
    .multiply = multiply,
    .power = unsupported,
    .round = round,
    .subtract = subtract,
    .even_q = even,
    .odd_q = odd,
    .pick = pick,
};

}  // namespace

void init() { registry::register_type(Type::time, Type::float_, "time!", actions); }

}  // namespace kiv::time
