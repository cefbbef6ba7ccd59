// The lexer's loaders for the compound scalars and the text-like values:
// pairs, tuples, points, binaries, tags, emails and refs. Each checks its
// token with the decoders of number-text.h and lexer-text.h and, when
// loading, pushes the value it makes (see `LoaderFn`).
//
// `load_one` (declared in runtime/interface/load-one.h) scans with these
// loaders in place of the checking ones.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/evaluator/lexer/lexer.h"
#include "runtime/interface/load-one.h"

namespace kiv::lexer {

namespace load {
void pair(Lexer&, const std::uint8_t*, const std::uint8_t*, std::uint32_t, bool);
void tuple(Lexer&, const std::uint8_t*, const std::uint8_t*, std::uint32_t, bool);
void point(Lexer&, const std::uint8_t*, const std::uint8_t*, std::uint32_t, bool);
void binary(Lexer&, const std::uint8_t*, const std::uint8_t*, std::uint32_t, bool);
void tag(Lexer&, const std::uint8_t*, const std::uint8_t*, std::uint32_t, bool);
void email(Lexer&, const std::uint8_t*, const std::uint8_t*, std::uint32_t, bool);
void ref(Lexer&, const std::uint8_t*, const std::uint8_t*, std::uint32_t, bool);
}  // namespace load

// The checking hooks with the loaders above in their slots.
const Hooks& scalar_hooks();

}  // namespace kiv::lexer
