// Terminal input bytes to keys: the one decoder behind the console's line
// editor and the view's terminal backend.
//
// A terminal in raw mode sends characters as UTF-8 and the special keys as
// VT/xterm escape sequences; with mouse tracking on it also sends SGR mouse
// reports, and it answers a cursor query with a position report. `decode`
// reads one element from the front of a span of bytes and says how many
// bytes it takes. It keeps no state between calls and never reads past the
// span: an element whose bytes have not all arrived is `incomplete`, and the
// caller decides whether to wait for more bytes (the backend keeps them for
// the next frame, the console waits a little and then gives up).
//
// Recognised keys (special codes, negative):
//   ESC [ A/B/C/D, ESC O A/B/C/D             up down right left
//   ESC [ H, ESC O H, ESC [ 1 ~, ESC [ 7 ~    home
//   ESC [ F, ESC O F, ESC [ 4 ~, ESC [ 8 ~    end
//   ESC [ 2 ~ insert, ESC [ 3 ~ delete, ESC [ 5 ~ / 6 ~ page-up / page-down
//   ESC O P/Q/R/S F1-F4; ESC [ 15/17/18/19/20/21/23/24 ~ F5-F12; ESC [ Z
//   Shift-Tab
// Parameters after the first of a "~" sequence are not read (ESC [ 3 ; 5 ~
// is delete). A letter sequence with parameters (ESC [ 1 ; 5 A) is the
// letter's key with its modifiers dropped when the dialect says so, and
// nothing otherwise. Any other complete sequence is `nothing`, so unknown
// keys never type their bytes. An ESC inside a control sequence breaks the
// sequence off and starts the next element.
//
// ESC followed by another byte is Alt with a key: both bytes go and give
// nothing (the rest of a UTF-8 character follows as bytes that are dropped).
// ESC alone is `incomplete`: only the caller knows whether more is coming.
//
// Text: a UTF-8 character is its code point; a control byte is its code,
// with a line feed read as Enter (13) and Ctrl-H as Backspace (127). A byte that can never start a character is dropped
// alone, so bad input never stalls what follows.
//
// Nothing here allocates or touches language values.
#pragma once

#include <cstdint>

namespace kiv::terminal_keys {

// The special codes, as the line editor and view events see them.
namespace key {
constexpr std::int32_t up = -20, down = -21, right = -22, left = -23, end = -24, home = -25,
                       insert = -26, delete_ = -27, page_up = -28, page_down = -29, back_tab = -30,
                       f1 = -31, f12 = -42;
}  // namespace key

constexpr std::uint8_t esc = 0x1B;

// How the two users of the decoder differ.
struct Dialect {
    // A letter key with parameters (xterm's modifiers) is the letter's key;
    // otherwise it gives nothing.
    bool modified_letters;
    // ESC P (device control) and ESC ] (operating-system command) start
    // strings that are skipped whole; otherwise they are Alt-P and Alt-].
    bool strings;
};

// The line editor's terminal: it sends no queries that a string answers.
constexpr Dialect console_dialect{.modified_letters = true, .strings = false};
// The view's terminal backend.
constexpr Dialect view_dialect{.modified_letters = false, .strings = true};

enum class Kind : std::uint8_t {
    incomplete,     // the span ends inside the element; length is 0
    nothing,        // bytes that make no key (an unknown sequence, bad UTF-8)
    character,      // code: a code point or a control code
    special,        // code: one of key::
    mouse,          // SGR report: params[0] buttons, [1] column, [2] row (1-based)
    cursor_report,  // params[0] row, [1] column (1-based)
};

struct Element {
    Kind kind = Kind::incomplete;
    std::uint32_t length = 0;  // bytes the element takes from the span
    std::int32_t code = 0;
    std::int32_t params[3] = {};
    bool release = false;      // a mouse report's final byte was "m"
};

// Decodes the element at the front of bytes[0, count); count > 0.
Element decode(const std::uint8_t* bytes, std::uint32_t count, const Dialect& dialect);

}  // namespace kiv::terminal_keys
