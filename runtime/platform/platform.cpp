/*
 * Wraps the Linux and glibc calls the runtime needs below its language layer: page size, machine
 * stacks placed at a chosen low half of a 4 GiB window, address space left under the limit, the
 * calling thread's stack bounds, C++ frames from the unwinder and the module and symbol of a code
 * address. It also covers the current folder, environment variables, sleeping, wall-clock time, a
 * packed date word and random bytes. Each function stands alone; code_place and page_size keep a
 * value read once in static storage.
 */
#include "runtime/platform/platform.h"

#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <unwind.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/tracked-alloc.h"

namespace kiv::platform {

// --- pages ---

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// The mapping starts where an address's low 32 bits equal low_half; the guard pages lie lowest and
// the stack above them.
void* map_stack_at_low_half(std::size_t size, std::size_t guard, std::uint32_t low_half) {
    constexpr std::uintptr_t window = std::uintptr_t{1} << 32;
    const std::size_t total = guard + size;
    // The whole mapping must stay inside one 4 GiB window: with low_half 0xFFFF0000 only 0x10000
    // bytes fit.
    if (total > window - low_half) return nullptr;
    // Where the system would put a mapping now: the windows below it are
    // the likeliest to be free.
    void* probe = mmap(nullptr, page_size(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return nullptr;
    munmap(probe, page_size());
    // Keeps the probe's window and replaces its low half; the loop then steps down one window per
    // try, at most 16, never into the lowest window.
    std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(probe) & ~(window - 1)) | low_half;
    // LINUX: MAP_FIXED_NOREPLACE fails on a range that anything occupies; a
    // kernel without it takes the address as a hint, which the check below
    // refuses.
    for (int tries = 0; tries < 16 && at > window; ++tries, at -= window) {
        void* p = mmap(reinterpret_cast<void*>(at), total, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == MAP_FAILED) continue;
        // A kernel that took the address only as a hint may put the mapping elsewhere; that
        // mapping, or one whose guard cannot be protected, is unmapped and the next window tried.
        if (p != reinterpret_cast<void*>(at) || mprotect(p, guard, PROT_NONE) != 0) {
            munmap(p, total);
            continue;
        }
        return static_cast<char*>(p) + guard;
    }
    return nullptr;
}

std::uint64_t address_space_left() {
    rlimit limit{};
    // A failed query or no limit reads as unlimited.
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    // The first number is the size of every mapping, in pages.
    unsigned long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
        // When statm cannot be read, nothing counts as used and the whole limit is reported.
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const std::uint64_t used = std::uint64_t{pages} * page_size();
    return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

void use_one_malloc_arena() { mallopt(M_ARENA_MAX, 1); }

StackBounds current_stack() {
    StackBounds bounds{nullptr, nullptr, 0};
    pthread_attr_t attr;
    // On failure the bounds stay null with a guard of 0.
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return bounds;
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) {
        bounds.low = static_cast<char*>(low);
        bounds.high = bounds.low + size;
    }
    pthread_attr_getguardsize(&attr, &bounds.guard);
    pthread_attr_destroy(&attr);
    return bounds;
}

namespace {

struct FrameWalk {
    CppFrame* out;
    int max;
    int count;
};

_Unwind_Reason_Code note_frame(_Unwind_Context* context, void* arg) {
    auto* walk = static_cast<FrameWalk*>(arg);
    // Recording stops once max frames are stored, so max 0 records none; each frame keeps its
    // instruction pointer and call frame address.
    if (walk->count == walk->max) return _URC_END_OF_STACK;
    walk->out[walk->count++] = {static_cast<std::uintptr_t>(_Unwind_GetIP(context)),
                                static_cast<std::uintptr_t>(_Unwind_GetCFA(context))};
    return _URC_NO_REASON;
}

}  // namespace

int cpp_frames(CppFrame* out, int max) {
    FrameWalk walk{out, max, 0};
    _Unwind_Backtrace(note_frame, &walk);
    return walk.count;
}

CodePlace code_place(std::uintptr_t pc) {
    Dl_info info{};
    link_map* map = nullptr;
    // An address in no loaded module answers "?" with the address itself as the offset and no
    // symbol.
    if (!dladdr1(reinterpret_cast<void*>(pc), &info, reinterpret_cast<void**>(&map),
                 RTLD_DL_LINKMAP) ||
        !map)
        return {"?", pc, nullptr};
    // The main program's file name is empty in the link map.
    static char program[4096];
    // The static buffer starts zeroed and readlink gets one byte less than its size, so the name
    // stays NUL-terminated; a failed read stores "?" and is not retried.
    if (!program[0] && readlink("/proc/self/exe", program, sizeof program - 1) <= 0)
        std::strcpy(program, "?");
    const char* module = map->l_name && *map->l_name ? map->l_name : program;
    // The offset is relative to the module's load base; the symbol may be null.
    return {module, pc - map->l_addr, info.dli_sname};
}

// --- current directory and environment ---

char* get_current_dir(std::size_t& length) {
    std::size_t size = 256;
    char* buffer = static_cast<char*>(memory::allocate(size));
    // Doubles the buffer on each ERANGE (256, 512, 1024...) until the path fits.
    while (!getcwd(buffer, size)) {
        if (errno != ERANGE) {
            memory::free(buffer);
            length = 0;
            return nullptr;
        }
        size *= 2;
        buffer = static_cast<char*>(memory::resize(buffer, size));
    }
    length = std::strlen(buffer);
    return buffer;
}

bool set_current_dir(const char* path) { return chdir(path) == 0; }

bool set_env(const char* name, const char* value) {
    // A null value removes the variable.
    return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

std::size_t get_env(const char* name, char* buffer, std::size_t size) {
    const char* value = std::getenv(name);
    if (!value) return 0;
    std::size_t length = std::strlen(value);
    // A buffer too small gets nothing and the answer is the size needed with the NUL: for "abc",
    // size 3 answers 4, size 4 copies and answers 3.
    if (length >= size) return length + 1;
    std::memcpy(buffer, value, length + 1);
    return length;
}

// --- time ---

std::uint64_t wait_milliseconds(double seconds) {
    // 0.0005 seconds gives 0.5 ms, raised to 1.
    double ms = seconds * 1000.0;
    // Also takes NaN to the minimum; the cap keeps the conversion defined.
    if (!(ms >= 1.0)) ms = 1.0;
    ms = std::min(ms, 9.0e15);
    return static_cast<std::uint64_t>(ms);
}

void wait(double seconds) {
    std::uint64_t ms = wait_milliseconds(seconds);
    // 1500 ms splits into 1 second and 500,000,000 nanoseconds.
    timespec left{static_cast<std::time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal handler that returns cuts the sleep short; sleep on.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

double get_time(bool precise) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Seconds since midnight UTC; the precise form adds the nanoseconds cut to whole 100 ns steps.
    double t = static_cast<double>(now.tv_sec % 86400);
    if (!precise) return t;
    return t + static_cast<double>(now.tv_nsec / 100 * 100) / 1e9;
}

std::uint32_t zone_field(int bias_minutes) {
    // Quarters take the low 2 bits, hours (capped at 15) the next 4 and the sign bit 6: a bias of
    // -330 minutes gives hours 5, quarters 2, sign 0x10, so ((5 | 0x10) << 2) | 2 = 86.
    std::uint32_t magnitude = static_cast<std::uint32_t>(std::abs(bias_minutes));
    std::uint32_t hours = std::min<std::uint32_t>(magnitude / 60, 15);
    std::uint32_t quarters = (magnitude % 60) / 15;
    std::uint32_t sign = bias_minutes < 0 ? 0x10 : 0;
    return ((hours | sign) << 2) | quarters;
}

std::uint32_t get_date(bool utc) {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    std::uint32_t zone = 0;
    if (utc) {
        gmtime_r(&now, &parts);
    } else {
        localtime_r(&now, &parts);
        zone = zone_field(static_cast<int>(parts.tm_gmtoff / 60));
    }
    auto year = static_cast<std::uint32_t>(parts.tm_year + 1900);
    auto month = static_cast<std::uint32_t>(parts.tm_mon + 1);
    auto day = static_cast<std::uint32_t>(parts.tm_mday);
    // The zone takes bits 0 to 6, the day from bit 7, the month from bit 12 and the year from bit
    // 17; with utc the zone stays 0.
    return year << 17 | month << 12 | day << 7 | zone;
}

bool random_bytes(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        // A short read advances past the bytes it gave and an interrupted one is repeated, so true
        // means every byte was filled.
        const ssize_t got = getrandom(out.data(), out.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out = out.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

}  // namespace kiv::platform
