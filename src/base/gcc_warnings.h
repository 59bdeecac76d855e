// SPDX-License-Identifier: MIT
// Turns one of GCC's warnings off for the lines between VELMARIN_GCC_WARNING_OFF and
// VELMARIN_GCC_WARNING_ON, where it is proven false (the reason goes beside them). Clang,
// which lacks some of these warnings and would warn of the unknown name, sees nothing.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define VELMARIN_GCC_PRAGMA(text)         _Pragma(#text)
#define VELMARIN_GCC_WARNING_OFF(warning) VELMARIN_GCC_PRAGMA(GCC diagnostic push) VELMARIN_GCC_PRAGMA(GCC diagnostic ignored warning)
#define VELMARIN_GCC_WARNING_ON           VELMARIN_GCC_PRAGMA(GCC diagnostic pop)
#else
#define VELMARIN_GCC_WARNING_OFF(warning)
#define VELMARIN_GCC_WARNING_ON
#endif
