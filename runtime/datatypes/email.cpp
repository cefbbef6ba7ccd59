// email!: helpers, then the actions in action order, then the registration.
#include "runtime/datatypes/email.h"

#include <algorithm>
#include <cstring>

#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/tag.h"
#include "runtime/fire.h"
#include "runtime/memory/collector.h"

namespace kiv::email {

// Scans the characters from the value's index, reading each at the buffer's unit width, and
// answers the count before the first "@": "joe@host" gives 3. With no "@" it answers the whole
// length, so user is all the text and host is empty.
std::int32_t split_at(Cell* value) {
    const std::int32_t n = string::ks_length(value);
    const std::uint8_t* p = string::ks_head(value);
    const std::uint32_t unit = string::buffer(value)->unit();
    for (std::int32_t i = 0; i < n; ++i) {
        if (string::get_char(p + std::size_t(i) * unit, unit) == '@') return i;
    }
    return n;
}

namespace {

// A new string! of `count` characters from `from` past the value's index.
Cell* copy_part(Cell* value, std::int32_t from, std::int32_t count, Cell* out) {
    // The part gets the value's own unit width, so its bytes copy straight across with no
    // conversion.
    const std::uint32_t unit = string::buffer(value)->unit();
    Cell part;
    string::make_at_unit(&part, count, unit);
    memory::SeriesBuffer* b = string::buffer(&part);
    std::memcpy(b->head(), string::ks_head(value) + std::size_t(from) * unit, std::size_t(count) * unit);
    // The bytes were copied past the string's own appending, so the tail is moved here to cover
    // the count characters.
    b->tail = b->offset + static_cast<std::uint32_t>(count) * unit;
    *out = part;
    return out;
}

// only, all, flat and indent are ignored: an email molds exactly as tag::form_text writes its
// text, within the part limit.
int mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part_arg, int part, int) {
    return tag::form_text(value, buffer, part_arg, part);
}

// An integer! element picks or pokes a character as in a string!; the words
// user and host read or replace the parts around the first "@".
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* grand_parent,
                Cell* previous, int index, bool case_, bool get, bool last, bool report) {
    if (element->is(Type::integer)) {
        // Integer elements are handed to string!'s path handling; when string! has none, the path
        // fires invalid-path.
        const auto string_path = registry::lookup_unchecked<Action::eval_path>(Type::string);
        if (!string_path) fire(ErrorId::script_invalid_path, path, element);
        return string_path(parent, element, value, path, grand_parent, previous, index, case_, get,
                           last, report);
    }
    const bool user = element->is(Type::word) && words::is(element, words::Sym::user);
    const bool host = element->is(Type::word) && words::is(element, words::Sym::host);
    if (!user && !host) fire(ErrorId::script_invalid_path, path, element);
    const std::int32_t n = string::ks_length(parent);
    const std::int32_t split = split_at(parent);
    // For "joe@host" at index 0: n = 8 and split = 3, so user takes 0 and 3 and host takes 4 and
    // 4. With no "@", host starts at n and counts 0.
    const std::int32_t from = user ? 0 : std::min(split + 1, n);
    const std::int32_t count = user ? split : n - from;
    if (!value) {
        // The email is copied out first because the new string! is written over parent itself.
        Cell email = *parent;
        return copy_part(&email, from, count, parent);
    }
    Cell position = *parent;
    // A copy of the email is moved to the part's start, and change replaces count characters
    // there; parent stays at its index and is answered.
    position.data1 += static_cast<std::uint32_t>(from);
    registry::find_unchecked<Action::change>(&position)(&position, value, count, false, 1);
    return parent;
}

// Actions not listed here come from string!, the parent given at registration.
constexpr ActionRow actions{
    .random = unsupported,
    .mold = mold,
    .eval_path = eval_path,
    .sort = unsupported,
    .trim = unsupported,
};

}  // namespace

void init() {
    registry::register_type(Type::email, Type::string, "email!", actions);
}

}  // namespace kiv::email
