// PNG, JPEG, GIF and TIFF through the system's libraries, each opened at
// its first use (start-up never loads them). Only the headers come from the
// build machine; the entry points are looked up by name, so a machine
// without a library runs everything but that format, which fires internal
// feature-na.
//
// None of these paths reports through longjmp into this code or prints:
// libpng is used through its simplified interface (errors come back as
// results), turbojpeg and giflib return error codes, and libtiff's message
// handlers are switched off when it is loaded.
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "runtime/fire.h"
#include "runtime/platform/shared-library.h"
#include "runtime/services/imaging.h"

namespace kiv::imaging::codecs {

namespace {

using shared_library::find;
using shared_library::try_load;

// Loads the library through try_load with the given bind step and fires internal feature-na when
// that gives null, so each format's getter either returns a bound table or does not return at all;
// callers never check for null.
template <class Api>
const Api* load(const char* soname, bool (*bind)(void*, Api*)) {
    const Api* api = try_load(soname, bind);
    if (!api) fire(ErrorId::internal_feature_na);
    return api;
}

// ---------------------------------------------------------------------------
// PNG

struct Png {
    // Each entry point's pointer type is taken from the header's own declaration, so every call
    // through this table is checked against the build machine's headers even though the symbol is
    // looked up only at run time.
    decltype(&png_image_begin_read_from_memory) begin_read;
    decltype(&png_image_finish_read) finish_read;
    decltype(&png_image_free) free;
    decltype(&png_image_write_to_memory) write_to_memory;
};

// Binds the four simplified-interface entry points; the && chain stops at the first missing name
// and answers false, which load turns into feature-na.
bool bind_png(void* lib, Png* api) {
    return find(lib, "png_image_begin_read_from_memory", &api->begin_read) &&
           find(lib, "png_image_finish_read", &api->finish_read) &&
           find(lib, "png_image_free", &api->free) &&
           find(lib, "png_image_write_to_memory", &api->write_to_memory);
}

// Shared by png() and png_available so the check and the real load name the same library file.
constexpr const char* png_library = "libpng16.so.16";
const Png* png() { return load<Png>(png_library, bind_png); }

// The simplified interface expects a zeroed png_image with only its version set before a read or
// write begins; every PNG path starts from this.
png_image blank_png_image() {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    return image;
}

// ---------------------------------------------------------------------------
// JPEG

struct Jpeg {
    // Handles from init_decompress and init_compress must be given back through destroy, and
    // buffers turbojpeg allocates through free.
    decltype(&tjInitDecompress) init_decompress;
    decltype(&tjInitCompress) init_compress;
    decltype(&tjDecompressHeader3) header;
    decltype(&tjDecompress2) decompress;
    decltype(&tjCompress2) compress;
    decltype(&tjGetErrorCode) error_code;
    decltype(&tjFree) free;
    decltype(&tjDestroy) destroy;
};

// Succeeds only when all eight names are found; one missing name makes the whole format
// unavailable.
bool bind_jpeg(void* lib, Jpeg* api) {
    return find(lib, "tjInitDecompress", &api->init_decompress) &&
           find(lib, "tjInitCompress", &api->init_compress) &&
           find(lib, "tjDecompressHeader3", &api->header) &&
           find(lib, "tjDecompress2", &api->decompress) && find(lib, "tjCompress2", &api->compress) &&
           find(lib, "tjGetErrorCode", &api->error_code) && find(lib, "tjFree", &api->free) &&
           find(lib, "tjDestroy", &api->destroy);
}

// Fires internal feature-na when libturbojpeg.so.0 or any of its bound names is missing.
const Jpeg* jpeg() { return load<Jpeg>("libturbojpeg.so.0", bind_jpeg); }

// Passed to every JPEG encode; there is no per-call quality.
constexpr int jpeg_quality = 90;

// ---------------------------------------------------------------------------
// GIF

struct Gif {
    // Fields before e_open drive decoding (DGif...), e_open through e_close drive encoding
    // (EGif...), and the last two build and free the colour map the encoder is given.
    decltype(&DGifOpen) open;
    decltype(&DGifGetRecordType) record_type;
    decltype(&DGifGetExtension) extension;
    decltype(&DGifGetExtensionNext) extension_next;
    decltype(&DGifGetImageDesc) image_desc;
    decltype(&DGifGetLine) line;
    decltype(&DGifCloseFile) close;
    decltype(&EGifOpen) e_open;
    decltype(&EGifSetGifVersion) e_version;
    decltype(&EGifPutScreenDesc) e_screen;
    decltype(&EGifGCBToExtension) e_gcb;
    decltype(&EGifPutExtension) e_extension;
    decltype(&EGifPutImageDesc) e_image_desc;
    decltype(&EGifPutLine) e_line;
    decltype(&EGifCloseFile) e_close;
    decltype(&GifMakeMapObject) make_map;
    decltype(&GifFreeMapObject) free_map;
};

// Both decoder and encoder names are required, so a library lacking either side leaves GIF
// unavailable for reading and writing alike.
bool bind_gif(void* lib, Gif* api) {
    return find(lib, "DGifOpen", &api->open) && find(lib, "DGifGetRecordType", &api->record_type) &&
           find(lib, "DGifGetExtension", &api->extension) &&
           find(lib, "DGifGetExtensionNext", &api->extension_next) &&
           find(lib, "DGifGetImageDesc", &api->image_desc) && find(lib, "DGifGetLine", &api->line) &&
           find(lib, "DGifCloseFile", &api->close) && find(lib, "EGifOpen", &api->e_open) &&
           find(lib, "EGifSetGifVersion", &api->e_version) &&
           find(lib, "EGifPutScreenDesc", &api->e_screen) &&
           find(lib, "EGifGCBToExtension", &api->e_gcb) &&
           find(lib, "EGifPutExtension", &api->e_extension) &&
           find(lib, "EGifPutImageDesc", &api->e_image_desc) && find(lib, "EGifPutLine", &api->e_line) &&
           find(lib, "EGifCloseFile", &api->e_close) && find(lib, "GifMakeMapObject", &api->make_map) &&
           find(lib, "GifFreeMapObject", &api->free_map);
}

// Fires internal feature-na when libgif.so.7 or any bound name is missing.
const Gif* gif() { return load<Gif>("libgif.so.7", bind_gif); }

// A read position over bytes in memory, for giflib's and libtiff's input.
struct Reader {
    // Borrowed, not owned: the bytes must outlive the GIF file opened over them.
    const Bytes* bytes;
    // Offset of the next byte to hand out; kept at or below bytes->size() by gif_read.
    std::size_t at;
};

// giflib's input callback: copies up to n bytes from the Reader stored as the file's UserData and
// advances it. A negative n or an exhausted input gives 0, which giflib sees as a short read. For
// example, with 10 bytes and at 8, a request for 4 copies 2 and returns 2.
int gif_read(GifFileType* file, GifByteType* into, int n) {
    auto* r = static_cast<Reader*>(file->UserData);
    const std::size_t left = r->bytes->size() - r->at;
    const std::size_t take = std::min<std::size_t>(left, n < 0 ? 0 : static_cast<std::size_t>(n));
    if (take == 0) return 0;
    std::memcpy(into, r->bytes->data() + r->at, take);
    r->at += take;
    return static_cast<int>(take);
}

// Where giflib's output goes. No exception crosses the C library: a
// write that finds no memory fails, and the encoder raises the want again
// once the library has returned.
struct GifOutput {
    // The caller's buffer; encode_gif clears it first, so it holds only this file's bytes.
    Bytes* out;
    // Set inside gif_write and checked by encode_gif after the file is closed and the map freed,
    // where std::bad_alloc is thrown again.
    bool no_memory = false;
};

// Appends n bytes and returns n; on std::bad_alloc it records the want and returns 0, a short
// write that makes the giflib call fail instead of letting the exception unwind through C frames.
int gif_write(GifFileType* file, const GifByteType* from, int n) {
    auto* sink = static_cast<GifOutput*>(file->UserData);
    try {
        sink->out->insert(sink->out->end(), from, from + n);
    } catch (const std::bad_alloc&) {
        sink->no_memory = true;
        return 0;
    }
    return n;
}

// The graphic control extension's transparent colour index, or -1.
int transparent_index(const GifByteType* ext) {
    // ext[0] is the block length, bit 0 of ext[1] the transparency flag and ext[4] the index, per
    // the GIF graphic control extension layout; a block shorter than 4 or with the flag clear
    // answers -1.
    if (ext && ext[0] >= 4 && (ext[1] & 1)) return ext[4];
    return -1;
}

// Reads the first image's rows into the canvas (frame rectangle clipped
// to it). False when the data ends early or is damaged.
bool read_gif_frame(const Gif* api, GifFileType* file, int transparent, std::uint32_t* out,
                    std::uint32_t canvas_w, std::uint32_t canvas_h) {
    // The image's own colour map wins over the screen's global one; both may be null, in which
    // case every opaque pixel comes out black.
    const GifImageDesc& d = file->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : file->SColorMap;
    const int width = d.Width;
    // One row of palette indices, reused for every row the frame has.
    std::vector<GifPixelType> line(static_cast<std::size_t>(width) + 1);
    const auto put_row = [&](int row) {
        // Top and Left are widened to 64 bits so a frame placed partly or wholly outside the
        // canvas is clipped by plain comparisons without overflow.
        const std::int64_t y = std::int64_t{d.Top} + row;
        if (y < 0 || y >= canvas_h) return;
        for (int x = 0; x < width; ++x) {
            const std::int64_t cx = std::int64_t{d.Left} + x;
            if (cx < 0 || cx >= canvas_w) continue;
            const int index = line[static_cast<std::size_t>(x)];
            // The transparent index yields an all-zero word; any index outside the colour map, or
            // with no map, is opaque black rather than a read past the map.
            std::uint32_t px = pixel_word(0, 0, 0, 0);
            if (index != transparent) {
                if (map && index < map->ColorCount) {
                    const GifColorType& c = map->Colors[index];
                    px = pixel_word(c.Red, c.Green, c.Blue, 255);
                } else {
                    px = pixel_word(0, 0, 0, 255);
                }
            }
            // Row-major canvas with width canvas_w; the bounds checks above keep y and cx inside
            // it.
            out[static_cast<std::size_t>(y) * canvas_w + static_cast<std::size_t>(cx)] = px;
        }
    };
    // Interlaced rows arrive in four passes: rows 0, 8, 16...; then 4, 12...; then 2, 6, 10...;
    // then 1, 3, 5.... For a height of 5 the order is 0, 4, 2, 1, 3, and put_row writes each at
    // its true row.
    if (d.Interlace) {
        constexpr int start[] = {0, 4, 2, 1};
        constexpr int step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int row = start[pass]; row < d.Height; row += step[pass]) {
                // Any failed line read, from truncation or damage, ends the frame with false; rows
                // already written stay in the canvas.
                if (api->line(file, line.data(), width) != GIF_OK) return false;
                put_row(row);
            }
        return true;
    }
    for (int row = 0; row < d.Height; ++row) {
        if (api->line(file, line.data(), width) != GIF_OK) return false;
        put_row(row);
    }
    return true;
}

bool decode_gif_file(const Gif* api, GifFileType* file, const Sink& sink) {
    // Holds the transparent index of the latest graphic control extension seen before the first
    // image; -1 when there was none.
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (api->record_type(file, &type) != GIF_OK) return false;
        // Reaching the end of the file before any image means there is nothing to decode.
        if (type == TERMINATE_RECORD_TYPE) return false;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (api->extension(file, &code, &ext) != GIF_OK) return false;
            if (code == GRAPHICS_EXT_FUNC_CODE) transparent = transparent_index(ext);
            // The remaining sub-blocks of the extension must be consumed before the next record
            // can be read; extension_next sets ext to null after the last one.
            while (ext)
                if (api->extension_next(file, &ext) != GIF_OK) return false;
            continue;
        }
        // Records other than extensions and image descriptors are skipped.
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (api->image_desc(file) != GIF_OK) return false;
        const GifImageDesc& d = file->Image;
        // A frame of no size, or a negative one, is rejected before any allocation.
        if (d.Width <= 0 || d.Height <= 0) return false;
        // A logical screen of no size takes the first image's.
        std::uint64_t w = file->SWidth > 0 ? file->SWidth : d.Width;
        std::uint64_t h = file->SHeight > 0 ? file->SHeight : d.Height;
        // Both the canvas and the frame must pass size_ok; the frame is checked as well because
        // its width sizes the line buffer.
        if (!size_ok(w, h) || !size_ok(static_cast<std::uint64_t>(d.Width), static_cast<std::uint64_t>(d.Height)))
            return false;
        // Only the first image is decoded; the function returns from inside the loop once it has
        // been read.
        std::uint32_t* out = sink.pixels_for(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
        // Canvas starts fully transparent, so areas the frame does not cover stay clear.
        std::fill(out, out + w * h, pixel_word(0, 0, 0, 0));
        return read_gif_frame(api, file, transparent, out, static_cast<std::uint32_t>(w),
                              static_cast<std::uint32_t>(h));
    }
}

