// SPDX-License-Identifier: MIT
#include "core/small_video/av_functions.h"

#include "platform/memory.h"
#include "platform/shared_library.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswscale/version.h>
}

namespace velmarin::av {

namespace {

// The libraries, open; closed in the reverse order (the ones that need others first).
struct Opened {
    platform::SharedLibrary util;
    platform::SharedLibrary codec;
    platform::SharedLibrary format;
    platform::SharedLibrary scale;
};

// The libraries' state for the whole process. Never destroyed: an encoder or reader on
// another thread may still hold the libraries and free what it made while the program's
// static objects go.
struct Libraries {
    std::mutex mutex;
    std::optional<Opened> opened;
    std::optional<Error> failure; // an open that failed fails every later one
    Functions table;              // valid while `opened`
    std::size_t holds { 0 };
    // Whether the table may be used: set once it is filled, cleared before the libraries close.
    std::atomic<bool> usable { false };
    // Set when the process begins to exit: the libraries are then neither opened nor closed.
    // The loader runs the finalizers of every loaded library at the end of the exit; a
    // library loaded again after that (an encoder thread starting late) has its
    // initializers run a second time, which OpenMP's runtime aborts on.
    bool ending { false };
};

Libraries& libraries()
{
    static auto* const state = [] {
        auto* made = new Libraries;
        // Registered after the loader's own handler, so it runs before the finalizers.
        std::atexit([] {
            auto& state = libraries();
            std::lock_guard lock(state.mutex);
            state.ending = true;
        });
        return made;
    }();
    return *state;
}

// Of the libraries that FFmpeg's pulled in, those that keep something for the rest of the
// process once loaded stay loaded when FFmpeg's close: OpenMP's runtime (its worker threads
// and settings), and what ICU, pixman and libsrt make once when loaded and point at only
// from their own variables, lost at every unload. The others (the codecs' and formats' own
// libraries, most of the memory) go.
void keep_lasting_libraries(std::vector<std::string> const& loaded_before)
{
    constexpr std::array<std::string_view, 4> lasting { "libgomp.so", "libicu", "libpixman-1.so", "libsrt" };
    auto pulled_in = platform::library_files_loaded_since(loaded_before);
    std::erase_if(pulled_in, [&](std::string const& file) {
        auto const name = std::filesystem::path(file).filename().string();
        return std::ranges::none_of(lasting, [&](std::string_view start) { return name.starts_with(start); });
    });
    platform::keep_loaded_until_exit(pulled_in);
}

Result<void> open_libraries(Libraries& state)
{
    auto const loaded_before = platform::loaded_library_files();
    // The file names carry the major versions of the headers: a library of another major
    // has another interface.
    auto util = TRY(platform::SharedLibrary::open(fmt::format("libavutil.so.{}", LIBAVUTIL_VERSION_MAJOR)));
    auto codec = TRY(platform::SharedLibrary::open(fmt::format("libavcodec.so.{}", LIBAVCODEC_VERSION_MAJOR)));
    auto format = TRY(platform::SharedLibrary::open(fmt::format("libavformat.so.{}", LIBAVFORMAT_VERSION_MAJOR)));
    auto scale = TRY(platform::SharedLibrary::open(fmt::format("libswscale.so.{}", LIBSWSCALE_VERSION_MAJOR)));
    Opened opened { std::move(util), std::move(codec), std::move(format), std::move(scale) };
    keep_lasting_libraries(loaded_before);
    // A library opened again may sit elsewhere: every function is looked up each time.
    Functions table;
#define VELMARIN_AV_RESOLVE(library, name) \
    table.name = reinterpret_cast<decltype(&::name)>(TRY(opened.library.symbol(#name)));
    VELMARIN_AV_FUNCTIONS(VELMARIN_AV_RESOLVE)
#undef VELMARIN_AV_RESOLVE
    // The libraries print to standard error; only their real errors are worth it.
    table.av_log_set_level(AV_LOG_ERROR);
    state.opened.emplace(std::move(opened));
    state.table = table;
    state.usable = true;
    return {};
}

// The last hold closes the libraries, on the thread that lets it go (an encoder's, a
// reader's or a decoding worker's, never the VR thread's).
void let_go(Libraries& state)
{
    std::lock_guard lock(state.mutex);
    if (--state.holds == 0 && !state.ending) {
        state.usable = false;
        state.table = {};
        state.opened.reset();
        // What the libraries and the loader freed goes back as well.
        platform::give_free_pages_back();
    }
}

}

Hold::Hold(Hold const& other)
    : m_held(other.m_held)
{
    if (m_held) {
        auto& state = libraries();
        std::lock_guard lock(state.mutex);
        ++state.holds;
    }
}

Hold::Hold(Hold&& other) noexcept
    : m_held(std::exchange(other.m_held, false))
{
}

Hold& Hold::operator=(Hold other) noexcept
{
    std::swap(m_held, other.m_held);
    return *this;
}

Hold::~Hold()
{
    if (m_held)
        let_go(libraries());
}

Result<Hold> hold()
{
    auto& state = libraries();
    std::lock_guard lock(state.mutex);
    if (state.failure)
        return fail(*state.failure);
    if (!state.opened) {
        if (state.ending)
            return fail(Error::message("プログラムが終わるところなので FFmpeg のライブラリを開きません"));
        if (auto opened = open_libraries(state); !opened) {
            state.failure = opened.error();
            return fail(std::move(opened).error());
        }
    }
    ++state.holds;
    Hold held;
    held.m_held = true;
    return held;
}

Functions const& loaded()
{
    auto& state = libraries();
    VERIFY(state.usable && "FFmpeg objects are made only while the libraries are held");
    return state.table;
}

bool libraries_loaded()
{
    auto& state = libraries();
    std::lock_guard lock(state.mutex);
    return state.opened.has_value();
}

}
