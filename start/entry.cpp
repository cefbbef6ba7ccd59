#include "start/entry.h"

#include <pthread.h>

#include <algorithm>
#include <cfenv>
#include <new>

#include "runtime/error-exit.h"
#include "runtime/evaluator/test-hooks.h"
#include "runtime/fire.h"
#include "runtime/memory/cage.h"
#include "runtime/memory/collector.h"
#include "runtime/platform/platform.h"
#include "runtime/state.h"
#include "runtime/throw.h"
#include "start/boot.h"
#include "start/init.h"

namespace kiv::runtime {

namespace {

// A tree-walking evaluator spends several C++ frames on one language call;
// the language's own depth limits must be met long before this stack ends.
// Linux commits the pages only when they are touched.
constexpr std::size_t runtime_stack_most = std::size_t{512} << 20;
constexpr std::size_t runtime_stack_least = std::size_t{8} << 20;
// Wide enough that a frame with a large local buffer cannot step over it.
constexpr std::size_t runtime_stack_guard = std::size_t{1} << 20;

// Round to nearest, every floating-point exception masked.
// LINUX: doubles are computed in SSE registers at 53 bits already; the x87
// precision setting is left alone, as the C library's long double code
// expects it.
void reset_float_environment() { std::fesetenv(FE_DFL_ENV); }

void record_stack_bounds() {
    platform::StackBounds bounds = platform::current_stack();
    state.stack_low = bounds.low;
    state.stack_high = bounds.high;
    state.stack_guard = bounds.guard ? bounds.guard : runtime_stack_guard;
}

// The outermost catch region takes every code that reaches it: quit ends the
// process quietly, anything else is a throw that nothing caught.
[[noreturn, gnu::noinline]] void top_level_catch(std::uint32_t code) {
    if (code == throw_code::quit) error_exit(0, nullptr);
    error_exit(fatal::no_catch_for_throw, get_fault_address());
}

int start_up() {
    state.cpp_stack_bound = static_cast<char*>(__builtin_frame_address(0));
    init();
    // The stack scan ends at this frame: above it lie only the thread's start
    // (or the C library's start and the process's arguments), never a value
    // of the runtime, and a stray word there that reads as an address in the
    // heap would keep whatever buffer lies there alive.
    collector::set_stack_base(__builtin_frame_address(0));
    // The words and root cells that machine code names are made by the units'
    // own init steps; from here on the collector may run.
    state.keep_in_root = false;
    collector::set_active(true);
    boot::run(state.argc, state.argv);
    // A throw code that no region took reaches the outermost one here.
    if (test_hooks::run_fault_hook() != Status::ok) top_level_catch(state.thrown_code);
    return boot::launch();
}

[[noreturn]] void run_runtime() {
    reset_float_environment();
    use_alternate_signal_stack();
    record_stack_bounds();
    int status = 0;
    try {
        status = start_up();
    } catch (const KivError&) {
        top_level_catch(throw_code::error);
    } catch (const std::bad_alloc&) {
        error_exit(fatal::out_of_memory, get_fault_address());
    } catch (...) {
        top_level_catch(throw_code::error);
    }
    // The console's end: 0, or 1 after a script that failed (no report).
    exit_process(status);
}

void* runtime_thread(void*) { run_runtime(); }

// Under a limit on the address space (ulimit -v) the stack and its guard
// take a sixteenth of what the limit leaves (8 MB at least, so that kiv
// still starts under a limit of 27 MB; such a stack holds a recursion of
// about 3,800 frames: the call stack's limit is lowered to what the stack
// holds, see stack::cpp_stack_bytes_per_frame), so that the heap has room for
// its share of the rest (cage::init).
std::size_t runtime_stack_size() {
    const std::uint64_t left = platform::address_space_left();
    if (left == UINT64_MAX) return runtime_stack_most;
    const std::uint64_t share = left / 16 > runtime_stack_guard ? left / 16 - runtime_stack_guard : 0;
    return std::clamp<std::size_t>(share & ~std::uint64_t{0xFFFF}, runtime_stack_least, runtime_stack_most);
}

static_assert(runtime_stack_guard + runtime_stack_most <= cage::stack_low_half_end - cage::stack_low_half);

bool start_runtime_thread(pthread_t& thread) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    const std::size_t size = runtime_stack_size();
    // GC: where the stack scan can take no stale address of a local for a
    // reference (see cage.h); else where the system puts it.
    void* stack = platform::map_stack_at_low_half(size, runtime_stack_guard, cage::stack_low_half);
    bool ok = (stack ? pthread_attr_setstack(&attr, stack, size) == 0
                     : pthread_attr_setstacksize(&attr, size) == 0 &&
                           pthread_attr_setguardsize(&attr, runtime_stack_guard) == 0) &&
              pthread_create(&thread, &attr, runtime_thread, nullptr) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}

}  // namespace

int program_entry(int argc, char** argv) {
    // LINUX: the standard streams are descriptors 0, 1 and 2; there are no
    // handles to take, and no critical-error boxes to switch off.
    state.argc = argc;
    state.argv = argv;
    platform::use_one_malloc_arena();
    install_signal_handlers();
    use_alternate_signal_stack();
    pthread_t thread;
    // Without room for the large stack the runtime makes do with this one.
    if (!start_runtime_thread(thread)) run_runtime();
    // The interrupting signals go to the runtime thread, which holds them
    // back while it replaces a file whole; so does a change of the window's
    // size, which wakes the line editor's and the view's waits.
    sigset_t held = interrupt_signal_set();
    sigaddset(&held, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
    // The runtime thread ends the process; this thread only waits.
    pthread_join(thread, nullptr);
    return 0;
}

}  // namespace kiv::runtime
