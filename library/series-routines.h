// The routines behind two series helpers written in Kiv, which do in one
// call what the library would otherwise do a step at a time in the
// interpreter: the text of replace/all over a text whose new value is not
// a function (replace-ctx/gather-text), and the whole of split (the word
// split-text in split's body). Both search as `find` does and copy as
// `copy/part` does, so they answer what the steps would. collect's run
// (collect-ctx/run) gives each call its own keep and collected and runs
// the body.
//
// GC: they allocate the text or block they answer, and the pieces;
// collect's run allocates its call's pair and keep and runs any code.
#pragma once

namespace kiv::series_routines {

// Puts gather-text and replace-text into replace-ctx, run into
// collect-ctx and split-text into split's body.
// Needs series.kiv run and the library routines bound.
void bind();

}  // namespace kiv::series_routines
