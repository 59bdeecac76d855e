// SPDX-License-Identifier: MIT
// The EGL and OpenGL functions of the VR graphics device, looked up when the first device is
// made. The program does not link the EGL and GL libraries: a run that never makes a device
// never loads them nor the GPU driver behind them, and a machine without them still starts
// (every picture then goes through SetOverlayRaw).
//
// The headers give each function its type only: nothing links their libraries, so a direct
// call of a function left out of the table fails to link instead of binding elsewhere.
#pragma once

#include "base/result.h"

#include <string>
#include <string_view>

// Keep the window system's headers (and their macros) out: the device has no window.
#define EGL_NO_X11
#define EGL_EGL_PROTOTYPES  1
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

// The library's own EGL functions, exported by it under these names.
#define VELMARIN_EGL_FUNCTIONS(X) \
    X(eglBindAPI)                 \
    X(eglCreateContext)           \
    X(eglDestroyContext)          \
    X(eglGetCurrentContext)       \
    X(eglGetError)                \
    X(eglGetPlatformDisplay)      \
    X(eglInitialize)              \
    X(eglMakeCurrent)             \
    X(eglQueryString)             \
    X(eglReleaseThread)           \
    X(eglTerminate)

// The OpenGL functions, which EGL hands out through eglGetProcAddress for any context.
#define VELMARIN_GL_FUNCTIONS(X) \
    X(glBindFramebuffer)         \
    X(glBindTexture)             \
    X(glClear)                   \
    X(glClearColor)              \
    X(glClientWaitSync)          \
    X(glCopyTexSubImage2D)       \
    X(glDeleteFramebuffers)      \
    X(glDeleteSync)              \
    X(glDeleteTextures)          \
    X(glFenceSync)               \
    X(glFlush)                   \
    X(glFramebufferTexture2D)    \
    X(glGenFramebuffers)         \
    X(glGenTextures)             \
    X(glGetError)                \
    X(glPixelStorei)             \
    X(glTexImage2D)              \
    X(glTexParameteri)           \
    X(glTexSubImage2D)

namespace velmarin::openvr {

/// The EGL library's file name, of the interface version the headers describe.
inline constexpr std::string_view egl_library_name = "libEGL.so.1";

/// The device's EGL and OpenGL functions, one pointer each, named and typed as the headers
/// declare them.
struct GlFunctions {
#define VELMARIN_GL_POINTER(name) decltype(&::name) name { nullptr };
    VELMARIN_EGL_FUNCTIONS(VELMARIN_GL_POINTER)
    VELMARIN_GL_FUNCTIONS(VELMARIN_GL_POINTER)
#undef VELMARIN_GL_POINTER
    /// The system's EGL devices (EGL_EXT_device_enumeration); null where the library has
    /// no such function.
    PFNEGLQUERYDEVICESEXTPROC eglQueryDevicesEXT { nullptr };

    /// Whether the library offers the client extension `name` (one needing no display).
    bool client_extension(std::string_view name) const;
};

/// The table of the EGL library `library_name` (a bare name is searched where the system's
/// loader searches). The first call for a name (from any thread; later ones wait for it)
/// opens the library and looks up every function; the library then stays loaded until the
/// process ends, as the driver it loads has threads and per-thread state that may not go
/// earlier. Fails, on that call and every later one for the name, with a text naming the
/// library or the function that is missing.
Result<GlFunctions const*> gl_functions(std::string_view library_name = egl_library_name);

}
