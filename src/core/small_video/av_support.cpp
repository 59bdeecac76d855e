// SPDX-License-Identifier: MIT
#include "core/small_video/av_support.h"

namespace velmarin::av {

// Turns FFmpeg failures into errors with the step's text on top and the cause beneath. Looking up
// a code goes through the loaded function table, so error_text and the step_error that takes a
// code need a live hold.
std::string error_text(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] {};
    if (loaded().av_strerror(code, buffer, sizeof buffer) != 0)
        return "error " + std::to_string(code);
    return buffer;
}

Error step_error(std::string_view step, int code)
{
    return Error::message(std::string(step)).caused_by(Error::message(error_text(code)));
}

Error step_error(std::string_view step, std::string_view cause)
{
    return Error::message(std::string(step)).caused_by(Error::message(std::string(cause)));
}

Result<Hold> hold_for(std::string_view step)
{
    auto held = hold();
    if (!held)
        return fail(Error::message(std::string(step)).caused_by(std::move(held).error()));
    return held;
}

}
