/*
 * Reads one key per call. Bytes held in the source from the last call start the buffer, and more
 * bytes are read while the platform decoder calls the sequence incomplete. Any bytes past the
 * decoded element are held back for the next call.
 */
#include "console/key-decoder.h"

#include <cstring>

namespace kiv::key_decoder {

namespace {

// The editor's code for a decoded element.
int key_of(const terminal_keys::Element& e) {
    switch (e.kind) {
        case terminal_keys::Kind::character: return e.code;
        case terminal_keys::Kind::special:
            // Special codes outside the span from page_down to up, such as function keys, become
            // key 0.
            return e.code <= key::up && e.code >= key::page_down ? e.code : key::none;
        default: return key::none;
    }
}

}  // namespace

int read_key(ByteSource& source) {
    std::uint8_t bytes[max_key_bytes];
    int count = source.held_count_;
    std::memcpy(bytes, source.held_, static_cast<std::size_t>(count));
    source.held_count_ = 0;
    if (count == 0) {
        // A wait for ever that ends without a byte (the window changed
        // size) gives no key.
        const int b = source.next(-1);
        if (b == ByteSource::timed_out) return key::none;
        if (b == ByteSource::failed) return key::failed;
        bytes[count++] = static_cast<std::uint8_t>(b);
    }
    for (;;) {
        const terminal_keys::Element e =
            terminal_keys::decode(bytes, static_cast<std::uint32_t>(count), terminal_keys::console_dialect);
        if (e.kind != terminal_keys::Kind::incomplete) {
            source.held_count_ = count - static_cast<int>(e.length);
            std::memcpy(source.held_, bytes + e.length, static_cast<std::size_t>(source.held_count_));
            return key_of(e);
        }
        // A sequence still incomplete at 64 bytes is dropped as key 0, and its bytes are not held.
        if (count == max_key_bytes) return key::none;
        const int b = source.next(escape_wait_ms);
        if (b == ByteSource::failed) return key::failed;
        // Only a lone ESC becomes 27 after the pause. ESC [ 1 cut off at three bytes gives key 0.
        if (b == ByteSource::timed_out) return count == 1 && bytes[0] == terminal_keys::esc ? 27 : key::none;
        bytes[count++] = static_cast<std::uint8_t>(b);
    }
}

}  // namespace kiv::key_decoder
