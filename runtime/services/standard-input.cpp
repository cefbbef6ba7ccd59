#include "runtime/services/standard-input.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/state.h"

namespace kiv::standard_input {

namespace {

// How standard input is read; decided at the first read.
enum class Source : std::uint8_t {
    unknown,
    bytes,   // one byte a read: a terminal, or a pipe that cannot be looked at
    file,    // blocks, sought back over what was not taken
    pipe,    // blocks looked at through `peek`, consumed once taken
    socket,  // blocks looked at with MSG_PEEK, consumed once taken
    device,  // blocks, nothing to give back
};

// PERF: 64 KB, a pipe's whole default capacity: a 20 MB text piped in
// takes about 300 blocks of three system calls, where it took one call a
// byte.
constexpr std::size_t block_bytes = 65536;

Source source = Source::unknown;
// The block read ahead: [taken, held) is what the program has not taken.
// For a pipe or a socket the system still holds the whole block.
std::uint8_t block[block_bytes];
std::size_t taken = 0;
std::size_t held = 0;
// A private pipe that a pipe's bytes are copied into to be looked at.
int peek[2] = {-1, -1};

bool seekable() { return ::lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0; }

Source find_source() {
    struct stat st;
    if (::isatty(STDIN_FILENO) || ::fstat(STDIN_FILENO, &st) != 0) return Source::bytes;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return seekable() ? Source::file : Source::bytes;
    if (S_ISFIFO(st.st_mode)) return ::pipe2(peek, O_CLOEXEC) == 0 ? Source::pipe : Source::bytes;
    if (S_ISSOCK(st.st_mode)) return Source::socket;
    if (S_ISCHR(st.st_mode)) return Source::device;
    return Source::bytes;
}

// Consumes the first n bytes of the system's standard input, which are
// those of the block (looked at, never taken by anyone else since).
void consume(std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::read(STDIN_FILENO, block, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        n -= static_cast<std::size_t>(r);
    }
}

// Reads exactly n bytes of the private pipe, which holds them.
ssize_t take_peeked(std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(peek[0], block + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(n);
}

// One read of the next block as the source reads it: the count, 0 at the
// end, -1 with errno on an error.
ssize_t read_block() {
    switch (source) {
        case Source::file:
        case Source::device: return ::read(STDIN_FILENO, block, block_bytes);
        case Source::pipe: {
            const ssize_t n = ::tee(STDIN_FILENO, peek[1], block_bytes, 0);
            return n > 0 ? take_peeked(static_cast<std::size_t>(n)) : n;
        }
        case Source::socket: return ::recv(STDIN_FILENO, block, block_bytes, MSG_PEEK);
        default: return ::read(STDIN_FILENO, block, 1);
    }
}

// The way-out hook: errors are left unsaid, the process is ending.
void give_back_at_exit() { give_back(); }

// Reads the next block once the program has taken the whole of the last;
// false at the end of the input or on an error.
bool fill() {
    if (source == Source::unknown) {
        source = find_source();
        if (source != Source::bytes) state.give_back_input = give_back_at_exit;
    }
    if (source == Source::pipe || source == Source::socket) consume(held);
    taken = held = 0;
    for (;;) {
        const ssize_t n = read_block();
        if (n < 0 && errno == EINTR) continue;
        // A pipe or socket that cannot be looked at (a system that refuses
        // the call) is read a byte at a time.
        if (n < 0 && (source == Source::pipe || source == Source::socket) && errno != EAGAIN) {
            source = Source::bytes;
            continue;
        }
        if (n <= 0) return false;
        held = static_cast<std::size_t>(n);
        return true;
    }
}

}  // namespace

LineRead read_line(memory::DataBuffer& spill, std::size_t most, const std::uint8_t** bytes,
                   std::size_t* size) {
    spill.set_size(0);
    bool any = false;
    for (;;) {
        if (taken == held && !fill()) break;
        any = true;
        const std::uint8_t* from = block + taken;
        const auto* feed = static_cast<const std::uint8_t*>(std::memchr(from, '\n', held - taken));
        const std::size_t n = static_cast<std::size_t>((feed ? feed : block + held) - from);
        // PERF: a line inside the block is answered where it lies.
        if (feed && spill.size() == 0 && n <= most) {
            taken += n + 1;
            *bytes = from;
            *size = n;
            return LineRead::line;
        }
        const std::size_t room = most - spill.size();
        if (n > room || !spill.append(from, n, most)) {
            const std::size_t kept = n > room ? room : 0;
            if (kept && spill.append(from, kept, most)) taken += kept;
            return LineRead::too_long;
        }
        taken += n;
        if (feed) {
            ++taken;
            break;
        }
    }
    *bytes = spill.data();
    *size = spill.size();
    return any ? LineRead::line : LineRead::ended;
}

long read_bytes(std::uint8_t* buffer, std::size_t count) {
    if (count == 0) return 0;
    if (taken < held) {
        const std::size_t n = count < held - taken ? count : held - taken;
        std::memcpy(buffer, block + taken, n);
        taken += n;
        return static_cast<long>(n);
    }
    // Nothing read ahead: the read takes exactly what it answers.
    give_back();
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, count);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

void give_back() {
    switch (source) {
        case Source::pipe:
        case Source::socket: consume(taken); break;
        case Source::file:
            if (held > taken) ::lseek(STDIN_FILENO, -static_cast<off_t>(held - taken), SEEK_CUR);
            break;
        default: return;
    }
    taken = held = 0;
}

void give_back_if_same(const struct stat& opened) {
    if (held == 0) return;
    struct stat st;
    if (::fstat(STDIN_FILENO, &st) == 0 && st.st_dev == opened.st_dev && st.st_ino == opened.st_ino)
        give_back();
}

void forget() {
    for (int& fd : peek) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    source = Source::unknown;
    taken = held = 0;
    state.give_back_input = nullptr;
}

}  // namespace kiv::standard_input
