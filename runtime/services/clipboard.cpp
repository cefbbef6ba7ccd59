// The clipboard. See clipboard.h for the contract.
//
// The store holds one content, as the clipboard's formats would: text, a
// list of file names or an image, or nothing. An image is kept as the two
// formats a display clipboard is given: PNG bytes (left out when libpng is
// missing) and a 32-bit top-down bitmap with alpha; reading prefers the
// PNG. A write prepares the whole new content first and swaps it in only
// when every value was accepted, so a refused value leaves the old content
// in place.
//
// The exchange with the system remembers what the system clipboard held
// after the last write here (the text written, as it reads back), so that
// a read can tell text another program copied since from the content kept
// here; when that write did not reach the system, the kept content wins.
#include "runtime/services/clipboard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/evaluator/test-hooks.h"
#include "runtime/fire.h"
#include "runtime/services/imaging.h"
#include "runtime/services/process.h"
#include "runtime/text/unicode.h"

namespace kiv::clipboard {

namespace {

struct Content {
    enum class Kind { empty, text, files, image };
    Kind kind = Kind::empty;
    std::u32string text;
    std::vector<std::u32string> files;
    imaging::Bytes png;
    imaging::Bytes bitmap;
};

// GC: code points and paths, never cells, so the store needs no root.
Content store;

// The code points of a string-layout value from its index.
std::u32string code_points(const Cell* value) {
    Cell v = *value;
    const std::int32_t length = string::ks_length(&v);
    const std::uint8_t* p = string::ks_head(&v);
    const std::uint32_t unit = string::buffer(&v)->unit();
    std::u32string out;
    out.reserve(static_cast<std::size_t>(length));
    for (std::int32_t i = 0; i < length; ++i) out.push_back(string::get_char(p + i * unit, unit));
    return out;
}

// Makes `out` a value of `type` in the string layout holding the code
// points, in the narrowest unit that holds them all, as loading would.
// GC: allocates; `out` must be a cell the collector scans.
Cell* make_text(Cell* out, const std::u32string& text, Type type) {
    std::uint32_t unit = 1;
    for (char32_t cp : text) unit = std::max(unit, string::unit_for(cp));
    string::make_at_unit(out, static_cast<std::int64_t>(text.size()), unit);
    memory::SeriesBuffer* b = string::buffer(out);
    for (std::size_t i = 0; i < text.size(); ++i)
        b = string::overwrite_char(b, static_cast<std::int64_t>(i), text[i]);
    out->set_type(type);
    return out;
}

// The text as read back: up to its first NUL, each CR before an LF dropped.
std::u32string text_as_read(const std::u32string& text) {
    std::u32string out;
    const std::size_t end = std::min(text.find(U'\0'), text.size());
    for (std::size_t i = 0; i < end; ++i)
        if (!(text[i] == U'\r' && i + 1 < end && text[i + 1] == U'\n')) out.push_back(text[i]);
    return out;
}

// The operating system's form of each file! or string! of the block, from
// its index; any other value fires invalid-arg before anything is changed.
// GC: converting allocates and may move the block's buffer, so each value
// is copied out of it by position first.
std::vector<std::u32string> os_paths(const Cell* data) {
    Cell list = *data;
    const std::int32_t head = static_cast<std::int32_t>(list.data1);
    const std::int32_t length = std::max(block::ks_length(&list), 0);
    for (std::int32_t i = 0; i < length; ++i) {
        const Cell value = *block::ks_abs_at(&list, head + i);
        if (!value.is(Type::file) && !value.is(Type::string)) fire(ErrorId::script_invalid_arg, &value);
    }
    std::vector<std::u32string> paths;
    for (std::int32_t i = 0; i < length; ++i) {
        Cell value = *block::ks_abs_at(&list, head + i);
        Cell os;
        string::make_at(&os, 0);
        file::convert_to_os_path(&value, &os, false);
        paths.push_back(code_points(&os));
    }
    return paths;
}

// The image's two clipboard formats; nothing for an image without pixels.
void prepare_image(const Cell* data, Content* prepared) {
    const std::uint32_t w = image::width(data);
    const std::uint32_t h = image::height(data);
    if (w == 0 || h == 0) return;
    prepared->kind = Content::Kind::image;
    if (imaging::codecs::png_available())
        imaging::encode(data->data2, w, h, imaging::Format::png, &prepared->png);
    imaging::bmp::encode(imaging::pixels(data->data2), w, h, true, &prepared->bitmap);
}

// The stored image: the PNG when there is one, else the bitmap; none when
// neither decodes.
void read_image(const Content& content, Cell* result) {
    imaging::Decoded decoded;
    if ((!content.png.empty() && imaging::decode(content.png, &decoded)) ||
        imaging::decode_dib(content.bitmap, &decoded))
        image::make_at(result, decoded.record, decoded.width, decoded.height);
    else
        none::make_at(result);
}

// --- the system clipboard ---

// How long a tool may take, in milliseconds: far more than a live display
// needs, short enough that a tool that hangs costs a pause, not the session.
int tool_limit_ms() { return runtime::test_hooks::clipboard_limit_ms(2000); }

// A clipboard tool: the display variable that must be set, and its command
// lines for copying standard input, for printing the clipboard's text and
// for emptying the clipboard (null: copy empty text).
struct Tool {
    const char* display;
    const char* const* copy;
    const char* const* paste;
    const char* const* clear;
};

constexpr const char* wl_copy[] = {"wl-copy", "--type", "text/plain;charset=utf-8", nullptr};
constexpr const char* wl_paste[] = {"wl-paste", "--no-newline", "--type", "text", nullptr};
constexpr const char* wl_clear[] = {"wl-copy", "--clear", nullptr};
constexpr const char* xclip_copy[] = {"xclip", "-selection", "clipboard", "-i", nullptr};
constexpr const char* xclip_paste[] = {"xclip", "-selection", "clipboard", "-o", nullptr};
constexpr const char* xsel_copy[] = {"xsel", "--clipboard", "--input", nullptr};
constexpr const char* xsel_paste[] = {"xsel", "--clipboard", "--output", nullptr};
constexpr const char* xsel_clear[] = {"xsel", "--clipboard", "--clear", nullptr};

// In the order they are tried.
constexpr Tool tools[] = {
    {"WAYLAND_DISPLAY", wl_copy, wl_paste, wl_clear},
    {"DISPLAY", xclip_copy, xclip_paste, nullptr},
    {"DISPLAY", xsel_copy, xsel_paste, xsel_clear},
};

// Whether an executable file of that name is in a folder of the search
// path (an empty entry is the current folder).
bool on_path(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    const std::string list = path;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        std::string file = end > start ? list.substr(start, end - start) : ".";
        file += '/';
        file += name;
        struct stat st;
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0)
            return true;
        if (end == list.size()) return false;
        start = end + 1;
    }
}

