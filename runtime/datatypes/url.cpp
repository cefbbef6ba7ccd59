// url!: building from blocks, percent-escaped mold, path extension, and
// the routing of open, read and write. The escaping tables are shared with
// file! mold (quoting test), enhex and the lexer (dehex).
#include "runtime/datatypes/url.h"

#include <cstring>
#include <vector>

#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/text/unicode.h"

namespace kiv::url {

HttpRequest http_request = nullptr;
OpenPort open_port = nullptr;

namespace {

constexpr bool alphanumeric(std::uint8_t b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
}

struct Tables {
    bool url[128] = {};
    bool unreserved[128] = {};
    constexpr Tables() {
        for (int b = 0; b < 128; ++b) {
            const auto c = static_cast<std::uint8_t>(b);
            unreserved[b] = alphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
            url[b] = alphanumeric(c);
        }
        for (const char* p = "!#$&'()*+,-./:=?_~@"; *p; ++p) url[static_cast<int>(*p)] = true;
    }
};
constexpr Tables tables;

// The characters that separate a url's parts (RFC 3986's gen-delims and
// sub-delims) and that a request and mold write as they are: an escape of
// one of them stands for the character as data, not as a separator, so
// reading keeps it as it was written. The other separators, ";", "[",
// "]", "(" and ")", are always written as their escapes (the url table
// escapes the first three; the last two end a url when it is read), so
// the character and its escape send the same request: an escape of one of
// them reads back as the character, and a url made from text holding it
// is its literal's url.
bool reserved_q(int byte) { return byte > 0 && byte < 128 && std::strchr(":/?#@!$&'*+,=", byte); }

int hex_value(std::uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    return -1;
}

// Walks the text from its index as UTF-8 bytes, calling emit(byte) for
// each. Stops early when emit answers false.
template <class Emit>
void for_each_utf8_byte(Cell* text, Emit emit) {
    const std::uint32_t unit = string::buffer(text)->unit();
    const std::uint8_t* end = string::ks_tail(text);
    for (const std::uint8_t* p = string::ks_head(text); p < end; p += unit) {
        std::uint8_t bytes[4];
        const int n = unicode::encode_utf8_char(string::get_char(p, unit), bytes);
        for (int i = 0; i < n; ++i)
            if (!emit(bytes[i])) return;
    }
}

// The byte of a "%" escape at code point position i, or -1.
int escape_at(Cell* text, std::int64_t i, std::int64_t length) {
    if (i + 2 >= length || string::ks_abs_at(text, static_cast<std::int32_t>(i)) != '%') return -1;
    const int hi = hex_value(string::ks_abs_at(text, static_cast<std::int32_t>(i + 1)));
    const int lo = hex_value(string::ks_abs_at(text, static_cast<std::int32_t>(i + 2)));
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Decodes the escapes from position i: a UTF-8 sequence spelled as several
// escapes gives one code point, any other escaped byte its own value.
// Answers the code point and advances i past what it used.
std::uint32_t decode_escapes(Cell* text, std::int64_t& i, std::int64_t length) {
    const int lead = escape_at(text, i, length);
    const int need = unicode::utf8_sequence_length(static_cast<std::uint8_t>(lead));
    std::uint8_t bytes[4] = {static_cast<std::uint8_t>(lead)};
    int have = 1;
    while (have < need) {
        const int b = escape_at(text, i + 3 * have, length);
        if (b < 0) break;
        bytes[have++] = static_cast<std::uint8_t>(b);
    }
    if (need >= 2 && have == need) {
        std::int32_t cp = 0;
        const std::uint8_t* after = unicode::fast_decode_utf8_char(bytes, bytes + have, &cp);
        if (cp >= 0 && after == bytes + have) {
            i += 3 * have;
            return static_cast<std::uint32_t>(cp);
        }
    }
    i += 3;
    return static_cast<std::uint32_t>(lead);
}

// Writes the url's text from its index as a request and a mold have it:
// each UTF-8 byte kept or escaped by the url table, but a "%" that begins an
// escape stays, the escape being the url's own (one of a reserved character
// that reading kept, say). "(" and ")" are escaped too: they end a url when
// it is read, so a url can only have been written with their escapes. Stops
// once `limit` characters are written (negative: no limit); answers how
// many were written. write(piece, length) takes each piece.
template <class Write>
std::int64_t write_text(Cell* url, std::int64_t limit, Write write) {
    std::int64_t written = 0;
    const std::int64_t length = string::ks_abs_length(url);
    // the position of the code point whose bytes are being written
    std::int64_t i = static_cast<std::int32_t>(url->data1);
    for_each_utf8_byte(url, [&](std::uint8_t b) {
        if (limit >= 0 && written >= limit) return false;
        int n = 3;
        const char* piece;
        if (b == '(' || b == ')') {
            piece = b == '(' ? "%28" : "%29";
        } else if (b == '%' && escape_at(url, i, length) >= 0) {
            piece = "%";
            n = 1;
        } else {
            piece = escape_byte(Table::url, b, &n);
        }
        write(piece, n);
        written += n;
        if ((b & 0xC0) != 0x80) ++i;  // not a continuation byte: a code point begun
        return true;
    });
    return written;
}

bool http_scheme_q(Cell* value) { return string::starts_with_literal_q(value, "http"); }

Cell method_word(words::Sym name) {
    Cell w;
    word::make_at(words::symbol(name), &w);
    return w;
}

// Sends the request; a request that was not made is a connection failure.
Cell* request(Cell* url, Cell* out, Cell* method, Cell* headers, Cell* data, bool binary,
              bool lines, bool info) {
    Cell result;
    none::make_at(&result);
    if (http_request) http_request(&result, method, url, headers, data, binary, lines, info);
    if (result.is(Type::none)) {
        Cell reason;
        string::make_at(&reason, 24);
        string::append_literal(&reason, "no request was made");
        fire(ErrorId::access_no_connect, url, &reason);
    }
    *out = result;
    return out;
}

// The url's port in `port` (see OpenPort).
Status port_of(Cell* url, Cell* port, bool new_, bool read, bool write, bool seek, Cell* allow, bool open) {
    if (!open_port) fire(ErrorId::script_invalid_arg, url);
    none::make_at(port);
    return open_port(url, port, new_, read, write, seek, allow, open);
}

}  // namespace

bool kept_q(Table table, std::uint8_t byte) {
    if (byte >= 128) return false;
    return table == Table::url ? tables.url[byte] : tables.unreserved[byte];
}

const char* escape_byte(Table table, std::uint8_t byte, int* count) {
    static char text[4];
    if (kept_q(table, byte)) {
        text[0] = static_cast<char>(byte);
        text[1] = 0;
        *count = 1;
        return text;
    }
    text[0] = '%';
    std::memcpy(text + 1, string::byte_to_hex(byte), 3);
    *count = 3;
    return text;
}

void encode_text(Cell* text, Cell* out) {
    for_each_utf8_byte(text, [&](std::uint8_t b) {
        int n;
        string::append_literal(out, escape_byte(Table::unreserved, b, &n));
        return true;
    });
}

void decode_text(Cell* text, Cell* out, bool keep_reserved) {
    const std::int64_t length = string::ks_abs_length(text);
    if (!keep_reserved) {
        for (std::int64_t i = static_cast<std::int32_t>(text->data1); i < length;) {
            // GC: appending may collect; positions are re-read for every code point.
            const std::uint32_t cp = escape_at(text, i, length) >= 0
                                         ? decode_escapes(text, i, length)
                                         : string::ks_abs_at(text, static_cast<std::int32_t>(i++));
            string::append_char(string::buffer(out), cp);
        }
        return;
    }
    // A url read from source. The text is decoded whole first: whether a
    // "%" that stands for itself must be written as an escape depends on
    // the two characters that follow it once decoded.
    std::vector<std::uint32_t> chars;
    std::vector<bool> percent;  // a "%" that stands for itself
    auto put = [&](std::uint32_t cp, bool itself) {
        chars.push_back(cp);
        percent.push_back(itself);
    };
    auto copy = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t j = from; j < to; ++j) put(string::ks_abs_at(text, static_cast<std::int32_t>(j)), false);
    };
    for (std::int64_t i = static_cast<std::int32_t>(text->data1); i < length;) {
        const int escaped = escape_at(text, i, length);
        if (escaped < 0) {
            const std::uint32_t c = string::ks_abs_at(text, static_cast<std::int32_t>(i++));
            put(c, c == '%');
        } else if (reserved_q(escaped)) {
            copy(i, i + 3);
            i += 3;
        } else {
            const std::int64_t from = i;
            const std::uint32_t cp = decode_escapes(text, i, length);
            // A byte above 127 that begins no UTF-8 sequence is a byte, not
            // a character: it keeps its escape, so a request sends the byte
            // as it was written.
            if (escaped >= 0x80 && i == from + 3) copy(from, i);
            else put(cp, cp == '%');
        }
    }
    const std::size_t n = chars.size();
    for (std::size_t k = 0; k < n; ++k) {
        // A "%" before two hexadecimal digits would read as an escape.
        if (percent[k] && k + 2 < n && hex_value(chars[k + 1]) >= 0 && hex_value(chars[k + 2]) >= 0)
            string::append_literal(out, "%25");
        else
            string::append_char(string::buffer(out), chars[k]);
    }
}

