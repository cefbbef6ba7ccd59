// The file layer over POSIX: descriptors, whole-file reads that also work on
// pipes and the files of /proc, writes with their open modes, the text and
// line conversions, directory listings, and the file! action hooks.
//
// GC: reads collect the bytes in a tracked data buffer and make the value in
// one step at the end; writes take the bytes from the value's buffer or its
// side buffer and hand them to the system before anything else allocates.
#include "runtime/services/file-io.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>

#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/fixed-words.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/error-exit.h"
#include "runtime/fire.h"
#include "runtime/memory/data-buffer.h"
#include "runtime/platform/host.h"
#include "runtime/services/standard-input.h"
#include "runtime/text/unicode-strings.h"
#include "runtime/text/unicode.h"

namespace kiv::file_io {

namespace {

// The largest content a series can hold, in bytes: a series buffer's size
// is a 31-bit count, with room kept for its header and rounding.
constexpr std::int64_t max_content = 0x7FFFFFFF - 64;
// The chunk in which files of unknown size are read.
constexpr std::int64_t chunk = 65536;
constexpr std::uint8_t line_end[] = {'\n'};

[[noreturn]] void fire_cannot_open(const Cell* file) { fire(ErrorId::access_cannot_open, file); }

[[noreturn]] void fire_refine_arg(const char* refinement, const Cell* value) {
    Cell word;
    word::load(refinement, &word);
    word.set_type(Type::refinement);
    fire(ErrorId::script_invalid_refine_arg, &word, value);
}

// The integer of a /part or /seek argument: an integer!, or a float!
// truncated toward zero (saturated); anything else fires.
std::int64_t offset_arg(const Cell* value, const char* refinement) {
    if (value->is(Type::integer)) return static_cast<std::int32_t>(value->data2);
    if (value->is(Type::float_)) {
        const double d = float_::get(value);
        if (d != d) fire_refine_arg(refinement, value);
        if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    fire_refine_arg(refinement, value);
}

// The code point n places before the end of the text from its index, or 0.
std::uint32_t char_from_end(const Cell* file, std::int32_t n) {
    const std::int32_t length = string::ks_abs_length(file);
    const std::int32_t at = length - n;
    if (at < static_cast<std::int32_t>(file->data1)) return 0;
    return string::ks_abs_at(file, at);
}

bool separator_q(std::uint32_t c) { return c == '/' || c == '\\'; }

// The empty value of a read: a binary! or a string!.
void empty_value(bool binary, bool lines, Cell* result) {
    if (binary) binary::make_at(result, 0);
    else if (lines) block::make_at(result, 0);
    else string::make_at(result, 0);
}

// The value of the bytes read, as asked.
// `cut` tells that a /part limit stopped the read before the file's end.
void make_value(std::uint8_t* bytes, std::int64_t count, bool binary, bool lines, bool cut,
                Cell* result) {
    if (binary) binary::load_at(result, bytes, count);
    else if (lines) lines_to_block(bytes, count, cut, result);
    else load_text(bytes, count, cut, result);
}

void check_size(std::int64_t size) {
    if (size > max_content) fire(ErrorId::script_too_long);
}

// Reads a file whose size is not known beforehand up to its end, or until
// `limit` bytes are in (limit < 0: no limit). Answers the count, or -1.
std::int64_t read_to_end(int fd, memory::DataBuffer& buffer, std::int64_t limit) {
    for (;;) {
        const auto got = static_cast<std::int64_t>(buffer.size());
        if (got == static_cast<std::int64_t>(buffer.capacity())) {
            check_size(got + chunk);
            if (!buffer.make_room(chunk, max_content)) memory::fire_no_memory();
        }
        std::int64_t want = static_cast<std::int64_t>(buffer.capacity()) - got;
        if (limit >= 0 && want > limit - got) want = limit - got;
        if (want == 0) return got;
        const ssize_t n = ::read(fd, buffer.data() + got, static_cast<std::size_t>(want));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return got;
        buffer.set_size(static_cast<std::size_t>(got + n));
    }
}

// Moves a file of unknown size `offset` bytes on from its start: by
// seeking where it can seek (a character device without positions, such
// as /dev/zero, takes any offset), else (a pipe, a FIFO, a terminal) by
// reading and dropping fixed chunks, so that nothing before the offset is
// kept: the chunks pass through `scratch`. Answers the bytes passed (less
// than the offset when the file ends first), or -1 when it cannot be read.
std::int64_t skip_to(int fd, std::int64_t offset, memory::DataBuffer& scratch) {
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
    if (at == offset) return offset;
    struct stat st;
    if (at >= 0 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) return offset;
    if (at >= 0 && ::lseek(fd, 0, SEEK_SET) != 0) return -1;
    if (!scratch.reserve(chunk)) memory::fire_no_memory();
    std::int64_t passed = 0;
    while (passed < offset) {
        const std::int64_t want = std::min<std::int64_t>(chunk, offset - passed);
        const ssize_t n = ::read(fd, scratch.data(), static_cast<std::size_t>(want));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        passed += n;
    }
    return passed;
}

// Reads a file into `result`; false when it cannot be opened or read.
// LINUX: pipes, devices and the files of /proc report no size: they are
// read to their end in one pass after the seek offset, and part is taken
// from the bytes read.
bool read_file(const char* path, std::int64_t part, std::int64_t seek, bool binary, bool lines,
               Cell* result) {
    // Nothing to read: the file's status tells whether it could be, so a
    // FIFO is not opened (which would wait for a writer).
    if (part == 0) {
        if (!path || host::file_size(path) < 0) return false;
        empty_value(binary, lines, result);
        return true;
    }
    Descriptor fd(path ? open_file(path, mode::read) : -1);
    if (fd.get() < 0) return false;
    std::int64_t size = file_size_q(fd.get());
    if (size < 0) return false;
    memory::DataBuffer buffer;
    std::int64_t got;
    bool cut = false;
    if (size == 0) {
        if (seek > 0) {
            const std::int64_t passed = skip_to(fd.get(), seek, buffer);
            if (passed < 0) return false;
            if (passed < seek) {
                empty_value(binary, lines, result);
                return true;
            }
        }
        // One byte past the part tells whether the part stops before the end.
        got = read_to_end(fd.get(), buffer, part > 0 ? part + 1 : -1);
        if (got < 0) return false;
        if (got == 0) {
            empty_value(binary, lines, result);
            return true;
        }
        if (part > 0 && got > part) {
            got = part;
            cut = true;
        }
    } else {
        if (seek >= 0) {
            if (seek < size && !seek_file(fd.get(), seek)) return false;
            size = seek < size ? size - seek : 0;
        }
        if (part > 0 && part < size) {
            size = part;
            cut = true;
        }
        check_size(size);
        if (!buffer.reserve(static_cast<std::size_t>(size))) memory::fire_no_memory();
        got = read_data(fd.get(), buffer.data(), size);
        if (got < 0) return false;
    }
    make_value(buffer.data(), got, binary, lines, cut, result);
    return true;
}

// Writes the bytes and, when asked, a line end; the count of the last
// write, or -1.
std::int64_t write_bytes(int fd, Bytes bytes, bool newline) {
    std::int64_t written = write_data(fd, bytes.data, bytes.size);
    if (written >= 0 && newline) written = write_data(fd, line_end, 1);
    return written;
}

// Writes each value of the block from its index, each followed by a line
// end; the count of the last write (1 for an empty block), or -1.
std::int64_t write_lines(int fd, const Cell* block, Cell* scratch) {
    std::int64_t written = 1;
    const std::int32_t length = block::ks_length(block);
    for (std::int32_t i = 0; i < length && written >= 0; ++i) {
        // GC: a copy, as molding allocates and may move the block's buffer.
        Cell value = *block::ks_abs_at(block, static_cast<std::int32_t>(block->data1) + i);
        written = write_bytes(fd, to_bytes(&value, -1, scratch), true);
    }
    return written;
}

// Refuses text with no UTF-8 form before the file is opened, so that a
// refused write leaves the file as it was. Other values are molded, which
// escapes what has no UTF-8 form.
void check_encodable(const Cell* data, std::int64_t part, bool lines) {
    if (data->is(Type::string)) return string::check_utf8_encodable(data, part);
    if (!lines || !data->is(Type::block)) return;
    const std::int32_t length = block::ks_length(data);
    for (std::int32_t i = 0; i < length; ++i) {
        const Cell* value = block::ks_abs_at(data, static_cast<std::int32_t>(data->data1) + i);
        if (value->is(Type::string)) string::check_utf8_encodable(value, -1);
    }
}

// The position of a write: after the seek offset (an offset of 0 writes
// from the start), then at the end with `append`.
bool position_write(int fd, std::int64_t offset, bool append) {
    if (offset > 0 && !seek_file(fd, offset)) return false;
    return !append || ::lseek(fd, 0, SEEK_END) >= 0;
}

// Whether a directory entry is a directory; a link counts as what it names.
bool entry_is_dir(DIR* dir, const dirent* entry) {
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    struct stat st;
    return ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool dot_entry_q(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// A file! of a directory entry's name, "/" appended for a directory, at the
// block's tail.
void append_entry(Cell* block, const char* name, bool dir) {
    Cell entry;
    const std::size_t length = std::strlen(name);
    string::make_at(&entry, static_cast<std::int64_t>(length) + 1);
    // A name that is not UTF-8 keeps each undecodable byte as a code point
    // of its own, so that it names this entry and no other.
    string::append_os_text(&entry, std::string_view(name, length));
    if (dir) string::append_literal(&entry, "/");
    entry.set_type(Type::file);
    block::ks_append(block, &entry);
}

class Directory {
public:
    explicit Directory(const char* path) : dir_(path ? ::opendir(path) : nullptr) {}
    ~Directory() {
        if (dir_) ::closedir(dir_);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// --- hooks of the file! actions ---

void write_hook(Cell* file, Cell* data, Cell* part, Cell* seek, bool binary, bool append,
                bool lines) {
    write(file, data, part, seek, binary, append, lines);
}

}  // namespace

// ---------------------------------------------------------------------------
// Low level.

const char* os_path(Cell* file) { return file::to_os_path(file); }

bool make_dir(const char* path) { return path && ::mkdir(path, 0777) == 0; }

bool file_exists_q(const char* path) {
    struct stat st;
    return path && ::stat(path, &st) == 0;
}

int open_file(const char* path, int open_mode) {
    if (!path) return -1;
    int flags;
    if (open_mode & mode::read) flags = O_RDONLY;
    else if (open_mode & (mode::append | mode::seek)) flags = O_WRONLY | O_CREAT;
    else if (open_mode & mode::write) flags = O_WRONLY | O_CREAT | O_TRUNC;
    else return -1;
    int fd;
    do fd = ::open(path, flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    if (open_mode & mode::read) standard_input::give_back_if_same(st);
    return fd;
}

std::int64_t file_size_q(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
}

bool seek_file(int fd, std::int64_t offset) { return ::lseek(fd, offset, SEEK_SET) == offset; }

std::int64_t read_data(int fd, std::uint8_t* buffer, std::int64_t count) {
    std::int64_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, buffer + got, static_cast<std::size_t>(count - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += n;
    }
    return got;
}

std::int64_t write_data(int fd, const std::uint8_t* buffer, std::int64_t count) {
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, buffer + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += n;
    }
    return done;
}

bool close_file(int fd) { return ::close(fd) == 0; }

int open_regular(const char* path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

namespace {

// Holds the interrupting signals back while alive; one that arrives
// meanwhile is taken when it ends.
class InterruptsHeld {
public:
    InterruptsHeld() {
        const sigset_t held = runtime::interrupt_signal_set();
        ::pthread_sigmask(SIG_BLOCK, &held, &saved_);
    }
    ~InterruptsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t saved_;
};

// The permissions of a new file: what creating it would give.
mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The file a replacement writes: the one a link leads to, so that the link
// stays a link.
std::string replaced_target(const char* path) {
    std::string target = path;
    if (char* resolved = ::realpath(path, nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    return target;
}

// Whether the name is a replacement's temporary file of the file named
// `base`: the base, ".", a process id, "." and mkostemp's six letters or
// digits. The id in `pid`.
bool temporary_of(std::string_view name, std::string_view base, pid_t* pid) {
    constexpr std::size_t suffix = 7;  // "." and six characters
    if (name.size() < base.size() + 2 + suffix || name.substr(0, base.size()) != base ||
        name[base.size()] != '.')
        return false;
    const std::string_view id = name.substr(base.size() + 1, name.size() - base.size() - 1 - suffix);
    const std::string_view tail = name.substr(name.size() - suffix);
    if (id.size() > 9 || tail[0] != '.') return false;
    long value = 0;
    for (const char c : id) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    for (const char c : tail.substr(1))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    *pid = static_cast<pid_t>(value);
    return value > 0;
}

}  // namespace

bool replace_file(const char* path, const std::uint8_t* bytes, std::int64_t count) {
    if (!path) return false;
    const std::string target = replaced_target(path);
    struct stat st;
    mode_t permissions = 0;
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return false;
        permissions = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return false;
    } else {
        permissions = new_file_mode();
    }
    std::string temporary = target + "." + std::to_string(::getpid()) + ".XXXXXX";
    InterruptsHeld held;
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // Locked until it is closed: a sweep by another console, which may see
    // process ids of its own, leaves it alone.
    ::flock(fd, LOCK_EX);
    bool done = write_data(fd, bytes, count) == count && ::fchmod(fd, permissions) == 0 &&
                ::fsync(fd) == 0;
    done = ::close(fd) == 0 && done;
    done = done && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!done) ::unlink(temporary.c_str());
    return done;
}

void remove_stale_replacements(const char* path) {
    if (!path) return;
    const std::string target = replaced_target(path);
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int at = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        pid_t pid;
        if (!temporary_of(entry->d_name, base, &pid) || pid == ::getpid()) continue;
        // A process of that id runs (or is not ours to ask): its writer
        // may be alive.
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        const int fd = ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(at, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// ---------------------------------------------------------------------------
// Text conversion.

namespace {

// The count without a last UTF-8 sequence that a /part limit cuts short:
// its bytes so far are valid and the rest of it is still in the file, so it
// is left out, as the text loader leaves such bytes for a next block.
// Anything else is left for the check to refuse.
std::int64_t without_cut_sequence(const std::uint8_t* bytes, std::int64_t count, bool cut) {
    if (!cut) return count;
    for (std::int64_t back = 1; back <= 3 && back <= count; ++back) {
        if ((bytes[count - back] & 0xC0) == 0x80) continue;  // a continuation byte
        return unicode::utf8_cut_short(bytes + count - back, static_cast<int>(back)) ? count - back
                                                                                     : count;
    }
    return count;
}

}  // namespace

Cell* load_text(std::uint8_t* bytes, std::int64_t count, bool cut, Cell* out) {
    count = without_cut_sequence(bytes, count, cut);
    // Checked as read, so that an error shows the bytes the source holds.
    string::check_utf8(bytes, count);
    std::int64_t kept = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        if (bytes[i] == '\r' && i + 1 < count && bytes[i + 1] == '\n') continue;
        bytes[kept++] = bytes[i];
    }
    return string::load_encoded(bytes, kept, out, 0);
}

Cell* lines_to_block(const std::uint8_t* bytes, std::int64_t count, bool cut, Cell* out) {
    count = without_cut_sequence(bytes, count, cut);
    // Each line is loaded on its own, and the loader stops quietly at a
    // sequence that the line's end cuts short: checking the whole text first
    // makes such bytes fire as they do when the text is read in one piece.
    string::check_utf8(bytes, count);
    std::int64_t lines = 1;
    for (std::int64_t i = 0; i < count; ++i) lines += bytes[i] == '\n';
    block::make_at(out, lines);
    std::int64_t start = 0;
    for (std::int64_t i = 0; i <= count; ++i) {
        const bool end = i == count;
        if (!end && bytes[i] != '\n') continue;
        if (end && start == count) break;
        std::int64_t stop = i;
        if (!end && stop > start && bytes[stop - 1] == '\r') --stop;
        string::load_in(bytes + start, stop - start, out, 0);
        start = i + 1;
    }
    return out;
}

Bytes to_bytes(Cell* value, std::int64_t part, Cell* scratch) {
    if (value->is(Type::binary)) {
        std::int64_t n = binary::ks_length(value);
        if (part >= 0 && part < n) n = part;
        return {binary::ks_head(value), n};
    }
    if (!value->is(Type::string)) {
        string::ks_reset(scratch);
        registry::find<Action::mold>(value)(value, scratch, false, false, false, nullptr, 0, 0);
        value = scratch;
    }
    const std::int64_t length = string::ks_length(value);
    long n = part >= 0 && part < length ? static_cast<long>(part) : -1;
    const std::uint8_t* data = unicode::to_utf8(value, &n);
    return {data, n};
}

// ---------------------------------------------------------------------------
// Files and directories.

bool dir_q(const Cell* file) {
    const std::uint32_t c1 = char_from_end(file, 1);
    if (c1 == 0) return false;
    const std::uint32_t c2 = char_from_end(file, 2);
    const std::uint32_t c3 = char_from_end(file, 3);
    const std::int32_t length = string::ks_abs_length(file) - static_cast<std::int32_t>(file->data1);
    if (separator_q(c1)) return true;
    if (c1 != '.') return false;
    if (length == 1 || separator_q(c2)) return true;
    return c2 == '.' && (separator_q(c3) || length == 2);
}

void read(Cell* file, Cell* part, Cell* seek, bool binary, bool lines, Cell* result) {
    if (dir_q(file)) return read_dir(file, result);
    const std::int64_t p = part ? offset_arg(part, "part") : -1;
    const std::int64_t s = seek ? offset_arg(seek, "seek") : -1;
    if (!read_file(os_path(file), p, s, binary, lines, result)) fire_cannot_open(file);
}

std::int64_t write(Cell* file, Cell* data, Cell* part, Cell* seek, bool, bool append, bool lines) {
    std::int64_t p = -1;
    if (part) {
        if (!part->is(Type::integer) || static_cast<std::int32_t>(part->data2) < 0) {
            Cell refinement;
            fire(ErrorId::script_invalid_refine_arg, words::refinement(words::Ref::part, &refinement),
                 part);
        }
        p = static_cast<std::int32_t>(part->data2);
    }
    const std::int64_t offset = seek ? offset_arg(seek, "seek") : -1;
    check_encodable(data, p, lines);
    Cell scratch;
    string::make_at(&scratch, 16);
    int open_mode = mode::write | (append ? mode::append : 0) | (offset >= 0 ? mode::seek : 0);
    const char* path = file ? os_path(file) : nullptr;
    Descriptor fd(path ? open_file(path, open_mode) : -1);
    const int out = file ? fd.get() : STDOUT_FILENO;
    if (out < 0) fire_cannot_open(file);
    std::int64_t written = -1;
    const bool placed = position_write(out, offset, append);
    if (placed) {
        if (lines && data->is(Type::block)) written = write_lines(out, data, &scratch);
        else written = write_bytes(out, to_bytes(data, p, &scratch), lines);
    }
    if (written < 0 && !file) runtime::output_lost(errno);
    if (!placed) fire_cannot_open(file);
    // The file opened, but its bytes did not go in (a full disk, say).
    if (written < 0) fire(ErrorId::access_no_create, file);
    return written;
}

bool delete_(Cell* file) {
    const char* path = os_path(file);
    if (!path) return false;
    return (dir_q(file) ? ::rmdir(path) : ::unlink(path)) == 0;
}

void query(Cell* file, Cell* result) {
    const char* path = os_path(file);
    struct stat st;
    if (!path || ::stat(path, &st) != 0 || (separator_q(char_from_end(file, 1)) && !S_ISDIR(st.st_mode))) {
        none::make_at(result);
        return;
    }
    std::tm t;
    if (!::gmtime_r(&st.st_mtim.tv_sec, &t)) {
        none::make_at(result);
        return;
    }
    // The date keeps the time of the last write to the millisecond.
    const auto ms = static_cast<std::int32_t>(st.st_mtim.tv_nsec / 1000000);
    date::make_at_time(result, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                       t.tm_sec, ms * 1000000);
}

bool rename(Cell* from, Cell* to) {
    const char* source = os_path(from);
    const char* target = os_path(to);
    if (!source || !target) return false;
    // LINUX: the system's rename replaces an existing target; here a rename
    // onto an existing name fails instead, so that no file is lost.
    if (::renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename.
    return !file_exists_q(target) && ::rename(source, target) == 0;
}

void read_dir(Cell* file, Cell* result) {
    Directory dir(os_path(file));
    if (!dir.get()) fire_cannot_open(file);
    block::make_at(result, 16);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) break;
        if (dot_entry_q(entry->d_name)) continue;
        append_entry(result, entry->d_name, entry_is_dir(dir.get(), entry));
    }
    if (errno != 0) fire_cannot_open(file);
}

void init() {
    file::services.delete_ = delete_;
    file::services.query = query;
    file::services.rename = rename;
    file::services.read = read;
    file::services.write = write_hook;
}

}  // namespace kiv::file_io
