// The JSON writer's routine. See json-writer.h.
#include "library/json-writer.h"

#include <algorithm>
#include <string>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/text/float-text.h"
#include "runtime/text/unicode.h"

namespace kiv::json_writer {

namespace {

// The codec writes this many levels by calling itself, and deeper ones
// another way; both are left to it.
constexpr int deepest = 100;

// Walks a value depth first, appending its JSON text to out; a false return from any step gives up
// the whole document, leaving out partly written, and write_document then answers none so the
// codec writes it instead.
class Writer {
public:
    explicit Writer(bool ascii) : ascii_(ascii) {}
    std::string out;

    // The depth grows only on entering a block or map, so scalars never hit the limit; any
    // datatype not listed returns false.
    bool value(const Cell* v, int depth) {
        switch (v->type()) {
            case Type::string: {
                Cell text = *v;
                const std::int32_t length = string::ks_length(&text);
                const std::uint32_t unit = string::buffer(&text)->unit();
                const std::uint8_t* at = string::ks_head(&text);
                const std::uint32_t shift = string::shift_of(unit);
                out.push_back('"');
                // Each unit is 1 << shift bytes wide, so character i starts i << shift bytes past
                // the head.
                for (std::int32_t i = 0; i < length; ++i) put_char(string::get_char(at + (std::size_t(i) << shift), unit));
                out.push_back('"');
                return true;
            }
            case Type::integer: out += std::to_string(integer::get(v)); return true;
            case Type::float_: {
                const double d = float_::get(v);
                // d - d is NaN for NaN and both infinities and 0.0 for every finite d; JSON has no
                // such numbers, so they become null.
                if (d - d != 0.0) out += "null";
                else out += dtoa::form_float(d, 0, true);
                return true;
            }
            case Type::none: out += "null"; return true;
            case Type::logic: out += logic::get(v) ? "true" : "false"; return true;
            case Type::block: return array(v, depth + 1);
            case Type::map: return object(v, depth + 1);
            default: return false;
        }
    }

private:
    bool ascii_;

    // Writes the four hex digits uppercase, highest first, so n must be below 0x10000.
    static void hex4(std::string* s, std::uint32_t n) {
        static const char digits[] = "0123456789ABCDEF";
        *s += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) s->push_back(digits[(n >> shift) & 15]);
    }
    // One character as emit-string writes it.
    void put_char(std::uint32_t c) {
        const bool normal = ascii_ ? (c >= 0x20 && c <= 0x7F && c != '"' && c != '\\')
                                   : (c >= 0x20 && c != '"' && c != '\\' && (c < 0xD800 || c > 0xDFFF));
        if (normal) {
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else {
                std::uint8_t bytes[4];
                out.append(reinterpret_cast<const char*>(bytes), unicode::encode_utf8_char(c, bytes));
            }
            return;
        }
        switch (c) {
            case '"': out += "\\\""; return;
            case '\\': out += "\\\\"; return;
            case 0x08: out += "\\b"; return;
            case 0x0C: out += "\\f"; return;
            case 0x0A: out += "\\n"; return;
            case 0x0D: out += "\\r"; return;
            case 0x09: out += "\\t"; return;
            default: break;
        }
        if (c <= 0xFFFF) {
            hex4(&out, c);
            return;
        }
        const std::uint32_t code = c - 0x10000;
        hex4(&out, (code >> 10) + 0xD800);
        hex4(&out, (code & 1023) + 0xDC00);
    }

    bool array(const Cell* v, int depth) {
        // Past the limit the codec takes over; this also ends a block holding itself, which would
        // otherwise recurse without end.
        if (depth > deepest) return false;
        memory::SeriesBuffer* b = block::buffer(v);
        const std::int64_t tail = b->length();
        // Only the elements from the block's index onward are written; an index at or past the
        // tail gives [].
        const std::int64_t from = std::min<std::int64_t>(v->data1, tail);
        if (from >= tail) {
            out += "[]";
            return true;
        }
        out.push_back('[');
        for (std::int64_t i = from; i < tail; ++i) {
            if (!value(b->cells() + i, depth)) return false;
            out.push_back(',');
        }
        // Every element was followed by a comma, and at least one was written, so the last comma
        // becomes the closing bracket.
        out.back() = ']';
        return true;
    }

    bool object(const Cell* v, int depth) {
        if (depth > deepest) return false;
        memory::SeriesBuffer* b = memory::buffer_of(v->data2);
        const std::int64_t count = b->length();
        bool any = false;
        out.push_back('{');
        // Storage holds key and value cells in pairs; a lone trailing cell is skipped by the i + 1
        // < count test.
        for (std::int64_t i = 0; i + 1 < count; i += 2) {
            const Cell* key = b->cells() + i;
            const Cell* item = key + 1;
            if (item->header == 0) continue;  // a removed entry
            if (key->is(Type::set_word)) {
                // a spelling outside ASCII is left to the codec
                out.push_back('"');
                for (const char c : symbol::text(key->data2)) {
                    // The check runs over the spelling's bytes, so any multibyte UTF-8 spelling
                    // gives up here.
                    if (static_cast<unsigned char>(c) >= 0x80) return false;
                    put_char(static_cast<unsigned char>(c));
                }
                out.push_back('"');
            } else if (key->is(Type::string)) {
                if (!value(key, depth)) return false;
            } else {
                return false;
            }
            out.push_back(':');
            if (!value(item, depth)) return false;
            out.push_back(',');
            any = true;
        }
        // An empty map, or one with only removed entries, has no trailing comma to replace, so it
        // gives {}.
        if (any) out.back() = '}';
        else out.push_back('}');
        return true;
    }
};

}  // namespace

std::int32_t write_document(const routine::Raw* args) {
    Cell* result = args[2].cell;
    // Arguments are the value, the ascii flag, and the cell that receives the answer.
    Writer writer(logic::truthy(args[1].cell, false, nullptr));
    if (!writer.value(args[0].cell, 0)) {
        none::make_at(result);
        return 0;
    }
    // The result cell is emptied before load_utf8_new allocates the text's string, and is filled
    // only once the node exists.
    result->header = static_cast<std::uint32_t>(Type::unset);
    const NodeId node = string::load_utf8_new(reinterpret_cast<const std::uint8_t*>(writer.out.data()),
                                              static_cast<std::int64_t>(writer.out.size()));
    *result = Cell{static_cast<std::uint32_t>(Type::string), 0, node, 0};
    return 0;
}

}  // namespace kiv::json_writer
