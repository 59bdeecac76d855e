// SPDX-License-Identifier: MIT
#include "fake_textures.h"

#define EGL_NO_X11
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

namespace fake_textures {

TextureName current(std::uint32_t name) { return { eglGetCurrentDisplay(), eglGetCurrentContext(), name }; }

Picture read(std::uint32_t name)
{
    Picture picture;
    if (eglGetCurrentContext() == EGL_NO_CONTEXT || !glIsTexture(name))
        return picture;
    GLint texture = 0;
    GLint framebuffer = 0;
    GLint alignment = 0;
    GLint row_length = 0;
    GLint pack_buffer = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &row_length);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);

    GLint width = 0;
    GLint height = 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &picture.format);
    GLuint reader = 0;
    glGenFramebuffers(1, &reader);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, reader);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
    if (width > 0 && height > 0 && glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        std::size_t const row = static_cast<std::size_t>(width) * 4;
        std::vector<unsigned char> bottom_up(row * static_cast<std::size_t>(height));
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
        picture.pixels.resize(bottom_up.size());
        for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
            std::memcpy(picture.pixels.data() + y * row, bottom_up.data() + (static_cast<std::size_t>(height) - 1 - y) * row, row);
        picture.width = static_cast<std::uint32_t>(width);
        picture.height = static_cast<std::uint32_t>(height);
        picture.ok = glGetError() == GL_NO_ERROR;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    glDeleteFramebuffers(1, &reader);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, row_length);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_buffer));
    // The reading's own errors are not the caller's.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) { }
    return picture;
}

std::size_t live(std::vector<TextureName> const& names)
{
    std::size_t count = 0;
    EGLContext const now = eglGetCurrentContext();
    for (auto const& texture : names) {
        EGLint value = 0;
        if (texture.context == now && now != EGL_NO_CONTEXT)
            count += glIsTexture(texture.name) ? 1 : 0;
        else if (eglQueryContext(texture.display, texture.context, EGL_CONTEXT_CLIENT_TYPE, &value) == EGL_TRUE)
            ++count;
    }
    return count;
}

}
