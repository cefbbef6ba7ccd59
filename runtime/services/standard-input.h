// Standard input as the program reads it when it is not the console's line
// editor: lines for `input` and `ask`, bytes for `read-stdin`.
//
// It is read ahead in blocks, and what the system holds of it is kept in
// step with what the program has taken, so that another reader (a child
// started by `call`, standard input opened again by its path, whatever
// runs after the process) starts where the program's reading stands:
// - a file is read in blocks and sought back over what was not taken;
// - a pipe is looked at without being consumed (tee(2) into a private
//   pipe), and the bytes the program took are consumed once a block is
//   used up or another reader is due; a socket likewise (MSG_PEEK);
// - another device (/dev/zero) is read in blocks: nothing can go back;
// - a terminal, or a pipe that cannot be looked at, is read a byte at a
//   time, so that nothing past the line is ever consumed.
// Nothing here touches language values or the heap.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "runtime/memory/data-buffer.h"

namespace kiv::standard_input {

// How a line read ended.
enum class LineRead : std::uint8_t {
    line,      // a line, ended by a line feed or by the end of the input
    ended,     // the input had ended before anything was read
    too_long,  // more than `most` bytes came without a line feed
};

// Reads one line: the bytes up to a line feed (consumed, not part of the
// line) or the end of the input. A carriage return stays in the line.
// `bytes` and `size` give the line, valid until the next read: inside the
// read-ahead block, or in `spill` when the line crosses blocks. A line
// that grows past `most` bytes stops there, `spill` holding no more than
// `most` bytes (too_long: what was read of it is consumed, the rest is
// left); so does one that `spill` cannot get memory for, answered as
// too_long too.
LineRead read_line(memory::DataBuffer& spill, std::size_t most, const std::uint8_t** bytes,
                   std::size_t* size);

// Reads up to `count` bytes; answers the count read, 0 at the end of the
// input, -1 on an error.
long read_bytes(std::uint8_t* buffer, std::size_t count);

// Makes the system's standard input start where the program's reading
// stands: a file is sought back over the bytes read ahead, a pipe or socket
// loses the bytes the program took. Before another reader takes standard
// input; also installed as the runtime's way-out hook.
void give_back();

// Gives back (as above) when the file whose status is given, just opened
// by its path, is standard input's own file or pipe (/dev/stdin): reading
// it must start where the program's reading stands too.
void give_back_if_same(const struct stat& opened);

// For tests that replace standard input: forgets what was read ahead and
// what standard input was found to be.
void forget();

}  // namespace kiv::standard_input
