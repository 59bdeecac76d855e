// SPDX-License-Identifier: MIT
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <span>
#include <string>

using namespace velmarin;
using platform::SharedLibrary;

namespace {

// A library of the tests' own, loaded by nothing else (its path comes from the build).
constexpr char const* loadable = VELMARIN_LOADABLE_LIBRARY;

// Whether the system has the library loaded (asked without loading it).
bool is_loaded(char const* file)
{
    void* handle = ::dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        ::dlclose(handle);
    return handle != nullptr;
}

int call_answer(SharedLibrary const& library)
{
    auto found = library.symbol("velmarin_loadable_answer");
    EXPECT_TRUE(found) << found.error().full_text();
    return found ? reinterpret_cast<int (*)()>(*found)() : -1;
}

}

TEST(SharedLibrary, StaysLoadedWhileAnOwnerHoldsItThroughMoves)
{
    ASSERT_FALSE(is_loaded(loadable));
    {
        auto opened = SharedLibrary::open(loadable);
        ASSERT_TRUE(opened) << opened.error().full_text();
        EXPECT_EQ(opened->file_name(), loadable);
        EXPECT_EQ(call_answer(*opened), 42);

        // The new owner keeps it open; the old one closes nothing when it goes.
        std::optional<SharedLibrary> moved;
        moved.emplace(std::move(*opened));
        opened = SharedLibrary::open("libm.so.6");
        ASSERT_TRUE(opened);
        EXPECT_TRUE(is_loaded(loadable));
        EXPECT_EQ(call_answer(*moved), 42);
        // Assigned over another library: that one is closed, this one stays.
        *opened = std::move(*moved);
        moved.reset();
        EXPECT_TRUE(is_loaded(loadable));
        EXPECT_EQ(call_answer(*opened), 42);
    }
    EXPECT_FALSE(is_loaded(loadable)) << "closed when its last owner went";
}

TEST(SharedLibrary, AMissingLibraryOrFunctionIsAnErrorNamingItWithTheLoadersReason)
{
    struct Case {
        std::string library;
        char const* symbol; // looked up when the library opened
        std::string text;
        char const* reason; // part of the loader's own text
    };
    Case const cases[] {
        { "libvelmarin-absent.so.1", nullptr, "libvelmarin-absent.so.1 を開けません", "cannot open shared object file" },
        { "/nonexistent/libm.so.6", nullptr, "/nonexistent/libm.so.6 を開けません", "No such file or directory" },
        { loadable, "velmarin_absent_function", std::string("velmarin_absent_function が ") + loadable + " にありません", "undefined symbol" },
    };
    for (auto const& c : cases) {
        auto opened = SharedLibrary::open(c.library);
        Error error = Error::message("");
        if (!c.symbol) {
            ASSERT_FALSE(opened) << c.library;
            error = opened.error();
        } else {
            ASSERT_TRUE(opened) << opened.error().full_text();
            auto found = opened->symbol(c.symbol);
            ASSERT_FALSE(found) << c.symbol;
            error = found.error();
        }
        EXPECT_EQ(error.text(), c.text);
        ASSERT_EQ(error.chain().size(), 2u) << error.full_text();
        EXPECT_NE(error.chain()[1].text.find(c.reason), std::string::npos) << error.full_text();
    }
}

// A library kept loaded stays when its last owner closes it; the list of loaded files names
// it while it is loaded, and a file that is not loaded is left alone.
TEST(SharedLibrary, ALibraryKeptLoadedOutlivesItsOwners)
{
    auto listed = [] {
        auto const files = platform::loaded_library_files();
        return std::ranges::find(files, std::string(loadable)) != files.end();
    };
    ASSERT_FALSE(listed());
    std::string const absent = "/nonexistent/libvelmarin-absent.so.1";
    platform::keep_loaded_until_exit(std::span(&absent, 1));
    auto const before = platform::loaded_library_files();
    EXPECT_TRUE(platform::library_files_loaded_since(before).empty());
    {
        auto opened = SharedLibrary::open(loadable);
        ASSERT_TRUE(opened) << opened.error().full_text();
        EXPECT_TRUE(listed());
        auto const since = platform::library_files_loaded_since(before);
        EXPECT_NE(std::ranges::find(since, std::string(loadable)), since.end());
        std::string const file = loadable;
        platform::keep_loaded_until_exit(std::span(&file, 1));
    }
    EXPECT_TRUE(is_loaded(loadable)) << "kept after its owner closed it";
    EXPECT_TRUE(listed());
    auto again = SharedLibrary::open(loadable);
    ASSERT_TRUE(again) << again.error().full_text();
    EXPECT_EQ(call_answer(*again), 42);
}
