// The console's words: the context that the console's own code is bound to
// at start-up, so that what a user assigns at the prompt (`print: 1`,
// `head: none`, `load: 0`) cannot reach the loop, the result and error
// display, the settings, completion or help.
//
// The context holds, for each global word that the console's code refers
// to, the value the word had when the console was built. The console's own
// code (every global that its sources set, the functions and blocks of its
// objects) has its words that were bound to the global context rebound to
// it, in place. A library function that this code calls is not shared: the
// context holds a copy of it whose body is bound the same way, so user code
// keeps calling the library as before while the console calls its own
// copy; the functions those copies call are copied in turn. Natives,
// actions, routines, operators, objects and data are held as they are: an
// object is the same object, so a change the user makes inside one (a field
// of system/console, say) is seen.
//
// Left global: set-words (a global the code assigns stays the user's),
// lit-words (names: a throw's, an error id, a key), and words that had no
// value when the console was built (found at run time).
//
// Each callable the context holds reads its spec's types when the context
// is built, so that what the datatype words hold later (`integer!: 1`)
// does not reach the console's calls, nor `q` (which is `quit`).
//
// GC: both steps allocate (the context grows, functions are copied); the
// context and the values found before the console group are collector
// roots in the state record.
#pragma once

#include "runtime/cell.h"

namespace kiv::console_words {

// Registers the roots (a runtime init step).
void init();

// The start-up step at the head of the console group: notes the global
// values, so that the step at its end knows which globals the console set.
void remember_globals();

// The start-up step at the end of the console group: builds the context
// and binds the console's code to it.
void bind_own_code();

// The value the console's words hold for a word (by its spelling), or the
// global value when they hold none; null when neither has the word.
Cell* value_of(const char* word);

}  // namespace kiv::console_words
