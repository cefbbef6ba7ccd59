#include "view/backends/terminal/input-decoder.h"

#include <cstring>

#include "runtime/text/terminal-keys.h"
#include "runtime/text/unicode.h"

namespace kiv::gui {

namespace {

// Mouse report bits.
constexpr int cb_shift = 4;
constexpr int cb_alt = 8;
constexpr int cb_control = 16;
constexpr int cb_wheel = 64;
constexpr int cb_extra_buttons = 128;

constexpr int button_none = 3;
constexpr int wheel_up = 4;
constexpr int wheel_down = 5;

// Keeps the element that starts at `start` for the next frame, moved to the
// front of the buffer.
void keep_from(InputBuffer& buffer, std::uint32_t start) {
    if (start > 0) {
        std::uint32_t left = buffer.bytes.count - start;
        std::memmove(buffer.bytes.items, buffer.bytes.items + start, left);
        buffer.bytes.count = left;
    }
    buffer.read_pos = 0;
    ++buffer.rewrites;
}

void mouse_report(InputBuffer& buffer, InputSink& sink, const terminal_keys::Element& e) {
    const int cb = e.params[0];
    // Buttons 8 to 11 (back, forward...) mean nothing here; by their low
    // bits alone they would pass for the left button.
    if (cb & cb_extra_buttons) return;
    const int button = (cb & 3) + ((cb & cb_wheel) >> 4);
    const float x = static_cast<float>(e.params[1] - 1);
    const float y = static_cast<float>(e.params[2] - sink.view_top() - 1);
    std::uint32_t flags = 0;
    if (cb & cb_shift) flags |= event_flag::shift;
    if (cb & cb_alt) flags |= event_flag::alt;
    if (cb & cb_control) flags |= event_flag::control;
    if (button < button_none) {
        const int released = e.release ? 1 : 0;
        if (released != buffer.last_button) {
            buffer.last_button = released;
            sink.button(button * 2 + released + 1, x, y, flags);
        } else {
            sink.move(x, y, flags | event_flag::down);
        }
    } else if (button == button_none) {
        sink.move(x, y, flags);
    } else if (button == wheel_up) {
        sink.wheel(1, x, y, flags);
    } else if (button == wheel_down) {
        sink.wheel(-1, x, y, flags);
    }
}

void report(InputBuffer& buffer, InputSink& sink, const terminal_keys::Element& e) {
    switch (e.kind) {
        case terminal_keys::Kind::character: return sink.key(e.code, 0);
        case terminal_keys::Kind::special:
            return sink.key(0, e.code == terminal_keys::key::back_tab ? back_tab_code : e.code);
        case terminal_keys::Kind::mouse: return mouse_report(buffer, sink, e);
        case terminal_keys::Kind::cursor_report: return sink.cursor_report(e.params[0], e.params[1]);
        case terminal_keys::Kind::incomplete:
        case terminal_keys::Kind::nothing: return;
    }
}

}  // namespace

void make_input_buffer(InputBuffer& buffer) {
    buffer = InputBuffer{};
    buffer.bytes.reserve(input_buffer_room);
}

void free_input_buffer(InputBuffer& buffer) {
    memory::free(buffer.bytes.items);
    buffer = InputBuffer{};
}

void reset_input_buffer(InputBuffer& buffer) {
    buffer.bytes.clear();
    buffer.read_pos = 0;
    buffer.incomplete = false;
    ++buffer.rewrites;
}

bool input_exhausted(const InputBuffer& buffer) { return buffer.read_pos >= buffer.bytes.count; }

void append_input_byte(InputBuffer& buffer, std::uint8_t byte) { buffer.bytes.push(byte); }

void append_input_bytes(InputBuffer& buffer, const std::uint8_t* bytes, std::uint32_t count) {
    const std::uint32_t need = buffer.bytes.count + count;
    if (need > buffer.bytes.room) buffer.bytes.reserve(need > buffer.bytes.room * 2 ? need : buffer.bytes.room * 2);
    std::memcpy(buffer.bytes.items + buffer.bytes.count, bytes, count);
    buffer.bytes.count += count;
}

void decode_input(InputBuffer& buffer, InputSink& sink) {
    buffer.incomplete = false;
    while (buffer.read_pos < buffer.bytes.count) {
        const std::uint32_t start = buffer.read_pos;
        const std::uint32_t rewrites = buffer.rewrites;
        // An ESC alone in the buffer is the Escape key; one among other
        // bytes starts a sequence, which may still be arriving.
        const terminal_keys::Element e =
            buffer.bytes.count == 1 && buffer.bytes[start] == terminal_keys::esc
                ? terminal_keys::Element{.kind = terminal_keys::Kind::character, .length = 1, .code = 27}
                : terminal_keys::decode(buffer.bytes.items + start, buffer.bytes.count - start,
                                        terminal_keys::view_dialect);
        if (e.kind == terminal_keys::Kind::incomplete) {
            buffer.incomplete = true;
        } else {
            buffer.read_pos = start + e.length;
            report(buffer, sink, e);
        }
        // A nested loop run by the report decoded this buffer itself and
        // kept or dropped its bytes: `start` no longer points into it. What
        // that loop kept (an incomplete element) waits for the next frame.
        if (buffer.rewrites != rewrites) {
            if (buffer.incomplete) return;
            continue;
        }
        // Only an element that reported nothing can be incomplete, so the
        // buffer is still the one `start` points into.
        if (buffer.incomplete) return keep_from(buffer, start);
    }
    reset_input_buffer(buffer);
}

}  // namespace kiv::gui
