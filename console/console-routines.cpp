#include "console/console-routines.h"

#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <string>
#include <vector>

#include "console/console-input.h"
#include "library/routines.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/services/clipboard.h"
#include "runtime/services/file-io.h"

namespace kiv::console_routines {

namespace {

using routine::Raw;

std::int32_t set_buffer_history(const Raw* args) {
    console_input::set_buffer_history(args[0].cell, args[1].cell);
    return 0;
}

// Whether a line was read: false once the input has ended.
std::int32_t read_input(const Raw* args) {
    return console_input::read_input(args[0].cell, args[1].number != 0) ? 1 : 0;
}

// Nothing to release on this platform: the editor restores the terminal
// after every edit.
std::int32_t terminate_console(const Raw*) { return 0; }

// Answers a new string through the cell after its (no) arguments.
std::int32_t input_stdin(const Raw* args) {
    Cell* line = args[0].cell;
    string::make_at(line, 256);
    console_input::input_stdin(line);
    return 0;
}

std::int32_t read_stdin(const Raw* args) {
    console_input::read_stdin(args[0].cell, args[1].number);
    return 0;
}

// One line on standard error: what the console tells about its settings.
// Write errors are ignored.
std::int32_t write_stderr(const Raw* args) {
    std::string line = string::to_utf8(args[0].cell);
    line += '\n';
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    return 0;
}

// The settings file's bytes as a binary!, or none when there is no file.
// Only a regular file is read: a FIFO would hold the start-up, a device
// might never end. Anything else there, or a failing read, fires access
// cannot-open with the path. First the temporary files of saves that died
// before they were done go.
std::int32_t read_settings(const Raw* args) {
    Cell* file = args[0].cell;
    Cell* result = args[1].cell;
    file_io::remove_stale_replacements(file_io::os_path(file));
    file_io::Descriptor fd(file_io::open_regular(file_io::os_path(file)));
    if (fd.get() < 0 && errno == ENOENT) {
        none::make_at(result);
        return 0;
    }
    std::vector<std::uint8_t> bytes;
    const std::int64_t size = fd.get() < 0 ? -1 : file_io::file_size_q(fd.get());
    if (size >= 0) bytes.resize(static_cast<std::size_t>(size));
    const std::int64_t got = size < 0 ? -1 : file_io::read_data(fd.get(), bytes.data(), size);
    if (got < 0) fire(ErrorId::access_cannot_open, file);
    binary::load_at(result, bytes.data(), got);
    return 0;
}

// Writes the settings file whole or not at all: whether it was written.
std::int32_t write_settings(const Raw* args) {
    const char* path = file_io::os_path(args[0].cell);
    // GC: the path is made before the bytes are taken; nothing allocates after.
    Cell* data = args[1].cell;
    return file_io::replace_file(path, binary::ks_head(data), binary::ks_length(data)) ? 1 : 0;
}

// A sentence telling where the last clipboard write went: the system's
// clipboard tool, the terminal's clipboard sequence, or this process only.
std::int32_t clipboard_way(const Raw* args) {
    const clipboard::Way way = clipboard::last_way();
    std::string text;
    if (!way.reached.empty())
        text = "Copied to the clipboard through " + way.reached + ".";
    else if (!way.failed.empty())
        text = "Kept in this process's clipboard: " + way.failed + " failed.";
    else
        text = "Kept in this process's clipboard: no system clipboard is reachable.";
    string::decode_utf8(reinterpret_cast<const std::uint8_t*>(text.data()),
                        static_cast<std::int64_t>(text.size()), args[0].cell);
    return 0;
}

std::int32_t terminal_input_q(const Raw*) { return ::isatty(STDIN_FILENO) == 1 ? 1 : 0; }

std::int32_t init(const Raw* args) {
    console_input::init_console(args[0].cell);
    return 0;
}

struct Row {
    Part part;
    routine::Definition definition;
};

constexpr Row table[] = {
    {Part::editor,
     {"_set-buffer-history", R"("Internal Use Only" line [string!] hist [block!])", set_buffer_history}},
    {Part::editor, {"_read-input",
      R"("Internal Use Only" prompt [string!] hidden? [logic!] return: [logic!])", read_input}},
    {Part::editor, {"_terminate-console", "", terminate_console}},
    {Part::editor, {"_clipboard-way", R"("Internal Use Only" return: [string!])", clipboard_way}},
    {Part::editor, {"_write-stderr", R"("Internal Use Only" text [string!])", write_stderr}},
    {Part::editor,
     {"_terminal-input?", R"("Internal Use Only" return: [logic!])", terminal_input_q}},
    {Part::editor, {"_read-settings", R"("Internal Use Only" path [file!])", read_settings}},
    {Part::editor,
     {"_write-settings", R"("Internal Use Only" path [file!] data [binary!] return: [logic!])",
      write_settings}},
    {Part::stdin_readers, {"input-stdin", "return: [string!]", input_stdin}},
    {Part::stdin_readers, {"read-stdin", "buffer [binary!] buflen [integer!]", read_stdin}},
    {Part::console_init, {"system/console/init", "str [string!]", init}},
};

// The console's own routine goes into its field of system/console.
void bind_field(const routine::Definition& definition) {
    Cell routine;
    routine::make(definition, &routine);
    Cell* console = object::resolve_path("system/console");
    if (!console || !console->is(Type::object)) fire(ErrorId::internal_not_done);
    const Cell object = *console;
    Cell word;
    word::load("init", &word);
    const std::int32_t index = object::find_field(&object, &word);
    if (index < 0) fire(ErrorId::internal_not_done);
    *object::field_value(object::context_of(&object), index) = routine;
}

}  // namespace

void bind(Part part) {
    for (const Row& row : table) {
        if (row.part != part) continue;
        if (part == Part::console_init) {
            bind_field(row.definition);
        } else {
            Cell routine;
            routine::define(row.definition, &routine);
        }
    }
}

}  // namespace kiv::console_routines
