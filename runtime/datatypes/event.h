// event!: what the graphics engine hands to actors and event functions. Two
// kinds share one cell layout: data1 the event type id (0 for a made event
// whose spec named no type), data3 the flag bits (event::flag) and, for
// made events, the key's code point in bits 0-15. A made event (`make event!`) has `made_by_language` in its
// header and in data2 the node of a block of four cells (face, window,
// offset, picked), or 0 when its spec gave none of them; the collector marks
// that block. A backend event has in data2 the serial of the record its
// dispatch is running on, read through the backend's readers.
//
// GC: make allocates the fields block; reading fields may make words and
// refills the backend's flags block.
#pragma once

#include <cstdint>

#include "runtime/cell.h"

namespace kiv::event {

constexpr std::uint32_t made_by_language = 0x1000;

// The flag bits of data3.
namespace flag {
constexpr std::uint32_t special_key = 0x1;  // the key is a special key's code
constexpr std::uint32_t aux_down = 0x400000;
constexpr std::uint32_t alt_down = 0x800000;
constexpr std::uint32_t mid_down = 0x1000000;
constexpr std::uint32_t down = 0x2000000;
constexpr std::uint32_t away = 0x4000000;
constexpr std::uint32_t control = 0x10000000;
constexpr std::uint32_t shift = 0x20000000;
constexpr std::uint32_t alt = 0x40000000;
constexpr std::uint32_t command = 0x80000000;  // only made events carry it
constexpr std::uint32_t key_mask = 0x0000FFFF;  // a made event's key code point
}  // namespace flag

// The graphics backend's side of event!: the names of the event types and
// the fields of the events it made, read from the record its dispatch runs
// on. The backend installs its table before event! is bound; until then no
// word names a type, every field of a backend event reads as none and
// nothing is sent. GC: the readers may make words and allocate.
struct Backend {
    // The type id a word's canonical symbol names, 0 when it names none.
    std::int32_t (*type_of)(const Cell* word);
    // Stores the type id the word names in the event; script
    // not-event-type for a word that names no type.
    Cell* (*set_type)(Cell* event, const Cell* word);
    // The field readers: each makes `out` the field's value and answers it.
    Cell* (*type)(const Cell* event, Cell* out);
    Cell* (*face)(const Cell* event, Cell* out);
    Cell* (*window)(const Cell* event, Cell* out);
    Cell* (*offset)(const Cell* event, Cell* out);
    Cell* (*key)(const Cell* event, Cell* out);
    Cell* (*picked)(const Cell* event, Cell* out);
    Cell* (*flags)(const Cell* event, Cell* out);
    Cell* (*flag)(const Cell* event, std::uint32_t bit, Cell* out);
    Cell* (*orientation)(const Cell* event, Cell* out);
    // Hands the event to the system's queue; answers whether it was sent.
    std::int32_t (*send)(const Cell* event, bool queued);
};
void install_backend(const Backend& backend);

inline bool is_made(const Cell* value) { return (value->header & made_by_language) != 0; }

// Registers event!, then makes the routines event? and send-event-os.
// Start-up runs it just before the graphics library is made, after the
// backend installed its table.
void bind();

}  // namespace kiv::event