// The palette of an image to be written: its colours exactly when they are
// few enough, else a 6 x 7 x 6 colour cube; one more entry for the
// transparent pixels (alpha below 128) when there are any.
struct Palette {
    // Ends with a power-of-two count of at least 2, padded with black, as make_palette leaves it.
    std::vector<GifColorType> colours;
    // Index of the appended transparent entry, or -1 when every pixel is opaque.
    int transparent = -1;
    // Maps a pixel's 24-bit colour to its palette index while the palette is exact; emptied when
    // the cube is used.
    std::unordered_map<std::uint32_t, std::uint8_t> exact;
    // True once more than 255 distinct opaque colours were seen; colours then come from the 6 x 7
    // x 6 cube.
    bool cube = false;

    // Alpha is taken from the top byte, red from bits 16 to 23, green 8 to 15, blue 0 to 7.
    std::uint8_t index_of(std::uint32_t px) const {
        // Pixels with alpha below 128 take the transparent entry; make_palette set one whenever
        // such a pixel exists in the same image.
        if ((px >> 24) < 128) return static_cast<std::uint8_t>(transparent);
        // Every opaque colour of the image was added by make_palette, so the lookup finds it when
        // this palette was built from the same pixels.
        if (!cube) return exact.at(px & 0xFFFFFF);
        // Each channel is scaled into the cube's levels. For (255, 128, 0): r = 1530 / 256 = 5, g
        // = 896 / 256 = 3, b = 0, giving (5 * 7 + 3) * 6 + 0 = 228, the entry holding (255, 127,
        // 0).
        const std::uint32_t r = (px >> 16 & 0xFF) * 6 / 256;
        const std::uint32_t g = (px >> 8 & 0xFF) * 7 / 256;
        const std::uint32_t b = (px & 0xFF) * 6 / 256;
        return static_cast<std::uint8_t>((r * 7 + g) * 6 + b);
    }
};

