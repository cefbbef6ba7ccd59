// Sole bodies: the blocks of a library source that become function bodies
// as they are, without the deep copy a function maker takes of its body.
//
// A block qualifies when the source's own evaluation is the only thing that
// ever reaches it, and reaches it once, as the body argument of a function
// maker: it stands right after `func spec`, `function spec`, `has vars` or
// `does`, in the source's top level or in an object body at such a place
// (`make object! [...]`, `context [...]`, `object [...]`), which the
// source's evaluation runs once. Nothing else holds it: a loaded source
// shares no block, and the source itself is never evaluated again nor seen
// by the language. The function then owns the block, which the deep copy
// would have made anew with the same contents.
//
// The image builder finds those blocks (`find`) and writes their paths
// beside the source. At start-up `mark` checks each path against the same
// rule on the decoded values before it flags the block
// (memory::series_flag::sole_body); a path that breaks the rule ends the
// marking and leaves the rest to the copy. A function maker takes a flagged
// block once and clears the flag (function::make_at), so a block that the
// rule let through in error is at worst shared by one function. A source
// lexed at start-up has no paths: every body is copied.
//
// GC: `find` allocates (the paths' binary); `mark` allocates nothing.
#pragma once

#include <cstdint>

#include "runtime/cell.h"

namespace kiv::sole_bodies {

// The paths of the sole bodies of a loaded source (a block) as a new
// binary! in `out`: per block, the number of steps, then the index of each
// step from the source's first cell, each an unsigned LEB128 number.
Cell* find(const Cell* source, Cell* out);

// The words the rule reads, by canonical symbol, looked up once for the
// sources marked one after the other.
struct Words {
    Words();
    bool any(std::uint32_t symbol) const;
    std::uint32_t func, function, has, does, make, object_type, context, object;
};

// Flags the blocks that the paths name in the source; answers how many.
// Stops at the first path that is cut short or names a block the rule does
// not allow.
int mark(const Cell* source, const Cell* paths, const Words& words);

}  // namespace kiv::sole_bodies
