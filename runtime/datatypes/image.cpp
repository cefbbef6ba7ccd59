// image!: pixels, positions, the path fields, the codec entries, then the
// actions in action order, then the registration. See image.h.
#include "runtime/datatypes/image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/output/output.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/fire.h"
#include "runtime/memory/collector.h"
#include "runtime/memory/memory.h"
#include "runtime/services/file-io.h"

namespace kiv::image {

using imaging::pixel_word;

// Hook used only by `to`, and only when it is set and the spec is an object. It gets the spec as
// both input and output, so a true return means the spec cell already holds the result.
bool (*capture_face)(const Cell* value, Cell* out) = nullptr;

namespace {

// The header word of a new cell is the type's numeric value alone, with no flag bits set.
constexpr std::uint32_t header_of(Type t) { return static_cast<std::uint32_t>(t); }

std::uint32_t* pixels_of(const Cell* value) { return imaging::pixels(value->data2); }
std::int64_t head_of(const Cell* value) { return series::head(value); }

// The tuple r.g.b.t of a pixel word.
Cell* pixel_tuple(std::uint32_t px, Cell* out) {
    // Red sits in bits 16 to 23, green in 8 to 15, blue in 0 to 7 and opacity in the top byte. The
    // tuple's fourth byte is 255 minus that opacity. Example: 0xFF102030 gives 16.32.48.0.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(px >> 16), static_cast<std::uint8_t>(px >> 8),
                                   static_cast<std::uint8_t>(px),
                                   static_cast<std::uint8_t>(255 - (px >> 24))};
    *out = Cell{header_of(Type::tuple), 0, 0, 0};
    // `out` is first reset to a bare tuple cell so that make_at writes into a clean header.
    return tuple::make_at(out, 4, bytes);
}

// Tells the owner of the image's record of a change.
bool report(Cell* image, series::Change change, const Cell* value, std::int64_t index,
            std::int64_t count) {
    // The series interface takes 32-bit index and count. The result says whether an owner was
    // told, and change hands it back to report_owner after its write.
    return series::check_owner(image, change, value, static_cast<std::int32_t>(index),
                               static_cast<std::int32_t>(count));
}

// ---------------------------------------------------------------------------
// Positions.

struct Position {
    // The clamp admits the pixel count itself, so at and skip can leave the head at the tail.
    std::int64_t index;  // clamped to 0 .. the pixel count
    // Set for a zero position or one that falls outside the image, even when the index was clamped
    // into range.
    bool out_of_range;
};

// The absolute index that a position names, counted from the current pixel:
// base 1 for pick, poke and at, base 0 for skip. An integer counts pixels,
// a pair x, y counts columns and rows.
Position position_of(const Cell* image, const Cell* pos, int base) {
    const std::int64_t w = width(image);
    const std::int64_t h = height(image);
    const std::int64_t total = w * h;
    std::int64_t n = 0;
    bool out = false;
    if (pos->is(Type::pair)) {
        const std::int64_t x = pair::x(pos);
        const std::int64_t y = pair::y(pos);
        // With base 1 a positive row number becomes 0-based. A zero or negative y is left as it
        // is, and the range test on the next line marks it out.
        const std::int64_t rows = base == 1 && y > 0 ? y - 1 : y;
        n = x + w * rows;
        // Example for a 4x3 image with head 0: the pair 2x3 at base 1 gives rows 2, n = 2 + 8 =
        // 10, and at = 0 + 10 - 1 = 9. That is column 2 of row 3.
        out = base == 1 ? (x > w || x <= 0 || y > h || y <= 0) : (x >= w || x < 0 || y >= h || y < 0);
    } else if (pos->is(Type::integer)) {
        n = series::int_of(pos);
    } else {
        // Any position that is neither a pair nor an integer fires invalid-arg with the position.
        fire(ErrorId::script_invalid_arg, pos);
    }
    // Zero names no pixel for pick and poke. skip also sets this flag, but it reads only the
    // index.
    if (n == 0) out = true;
    // At base 1, n = 1 names the current pixel and -1 the one before it, so n <= 0 is moved up by
    // one first. Example: head 5 and n = -1 give step 0 and at = 4.
    const std::int64_t step = base == 1 && n <= 0 ? n + 1 : n;
    const std::int64_t at = head_of(image) + step - base;
    if (at < 0 || at >= total) out = true;
    // Clamping keeps the index usable as a head even when `out` is true.
    return {std::clamp<std::int64_t>(at, 0, total), out};
}

// The position cell of pick and poke: the argument itself, or the index.
Cell position_arg(int index, const Cell* index_arg) {
    // A path element or argument is used as given. Otherwise the plain integer index is wrapped in
    // a cell.
    return index_arg ? *index_arg : integer::make_cell(index);
}

// ---------------------------------------------------------------------------
// The text of form and mold.

class Writer {
public:
    // The budget applies only when a /part argument was given. `part_` counts down the characters
    // still allowed.
    Writer(Cell* out, Cell* part_arg, int part) : out_(out), limited_(part_arg != nullptr), part_(part) {}