// One pass collects distinct opaque colours in first-seen order and notes any transparent pixel;
// after the 256th distinct colour it stops collecting and switches to the cube.
Palette make_palette(const std::uint32_t* pixels, std::size_t count) {
    Palette p;
    bool any_transparent = false;
    for (std::size_t i = 0; i < count; ++i) {
        if ((pixels[i] >> 24) < 128) {
            any_transparent = true;
            continue;
        }
        // Once the cube is chosen, the pass still runs only to learn whether any pixel is
        // transparent.
        if (p.cube) continue;
        const std::uint32_t rgb = pixels[i] & 0xFFFFFF;
        if (p.exact.count(rgb)) continue;
        // Capped at 255 rather than 256 to leave room for a transparent entry within giflib's
        // 256-colour limit.
        if (p.exact.size() == 255) {
            p.cube = true;
            continue;
        }
        p.exact.emplace(rgb, static_cast<std::uint8_t>(p.colours.size()));
        p.colours.push_back(GifColorType{static_cast<GifByteType>(rgb >> 16),
                                         static_cast<GifByteType>(rgb >> 8), static_cast<GifByteType>(rgb)});
    }
    // The cube has 6 * 7 * 6 = 252 entries, ordered with blue varying fastest so entry (r * 7 + g)
    // * 6 + b matches index_of.
    if (p.cube) {
        p.exact.clear();
        p.colours.clear();
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 7; ++g)
                for (int b = 0; b < 6; ++b)
                    p.colours.push_back(GifColorType{static_cast<GifByteType>(r * 255 / 5),
                                                     static_cast<GifByteType>(g * 255 / 6),
                                                     static_cast<GifByteType>(b * 255 / 5)});
    }
    // The transparent entry is black and comes last; for 3 colours plus transparency it is index 3
    // in a palette of 4.
    if (any_transparent) {
        p.transparent = static_cast<int>(p.colours.size());
        p.colours.push_back(GifColorType{0, 0, 0});
    }
    // giflib wants a power of two entries, 2 at least.
    std::size_t size = 2;
    while (size < p.colours.size()) size *= 2;
    // Padding with black to the power of two: 5 entries become 8; a cube with transparency (253)
    // becomes 256; an image with no pixels still gets 2.
    p.colours.resize(size, GifColorType{0, 0, 0});
    return p;
}

