// The lexer's checking loaders of number tokens. See lexer-numbers.h.
#include "runtime/evaluator/lexer/lexer-numbers.h"

#include "runtime/evaluator/lexer/lexer-text.h"

namespace kiv::lexer {

namespace {

// Converts a Type to the plain int id that throw_error and unavailable take.
constexpr int type_id(Type t) { return static_cast<int>(t); }

}  // namespace

namespace check {

// Only checks the token: each value read here is discarded, and only whether it could be read and
// which kind it is are passed on.
void integer(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    IntegerToken t = read_integer(s, e);
    if (t.result == IntegerToken::invalid) throw_error(lx, s, e, type_id(Type::integer));
    double v;
    // A token that read_integer classes as floating is read again as a float, so both its error
    // and the type id passed on name float rather than integer.
    if (t.result == IntegerToken::floating && !read_float(s, e, v)) throw_error(lx, s, e, type_id(Type::float_));
    unavailable(lx, s, e, load, type_id(t.result == IntegerToken::floating ? Type::float_ : Type::integer));
}

void hex(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    std::int32_t v;
    // read_hex answers zero on success and otherwise the error id to raise, which is passed on as
    // is rather than a fixed type id.
    if (int error = read_hex(s, e, v)) throw_error(lx, s, e, error);
    unavailable(lx, s, e, load, type_id(Type::integer));
}

void float_(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    double v;
    if (!read_float(s, e, v)) throw_error(lx, s, e, type_id(Type::float_));
    unavailable(lx, s, e, load, type_id(Type::float_));
}

void special_float(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    double v;
    if (!read_special_float(s, e, v)) throw_error(lx, s, e, type_id(Type::float_));
    unavailable(lx, s, e, load, type_id(Type::float_));
}

void percent(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    double v;
    if (!read_percent(s, e, v)) throw_error(lx, s, e, type_id(Type::float_));
    // An unreadable token raises the float error id, while a readable one is passed on with the
    // percent type id.
    unavailable(lx, s, e, load, type_id(Type::percent));
}

void pair(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    std::int32_t x, y;
    if (!read_pair(s, e, x, y)) throw_error(lx, s, e, type_id(Type::pair));
    unavailable(lx, s, e, load, type_id(Type::pair));
}

void tuple(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    std::uint8_t bytes[12];
    // read_tuple answers how many bytes it filled, so zero is the failure case.
    if (!read_tuple(s, e, bytes)) throw_error(lx, s, e, type_id(Type::tuple));
    unavailable(lx, s, e, load, type_id(Type::tuple));
}

void point(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    Point p;
    // read_point answers zero on success or the error id to raise.
    if (int error = read_point(s, e, p)) throw_error(lx, s, e, error);
    // A count of 3 passes point3d; any other count passes point2d.
    unavailable(lx, s, e, load, type_id(p.count == 3 ? Type::point3d : Type::point2d));
}

void time(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    double v;
    if (!read_time(s, e, v)) throw_error(lx, s, e, type_id(Type::time));
    unavailable(lx, s, e, load, type_id(Type::time));
}

void date(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    Date d;
    if (!read_date(s, e, d)) throw_error(lx, s, e, type_id(Type::date));
    unavailable(lx, s, e, load, type_id(Type::date));
}

void money(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    MoneyText m;
    if (!read_money(s, e, m)) throw_error(lx, s, e, type_id(Type::money));
    unavailable(lx, s, e, load, type_id(Type::money));
}

}  // namespace check

}  // namespace kiv::lexer