    void text(const char* s) {
        const std::size_t n = std::strlen(s);
        buffer_.append(s, n);
        // The remaining budget may go below zero, and finish returns it unchanged.
        part_ -= static_cast<int>(n);
    }
    void line(int level) {
        buffer_ += '\n';
        // A line break is followed by four spaces for each indent level.
        buffer_.append(static_cast<std::size_t>(4 * level), ' ');
        part_ -= 1 + 4 * level;
    }
    void hex(std::uint32_t byte) {
        constexpr char digits[] = "0123456789ABCDEF";
        // Each byte is written as two upper-case hex digits, high nibble first.
        buffer_ += digits[byte >> 4 & 15];
        buffer_ += digits[byte & 15];
        part_ -= 2;
    }
    // Without /part the writer is never spent, however much text it holds.
    bool spent() const { return limited_ && part_ <= 0; }
    int finish() {
        // All text is appended to `out` in this one call, so `out` is not touched while the pixels
        // are being walked.
        string::append_literal(out_, buffer_.c_str());
        return part_;
    }

private:
    Cell* out_;
    bool limited_;
    int part_;
    std::string buffer_;
};

// The pixel words from the index, copied out so that appending the text
// (which allocates) reads nothing from the heap.
std::vector<std::uint32_t> pixels_from_index(const Cell* value) {
    const std::int64_t total = pixel_total(value);
    // A head past the tail gives an empty vector instead of a bad range.
    const std::int64_t from = std::clamp<std::int64_t>(head_of(value), 0, total);
    const std::uint32_t* p = pixels_of(value);
    return std::vector<std::uint32_t>(p + from, p + total);
}

// Produces text of the form "make image! [WxH #{RRGGBB...} #{...}]". `only` leaves out the
// wrapper. The size is that of the whole image, while the pixels start at the head.
int serialize(Cell* value, Cell* out, bool only, bool flat, Cell* part_arg, int part, int indent) {
    Writer w(out, part_arg, part);
    if (!only) w.text("make image! [");
    w.text(integer::form_signed(static_cast<std::int32_t>(width(value))));
    w.text("x");
    w.text(integer::form_signed(static_cast<std::int32_t>(height(value))));
    // An image with no pixels prints an empty binary and no alpha block.
    if (pixel_total(value) == 0) {
        w.text(" #{}");
        if (!only) w.text("]");
        return w.finish();
    }
    const std::vector<std::uint32_t> px = pixels_from_index(value);
    const std::size_t n = px.size();
    // Row breaks are used only when the output is not flat and there are more than 7 pixels. A
    // break is then made after every tenth pixel.
    const bool rows = !flat && n * 4 > 30;
    w.text(" #{");
    if (rows) w.line(indent + 1);
    for (std::size_t i = 0; i < n; ++i) {
        w.hex(px[i] >> 16 & 0xFF);
        w.hex(px[i] >> 8 & 0xFF);
        w.hex(px[i] & 0xFF);
        if (rows && (i + 1) % 10 == 0) w.line(indent + 1);
        // Under /part the output stops after the pixel that used up the budget, and the text is
        // left unclosed.
        if (w.spent()) return w.finish();
    }
    // A closing break at the outer indent comes only when the last row is partial. After a full
    // row, the break inside the loop is already in place.
    if (rows && n % 10 != 0) w.line(indent);
    w.text("}");
    // The alpha block appears only when some pixel is less than fully opaque. Each byte is 255
    // minus the opacity, the same way the fourth tuple byte is written.
    const bool transparent = std::any_of(px.begin(), px.end(), [](std::uint32_t p) { return (p >> 24) < 255; });
    if (transparent) {
        // LINUX: under /flat the alpha block keeps to one line as well.
        w.text(" #{");
        // Unlike the colour block, the alpha block breaks its lines whenever output is not flat,
        // whatever the pixel count.
        if (!flat) w.line(indent + 1);
        for (std::size_t i = 0; i < n; ++i) {
            w.hex(255 - (px[i] >> 24));
            if (!flat && (i + 1) % 10 == 0) w.line(indent + 1);
            if (w.spent()) return w.finish();
        }
        if (!flat) w.line(indent);
        w.text("}");
    }
    if (!only) w.text("]");
    return w.finish();
}

}  // namespace