// Smallest bit count whose power of two reaches entries, at least 1: 2 entries give 1, 8 give 3,
// 256 give 8.
int bits_for(std::size_t entries) {
    int bits = 1;
    while ((std::size_t{1} << bits) < entries) ++bits;
    return bits;
}

bool write_gif(const Gif* api, GifFileType* file, const std::uint32_t* pixels, std::uint32_t width,
               std::uint32_t height, const Palette& palette, ColorMapObject* map) {
    // Asks for GIF89, which the graphic control extension carrying transparency needs.
    api->e_version(file, true);
    // Screen uses the palette as its global colour map with background index 0; the image below
    // has no local map, so every pixel index refers to this one.
    if (api->e_screen(file, static_cast<int>(width), static_cast<int>(height),
                      bits_for(palette.colours.size()), 0, map) != GIF_OK)
        return false;
    if (palette.transparent >= 0) {
        // Disposal unspecified, no user input, zero delay, and the palette's transparent index.
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, palette.transparent};
        GifByteType ext[4];
        api->e_gcb(&gcb, ext);
        // The extension is written before the image descriptor so it applies to that image.
        if (api->e_extension(file, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_OK) return false;
    }
    // One non-interlaced frame covering the whole screen at the origin.
    if (api->e_image_desc(file, 0, 0, static_cast<int>(width), static_cast<int>(height), false, nullptr) !=
        GIF_OK)
        return false;
    // Reused for every row; each pixel becomes its palette index through index_of.
    std::vector<GifPixelType> line(width);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x)
            line[x] = palette.index_of(pixels[std::size_t{y} * width + x]);
        if (api->e_line(file, line.data(), static_cast<int>(width)) != GIF_OK) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// TIFF

