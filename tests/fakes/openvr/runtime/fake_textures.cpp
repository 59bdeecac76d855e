// SPDX-License-Identifier: MIT
#include "fake_textures.h"

// The headers give types only: the functions come from the caller's EGL library.
#define EGL_NO_X11
// The prototypes are needed only so that decltype(&::name) can take each function's type; an
// unevaluated operand leaves no symbol to link.
#define EGL_EGL_PROTOTYPES  1
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <dlfcn.h>

#include <cstring>
#include <mutex>

// These names are exported by libEGL itself and are looked up with dlsym. Each list drives both
// the struct's fields and the lookup, so a new function takes one line here.
#define FAKE_EGL_FUNCTIONS(X) \
    X(eglGetCurrentContext)   \
    X(eglGetCurrentDisplay)   \
    X(eglQueryContext)

// These go through eglGetProcAddress instead, which needs no handle to a GL library.
#define FAKE_GL_FUNCTIONS(X)    \
    X(glBindBuffer)             \
    X(glBindFramebuffer)        \
    X(glBindTexture)            \
    X(glCheckFramebufferStatus) \
    X(glDeleteFramebuffers)     \
    X(glFramebufferTexture2D)   \
    X(glGenFramebuffers)        \
    X(glGetError)               \
    X(glGetIntegerv)            \
    X(glGetTexLevelParameteriv) \
    X(glIsTexture)              \
    X(glPixelStorei)            \
    X(glReadPixels)

namespace fake_textures {

namespace {

// The functions of the EGL library the caller loaded, as the runtime reads textures: it
// loads no GL library of its own, and one the caller has not loaded has no context to read.
struct Functions {
// FAKE_POINTER(glIsTexture), for example, declares a field glIsTexture of type
// decltype(&::glIsTexture), starting at null.
#define FAKE_POINTER(name) decltype(&::name) name { nullptr };
    FAKE_EGL_FUNCTIONS(FAKE_POINTER)
    FAKE_GL_FUNCTIONS(FAKE_POINTER)
#undef FAKE_POINTER
};

// The table, looked up once the caller's libEGL is there; null before.
Functions const* functions()
{
    // The lock covers both the lookup and the filling, so no thread sees a half-filled table. Only
    // success is remembered: a call made before libEGL is loaded returns null, and a later one
    // tries again.
    static std::mutex mutex;
    static Functions const* table = nullptr;
    std::lock_guard const lock(mutex);
    if (table != nullptr)
        return table;
    // Held for the life of the process, as the caller holds it.
    void* library = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    // RTLD_NOLOAD yields null when the library is not already in the process, rather than loading
    // it.
    if (library == nullptr)
        return nullptr;
    auto const get_proc_address = reinterpret_cast<decltype(&::eglGetProcAddress)>(::dlsym(library, "eglGetProcAddress"));
    if (get_proc_address == nullptr)
        return nullptr;
    static Functions loaded;
#define FAKE_EXPORT(name) loaded.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));
    FAKE_EGL_FUNCTIONS(FAKE_EXPORT)
#undef FAKE_EXPORT
#define FAKE_PROC(name) loaded.name = reinterpret_cast<decltype(&::name)>(get_proc_address(#name));
    FAKE_GL_FUNCTIONS(FAKE_PROC)
#undef FAKE_PROC
    table = &loaded;
    return table;
}

}

// Tags a name with the display and context current on this thread, because a GL name means nothing
// without its context; live() relies on both. Without libEGL the handles are null.
TextureName current(std::uint32_t name)
{
    auto const* gl = functions();
    if (gl == nullptr)
        return { nullptr, nullptr, name };
    return { gl->eglGetCurrentDisplay(), gl->eglGetCurrentContext(), name };
}

// Copies level 0 of a 2D texture as RGBA bytes, top row first, through a temporary framebuffer. An
// early return leaves the picture as constructed.
Picture read(std::uint32_t name)
{
    Picture picture;
    auto const* functions_loaded = functions();
    if (functions_loaded == nullptr)
        return picture;
    auto const& gl = *functions_loaded;
    // The context is tested first because GL calls need a current one.
    if (gl.eglGetCurrentContext() == EGL_NO_CONTEXT || !gl.glIsTexture(name))
        return picture;
    // The caller's bindings and pack settings, saved here and put back at the end whether or not
    // the pixels could be read.
    GLint texture = 0;
    GLint framebuffer = 0;
    GLint alignment = 0;
    GLint row_length = 0;
    GLint pack_buffer = 0;
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    gl.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &framebuffer);
    gl.glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    gl.glGetIntegerv(GL_PACK_ROW_LENGTH, &row_length);
    gl.glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);

    GLint width = 0;
    GLint height = 0;
    gl.glBindTexture(GL_TEXTURE_2D, name);
    gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &picture.format);
    GLuint reader = 0;
    gl.glGenFramebuffers(1, &reader);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, reader);
    gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
    if (width > 0 && height > 0 && gl.glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        std::size_t const row = static_cast<std::size_t>(width) * 4;
        std::vector<unsigned char> bottom_up(row * static_cast<std::size_t>(height));
        // With a pack buffer bound, glReadPixels would take the pointer as an offset into that
        // buffer.
        gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        // Rows must be packed exactly as the vector is sized. A 3 by 2 picture has 24 bytes; a
        // caller's alignment of 8 would pad the first row to 16 and write up to byte 28.
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl.glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        gl.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
        picture.pixels.resize(bottom_up.size());
        // GL returns the bottom row first, so rows are reversed: with height 3, output row 0 comes
        // from source row 2.
        for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
            std::memcpy(picture.pixels.data() + y * row, bottom_up.data() + (static_cast<std::size_t>(height) - 1 - y) * row, row);
        picture.width = static_cast<std::uint32_t>(width);
        picture.height = static_cast<std::uint32_t>(height);
        picture.ok = gl.glGetError() == GL_NO_ERROR;
    }
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    gl.glDeleteFramebuffers(1, &reader);
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    gl.glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    gl.glPixelStorei(GL_PACK_ROW_LENGTH, row_length);
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_buffer));
    // The reading's own errors are not the caller's.
    for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) { }
    return picture;
}

// Counts the entries that still appear to exist; a name listed twice counts twice.
std::size_t live(std::vector<TextureName> const& names)
{
    auto const* functions_loaded = functions();
    if (functions_loaded == nullptr)
        return 0;
    auto const& gl = *functions_loaded;
    std::size_t count = 0;
    EGLContext const now = gl.eglGetCurrentContext();
    for (auto const& texture : names) {
        // glIsTexture can answer only for the current context. For another one, the entry counts
        // as long as its context can still be queried, whatever became of the texture; the value
        // itself is not used.
        EGLint value = 0;
        if (texture.context == now && now != EGL_NO_CONTEXT)
            count += gl.glIsTexture(texture.name) ? 1 : 0;
        else if (gl.eglQueryContext(texture.display, texture.context, EGL_CONTEXT_CLIENT_TYPE, &value) == EGL_TRUE)
            ++count;
    }
    return count;
}

}
