// The imaging service's records and geometry, and the choice of a format's
// decoder. See imaging.h.
#include "runtime/services/imaging.h"

#include <algorithm>
#include <cstring>

#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/fire.h"
#include "runtime/memory/memory.h"

namespace kiv::imaging {

// ---------------------------------------------------------------------------
// Records.

NodeId alloc_record(std::int64_t width, std::int64_t height) {
    // The product is checked against max_pixels before anything is allocated. For example, 65535 x
    // 65535 = 4294836225 pixels fires no-memory, while 40000 x 10000 = 400000000 is under
    // 536870895 and passes.
    const std::int64_t count = width * height;
    if (width < 0 || height < 0 || count > max_pixels) fire(ErrorId::internal_no_memory);
    const NodeId node = memory::alloc_series(count, 4, 0);
    memory::SeriesBuffer* b = memory::buffer_of(node);
    // Moving tail to cover count * 4 bytes gives the series a length of count pixels, and
    // pixel_count and check_index read that length.
    b->tail = b->offset + static_cast<std::uint32_t>(count * 4);
    return node;
}

std::uint32_t* pixels(NodeId record) {
    return reinterpret_cast<std::uint32_t*>(memory::buffer_of(record)->head());
}

std::int64_t pixel_count(NodeId record) { return memory::buffer_of(record)->length(); }

namespace {

// The bytes of a binary from its index, or none.
struct ByteRun {
    const std::uint8_t* p = nullptr;
    std::int64_t n = 0;
};
ByteRun bytes_of(const Cell* value) {
    if (!value || !value->is(Type::binary)) return {};
    // The cell is copied because the ks_ accessors take a non-const Cell pointer. A null or
    // non-binary value gives an empty run, which make treats as no colours or no alphas.
    Cell v = *value;
    const std::int32_t n = binary::ks_length(&v);
    return {binary::ks_head(&v), n};
}

}  // namespace

std::uint32_t tuple_pixel(const Cell* t) {
    const std::uint8_t* b = tuple::bytes(t);
    const std::uint8_t a = tuple::length(t) > 3 ? static_cast<std::uint8_t>(255 - b[3]) : 255;
    return pixel_word(b[0], b[1], b[2], a);
}

NodeId make(std::int64_t width, std::int64_t height, const Cell* rgb, const Cell* alpha,
            const Cell* color) {
    // A zero or negative side gives a record with no pixels rather than firing, so negative sizes
    // never reach alloc_record's check.
    if (width <= 0 || height <= 0) return alloc_record(0, 0);
    const NodeId record = alloc_record(width, height);
    // GC: the binaries are read only after the record is made.
    std::uint32_t* out = pixels(record);
    const std::int64_t count = width * height;
    // A colour tuple takes precedence, and rgb and alpha are then not read at all.
    if (color && color->is(Type::tuple)) {
        std::fill(out, out + count, tuple_pixel(color));
        return record;
    }
    const ByteRun colours = bytes_of(rgb);
    const ByteRun alphas = bytes_of(alpha);
    // Only whole triples count. A 7-byte rgb gives 2 triples, so pixels from index 2 on are white
    // even though one byte is left over.
    const std::int64_t triples = colours.n / 3;
    for (std::int64_t i = 0; i < count; ++i) {
        // One alpha byte per pixel: byte 0 gives A 255 and byte 255 gives A 0. Pixels past the
        // alpha binary stay opaque.
        const std::uint8_t a = i < alphas.n ? static_cast<std::uint8_t>(255 - alphas.p[i]) : 255;
        if (i < triples) {
            const std::uint8_t* c = colours.p + 3 * i;
            out[i] = pixel_word(c[0], c[1], c[2], a);
        } else {
            out[i] = pixel_word(255, 255, 255, a);
        }
    }
    return record;
}

NodeId copy_region(NodeId record, std::uint32_t width, std::uint32_t x, std::uint32_t y,
                   std::uint32_t w, std::uint32_t h) {
    // The copy's rows are packed w apart, while source rows are width apart. For width 10, x 2 and
    // y 3, copy row 1 is read from source index 42.
    const NodeId copy = alloc_record(w, h);
    const std::uint32_t* from = pixels(record);
    std::uint32_t* to = pixels(copy);
    for (std::uint32_t row = 0; row < h; ++row)
        std::memcpy(to + std::size_t{row} * w, from + (std::size_t{y} + row) * width + x,
                    std::size_t{w} * 4);
    return copy;
}

NodeId resize(NodeId record, std::uint32_t width, std::uint32_t height, std::uint32_t new_w,
              std::uint32_t new_h) {
    const NodeId scaled = alloc_record(new_w, new_h);
    const std::uint32_t* from = pixels(record);
    std::uint32_t* to = pixels(scaled);
    for (std::uint32_t row = 0; row < new_h; ++row) {
        // Rows are sampled by flooring row * height / new_h, and since row < new_h, sy is always
        // below height. Shrinking 10 rows to 4 samples rows 0, 2, 5 and 7; growing 2 rows to 4
        // repeats rows 0, 0, 1 and 1.
        const std::size_t sy = std::size_t{row} * height / new_h;
        for (std::uint32_t col = 0; col < new_w; ++col) {
            const std::size_t sx = std::size_t{col} * width / new_w;
            to[std::size_t{row} * new_w + col] = from[sy * width + sx];
        }
    }
    return scaled;
}

namespace {

void check_index(NodeId record, std::int64_t index) {
    // Negative indexes fire too; the index is passed to the error as an integer argument.
    if (index < 0 || index >= pixel_count(record)) {
        const Cell n = integer::make_cell(static_cast<std::int32_t>(index));
        fire(ErrorId::script_out_of_range, &n);
    }
}

}  // namespace

void set_pixel(NodeId record, std::int64_t index, std::uint32_t pixel) {
    check_index(record, index);
    pixels(record)[index] = pixel;
}

// ---------------------------------------------------------------------------
// Formats.

Signature signature_of(const std::uint8_t* bytes, std::size_t length) {
    // The length is checked before comparing, so a buffer shorter than a signature cannot match it
    // and is never read past its end.
    const auto starts = [&](std::initializer_list<std::uint8_t> sig) {
        return length >= sig.size() && std::equal(sig.begin(), sig.end(), bytes);
    };
    if (starts({0x89, 0x50, 0x4E, 0x47})) return Signature::png;
    if (starts({0xFF, 0xD8, 0xFF})) return Signature::jpeg;
    if (starts({0x42, 0x4D})) return Signature::bmp;
    // GIF and TIFF each accept two alternative prefixes.
    if (starts({0x47, 0x49, 0x46, 0x38, 0x37, 0x61}) || starts({0x47, 0x49, 0x46, 0x38, 0x39, 0x61}))
        return Signature::gif;
    if (starts({0x49, 0x49, 0x2A, 0x00}) || starts({0x4D, 0x4D, 0x00, 0x2A})) return Signature::tiff;
    return Signature::none;
}

namespace {

// This is the Sink callback: it stores the size in the Decoded that context points to, allocates
// the record and returns its pixels. Because a decoder allocates nothing in the heap afterwards,
// the returned pointer stays valid while the decoder writes to it.
std::uint32_t* alloc_decoded(void* context, std::uint32_t width, std::uint32_t height) {
    auto* out = static_cast<Decoded*>(context);
    out->record = alloc_record(width, height);
    out->width = width;
    out->height = height;
    return pixels(out->record);
}

}  // namespace

bool decode(const Bytes& bytes, Decoded* out) {
    *out = Decoded{};
    const Sink sink{alloc_decoded, out};
    bool done = false;
    switch (signature_of(bytes.data(), bytes.size())) {
        case Signature::none: return false;
        case Signature::bmp: done = bmp::decode(bytes.data(), bytes.size(), false, sink); break;
        case Signature::png: done = codecs::decode_png(bytes, sink); break;
        case Signature::jpeg: done = codecs::decode_jpeg(bytes, sink); break;
        case Signature::gif: done = codecs::decode_gif(bytes, sink); break;
        case Signature::tiff: done = codecs::decode_tiff(bytes, sink); break;
    }
    // A decoder that answers true without ever calling the sink still gives false.
    return done && out->record != 0;
}

bool decode_dib(const Bytes& bytes, Decoded* out) {
    *out = Decoded{};
    // Signature detection is skipped because a bitmap without its file header has no file
    // signature to match; the dib flag is true.
    return bmp::decode(bytes.data(), bytes.size(), true, Sink{alloc_decoded, out}) && out->record != 0;
}

bool encode(NodeId record, std::uint32_t width, std::uint32_t height, Format format, Bytes* out) {
    const std::uint32_t* p = pixels(record);
    switch (format) {
        // The BMP encoder reports no failure, so this case always answers true, and with dib false
        // it writes a whole file including its header.
        case Format::bmp: bmp::encode(p, width, height, false, out); return true;
        case Format::png: return codecs::encode_png(p, width, height, out);
        case Format::gif: return codecs::encode_gif(p, width, height, out);
        case Format::jpeg: return codecs::encode_jpeg(p, width, height, out);
        case Format::tiff: return codecs::encode_tiff(p, width, height, out);
    }
    // Reached only for a format value outside the enumerators.
    return false;
}

}  // namespace kiv::imaging