// ---------------------------------------------------------------------------
// Makers and pixel data.

Cell* make_at(Cell* cell, NodeId record, std::uint32_t w, std::uint32_t h) {
    *cell = Cell{header_of(Type::image), 0, record, imaging::pack_size(w, h)};
    // Only the record and the packed size are stored; no pixel is read or written here.
    return cell;
}

// Even an empty image gets its own 0x0 record.
Cell* make_empty(Cell* cell) { return make_at(cell, imaging::alloc_record(0, 0), 0, 0); }

Cell* extract_data(const Cell* image, int mode, Cell* out) {
    const std::int64_t total = pixel_total(image);
    // Mode 0 gives 1 byte per pixel (transparency), mode 1 gives 3 (red, green, blue), and any
    // other mode gives the 4-byte word. A 2x2 image in mode 1 gives 12 bytes. Every pixel is taken
    // from 0 on, whatever the head is.
    const std::int64_t per = mode == 0 ? 1 : mode == 1 ? 3 : 4;
    // `out` may be the same cell as `image`, as in eval_path. This copy keeps the record reachable
    // after `out` becomes the binary.
    const Cell img = *image;
    binary::make_at(out, total * per);
    // GC: the pixels are read after the binary is made.
    const std::uint32_t* p = pixels_of(&img);
    memory::SeriesBuffer* b = binary::buffer(out);
    std::uint8_t* dst = b->head();
    for (std::int64_t i = 0; i < total; ++i) {
        const std::uint32_t px = p[i];
        switch (mode) {
            case 0: *dst++ = static_cast<std::uint8_t>(255 - (px >> 24)); break;
            case 1:
                *dst++ = static_cast<std::uint8_t>(px >> 16);
                *dst++ = static_cast<std::uint8_t>(px >> 8);
                *dst++ = static_cast<std::uint8_t>(px);
                break;
            // The word is copied in memory order, so the byte order follows the host.
            default: std::memcpy(dst, &px, 4); dst += 4;
        }
    }
    // The binary's length is set from the bytes actually written.
    b->set_tail(dst);
    return out;
}

