// Hooks that tests drive through the environment. Only the test program
// (kiv-hooked) obeys them; kiv, the program users run and install, links
// the same functions compiled without them, which answer as if no
// variable were set (KIV_TEST_HOOKS picks the body: see CMakeLists.txt).
// KIV_TEST_FAULT names a failure that start-up provokes right before the
// console would launch, so that tests can check each fatal path's report
// and exit status. KIV_TEST_RESTORE_TEXT, when set, is written by a
// stand-in terminal restorer, showing that the way out restores the
// terminal. KIV_TEST_BOOT_IMAGE names a boot image to load instead of the
// built-in one. KIV_TEST_CLIPBOARD_LIMIT sets the clipboard tools' time
// limit. KIV_TEST_CHILD_FIRST lets a child whose output is captured run
// before its caller goes on.
//
// A hook may also end by leaving a throw code pending (answering thrown),
// as a native would, to show what the outermost region does with it.
#pragma once

#include "runtime/throw.h"

namespace kiv::runtime::test_hooks {

Status run_fault_hook();
// The file KIV_TEST_BOOT_IMAGE names, which start-up loads as its boot
// image instead of the built-in one; null when unset.
const char* boot_image_file();
// The time limit of the system clipboard's tools in milliseconds that
// KIV_TEST_CLIPBOARD_LIMIT names, else `usual`: stand-in tools that must
// answer get a limit no loaded machine reaches, hanging ones a short one.
int clipboard_limit_ms(int usual);
// With KIV_TEST_CHILD_FIRST set, waits until the child just started has
// stopped or ended, its state left for the caller's own waits: the child
// runs first, as it may on a busy machine. Only for a child that writes
// less than a pipe holds, since nothing reads its pipes meanwhile.
void child_started(int pid);

}  // namespace kiv::runtime::test_hooks