// The tool for the display the environment names, or null.
const Tool* reachable_tool() {
    for (const Tool& tool : tools) {
        const char* display = std::getenv(tool.display);
        if (display && *display && on_path(tool.copy[0]) && on_path(tool.paste[0])) return &tool;
    }
    return nullptr;
}

std::string to_utf8(const std::u32string& text) {
    std::string out;
    std::uint8_t bytes[4];
    for (char32_t cp : text) {
        const int n = unicode::encode_utf8_char(cp, bytes);
        out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    }
    return out;
}

// The code points of UTF-8 bytes; a broken sequence becomes U+FFFD.
std::u32string from_utf8(const std::uint8_t* p, const std::uint8_t* end) {
    std::u32string out;
    while (p < end) {
        std::int32_t cp;
        p = unicode::fast_decode_utf8_char(p, end, &cp);
        out.push_back(cp < 0 ? U'\uFFFD' : static_cast<char32_t>(cp));
    }
    return out;
}

// Runs a tool's command line with the bytes on its standard input; true
// when it ended with status 0 within its time.
bool run_tool(const char* const* argv, const std::string& input) {
    process::Stream in;
    in.data = reinterpret_cast<const std::uint8_t*>(input.data());
    in.count = static_cast<std::int64_t>(input.size());
    return process::run_program(argv, &in, nullptr, tool_limit_ms()) == 0;
}

// The system clipboard's text as it reads back; false when the tool
// failed, outlived its time or found no text.
bool paste(const Tool& tool, std::u32string* text) {
    process::Stream out;
    const std::int32_t status = process::run_program(tool.paste, nullptr, &out, tool_limit_ms());
    const bool whole = status == 0 && out.cut == process::Stream::Cut::none;
    const std::uint8_t* bytes = out.captured.data();
    if (whole) *text = text_as_read(from_utf8(bytes, bytes + out.captured.size()));
    return whole;
}