// Writes pixels from 0 onward and ignores the head. Mode 2 writes whole words, mode 1 writes
// colour and keeps opacity, and mode 0 writes transparency and keeps colour.
void load_data(Cell* image, const Cell* value, int mode) {
    const std::int64_t total = pixel_total(image);
    std::uint32_t* p = pixels_of(image);
    if (value->is(Type::binary)) {
        Cell v = *value;
        const std::int64_t n = binary::ks_length(&v);
        const std::uint8_t* src = binary::ks_head(&v);
        // A short binary leaves the remaining pixels as they were, and a long one is cut at the
        // image size. In mode 2 a trailing partial word overwrites only its leading bytes.
        if (mode == 2) {
            std::memcpy(p, src, static_cast<std::size_t>(std::min(n, total * 4)));
        } else if (mode == 1) {
            for (std::int64_t i = 0, k = std::min(n / 3, total); i < k; ++i)
                p[i] = (p[i] & 0xFF000000) | pixel_word(src[3 * i], src[3 * i + 1], src[3 * i + 2], 0);
        } else {
            for (std::int64_t i = 0, k = std::min(n, total); i < k; ++i)
                p[i] = (p[i] & 0x00FFFFFF) | std::uint32_t{static_cast<std::uint8_t>(255 - src[i])} << 24;
        }
    } else if (value->is(Type::tuple) || value->is(Type::integer)) {
        std::uint8_t b[4];
        int length = 4;
        if (value->is(Type::tuple)) {
            length = tuple::length(value);
            // Four bytes are read whatever the tuple's length. `length` then decides whether the
            // fourth byte counts as transparency.
            std::memcpy(b, tuple::bytes(value), 4);
        } else {
            const std::uint32_t n = value->data2;
            // An integer is split into bytes with the lowest byte first. With `length` left at 4,
            // its top byte is always taken as transparency.
            for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(n >> (8 * i));
        }
        // A three-byte tuple sets every pixel fully opaque.
        const std::uint32_t a = length > 3 ? 255u - b[3] : 255u;
        for (std::int64_t i = 0; i < total; ++i) {
            if (mode == 2) p[i] = pixel_word(b[0], b[1], b[2], static_cast<std::uint8_t>(a));
            else if (mode == 1) p[i] = (p[i] & 0xFF000000) | pixel_word(b[0], b[1], b[2], 0);
            else p[i] = (p[i] & 0x00FFFFFF) | std::uint32_t{static_cast<std::uint8_t>(255 - b[0])} << 24;
        }
    } else {
        fire(ErrorId::script_invalid_arg, value);
    }
    // The owner is told after the write, with the whole pixel count as the changed range.
    report(image, series::Change::poke, value, 0, total);
}

// ---------------------------------------------------------------------------
// Codec entries.

namespace {

// Makes `out` the decoded image; false when no decoder took the bytes.
bool decode_bytes(const imaging::Bytes& bytes, Cell* out) {
    imaging::Decoded d;
    // Decoding allocates the record that make_at then wraps. On failure `out` is left untouched.
    if (!imaging::decode(bytes, &d)) return false;
    make_at(out, d.record, d.width, d.height);
    return true;
}

// The whole content of a file, or false when it cannot be read.
bool read_file(const char* path, imaging::Bytes* out) {
    // A null path counts as a file that cannot be opened.
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    // Closed on every way out, a want of memory included.
    const struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        // Reading stops with false once the content would pass max_pixels times 4 bytes.
        if (out->size() + n > static_cast<std::size_t>(imaging::max_pixels) * 4) return false;
        out->insert(out->end(), chunk, chunk + n);
    }
    // A loop that ended on a read error, not at end of file, also gives false.
    return !std::ferror(f);
}

}  // namespace

Cell* load_binary(const Cell* binary, Cell* out) {
    Cell v = *binary;
    const std::int32_t n = binary::ks_length(&v);
    const std::uint8_t* p = binary::ks_head(&v);
    // Bytes with no known signature give none instead of firing. Bytes with a signature that fail
    // to decode fire bad-media.
    if (imaging::signature_of(p, static_cast<std::size_t>(n)) == imaging::Signature::none)
        return none::make_at(out);
    // GC: decoding allocates the record; the bytes are copied out first.
    const imaging::Bytes bytes(p, p + n);
    if (!decode_bytes(bytes, out)) fire(ErrorId::access_bad_media);
    return out;
}

Cell* load_file(Cell* file, Cell* out) {
    const Cell name = *file;
    const char* path = file_io::os_path(file);
    imaging::Bytes bytes;
    // A read failure and an undecodable file both fire cannot-open with the file cell as it was on
    // entry.
    if (!read_file(path, &bytes) || !decode_bytes(bytes, out)) fire(ErrorId::access_cannot_open, &name);
    return out;
}

Status decode(Cell* source, Cell* out) {
    Cell data = *source;
    if (data.is(Type::url)) {
        Cell* read;
        // A url goes through the read action with `data` as its argument, and a failing status
        // from it is returned at once.
        KIV_PROPAGATE(registry::run<Action::read>(&read, &data, nullptr, nullptr, true, false, false, nullptr));
    }
    if (data.is(Type::binary)) {
        *out = data;  // GC: keeps the bytes reachable while they are read
        load_binary(&data, out);
        return Status::ok;
    }
    if (data.is(Type::file)) {
        load_file(&data, out);
        return Status::ok;
    }
    // Anything that is not a url, binary or file fires invalid-arg with the original source.
    fire(ErrorId::script_invalid_arg, source);
}