struct Tiff {
    // Fields cover opening a client stream, tag access, both readers, the scanline writer and the
    // message handlers; their types come from tiffio.h.
    decltype(&TIFFClientOpen) client_open;
    decltype(&TIFFClose) close;
    decltype(&TIFFGetField) get_field;
    decltype(&TIFFSetField) set_field;
    decltype(&TIFFReadRGBAImageOriented) read_rgba;
    decltype(&TIFFWriteScanline) write_scanline;
    decltype(&TIFFReadScanline) read_scanline;
    decltype(&TIFFScanlineSize) scanline_size;
    decltype(&TIFFIsTiled) is_tiled;
    // Both handler setters are only called once, right after binding.
    decltype(&TIFFSetErrorHandler) set_error_handler;
    decltype(&TIFFSetWarningHandler) set_warning_handler;
};

// Binds all eleven names; only when every one is found are the message handlers cleared, so a
// half-bound library is never touched.
bool bind_tiff(void* lib, Tiff* api) {
    const bool found =
        find(lib, "TIFFClientOpen", &api->client_open) && find(lib, "TIFFClose", &api->close) &&
        find(lib, "TIFFGetField", &api->get_field) && find(lib, "TIFFSetField", &api->set_field) &&
        find(lib, "TIFFReadRGBAImageOriented", &api->read_rgba) &&
        find(lib, "TIFFWriteScanline", &api->write_scanline) &&
        find(lib, "TIFFReadScanline", &api->read_scanline) &&
        find(lib, "TIFFScanlineSize", &api->scanline_size) && find(lib, "TIFFIsTiled", &api->is_tiled) &&
        find(lib, "TIFFSetErrorHandler", &api->set_error_handler) &&
        find(lib, "TIFFSetWarningHandler", &api->set_warning_handler);
    // A failed bind returns before calling through any pointer of the table.
    if (!found) return false;
    // The library would print its complaints to standard error; a damaged
    // file is reported by the result alone.
    api->set_error_handler(nullptr);
    // Cleared handlers apply to the whole loaded library, every later TIFF call included.
    api->set_warning_handler(nullptr);
    return true;
}

// Fires internal feature-na when libtiff.so.6 or any bound name is missing.
const Tiff* tiff() { return load<Tiff>("libtiff.so.6", bind_tiff); }

// A file in memory for libtiff: read from bytes, or written into a growing
// buffer that libtiff may seek back into.
// As for giflib, a write that finds no memory fails and is raised again
// once the library has returned.
struct TiffStream {
    // Set for decoding; exactly one of in and out is set for a stream.
    const Bytes* in = nullptr;
    // Set for encoding; grown by tiff_write as libtiff writes past its end.
    Bytes* out = nullptr;
    // Current offset; tiff_seek may move it beyond the data, and a later write fills the gap with
    // zeros through resize.
    std::size_t at = 0;
    // Set inside tiff_write and rethrown by encode_tiff after the file is closed.
    bool no_memory = false;
    // The length of whichever buffer the stream wraps, used for SEEK_END and as the file size
    // libtiff asks for.
    std::size_t size() const { return in ? in->size() : out->size(); }
};

// Reads up to n bytes from the input; a write stream, a negative n or a position at or past the
// end gives 0.
tmsize_t tiff_read(thandle_t h, void* into, tmsize_t n) {
    auto* s = static_cast<TiffStream*>(h);
    if (!s->in || n < 0 || s->at >= s->in->size()) return 0;
    const std::size_t take = std::min(s->in->size() - s->at, static_cast<std::size_t>(n));
    std::memcpy(into, s->in->data() + s->at, take);
    s->at += take;
    return static_cast<tmsize_t>(take);
}

// Writes n bytes at the position, growing the buffer when they reach past its end, so libtiff can
// rewrite a header after seeking back. Returns -1 on a read stream, negative n or no memory.
tmsize_t tiff_write(thandle_t h, void* from, tmsize_t n) {
    auto* s = static_cast<TiffStream*>(h);
    if (!s->out || n < 0) return -1;
    const auto count = static_cast<std::size_t>(n);
    try {
        if (s->out->size() < s->at + count) s->out->resize(s->at + count);
    } catch (const std::bad_alloc&) {
        s->no_memory = true;
        return -1;
    }
    std::memcpy(s->out->data() + s->at, from, count);
    s->at += count;
    return n;
}

// Offsets from SEEK_SET, SEEK_CUR or SEEK_END. A target past 2^40 bytes is refused with -1 and the
// position is left unchanged.
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<TiffStream*>(h);
    std::uint64_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->size() : 0;
    const std::uint64_t target = base + offset;
    if (target > (std::uint64_t{1} << 40)) return static_cast<toff_t>(-1);
    s->at = static_cast<std::size_t>(target);
    return target;
}

