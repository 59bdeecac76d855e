// SPDX-License-Identifier: MIT
// The Pango font map of each drawing thread, refreshed when the process's faces change.
#pragma once

#include <pango/pango.h>

#include <cstdint>

namespace velmarin::draw {

/// Tells every thread's font map that faces were added to the process.
void fonts_changed();

/// The calling thread's font map (made on first use, kept for the thread's life).
PangoFontMap* thread_font_map();

/// How many changes of the process's faces the calling thread's font map has taken in
/// (0 before it was made): the map chooses the same faces while this stays the same.
std::uint64_t thread_font_generation();

}
