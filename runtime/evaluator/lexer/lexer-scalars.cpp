// The lexer's loaders for pairs, tuples, points, binaries, tags, emails and
// refs, and the one-value load that conversions from text go through.
#include "runtime/evaluator/lexer/lexer-scalars.h"

#include <string>

#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/evaluator/lexer/lexer-loaders.h"
#include "runtime/evaluator/lexer/lexer-numbers.h"
#include "runtime/evaluator/lexer/lexer-text.h"

namespace kiv::lexer {

namespace {

// Converts a Type to the plain int id that throw_error and lx.type take.
constexpr int type_id(Type t) { return static_cast<int>(t); }

}  // namespace

namespace load {

void pair(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    std::int32_t x;
    std::int32_t y;
    if (!read_pair(s, e, x, y)) throw_error(lx, s, e, type_id(Type::pair));
    // The type is recorded even when load is false, so a check-only pass still reports the token's
    // datatype; only with load is a cell pushed and filled.
    lx.type = type_id(Type::pair);
    if (load) pair::make_at(push(lx), x, y);
}

void tuple(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    std::uint8_t bytes[tuple::max_length];
    const int n = read_tuple(s, e, bytes);
    // read_tuple answers how many bytes it filled, at most tuple::max_length; zero is the failure,
    // and any other n becomes the tuple's length.
    if (n == 0) throw_error(lx, s, e, type_id(Type::tuple));
    lx.type = type_id(Type::tuple);
    if (load) tuple::make_at(push(lx), n, bytes);
}

void point(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    Point p;
    if (int error = read_point(s, e, p)) throw_error(lx, s, e, error);
    lx.type = type_id(p.count == 3 ? Type::point3d : Type::point2d);
    if (!load) return;
    Cell* out = push(lx);
    // Three coordinates make a point3d from xyz[0..2]; any other count makes a point2d from the
    // first two.
    if (p.count == 3) {
        point3d::make_at(out, p.xyz[0], p.xyz[1], p.xyz[2]);
    } else {
        point2d::make_at(out, p.xyz[0], p.xyz[1]);
    }
}

void binary(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t, bool load) {
    std::string bytes;
    // Without load the reader gets no output string, so the token is only checked.
    if (!read_binary(s, e, load ? &bytes : nullptr)) throw_error(lx, s, e, type_id(Type::binary));
    lx.type = type_id(Type::binary);
    if (!load) return;
    Cell value;
    // Unlike the other loaders, the value is built in a local cell and handed to put with the
    // token's bounds instead of being made in a pushed cell.
    binary::load_at(&value, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                    static_cast<std::int64_t>(bytes.size()));
    put(lx, s, e, value);
}

// "<a href>": the text between "<" and ">" (`e`).
void tag(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t flags, bool load) {
    // Starts one past the "<" and stops at e, with the caret bit of flags cleared.
    load_text(lx, s, e, s + 1, e, flags & ~flag::caret, load, Type::tag);
}

// "user@host": the whole token.
void email(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t flags, bool load) {
    // Takes the token from s to e unchanged, with the caret bit of flags cleared.
    load_text(lx, s, e, s, e, flags & ~flag::caret, load, Type::email);
}

// "@name": the text after "@".
void ref(Lexer& lx, const std::uint8_t* s, const std::uint8_t* e, std::uint32_t flags, bool load) {
    // Starts one past the "@", with the caret bit of flags cleared.
    load_text(lx, s, e, s + 1, e, flags & ~flag::caret, load, Type::ref);
}

}  // namespace load

namespace {

Hooks make_scalar_hooks() {
    // Starts from a copy of checking_hooks, so every kind not replaced below keeps its checking
    // loader.
    Hooks h = checking_hooks;
    h.loaders[static_cast<int>(Kind::pair)] = load::pair;
    h.loaders[static_cast<int>(Kind::tuple)] = load::tuple;
    h.loaders[static_cast<int>(Kind::point)] = load::point;
    h.loaders[static_cast<int>(Kind::binary)] = load::binary;
    h.loaders[static_cast<int>(Kind::tag)] = load::tag;
    h.loaders[static_cast<int>(Kind::email)] = load::email;
    h.loaders[static_cast<int>(Kind::ref)] = load::ref;
    return h;
}

}  // namespace

const Hooks& scalar_hooks() {
    // Built on the first call and shared by every later one; a function-local static is
    // initialized once.
    static const Hooks hooks = make_scalar_hooks();
    return hooks;
}

bool load_one(Cell* text, Type type, Cell* out) {
    // The scan reads utf8's bytes in place; they stay valid because utf8 lives until this function
    // returns.
    const std::string utf8 = string::to_utf8(text);
    try {
        Scan scan(value_hooks(), reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size(),
                  Mode::load, false);
        scan.run();
        // Only exactly one value of the wanted type succeeds: text with two tokens gives a
        // value_count of 2 and answers false, and empty text gives 0 and answers false.
        if (scan.value_count() != 1 || !scan.values()->is(type)) return false;
        *out = *scan.values();
        return true;
    } catch (const SyntaxError&) {
        return false;
    }
}

}  // namespace kiv::lexer
