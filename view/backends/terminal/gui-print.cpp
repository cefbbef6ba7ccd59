#include "view/backends/terminal/gui-print.h"

#include <cstdio>

#include "runtime/error-exit.h"
#include "view/backends/terminal/gui.h"
#include "view/backends/terminal/screen.h"
#include "view/backends/terminal/terminal-control.h"

namespace kiv::gui {

// LINUX: the terminal's output modes are never changed while a view is
// live, so printed text needs no mode switched back and forth; only the
// view itself steps aside. An inline view is erased and drawn again under
// the text. A view in the alternate screen leaves it for the print: the
// text lands on the normal screen, where the console shows it after the
// view (and any way out of the process leaves it there), and the view's
// screen is drawn afresh with the last lines printed under the view.
void before_print() {
    if (!state.live) return;
    // A fault report is printed from a signal handler: the view is left as
    // it is and the exit path restores the terminal.
    if (runtime::handling_fault()) return;
    if (state.alt_screen) {
        alt_screen_off();
    } else {
        erase_view();
    }
    state.shown = false;
    std::fflush(nullptr);
}

void after_print() {
    if (!state.live || runtime::handling_fault()) return;
    state.dirty = true;
    if (state.alt_screen) {
        alt_screen_on();
        state.clear_screen = true;
        return;
    }
    // The answer tells where the printed text ended: the view is drawn
    // again from there at the next frame.
    query_cursor();
}

}  // namespace kiv::gui
