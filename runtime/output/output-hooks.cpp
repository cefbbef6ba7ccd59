// Output hooks: see output-hooks.h.
#include "runtime/output/output-hooks.h"

#include <cstdio>

#include "runtime/output/output.h"
#include "runtime/memory/memory.h"
#include "runtime/tracked-alloc.h"
#include "runtime/typed-print.h"

namespace kiv::output {

namespace {

// Keeps two growable lists of output hooks, one for printed values and one for text lines, and
// calls every hook in a list in the order it was added. init_hooks must run first: it makes both
// lists and registers print_encoded as the first print hook. add_hooks appends more hooks later.
// print_encoded finds a string cell's units in its series buffer and hands them to print_units,
// which writes them while any live text view steps aside.
constexpr int hook_growth = 5;

template <typename Hook>
struct HookList {
    Hook* hooks = nullptr;
    int count = 0;
    int capacity = 0;

    void make() {
        hooks = static_cast<Hook*>(memory::allocate(hook_growth * sizeof(Hook)));
        capacity = hook_growth;
    }
    void add(Hook hook) {
        if (count == capacity) {
            // When full, the hooks are copied into a block five slots larger (capacity 5 becomes
            // 10 on the sixth hook), and the old block is freed.
            auto* grown = static_cast<Hook*>(memory::allocate((capacity + hook_growth) * sizeof(Hook)));
            for (int i = 0; i < count; ++i) grown[i] = hooks[i];
            memory::free(hooks);
            hooks = grown;
            capacity += hook_growth;
        }
        hooks[count++] = hook;
    }
};

HookList<PrintHook> print_hooks;
HookList<LineHook> line_hooks;
bool ready = false;

// A live text-mode view steps aside for the print and comes back after it,
// also when the print fires.
struct ViewAside {
    ViewAside() { typed_print::view_step_aside(); }
    // Every stdio stream is flushed before the view returns, so buffered output lands while the
    // view is aside.
    ~ViewAside() {
        std::fflush(nullptr);
        typed_print::view_come_back();
    }
};

}  // namespace

void init_hooks() {
    // A second call returns early, so print_encoded is registered only once.
    if (ready) return;
    print_hooks.make();
    line_hooks.make();
    print_hooks.add(print_encoded);
    ready = true;
}

void add_hooks(PrintHook print_hook, LineHook line_hook) {
    // A null hook is skipped, so either kind may be added alone.
    if (print_hook) print_hooks.add(print_hook);
    if (line_hook) line_hooks.add(line_hook);
}

void call_print_hooks(const Cell* value, bool newline) {
    for (int i = 0; i < print_hooks.count; ++i) print_hooks.hooks[i](value, newline);
}

void call_line_hooks(const char* text, std::size_t count, int extra) {
    for (int i = 0; i < line_hooks.count; ++i) line_hooks.hooks[i](text, count, extra);
}

void print_units(const void* start, std::size_t bytes, int unit, bool newline) {
    ViewAside aside;
    // Any unit other than 1, 2 or 4 prints an error line instead, still inside the aside.
    if (unit == 1 || unit == 2 || unit == 4) {
        write(start, bytes, unit, newline);
    } else {
        print_line({TypedItem::of_text("Error: unknown string encoding: "), TypedItem::of_integer(unit)});
    }
}

void print_encoded(const Cell* value, bool newline) {
    // A string cell: head index in word 1, the buffer's node in word 2.
    memory::SeriesBuffer* b = memory::buffer_of(value->data2);
    int unit = static_cast<int>(b->unit());
    // data1 counts units, so index 3 of a 2-byte string starts 6 bytes past the head.
    std::uint8_t* start = b->head() + static_cast<std::size_t>(value->data1) * static_cast<std::size_t>(unit);
    std::uint8_t* tail = b->tail_ptr();
    // A start at or past the tail prints zero bytes.
    print_units(start, start < tail ? static_cast<std::size_t>(tail - start) : 0, unit, newline);
}

}  // namespace kiv::output