// Closing does nothing: the buffers belong to the callers.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffStream*>(h)->size(); }
// Answering 0 declines memory mapping, so libtiff reads through tiff_read alone.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

// The stream must outlive the TIFF handle; "image" is only the name libtiff gives the file.
TIFF* open_tiff(const Tiff* api, TiffStream* stream, const char* mode) {
    return api->client_open("image", mode, stream, tiff_read, tiff_write, tiff_seek, tiff_close,
                            tiff_size, tiff_map, tiff_unmap);
}

bool write_tiff(const Tiff* api, TIFF* t, const std::uint32_t* pixels, std::uint32_t width,
                std::uint32_t height) {
    // Declares the fourth sample as straight (unassociated) alpha, matching the unpremultiplied
    // pixels written and what plain_rgb_samples accepts when reading back.
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    // About 64 KiB per strip: a width of 100 gives 65536 / 400 = 163 rows; a width above 16384
    // gives 0, raised to 1.
    const std::uint32_t rows_per_strip = std::max<std::uint32_t>(1, 65536 / (width * 4));
    api->set_field(t, TIFFTAG_IMAGEWIDTH, width);
    api->set_field(t, TIFFTAG_IMAGELENGTH, height);
    api->set_field(t, TIFFTAG_BITSPERSAMPLE, 8);
    api->set_field(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    api->set_field(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    api->set_field(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    api->set_field(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    api->set_field(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    api->set_field(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    api->set_field(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    // One row of 8-bit samples in R, G, B, A order, unpacked from the service's words with alpha
    // in the top byte.
    std::vector<std::uint8_t> row(std::size_t{width} * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t px = pixels[std::size_t{y} * width + x];
            std::uint8_t* p = row.data() + 4 * std::size_t{x};
            p[0] = static_cast<std::uint8_t>(px >> 16);
            p[1] = static_cast<std::uint8_t>(px >> 8);
            p[2] = static_cast<std::uint8_t>(px);
            p[3] = static_cast<std::uint8_t>(px >> 24);
        }
        // Rows are written top to bottom in order, as scanline writing on an uncompressed strip
        // file needs.
        if (api->write_scanline(t, row.data(), y, 0) < 0) return false;
    }
    return true;
}

// Whether the file holds plain 8-bit RGB or RGB with straight alpha in
// strips: read row by row as it stands. libtiff's general reader hands back
// premultiplied colours, which would not give back what was written.
int plain_rgb_samples(const Tiff* api, TIFF* t) {
    // Any tag that is missing, tiled layout, or values other than 8-bit contiguous RGB sends the
    // file to libtiff's general reader instead.
    std::uint16_t bits = 0, samples = 0, photometric = 0, planar = 0;
    if (api->is_tiled(t) || api->get_field(t, TIFFTAG_BITSPERSAMPLE, &bits) != 1 || bits != 8 ||
        api->get_field(t, TIFFTAG_SAMPLESPERPIXEL, &samples) != 1 ||
        api->get_field(t, TIFFTAG_PHOTOMETRIC, &photometric) != 1 || photometric != PHOTOMETRIC_RGB ||
        api->get_field(t, TIFFTAG_PLANARCONFIG, &planar) != 1 || planar != PLANARCONFIG_CONTIG)
        return 0;
    // Three samples are read as opaque RGB.
    if (samples == 3) return 3;
    if (samples != 4) return 0;
    std::uint16_t count = 0;
    std::uint16_t* kinds = nullptr;
    // Four samples are read directly only when the single extra sample is straight alpha;
    // premultiplied alpha or other extras go to the general reader.
    if (api->get_field(t, TIFFTAG_EXTRASAMPLES, &count, &kinds) != 1 || count != 1 || !kinds ||
        kinds[0] != EXTRASAMPLE_UNASSALPHA)
        return 0;
    return 4;
}

bool read_plain_tiff(const Tiff* api, TIFF* t, int samples, std::uint32_t width, std::uint32_t height,
                     std::uint32_t* out) {
    // The scanline must hold at least width * samples bytes, else the per-pixel reads below would
    // run past the row.
    const tmsize_t size = api->scanline_size(t);
    if (size < static_cast<tmsize_t>(width) * samples) return false;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(size));
    for (std::uint32_t y = 0; y < height; ++y) {
        // A row read that fails, as on a truncated strip, makes the whole decode fail.
        if (api->read_scanline(t, row.data(), y, 0) < 0) return false;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row.data() + std::size_t{x} * samples;
            // A missing alpha sample means fully opaque.
            out[std::size_t{y} * width + x] = pixel_word(p[0], p[1], p[2], samples == 4 ? p[3] : 255);
        }
    }
    return true;
}

// libtiff's general reader packs R in the low byte and premultiplies by
// alpha: turn each pixel into this service's order with straight alpha.
void straighten(std::uint32_t* p, std::size_t n) {
    // Transparent and opaque pixels keep their colours; others are divided by alpha with rounding
    // and capped at 255. For a = 128 and r = 64: (16320 + 64) / 128 = 128.
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t px = p[i];
        const std::uint32_t a = px >> 24;
        std::uint32_t r = px & 0xFF, g = px >> 8 & 0xFF, b = px >> 16 & 0xFF;
        if (a != 0 && a != 255) {
            r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
            g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
            b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
        }
        // Red moves from the low byte to bits 16 to 23 and blue the other way; alpha stays in the
        // top byte.
        p[i] = a << 24 | r << 16 | g << 8 | b;
    }
}

// A file of 16-bit samples: libpng's simplified reader takes those for
// linear light and would brighten them on the way to 8-bit sRGB. Read them
// as they are (linear output, which it premultiplies) and take straight
// 8-bit values from them.
bool read_png_16(const Png* api, png_image* image, const Sink& sink) {
    // Linear RGBA gives four 16-bit samples per pixel, premultiplied by alpha.
    image->format = PNG_FORMAT_LINEAR_RGB_ALPHA;
    const std::size_t count = std::size_t{image->width} * image->height;
    // Holds the whole decoded image at 16 bits before it is narrowed into the sink's pixels.
    std::vector<std::uint16_t> samples(count * 4);
    std::uint32_t* out = sink.pixels_for(image->width, image->height);
    // The image is freed whether or not the read succeeded.
    const bool done = api->finish_read(image, nullptr, samples.data(), 0, nullptr) != 0;
    api->free(image);
    if (!done) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t* p = samples.data() + 4 * i;
        const std::uint32_t a = p[3];
        const auto channel = [a](std::uint32_t v) {
            // A fully transparent pixel has no colour to recover and becomes all zero.
            if (a == 0) return std::uint8_t{0};
            // Undoes premultiplication with rounding, then /257 maps 0..65535 onto 0..255. For a =
            // 32768 and v = 16384: straight = 32768, giving (32768 + 128) / 257 = 128; alpha also
            // becomes 128.
            const std::uint32_t straight = std::min<std::uint32_t>(65535, (v * 65535 + a / 2) / a);
            return static_cast<std::uint8_t>((straight + 128) / 257);
        };
        out[i] = pixel_word(channel(p[0]), channel(p[1]), channel(p[2]), static_cast<std::uint8_t>((a + 128) / 257));
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points.

bool png_available() { return try_load<Png>(png_library, bind_png) != nullptr; }

// Reads the header, checks the size, then decodes either through read_png_16 or straight into the
// sink's buffer; every path that got past begin_read frees the image.
bool decode_png(const Bytes& bytes, const Sink& sink) {
    const Png* api = png();
    png_image image = blank_png_image();
    if (!api->begin_read(&image, bytes.data(), bytes.size())) return false;
    if (!size_ok(image.width, image.height)) {
        api->free(&image);
        return false;
    }
    // Samples of 16 bits take the linear path, whose own read and free replace the ones below.
    if (image.format & PNG_FORMAT_FLAG_LINEAR) return read_png_16(api, &image, sink);
    // BGRA written byte by byte into a 32-bit word on a little-endian machine gives alpha in the
    // top byte and blue in the low byte, the layout the rest of this file reads.
    image.format = PNG_FORMAT_BGRA;
    std::uint32_t* out = sink.pixels_for(image.width, image.height);
    const bool done = api->finish_read(&image, nullptr, out, 0, nullptr) != 0;
    api->free(&image);
    return done;
}

// Two passes: with no buffer, write_to_memory only reports the size it needs; the buffer is then
// sized and the image written into it.
bool encode_png(const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, Bytes* out) {
    const Png* api = png();
    png_image image = blank_png_image();
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    if (!api->write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr)) return false;
    // May throw std::bad_alloc; nothing from libpng is held at this point.
    out->resize(size);
    // The sizing pass went through its own image struct, so the real write starts from a fresh one
    // with the same fields.
    image = blank_png_image();
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;
    if (!api->write_to_memory(&image, out->data(), &size, 0, pixels, 0, nullptr)) return false;
    // Trims the buffer to the byte count the second pass actually wrote.
    out->resize(size);
    return true;
}

bool decode_jpeg(const Bytes& bytes, const Sink& sink) {
    const Jpeg* api = jpeg();
    // The handle is destroyed on every path once created; a null handle answers false.
    tjhandle h = api->init_decompress();
    if (!h) return false;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    // Width and height are clamped at 0 before the size check, so negative values fail size_ok
    // instead of wrapping.
    bool done = api->header(h, bytes.data(), bytes.size(), &width, &height, &subsampling, &colourspace) == 0 &&
                size_ok(static_cast<std::uint64_t>(std::max(width, 0)), static_cast<std::uint64_t>(std::max(height, 0)));
    if (done) {
        std::uint32_t* out = sink.pixels_for(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
        // A warning (a file cut short, say) still leaves a picture: keep it.
        done = api->decompress(h, bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out), width, 0,
                               height, TJPF_BGRA, 0) == 0 ||
               api->error_code(h) == TJERR_WARNING;
    }
    // Destroyed whether the header or decompression succeeded or not.
    api->destroy(h);
    return done;
}

// turbojpeg allocates the output buffer itself; its bytes are copied into out and the buffer
// freed, even when compression failed but left one behind.
bool encode_jpeg(const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, Bytes* out) {
    const Jpeg* api = jpeg();
    tjhandle h = api->init_compress();
    if (!h) return false;
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means rows are width * 4 bytes apart; 4:4:4 keeps full colour resolution.
    const bool done = api->compress(h, reinterpret_cast<const unsigned char*>(pixels), static_cast<int>(width), 0,
                                    static_cast<int>(height), TJPF_BGRA, &data, &size, TJSAMP_444,
                                    jpeg_quality, 0) == 0;
    if (done) out->assign(data, data + size);
    if (data) api->free(data);
    api->destroy(h);
    return done;
}

// Opens giflib over a Reader on the bytes, decodes the first image, and closes the file on every
// path after a successful open.
bool decode_gif(const Bytes& bytes, const Sink& sink) {
    const Gif* api = gif();
    Reader reader{&bytes, 0};
    int error = 0;
    GifFileType* file = api->open(&reader, gif_read, &error);
    if (!file) return false;
    const bool done = decode_gif_file(api, file, sink);
    api->close(file, &error);
    return done;
}

// The palette is built from all pixels first, then handed to giflib as a colour map that is freed
// on every path after it was made.
bool encode_gif(const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, Bytes* out) {
    const Gif* api = gif();
    const Palette palette = make_palette(pixels, std::size_t{width} * height);
    ColorMapObject* map = api->make_map(static_cast<int>(palette.colours.size()), palette.colours.data());
    if (!map) return false;
    out->clear();
    int error = 0;
    GifOutput sink{out};
    GifFileType* file = api->e_open(&sink, gif_write, &error);
    bool done = false;
    if (file) {
        done = write_gif(api, file, pixels, width, height, palette, map);
        // Close flushes the last codes, so its failure also fails the encode; write_gif's result
        // is kept either way.
        done = api->e_close(file, &error) == GIF_OK && done;
    }
    api->free_map(map);
    // The out-of-memory seen inside gif_write is thrown only after the file is closed and the map
    // freed, so nothing from giflib is left open.
    if (sink.no_memory) throw std::bad_alloc();
    return done;
}

// Opens libtiff read-only over the bytes; "m" turns memory mapping off so every read goes through
// tiff_read.
bool decode_tiff(const Bytes& bytes, const Sink& sink) {
    const Tiff* api = tiff();
    TiffStream stream;
    stream.in = &bytes;
    TIFF* t = open_tiff(api, &stream, "rm");
    if (!t) return false;
    std::uint32_t width = 0, height = 0;
    // Width and height must both be present and pass size_ok before the sink gives a buffer.
    bool done = api->get_field(t, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
                api->get_field(t, TIFFTAG_IMAGELENGTH, &height) == 1 && size_ok(width, height);
    if (done) {
        std::uint32_t* out = sink.pixels_for(width, height);
        // 3 or 4 selects the direct row reader; 0 selects the general reader followed by
        // straighten.
        const int samples = plain_rgb_samples(api, t);
        if (samples) {
            done = read_plain_tiff(api, t, samples, width, height, out);
        } else {
            // Asks for top-left orientation so rows land in the same order as the direct reader's;
            // the final 1 makes a read error fail the call.
            done = api->read_rgba(t, width, height, out, ORIENTATION_TOPLEFT, 1) == 1;
            if (done) straighten(out, std::size_t{width} * height);
        }
    }
    // Closed on every path after a successful open.
    api->close(t);
    return done;
}

// Writes into out through a TiffStream; close flushes the directory and any pending strips into
// the buffer, so out is complete only after it returns.
bool encode_tiff(const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, Bytes* out) {
    const Tiff* api = tiff();
    out->clear();
    TiffStream stream;
    stream.out = out;
    TIFF* t = open_tiff(api, &stream, "w");
    if (!t) return false;
    const bool done = write_tiff(api, t, pixels, width, height);
    api->close(t);
    // An out-of-memory recorded by tiff_write is thrown after the TIFF handle is closed, so no
    // libtiff state outlives the exception.
    if (stream.no_memory) throw std::bad_alloc();
    return done;
}

}  // namespace kiv::imaging::codecs
