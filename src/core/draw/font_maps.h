// SPDX-License-Identifier: MIT
// The Pango font map of each drawing thread, refreshed when the process's faces change.
#pragma once

#include <pango/pango.h>

namespace velmarin::draw {

/// Tells every thread's font map that faces were added to the process.
void fonts_changed();

/// The calling thread's font map (made on first use, kept for the thread's life).
PangoFontMap* thread_font_map();

}
