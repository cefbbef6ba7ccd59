// Running other programs for the `call` native: the command runs as
// `/bin/sh -c` with its text, its standard input, output and error wired
// to the caller's own streams, to the null device, to files or to pipes;
// input bytes are fed while output and error are collected, and the caller
// waits for the exit code or gets the process id at once.
//
// LINUX: every command goes through the shell, so a built-in, a pipeline
// or a program on the search path all run the same way; a missing program
// is the shell's exit code 127. Showing or hiding a window has no meaning
// here. Captured text is UTF-8 with each CR before an LF dropped.
//
// Output and error are read until every writer has closed them: a
// background process that the command leaves holding them keeps the call
// waiting until it ends, as the shell's own command substitution does.
//
// Other services run helper programs (the clipboard's tools) through
// run_program: no shell, a time limit, and the child's streams never the
// console's.
//
// Every descriptor the runtime opens for a call is close-on-exec, and all
// of them are closed before the call returns, on failure too. A waited
// child is reaped by the call; a child that nobody waits for is started
// through a short-lived intermediate process, which is reaped at once, so
// the child belongs to the system's reaper and never stays a zombie.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/cell.h"
#include "runtime/memory/data-buffer.h"

namespace kiv::process {

// The result of a call that could not start its process.
constexpr std::int32_t failed = -1;
// The result of run_program when the program outlived its time limit.
constexpr std::int32_t timed_out = -2;

// The largest content a series can hold, in bytes.
constexpr std::size_t max_capture = 0x7FFFFFFF - 64;

// One redirected standard stream of the child.
struct Stream {
    // A file: read by the child (input) or appended to (output and error).
    const char* path = nullptr;
    // Input bytes fed to the child through a pipe (when path is null).
    const std::uint8_t* data = nullptr;
    std::int64_t count = 0;
    // Output and error without a path: the bytes the child wrote.
    memory::DataBuffer captured;
    // The most bytes kept: the largest content a series can hold.
    std::size_t most = max_capture;
    // Why the caller does not get the output whole: more arrived than
    // `most`, or than memory could take. Reading stops there and the child
    // is ended, since one that never stops writing would never end.
    enum class Cut : std::uint8_t { none, too_long, no_memory } cut = Cut::none;
};

// Runs the command through the shell. A null stream is not redirected:
// the child shares the caller's standard input, and its output and error
// go to the caller's own streams when `console` is set, else to the null
// device. Any redirection makes the call wait. A child whose output or
// error is captured leads a process group of its own: when the capture is
// cut the whole group is asked to end and then killed, so nothing it
// started outlives the call; an interrupt that ends this process ends the
// group too. While it runs the group holds the terminal's foreground when
// this process's group held it (keys typed, Ctrl-C and Ctrl-Z reach it,
// and do to this process afterwards what they did to the child). Answers the exit code when
// waiting (128 plus the signal's number for a child ended by a signal),
// else the process id; `failed` when a file cannot be opened, a pipe
// cannot be made or the process cannot be started. Touches no language
// value and never runs the collector.
std::int32_t os_call(const char* command, bool wait, bool console, Stream* in, Stream* out,
                     Stream* err);

// Runs a program with its arguments (argv[0] found on the search path
// unless it holds a "/"; argv ends with a null), without a shell, for at
// most `limit_ms` milliseconds. Its standard input gets `in`'s bytes, its
// output is captured into `out` as os_call captures it; a null stream, and
// its error always, are the null device. The program leads a process group
// of its own, and at the limit the whole group is killed. The call waits
// for the program only: output that a background process it leaves (a
// clipboard owner serving the selection) holds open is read while it
// comes, and no longer once the program has ended and nothing more is
// ready. Answers the exit code as os_call does, `failed` when the program
// cannot start, `timed_out` when it was killed at the limit. Touches no
// language value and never runs the collector.
std::int32_t run_program(const char* const* argv, Stream* in, Stream* out, int limit_ms);

// The text in single quotes for the shell, each single quote inside
// written as '\''.
std::string shell_quote(std::string_view text);

// The `call` native's service. cmd is a string! (a shell command) or a
// file! (one program, its path quoted for the shell); in is a string!
// (fed as UTF-8), a binary! (its bytes from the index) or a file!; out and
// err are a file! (appended to) or a string! or binary! into which the
// captured output is inserted at its index. Null values are not given.
// Answers as os_call; a command or path holding a NUL character, which
// the system would take for its end, fires script invalid-char with the
// NUL before anything starts. Once the child has ended,
// more than a series holds fires script too-long, more than memory takes
// internal no-memory; output for a string!
// that is not UTF-8 leaves that string as it was and, after the other
// target got its output, fires access call-output with the whole output
// (binary!), the 1-based position of its first bad byte and the exit code.
// Allocates.
std::int32_t call(Cell* cmd, bool wait, bool show, bool console, bool shell, Cell* in, Cell* out,
                  Cell* err);

// Hands call to the `call` native (natives_system::call_program). Part of
// the runtime init.
void init();

}  // namespace kiv::process
