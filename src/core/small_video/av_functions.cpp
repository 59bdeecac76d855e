// SPDX-License-Identifier: MIT
#include "core/small_video/av_functions.h"

#include "platform/shared_library.h"

#include <fmt/format.h>

#include <memory>

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswscale/version.h>
}

namespace velmarin::av {

namespace {

// The libraries, open, and the functions found in them.
struct Opened {
    platform::SharedLibrary util;
    platform::SharedLibrary codec;
    platform::SharedLibrary format;
    platform::SharedLibrary scale;
    Functions functions;
};

Result<Opened const*> open_libraries()
{
    // The file names carry the major versions of the headers: a library of another major
    // has another interface.
    auto util = TRY(platform::SharedLibrary::open(fmt::format("libavutil.so.{}", LIBAVUTIL_VERSION_MAJOR)));
    auto codec = TRY(platform::SharedLibrary::open(fmt::format("libavcodec.so.{}", LIBAVCODEC_VERSION_MAJOR)));
    auto format = TRY(platform::SharedLibrary::open(fmt::format("libavformat.so.{}", LIBAVFORMAT_VERSION_MAJOR)));
    auto scale = TRY(platform::SharedLibrary::open(fmt::format("libswscale.so.{}", LIBSWSCALE_VERSION_MAJOR)));
    auto opened = std::make_unique<Opened>(
        Opened { std::move(util), std::move(codec), std::move(format), std::move(scale), {} });
#define VELMARIN_AV_RESOLVE(library, name) \
    opened->functions.name = reinterpret_cast<decltype(&::name)>(TRY(opened->library.symbol(#name)));
    VELMARIN_AV_FUNCTIONS(VELMARIN_AV_RESOLVE)
#undef VELMARIN_AV_RESOLVE
    // The libraries print to standard error; only their real errors are worth it.
    opened->functions.av_log_set_level(AV_LOG_ERROR);
    return opened.release();
}

}

Result<Functions const*> functions()
{
    // Never destroyed, and the libraries never closed: an encoder or reader on another
    // thread may still be inside them, and free what it holds, while the process exits.
    static auto const* const opened = new Result<Opened const*>(open_libraries());
    if (!*opened)
        return fail(opened->error());
    return &(**opened)->functions;
}

Functions const& loaded()
{
    auto table = functions();
    VERIFY(table && "FFmpeg objects are made only after the libraries opened");
    return **table;
}

}
