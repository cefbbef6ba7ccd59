// The cost of a key in a shown text-list against the number of its entries:
// a view of one 20x10 list is made (not drawn on a terminal), and Down and
// Up keys go to the list the way the event loop sends them, each followed
// by the list's window rendered into a canvas. Not part of the normal
// build:
//   cmake --build build --target kiv-text-list-bench && build/kiv-text-list-bench
// prints the time of a key at 100 and at 100,000 entries (or the count
// given as its argument), the best of five runs of 2,000 keys, and their
// ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/string-storage.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/interpreter.h"
#include "runtime/datatypes/stack.h"
#include "runtime/memory/collector.h"
#include "runtime/memory/memory.h"
#include "runtime/state.h"
#include "start/boot.h"
#include "start/init.h"
#include "view/backends/terminal/cells.h"
#include "view/backends/terminal/dispatch.h"
#include "view/backends/terminal/screen.h"
#include "view/backends/terminal/widgets.h"

namespace {

// Evaluates the text; the bench's own code raises no error.
void run(const std::string& text) {
    kiv::Cell* const top = kiv::state.stack_top;
    kiv::stack::CallFrame* const frames = kiv::state.frames_top;
    kiv::Cell try_word, source, code;
    kiv::word::load("try", &try_word);
    kiv::stack::push_native_frame(&try_word);
    kiv::stack::push_try_frame(&try_word);
    kiv::unset::make_at(&source);
    kiv::string::make_at(&source, static_cast<std::int64_t>(text.size()));
    kiv::string::append_utf8(&source, text);
    kiv::unset::make_at(&code);
    kiv::block::load_text_hook(&source, &code);
    if (kiv::interpreter::eval_block(&code, false) == kiv::Status::thrown) {
        std::fprintf(stderr, "the bench's code failed\n");
        std::exit(1);
    }
    kiv::state.stack_top = kiv::state.stack_arguments = top;
    kiv::stack::set_call_top(frames);
}

kiv::gui::Widget* list_widget() {
    kiv::Cell word;
    kiv::word::load("lst", &word);
    return kiv::gui::face_handle_q(kiv::word::get(&word));
}

// Microseconds per key: the best of five runs of 2,000 keys, in runs of
// five Downs then five Ups from the middle of the list, so that the list
// scrolls both ways.
double time_keys(int entries) {
    run("unview/all lst: none view/no-wait [lst: text-list 20x10 data collect [repeat i " +
        std::to_string(entries) + " [keep form i]]] lst/selected: " + std::to_string(entries / 2));
    kiv::gui::Widget* w = list_widget();
    if (!w) return -1;
    kiv::gui::set_focus(w, kiv::gui::window_of(w));
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 2000; ++i) {
            const bool down = (i / 5) % 2 == 0;
            kiv::gui::send_key_event(nullptr, down ? kiv::gui::key_code::down : kiv::gui::key_code::up, 0);
            kiv::gui::render_window(kiv::gui::state.active_window);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / 2000 * 1e6);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int many = argc > 1 ? std::atoi(argv[1]) : 100000;
    kiv::memory::reset();
    kiv::collector::set_active(false);
    kiv::runtime::init();
    kiv::boot::run(0, nullptr);
    kiv::collector::set_active(true);
    kiv::gui::state.canvas = new kiv::gui::CanvasCell[80 * 24]();
    kiv::gui::state.canvas_width = 80;
    kiv::gui::state.canvas_height = 24;
    const double small = time_keys(100);
    const double large = time_keys(many);
    std::printf("key at 100 entries: %.1f us, at %d: %.1f us, ratio %.2f\n", small, many, large, large / small);
    return 0;
}
