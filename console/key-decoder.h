// Terminal bytes to key codes for the line editor: the platform's key
// decoder (runtime/text/terminal-keys.h) read byte by byte from a source
// that can wait.
//
// A key is a character's code point (Enter 13, Tab 9, Ctrl-A to Ctrl-Z 1 to
// 26, Backspace 127), or one of the special codes the editor knows: the
// arrows, Home, End, Insert, Delete, PageUp and PageDown, xterm's modifiers
// dropped (ESC [ 1 ; 5 C is Right). Every other key, a function key or Alt
// with a key, is key 0, which the editor ignores, so unknown keys never type
// their bytes into the line. ESC with no byte following within
// escape_wait_ms is the key ESC (27); a sequence or character cut short by
// such a pause is key 0.
#pragma once

#include <cstdint>

#include "runtime/text/terminal-keys.h"

namespace kiv::key_decoder {

namespace key {
using terminal_keys::key::down;
using terminal_keys::key::end;
using terminal_keys::key::home;
using terminal_keys::key::insert;
using terminal_keys::key::left;
using terminal_keys::key::page_down;
using terminal_keys::key::page_up;
using terminal_keys::key::right;
using terminal_keys::key::up;
constexpr int del = terminal_keys::key::delete_;
constexpr int none = 0;
// Reading failed or the input ended.
constexpr int failed = -1;
}  // namespace key

// How long a lone ESC waits for the rest of a sequence.
constexpr int escape_wait_ms = 50;

// The longest key sequence read; a longer one is key 0.
constexpr int max_key_bytes = 64;

// Where the bytes come from.
class ByteSource {
public:
    // A byte (0-255); timed_out when none arrives within timeout_ms (a
    // negative timeout waits for ever, or until something else needs the
    // reader, such as a change of the window's size); failed at the end of
    // the input or on a read error.
    static constexpr int timed_out = -2;
    static constexpr int failed = -1;
    virtual int next(int timeout_ms) = 0;

protected:
    ~ByteSource() = default;

private:
    friend int read_key(ByteSource& source);
    // Bytes read with one key that begin the next (an ESC that broke a
    // sequence off, a byte after a broken character).
    std::uint8_t held_[max_key_bytes];
    int held_count_ = 0;
};

// Waits for the next key and answers its code (key 0 when the wait ended
// without a byte).
int read_key(ByteSource& source);

}  // namespace kiv::key_decoder
