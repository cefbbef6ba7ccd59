// The console's input side on Linux: the line editor on a terminal.
// Redirected standard input is read by runtime/services/standard-input.h.
//
// The console is a terminal when both standard input and standard output
// are terminals. Then each edit puts standard input into raw mode (no echo,
// no line buffering, no signal keys, no flow control) for the duration of
// the edit only, so program output between prompts sees the terminal's
// normal modes; the saved modes come back on every way out of the process
// (normal exit, fatal errors and the interrupting signals) through the
// runtime's terminal-restore hook. The window size is read from standard
// output and again after each SIGWINCH.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/line-edit.h"

namespace kiv::terminal {

// Decides whether the console is a terminal, reads its size, installs the
// SIGWINCH handler and the restore hook. Later calls only read the size.
void init();
bool is_console();

// The window's columns and rows; false when unknown (redirected, or the
// terminal reports 0).
bool window_size(int* columns, int* rows);

// One edit on the terminal (is_console() must hold).
line_edit::Result edit(std::u32string_view prompt, bool hidden, const line_edit::History& history);
line_edit::Editor& editor();

// Sets the terminal window's title (an operating-system command sequence);
// nothing when standard output is not a terminal. Write errors are ignored.
void set_title(std::string_view title);

}  // namespace kiv::terminal