std::string request_text(Cell* url) {
    std::string text;
    write_text(url, -1, [&text](const char* piece, int n) { text.append(piece, static_cast<std::size_t>(n)); });
    return text;
}

namespace {

// ---------------------------------------------------------------------------
// Actions.

// A url from a block: scheme "://" host [":" port] ["/" path ...], with "#"
// before an issue! among the path values.
Cell* build(Cell* proto, Cell* spec) {
    const NodeId node = spec->data2;
    const std::int64_t first = static_cast<std::int32_t>(spec->data1);
    auto count = [&] { return static_cast<std::int64_t>(memory::buffer_of(node)->length()) - first; };
    // GC: forming may move the block; every element is re-read through it.
    auto at = [&](std::int64_t i) { return memory::buffer_of(node)->cells()[first + i]; };
    if (count() <= 0) {
        registry::fire_bad_to(Type::url, spec);
    }
    Cell result;
    string::make_at_unit(&result, 16, 1);
    Cell v = at(0);
    string::form_value(&v, &result, -1);
    string::append_literal(&result, "://");
    std::int64_t i = 1;
    if (i < count()) {
        v = at(i++);
        string::form_value(&v, &result, -1);
    }
    if (i < count() && at(i).is(Type::integer)) {
        string::append_literal(&result, ":");
        v = at(i++);
        string::form_value(&v, &result, -1);
    }
    for (bool first_path = true; i < count(); ++i, first_path = false) {
        v = at(i);
        string::append_literal(&result, !first_path && v.is(Type::issue) ? "#" : "/");
        string::form_value(&v, &result, -1);
    }
    result.set_type(Type::url);
    *proto = result;
    return proto;
}

// The made url `result` as its literal reads: its escapes decoded as
// reading decodes them.
Cell* read_as_literal(Cell* result) {
    Cell text = *result;
    Cell decoded;
    string::make_at(&decoded, string::ks_length(&text));
    decode_text(&text, &decoded, true);
    decoded.set_type(Type::url);
    *result = decoded;
    return result;
}

// A url made from a value reads as the literal of its text would: its
// escapes decoded as reading decodes them, so that the url made from the
// text of a literal is that literal's url. Any text makes a url, also text
// that no literal holds (no scheme, say), which molds as its text and loads
// as other values. A number given to make is a size, the empty url to fill;
// file!, which takes make and to from url!, gets string!'s.
Cell* made(Cell* proto, Cell* spec, Type type, bool make) {
    const Type t = spec->type();
    if (type == Type::url && (t == Type::block || t == Type::paren || t == Type::hash))
        return read_as_literal(build(proto, spec));
    const ActionFns& string_row = registry::row(Type::string);
    Cell* result = make ? string_row.make(proto, spec, type) : string_row.to(proto, spec, type);
    if (type != Type::url || !result || (make && (t == Type::integer || t == Type::float_))) return result;
    return read_as_literal(result);
}

Cell* make(Cell* proto, Cell* spec, Type type) { return made(proto, spec, type, true); }

Cell* to(Cell* proto, Cell* spec, Type type) { return made(proto, spec, type, false); }

int mold(Cell* value, Cell* out, bool, bool, bool, Cell* part_arg, int part, int) {
    // The text is read afresh for every byte's escape, so it may be the
    // output's own buffer only if copied first.
    Cell text = *value;
    if (value->data2 == out->data2) {
        string::make_at_unit(&text, string::ks_length(value), string::buffer(value)->unit());
        string::concatenate(&text, value, -1, 0, string::Mode::append);
    }
    const std::int64_t written = write_text(&text, part_arg ? part : -1,
                                            [out](const char* piece, int) { string::append_literal(out, piece); });
    return static_cast<int>(part - written);
}

// parent/element: a new value of the parent's type with the element's text
// joined on by exactly one "/". Setting is refused.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int, bool,
                bool, bool, bool) {
    if (value) fire(ErrorId::script_bad_path_set, path, element);
    Cell tail;
    string::make_at_unit(&tail, 16, 1);
    string::form_value(element->is(Type::get_word) ? word::get(element) : element, &tail, -1);
    Cell result;
    string::make_at_unit(&result, string::ks_length(parent) + string::ks_length(&tail) + 1,
                         string::buffer(parent)->unit());
    string::concatenate(&result, parent, -1, 0, string::Mode::append);
    const std::int64_t length = string::ks_abs_length(&result);
    const bool parent_slash =
        length > 0 && string::ks_abs_at(&result, static_cast<std::int32_t>(length - 1)) == '/';
    const bool element_slash = string::ks_length(&tail) > 0 && string::ks_abs_at(&tail, 0) == '/';
    if (!parent_slash && !element_slash) string::append_literal(&result, "/");
    if (parent_slash && element_slash) tail.data1 = 1;
    string::concatenate(&result, &tail, -1, 0, string::Mode::append);
    result.set_type(parent->type());
    *parent = result;
    return parent;
}

