// The clipboard behind the library routines read-clipboard and
// write-clipboard: text, lists of files and images, one content at a time,
// the last write replacing what was there.
//
// LINUX: the content is kept inside the process, and exchanged as text with
// the system clipboard when one is reachable: under Wayland (WAYLAND_DISPLAY
// set) through wl-copy and wl-paste, under X11 (DISPLAY set) through xclip,
// else xsel, each found on the search path and run without a shell, for at
// most two seconds. A write on a terminal also sends the terminal's
// clipboard sequence (OSC 52) to standard output, which reaches the
// clipboard of the terminal's own machine over ssh or inside tmux. Text
// goes out as UTF-8, a file list as its paths one per line; an image, or
// none, empties the system clipboard and the image stays in the process.
// Reading asks the system's tool first: text that another program put
// there since the last write here comes back as a string!; while the system
// holds what this process wrote, or when it cannot be asked (no tool, a tool
// that fails or outlives its time), the content kept here comes back as it
// was written. A tool that fails never loses that content. Text is kept as
// code points and file names as the operating system's paths (the file's
// own text on Linux), so both come back as they were written.
#pragma once

#include <string>

#include "runtime/cell.h"

namespace kiv::clipboard {

// Makes `result` the clipboard's content: a string! for text (each CR before
// an LF dropped, cut at the first NUL), a block! of file! values for a file
// list, an image! for an image, none when the clipboard is empty.
// May wait for the system's tool up to its time limit. Allocates.
void read(Cell* result);

// Replaces the clipboard's content with `data`: a string! (its text from
// the index), a block! of file! and string! values (from the index), an
// image! (one without pixels empties it, as none! does) or none! (empties
// it). Answers whether the content was set. Any other
// datatype, or a block value that is neither a file! nor a string!, fires
// script invalid-arg with that value and leaves the clipboard as it was.
// May wait for the system's tool up to its time limit. Allocates.
bool write(Cell* data);

// How the last write reached the system, as a phrase for a user: the tool
// that took it ("xclip"), the terminal's clipboard sequence, both joined by
// "and", or "" when the content stayed in this process only. `failed` names
// the tool that was reachable but failed or outlived its time ("" when none
// was tried).
struct Way {
    std::string reached;
    std::string failed;
};
Way last_way();

}  // namespace kiv::clipboard
