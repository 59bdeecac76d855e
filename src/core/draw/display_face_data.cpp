// SPDX-License-Identifier: MIT
// The display face's file, compiled in as it is (VELMARIN_DISPLAY_FACE is its path).
#include "core/draw/fonts.h"

asm(".section .rodata.velmarin_display_face,\"a\",@progbits\n"
    ".balign 16\n"
    ".hidden velmarin_display_face_begin\n"
    ".hidden velmarin_display_face_end\n"
    "velmarin_display_face_begin:\n"
    ".incbin \"" VELMARIN_DISPLAY_FACE "\"\n"
    "velmarin_display_face_end:\n"
    ".previous\n");

extern "C" unsigned char const velmarin_display_face_begin[];
extern "C" unsigned char const velmarin_display_face_end[];

namespace velmarin::draw {

std::span<unsigned char const> display_face_bytes()
{
    return { velmarin_display_face_begin, static_cast<std::size_t>(velmarin_display_face_end - velmarin_display_face_begin) };
}

}
