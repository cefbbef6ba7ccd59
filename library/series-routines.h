// The routines behind two series helpers written in Kiv, which do in one
// call what the library would otherwise do a step at a time in the
// interpreter: the text of replace/all over a text whose new value is not
// a function (replace-ctx/gather-text), and the whole of split (the word
// split-text in split's body). Both search as `find` does and copy as
// `copy/part` does, so they answer what the steps would.
//
// GC: both allocate the text or block they answer, and the pieces.
#pragma once

namespace kiv::series_routines {

// Puts gather-text into replace-ctx and split-text into split's body.
// Needs series.kiv run and the library routines bound.
void bind();

}  // namespace kiv::series_routines