Cell* open(Cell* port, bool new_, bool read, bool write, bool seek, Cell* allow) {
    Cell p;
    if (port_of(port, &p, new_, read, write, seek, allow, true) == Status::thrown) return port;
    *port = p;
    return port;
}

Cell* read(Cell* source, Cell* part, Cell* seek, bool binary, bool lines, bool info, Cell* as) {
    if (http_scheme_q(source)) {
        if (part || seek || as) fire(ErrorId::internal_not_done);
        Cell method = method_word(words::Sym::get);
        return request(source, source, &method, nullptr, nullptr, binary, lines, info);
    }
    // A code that the scheme's code left pending leaves `source` as it was:
    // the stacks, and the cell, may be the code's target's now.
    Cell port;
    Cell* result;
    if (port_of(source, &port, false, false, false, false, nullptr, false) == Status::thrown ||
        registry::run<Action::read>(&result, &port, part, seek, binary, lines, info, as) == Status::thrown)
        return source;
    *source = *result;
    return source;
}

// The method, headers and data of a write to an http url: a block
// [method headers data] (empty: get), or any other value posted as it is.
Cell* write_http(Cell* url, Cell* data, bool binary, bool lines, bool info) {
    Cell method = method_word(words::Sym::post);
    Cell headers;
    Cell body = *data;
    bool has_headers = false;
    bool has_body = true;
    if (data->is(Type::block)) {
        memory::SeriesBuffer* b = memory::buffer_of(data->data2);
        const std::int64_t index = static_cast<std::int32_t>(data->data1);
        const std::int64_t n = static_cast<std::int64_t>(b->length()) - index;
        const Cell* items = b->cells() + index;
        if (n <= 0) {
            method = method_word(words::Sym::get);
        } else {
            if (!items[0].is(Type::word)) fire(ErrorId::script_invalid_arg, &items[0]);
            method = items[0];
            has_body = n > 2;
            if (n > 1) {
                if (!items[1].is(Type::block)) fire(ErrorId::script_invalid_arg, &items[1]);
                headers = items[1];
                has_headers = true;
            }
            if (has_body) body = items[2];
        }
    }
    const Type t = body.type();
    if (has_body && t != Type::block && t != Type::string && t != Type::binary)
        fire(ErrorId::script_invalid_arg, &body);
    return request(url, url, &method, has_headers ? &headers : nullptr, has_body ? &body : nullptr,
                   binary, lines, info);
}

Cell* write(Cell* destination, Cell* data, bool binary, bool lines, bool info, bool append,
            Cell* part, Cell* seek, Cell* allow, Cell* as) {
    if (http_scheme_q(destination)) {
        if (seek || allow || as) fire(ErrorId::internal_not_done);
        return write_http(destination, data, binary, lines, info);
    }
    Cell port;
    Cell* result;
    if (port_of(destination, &port, false, false, false, false, nullptr, false) == Status::thrown ||
        registry::run<Action::write>(&result, &port, data, binary, lines, info, append, part, seek, allow,
                                     as) == Status::thrown)
        return destination;
    *destination = *result;
    return destination;
}

constexpr ActionRow actions{
    .make = make,
    .random = unsupported,
    .reflect = unsupported,
    .to = to,
    .mold = mold,
    .eval_path = eval_path,
    .sort = unsupported,
    .trim = unsupported,
    .open = open,
    .read = read,
    .write = write,
};

}  // namespace

void init() { registry::register_type(Type::url, Type::string, "url!", actions); }

}  // namespace kiv::url
