// The lexer's checking loaders of number, time, date and money tokens: each
// reads its token with the readers of number-text.h and raises the token's
// syntax error when it is invalid.
#pragma once

#include <cstdint>

#include "runtime/evaluator/lexer/lexer.h"
#include "runtime/text/number-text.h"

namespace kiv::lexer {

// The lexer reads its tokens with the number readers unqualified.
using namespace number_text;

// Checking loaders of the number kinds (see `checking_hooks`).
namespace check {
void integer(Lexer&, const std::uint8_t*, const std::uint8_t*, std::uint32_t, bool);
void hex(Lexer&, const std::uint8_t*, const std::uint8_t*, std::uint32_t, bool);
void float_(Lexer&, const std::uint8_t*, const std::uint8_t*, std::uint32_t, bool);
void special_float(Lexer&, const std::uint8_t*, const std::uint8_t*, std::uint32_t, bool);
void percent(Lexer&, const std::uint8_t*, const std::uint8_t*, std::uint32_t, bool);
void pair(Lexer&, const std::uint8_t*, const std::uint8_t*, std::uint32_t, bool);
void tuple(Lexer&, const std::uint8_t*, const std::uint8_t*, std::uint32_t, bool);
void point(Lexer&, const std::uint8_t*, const std::uint8_t*, std::uint32_t, bool);
void time(Lexer&, const std::uint8_t*, const std::uint8_t*, std::uint32_t, bool);
void date(Lexer&, const std::uint8_t*, const std::uint8_t*, std::uint32_t, bool);
void money(Lexer&, const std::uint8_t*, const std::uint8_t*, std::uint32_t, bool);
}  // namespace check

}  // namespace kiv::lexer