Cell* encode(const Cell* image, std::int32_t format, Cell* out) {
    // Only formats 0 to 4 are tried. Any other format prints a line and returns none without
    // firing.
    if (format < 0 || format > 4) {
        constexpr char message[] = "Cannot find image encoder";
        output::write_latin1_line(message, sizeof message - 1);
        return none::make_at(out);
    }
    const std::uint32_t w = width(image);
    const std::uint32_t h = height(image);
    // An image with a zero side has nothing to encode and fires bad-media, as a failing encoder
    // does.
    if (w == 0 || h == 0) fire(ErrorId::access_bad_media);
    imaging::Bytes bytes;
    if (!imaging::encode(image->data2, w, h, static_cast<imaging::Format>(format), &bytes))
        fire(ErrorId::access_bad_media);
    // The encoded bytes are copied into a new binary in `out`.
    return binary::load_at(out, bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// ---------------------------------------------------------------------------
// Actions.

namespace {

Cell* copy(Cell* value, Cell* result, Cell* part, bool, Cell*);

Cell* to(Cell*, Cell* spec, Type) {
    // A hook that accepts an object leaves its result in `spec`, which is returned as is.
    if (spec->is(Type::object) && capture_face && capture_face(spec, spec)) return spec;
    if (!spec->is(Type::image)) registry::fire_bad_to(Type::image, spec);
    Cell source = *spec;
    // The spec is copied out first because copy writes its result into the same cell. The new
    // image starts at the spec's head, as copy with no part does.
    return copy(&source, spec, nullptr, false, nullptr);
}

// A side of a size: negative counts as 0; above the largest side fires
// script invalid-arg with the spec.
std::uint32_t side(std::int32_t n, const Cell* spec) {
    if (n < 0) return 0;
    if (static_cast<std::uint32_t>(n) > imaging::max_side) fire(ErrorId::script_invalid_arg, spec);
    return static_cast<std::uint32_t>(n);
}

Cell* make_sized(Cell* out, const Cell* size, const Cell* rgb, const Cell* alpha, const Cell* colour,
                 const Cell* spec) {
    const std::uint32_t w = side(pair::x(size), spec);
    const std::uint32_t h = side(pair::y(size), spec);
    // A zero side, including one clamped from a negative, gives an empty image, and the pixel data
    // is not read.
    if (w == 0 || h == 0) return make_empty(out);
    const NodeId record = imaging::make(w, h, rgb, alpha, colour);
    return make_at(out, record, w, h);
}

Cell* make(Cell* proto, Cell* spec, Type type) {
    // A bare pair makes a blank image of that size.
    if (spec->is(Type::pair)) return make_sized(proto, spec, nullptr, nullptr, nullptr, spec);
    if (!spec->is(Type::block)) return to(proto, spec, type);
    const Cell s = *spec;
    const std::int32_t n = block::ks_length(spec);
    // An empty block copies the prototype, which must then be an image.
    if (n == 0) {
        if (!proto->is(Type::image)) fire(ErrorId::script_invalid_arg, &s);
        Cell source = *proto;
        return copy(&source, proto, nullptr, false, nullptr);
    }
    // GC: the elements are copied out of the block before anything allocates.
    const Cell* first = block::ks_abs_at(&s, series::head(&s));
    const Cell size = first[0];
    const Cell second = n > 1 ? first[1] : none::value;
    const Cell third = n > 2 ? first[2] : none::value;
    if (!size.is(Type::pair)) fire(ErrorId::script_invalid_arg, &s);
    if (n > 1 && !second.is(Type::binary) && !second.is(Type::tuple)) fire(ErrorId::script_invalid_arg, &s);
    // The block must read [size], [size rgb-binary], [size colour-tuple] or [size rgb-binary
    // alpha-binary]. Anything after the third element is not read.
    if (n > 2 && !third.is(Type::binary)) fire(ErrorId::script_invalid_arg, &s);
    Cell* out = proto;
    *out = s;  // GC: keeps the block, and so its binaries, reachable
    return make_sized(out, &size, second.is(Type::binary) ? &second : nullptr,
                      third.is(Type::binary) ? &third : nullptr, second.is(Type::tuple) ? &second : nullptr, &s);
}

int form(Cell* value, Cell* buffer, Cell* part_arg, int part) {
    // form gives the same text as an unflattened, wrapped mold at indent 0.
    return serialize(value, buffer, false, false, part_arg, part, 0);
}

int mold(Cell* value, Cell* buffer, bool only, bool, bool flat, Cell* part_arg, int part, int indent) {
    return serialize(value, buffer, only, flat, part_arg, part, indent);
}

Cell* pick(Cell* series, int index, Cell* index_arg);
Cell* poke(Cell* series, int index, Cell* value, Cell* index_arg);

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int, bool, bool, bool,
                bool) {
    // An integer or pair element picks or pokes a pixel relative to the head, as pick and poke do
    // with a position argument.
    if (element->is(Type::integer) || element->is(Type::pair)) {
        if (value) {
            poke(parent, 0, value, element);
            return value;
        }
        return pick(parent, 0, element);
    }
    int mode = -1;
    // The mode numbers here are the ones extract_data and load_data take.
    if (words::is(element, words::Sym::argb)) mode = 2;
    else if (words::is(element, words::Sym::rgb)) mode = 1;
    else if (words::is(element, words::Sym::alpha)) mode = 0;
    const bool size = words::is(element, words::Sym::size);
    // size is read-only: setting it fires invalid-path, as does any other word.
    if (!element->is(Type::word) || (mode < 0 && !size) || (size && value))
        fire(ErrorId::script_invalid_path, path, element);
    if (size) {
        *parent = pair::make_cell(static_cast<std::int32_t>(width(parent)),
                                  static_cast<std::int32_t>(height(parent)));
        return parent;
    }
    if (value) {
        load_data(parent, value, mode);
        return value;
    }
    // `parent` is both the source and the output, so it is copied before extract_data overwrites
    // it.
    const Cell image = *parent;
    return extract_data(&image, mode, parent);
}

bool equality_op(CompareOp op) {
    switch (op) {
        // Only these operations are answered; ordering ones such as lesser fall through to
        // not-comparable.
        case CompareOp::equal: case CompareOp::not_equal: case CompareOp::strict_equal:
        case CompareOp::sort: case CompareOp::sort_case: case CompareOp::find:
        case CompareOp::strict_word: case CompareOp::equal_word:
            return true;
        default:
            return false;
    }
}

int compare(Cell* value1, Cell* value2, CompareOp op) {
    if (!value2->is(Type::image)) return not_comparable;
    // Identity needs both the record and the other data word to match.
    const bool same = value1->data2 == value2->data2 && value1->data1 == value2->data1;
    if (op == CompareOp::same) return same ? 0 : -1;
    if (!equality_op(op)) return not_comparable;
    // This shortcut rests on equal, not-equal and strict-equal coming first in CompareOp. The sort
    // and find operations still compare the pixels.
    if (same && op <= CompareOp::strict_equal) return 0;
    const std::int64_t n1 = pixel_total(value1);
    const std::int64_t n2 = pixel_total(value2);
    // A smaller pixel count orders first, before any bytes are looked at.
    if (n1 != n2) return n1 < n2 ? -1 : 1;
    if (n1 == 0) return 0;
    // Whole records are compared in memory byte order from pixel 0, whatever either head is.
    const int d = std::memcmp(pixels_of(value1), pixels_of(value2), static_cast<std::size_t>(n1) * 4);
    return (d > 0) - (d < 0);
}

Cell* at(Cell* series, Cell* index) {
    // A position out of range is not an error here: the head is clamped into 0 .. the pixel count.
    series::set_head(series, position_of(series, index, 1).index);
    return series;
}

// Change of pixels from a tuple (one pixel) or an image (a block of rows).
Cell* change(Cell* series, Cell* value, int part, bool, int dup) {
    // /part and a /dup count above one are not handled and fire not-done.
    if (part >= 0 || dup > 1) fire(ErrorId::internal_not_done);
    const std::int64_t w = width(series);
    const std::int64_t total = pixel_total(series);
    const std::int64_t h0 = head_of(series);
    if (value->is(Type::tuple)) {
        // A tuple writes the pixel at the head and moves the head past it. The head must be on a
        // pixel.
        if (h0 < 0 || h0 >= total) fire(ErrorId::script_out_of_range, series);
        const bool owned = report(series, series::Change::change, value, h0, 1);
        pixels_of(series)[h0] = imaging::tuple_pixel(value);
        series::set_head(series, h0 + 1);
        series::report_owner(owned, series, series::Change::change, static_cast<std::int32_t>(h0), 1);
        return series;
    }
    if (!value->is(Type::image)) {
        Cell type;
        registry::make_datatype(&type, value->type());
        fire(ErrorId::script_invalid_type, &type);
    }
    // An image source with the head at or past the tail changes nothing and fires nothing. When
    // the target is empty this also returns early, which keeps `w` nonzero for the division below.
    if (h0 < 0 || h0 >= total) return series;
    const bool owned = report(series, series::Change::change, value, h0, 0);
    const std::int64_t sw = width(value);
    const std::int64_t sh = height(value);
    // The source pixels are copied out first because the source may share this image's record.
    const std::vector<std::uint32_t> source(pixels_of(value), pixels_of(value) + sw * sh);
    const std::int64_t x = h0 % w;
    const std::int64_t y = h0 / w;
    const std::int64_t columns = std::min(sw, w - x);
    // The block is clipped at the right and bottom edges.
    const std::int64_t rows = std::min(sh, total / w - y);
    std::uint32_t* p = pixels_of(series);
    for (std::int64_t r = 0; r < rows && columns > 0; ++r)
        std::memcpy(p + (y + r) * w + x, source.data() + r * sw, static_cast<std::size_t>(columns) * 4);
    // Example: a 4x3 target with head 5 and a 2x2 source gives x 1, y 1, columns 2 and rows 2. The
    // head becomes 1*4 + 3 = 11, just past the block on its last row.
    if (rows > 0 && columns > 0) series::set_head(series, (y + rows - 1) * w + std::min(x + sw, w));
    series::report_owner(owned, series, series::Change::change, static_cast<std::int32_t>(h0),
                         static_cast<std::int32_t>(std::max<std::int64_t>(rows * columns, 0)));
    return series;
}

// The region (x, y, w, h) of a copy, or an empty one.
struct Region {
    std::int64_t x = 0, y = 0, w = 0, h = 0;
};

// One side of a copy that extends left or up from `at` by `extent`; an
// `at` of 0 counts from the far edge.
void backward(std::int64_t at, std::int64_t extent, std::int64_t edge, std::int64_t* start, std::int64_t* size) {
    // Example: at 3 with extent 5 gives start 0 and size 3; at 3 with extent 2 gives start 1 and
    // size 2.
    if (at == 0) at = edge;
    if (extent > at) {
        *size = at;
        *start = 0;
    } else {
        *size = extent;
        *start = at - extent;
    }
}

Region region_of(const Cell* value, const Cell* part) {
    const std::int64_t w = width(value);
    const std::int64_t h = height(value);
    const std::int64_t total = w * h;
    // Only copy calls this, and only after checking that neither side is zero, so the modulo and
    // division are safe.
    const std::int64_t at = std::clamp<std::int64_t>(head_of(value), 0, total);
    const std::int64_t x = at % w;
    const std::int64_t y = at / w;
    Region r;
    if (!part) {
        // Without /part the region runs from the head's column and row to the bottom-right corner.
        if (at == 0) return Region{0, 0, w, h};
        return Region{x, y, w - x, h - y};
    }
    if (part->is(Type::integer)) fire(ErrorId::internal_not_done);
    if (part->is(Type::pair)) {
        const std::int64_t pw = pair::x(part);
        const std::int64_t ph = pair::y(part);
        // A positive pair gives a block of that size at the head, clipped to the image.
        if (pw >= 1 && ph >= 1 && at < total) return Region{x, y, std::min(pw, w - x), std::min(ph, h - y)};
        if (pw < 0 && ph < 0 && at > 0) {
            backward(x, -pw, w, &r.x, &r.w);
            // The head's column is the exclusive right end, and y + 1 makes the head's row the
            // last row included. Example: a 4x3 image with head 6 and part -2x-2 gives x 0, y 0, w
            // 2, h 2.
            backward(y < h ? y + 1 : y, -ph, h, &r.y, &r.h);
        }
        return r;
    }
    if (part->is(Type::image) && part->data2 == value->data2) {
        const std::int64_t other = std::clamp<std::int64_t>(head_of(part), 0, total);
        const std::int64_t lo = std::min(at, other);
        const std::int64_t hi = std::max(at, other);
        // The rectangle spans the two heads' columns and rows. Example: heads 1 and 10 in a width
        // of 4 give x 1, y 0, w 1, h 2. A negative side gives an empty copy.
        return Region{lo % w, lo / w, hi % w - lo % w, hi / w - lo / w};
    }
    // Any other part value fires a refinement error for /part.
    series::fire_refine_arg(words::Ref::part, part);
}

Cell* copy(Cell* value, Cell* result, Cell* part, bool, Cell*) {
    if (width(value) == 0 || height(value) == 0) {
        // An integer part is not handled even when the image is empty.
        if (part && part->is(Type::integer)) fire(ErrorId::internal_not_done);
        return make_empty(result);
    }
    const Region r = region_of(value, part);
    if (r.w < 1 || r.h < 1) return make_empty(result);
    // `result` may be the same cell as `value`, as in to and make, so the source is kept before
    // make_at overwrites it.
    const Cell source = *value;
    const NodeId record = imaging::copy_region(source.data2, width(&source), static_cast<std::uint32_t>(r.x),
                                               static_cast<std::uint32_t>(r.y), static_cast<std::uint32_t>(r.w),
                                               static_cast<std::uint32_t>(r.h));
    return make_at(result, record, static_cast<std::uint32_t>(r.w), static_cast<std::uint32_t>(r.h));
}

// The count is the whole image, whatever the head is.
int length_q(Cell* series) { return static_cast<int>(pixel_total(series)); }

Cell* next(Cell* series) {
    // The head stops at the tail instead of going past it.
    if (head_of(series) < pixel_total(series)) series::set_head(series, head_of(series) + 1);
    return series;
}

Cell* pick(Cell* series, int index, Cell* index_arg) {
    const Cell pos = position_arg(index, index_arg);
    const Position p = position_of(series, &pos, 1);
    // Out-of-range positions, including 0, give none in the series cell instead of firing.
    if (p.out_of_range) return none::make_at(series);
    return pixel_tuple(pixels_of(series)[p.index], series);
}

Cell* poke(Cell* series, int index, Cell* value, Cell* index_arg) {
    const Cell pos = position_arg(index, index_arg);
    const Position p = position_of(series, &pos, 1);
    // Unlike pick, poke fires out-of-range and names the position.
    if (p.out_of_range) fire(ErrorId::script_out_of_range, &pos);
    if (!value->is(Type::tuple)) fire(ErrorId::script_invalid_arg, value);
    imaging::set_pixel(series->data2, p.index, imaging::tuple_pixel(value));
    // The owner is told only after the pixel is set.
    report(series, series::Change::poke, value, p.index, 1);
    return value;
}

Cell* skip(Cell* series, Cell* offset) {
    // skip counts from the head with base 0, and the head is clamped. Example: head 2 and skip -5
    // give head 0.
    series::set_head(series, position_of(series, offset, 0).index);
    return series;
}

Cell* tail(Cell* series) {
    series::set_head(series, pixel_total(series));
    return series;
}

// Reports true when the head is at or past the pixel count.
Cell* tail_q(Cell* series) { return logic::make_at(series, head_of(series) >= pixel_total(series)); }

// Actions marked unsupported are listed so that they can be filled in later without changing the
// table's shape.
constexpr ActionRow actions{
    .make = make,
    .random = unsupported,
    .reflect = unsupported,
    .to = to,
    .form = form,
    .mold = mold,
    .eval_path = eval_path,
    .compare = compare,
    .at = at,
    .change = change,
    .clear = unsupported,
    .copy = copy,
    .length_q = length_q,
    .move = unsupported,
    .next = next,
    .pick = pick,
    .poke = poke,
    .remove = unsupported,
    .reverse = unsupported,
    .skip = skip,
    .tail = tail,
    .tail_q = tail_q,
    .take = unsupported,
};

}  // namespace

void init() {
    // Registers image! as a kind of series, so it is dispatched through this action table.
    registry::register_type(Type::image, Type::series, "image!", actions);
}

}  // namespace kiv::image