// Hands the text to the tool, or empties the system clipboard when
// `empties` (through the tool's own command when it has one); true when
// the tool did it.
bool copy(const Tool& tool, const std::string& text, bool empties) {
    if (empties && tool.clear) return run_tool(tool.clear, std::string());
    return run_tool(tool.copy, text);
}

// Sends the text to the terminal's clipboard when standard output is a
// terminal: OSC 52 with the UTF-8 in base64. Whether the whole sequence
// was written.
bool send_to_terminal(const std::string& text) {
    if (!::isatty(STDOUT_FILENO)) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int64_t>(text.size());
    std::string sequence = "\x1b]52;c;";
    const std::size_t start = sequence.size();
    sequence.resize(start + static_cast<std::size_t>(binary::encoded_size(64, n)));
    auto* out = reinterpret_cast<std::uint8_t*>(sequence.data() + start);
    sequence.resize(start + static_cast<std::size_t>(binary::encode_64(out, bytes, n) - out));
    sequence += '\a';
    std::fflush(stdout);
    const char* p = sequence.data();
    std::size_t left = sequence.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, p, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        p += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// What the system clipboard held after the last write here.
enum class Sent { nothing_yet, known, unknown };
Sent sent = Sent::nothing_yet;
std::u32string sent_text;
Way way;

// The text the content gives the system: the text, or the paths one per
// line; nothing for an image or an empty clipboard.
std::u32string system_text(const Content& content) {
    if (content.kind == Content::Kind::text) return content.text;
    std::u32string lines;
    if (content.kind != Content::Kind::files) return lines;
    for (std::size_t i = 0; i < content.files.size(); ++i) {
        if (i > 0) lines += U'\n';
        lines += content.files[i];
    }
    return lines;
}

// Gives the new content to the system clipboard and the terminal's.
void send(const Content& content) {
    const std::u32string text = system_text(content);
    const std::string utf8 = to_utf8(text);
    const bool empties = content.kind == Content::Kind::empty || content.kind == Content::Kind::image;
    const Tool* tool = reachable_tool();
    way = Way{};
    if (tool && copy(*tool, utf8, empties)) {
        sent = Sent::known;
        sent_text = text_as_read(text);
        way.reached = tool->copy[0];
    } else {
        sent = Sent::unknown;
        if (tool) way.failed = tool->copy[0];
    }
    if (send_to_terminal(utf8))
        way.reached += way.reached.empty() ? "the terminal" : " and the terminal";
}

// Text that another program put on the system clipboard since the last
// write here; false when there is none or the system cannot be asked.
bool newer_system_text(std::u32string* text) {
    if (sent == Sent::unknown) return false;
    const Tool* tool = reachable_tool();
    if (!tool || !paste(*tool, text)) return false;
    return sent == Sent::nothing_yet || *text != sent_text;
}

}  // namespace

void read(Cell* result) {
    std::u32string text;
    if (newer_system_text(&text)) {
        if (text.empty())
            none::make_at(result);
        else
            make_text(result, text, Type::string);
        return;
    }
    const Content& content = store;
    switch (content.kind) {
        case Content::Kind::empty:
            none::make_at(result);
            return;
        case Content::Kind::text:
            make_text(result, text_as_read(content.text), Type::string);
            return;
        case Content::Kind::files:
            // LINUX: a path is the file's own text, so it becomes the file!
            // unchanged; rewriting it as a local path would turn a ":" or
            // "\" in a Linux name into a separator.
            block::make_at(result, static_cast<std::int64_t>(content.files.size()));
            for (const std::u32string& path : content.files) {
                Cell file;
                make_text(&file, path, Type::file);
                block::ks_append(result, &file);
            }
            return;
        case Content::Kind::image:
            read_image(content, result);
            return;
    }
}

bool write(Cell* data) {
    Content prepared;
    switch (data->type()) {
        case Type::none:
            break;
        case Type::string:
            prepared.kind = Content::Kind::text;
            prepared.text = code_points(data);
            break;
        case Type::block:
            prepared.kind = Content::Kind::files;
            prepared.files = os_paths(data);
            break;
        case Type::image:
            prepare_image(data, &prepared);
            break;
        default:
            fire(ErrorId::script_invalid_arg, data);
    }
    store = std::move(prepared);
    send(store);
    return true;
}

Way last_way() { return way; }

}  // namespace kiv::clipboard
