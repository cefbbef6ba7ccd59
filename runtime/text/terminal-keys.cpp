// Terminal input bytes to keys. Every function here reads the span it is
// given and nothing else; lengths count from the element's first byte.
#include "runtime/text/terminal-keys.h"

#include "runtime/text/unicode.h"

namespace kiv::terminal_keys {

namespace {

constexpr std::uint8_t bel = 0x07;

// A control sequence carries at most this many parameters that matter; the
// rest are counted and dropped.
constexpr int max_params = 16;
// Larger parameter values saturate instead of overflowing.
constexpr std::int32_t max_param_value = 1000000;

constexpr std::int32_t f5 = key::f1 - 4;

Element nothing(std::uint32_t length) { return Element{.kind = Kind::nothing, .length = length}; }

Element special(std::uint32_t length, std::int32_t code) {
    if (code == 0) return nothing(length);
    return Element{.kind = Kind::special, .length = length, .code = code};
}

Element character(std::uint32_t length, std::int32_t code) {
    return Element{.kind = Kind::character, .length = length, .code = code};
}

constexpr Element incomplete{};

// ESC O x and ESC [ x (x a letter).
std::int32_t letter_key(std::uint8_t b) {
    switch (b) {
        case 'A': return key::up;
        case 'B': return key::down;
        case 'C': return key::right;
        case 'D': return key::left;
        case 'F': return key::end;
        case 'H': return key::home;
        default: return 0;
    }
}

std::int32_t ss3_key(std::uint8_t b) {
    if (b >= 'P' && b <= 'S') return key::f1 - (b - 'P');
    return letter_key(b);
}

// ESC [ n ~, by n.
std::int32_t tilde_key(std::int32_t n) {
    switch (n) {
        case 1:
        case 7: return key::home;
        case 2: return key::insert;
        case 3: return key::delete_;
        case 4:
        case 8: return key::end;
        case 5: return key::page_up;
        case 6: return key::page_down;
        case 15: return f5;
        case 17: return f5 - 1;
        case 18: return f5 - 2;
        case 19: return f5 - 3;
        case 20: return f5 - 4;
        case 21: return f5 - 5;
        case 23: return f5 - 6;
        case 24: return f5 - 7;
        default: return 0;
    }
}

struct ControlSequence {
    std::uint32_t final_at;
    std::int32_t params[max_params];
    int count;
};

// The key of a control sequence that is neither a mouse nor a cursor
// report: the bytes after "[" decide.
std::int32_t csi_key(const std::uint8_t* p, const ControlSequence& seq, const Dialect& dialect) {
    constexpr std::uint32_t first = 2;
    const std::uint8_t final_byte = p[seq.final_at];
    if (final_byte == 'Z') return seq.final_at == first ? key::back_tab : 0;
    if (final_byte != '~')
        return seq.final_at == first || dialect.modified_letters ? letter_key(final_byte) : 0;
    std::int32_t n = 0;
    std::uint32_t i = first;
    while (i < seq.final_at && p[i] >= '0' && p[i] <= '9' && n < max_param_value) n = n * 10 + (p[i++] - '0');
    if (i == first || (p[i] != '~' && p[i] != ';')) return 0;
    return tilde_key(n);
}

// ESC [ ...: parameters, then one final byte. An ESC before the final byte
// breaks the sequence off; that ESC starts the next element.
Element decode_csi(const std::uint8_t* p, std::uint32_t count, const Dialect& dialect) {
    ControlSequence seq{};
    std::int32_t current = 0;
    auto store = [&] {
        if (seq.count < max_params) seq.params[seq.count] = current;
        ++seq.count;
        current = 0;
    };
    for (std::uint32_t i = 2;; ++i) {
        if (i >= count) return incomplete;
        const std::uint8_t c = p[i];
        if (c >= '0' && c <= '9') {
            if (current < max_param_value) current = current * 10 + (c - '0');
        } else if (c == ';') {
            store();
        } else if (c == esc) {
            return nothing(i);
        } else if (c >= 64 && c <= 126 && c != '[') {
            store();
            seq.final_at = i;
            break;
        }
        // Anything else ("<", "?", intermediate bytes) only marks the
        // sequence's kind.
    }
    const std::uint32_t length = seq.final_at + 1;
    const std::uint8_t final_byte = p[seq.final_at];
    if ((final_byte == 'M' || final_byte == 'm') && seq.count == 3)
        return Element{.kind = Kind::mouse,
                       .length = length,
                       .params = {seq.params[0], seq.params[1], seq.params[2]},
                       .release = final_byte == 'm'};
    if (final_byte == 'R' && seq.count == 2)
        return Element{.kind = Kind::cursor_report, .length = length, .params = {seq.params[0], seq.params[1]}};
    return special(length, csi_key(p, seq, dialect));
}

// ESC P (device control) and ESC ] (operating-system command) run to the
// string terminator ESC \; an OSC may also end with BEL. Any other escape
// sequence met inside cancels the string and is decoded itself.
Element skip_string(const std::uint8_t* p, std::uint32_t count) {
    const bool osc = p[1] == ']';
    for (std::uint32_t i = 2; i < count; ++i) {
        if (osc && p[i] == bel) return nothing(i + 1);
        if (p[i] != esc) continue;
        if (i + 1 >= count) break;
        return nothing(p[i + 1] == '\\' ? i + 2 : i);
    }
    return incomplete;
}

Element decode_escape(const std::uint8_t* p, std::uint32_t count, const Dialect& dialect) {
    if (count < 2) return incomplete;
    const std::uint8_t kind = p[1];
    if ((kind == 'P' || kind == ']') && dialect.strings) return skip_string(p, count);
    if (kind == '[') return decode_csi(p, count, dialect);
    if (kind == 'O') {
        if (count < 3) return incomplete;
        return special(3, ss3_key(p[2]));
    }
    // Alt with a key, or anything unknown: both bytes go, nothing is sent.
    return nothing(2);
}

bool continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

Element decode_text(const std::uint8_t* p, std::uint32_t count) {
    const int need = p[0] < 0x80 ? 1 : unicode::utf8_sequence_length(p[0]);
    if (need == 0) return nothing(1);
    if (count < static_cast<std::uint32_t>(need)) {
        for (std::uint32_t i = 1; i < count; ++i)
            if (!continuation(p[i])) return nothing(1);
        return incomplete;
    }
    std::int32_t cp = -1;
    unicode::fast_decode_utf8_char(p, p + need, &cp);
    // Never decodable: drop the lead byte, the rest follows one by one.
    if (cp < 0) return nothing(1);
    return character(static_cast<std::uint32_t>(need), cp);
}

std::int32_t control_key(std::uint8_t b) {
    if (b == 8) return 127;
    // A line feed is Enter: lines typed ahead while code ran went through
    // the terminal's ordinary mode, which turns each Enter into one.
    if (b == 10) return 13;
    return b;
}

}  // namespace

Element decode(const std::uint8_t* bytes, std::uint32_t count, const Dialect& dialect) {
    const std::uint8_t b = bytes[0];
    if (b == esc) return decode_escape(bytes, count, dialect);
    if (b < 32 || b == 127) return character(1, control_key(b));
    return decode_text(bytes, count);
}

}  // namespace kiv::terminal_keys
