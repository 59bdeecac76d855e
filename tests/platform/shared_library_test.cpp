// SPDX-License-Identifier: MIT
#include "platform/shared_library.h"

#include <gtest/gtest.h>

using namespace velmarin;
using platform::SharedLibrary;

namespace {

// The C library's maths: present wherever the program runs.
constexpr char const* maths = "libm.so.6";

}

TEST(SharedLibrary, CallsAFunctionItFoundAlsoAfterTheLibraryMoved)
{
    auto opened = SharedLibrary::open(maths);
    ASSERT_TRUE(opened) << opened.error().full_text();
    EXPECT_EQ(opened->file_name(), maths);
    auto found = opened->symbol("cos");
    ASSERT_TRUE(found) << found.error().full_text();
    auto* cosine = reinterpret_cast<double (*)(double)>(*found);
    EXPECT_EQ(cosine(0.0), 1.0);

    // The new owner keeps the library open; the old one closes nothing when it goes.
    SharedLibrary moved = std::move(*opened);
    opened = SharedLibrary::open(maths);
    ASSERT_TRUE(opened);
    *opened = std::move(moved);
    auto again = opened->symbol("sin");
    ASSERT_TRUE(again) << again.error().full_text();
    EXPECT_EQ(reinterpret_cast<double (*)(double)>(*again)(0.0), 0.0);
}

TEST(SharedLibrary, AMissingLibraryOrFunctionIsAnErrorNamingItWithTheLoadersReason)
{
    struct Case {
        char const* library;
        char const* symbol; // looked up when the library opened
        std::string text;
        char const* reason; // part of the loader's own text
    };
    Case const cases[] {
        { "libvelmarin-absent.so.1", nullptr, "libvelmarin-absent.so.1 を開けません", "cannot open shared object file" },
        { "/nonexistent/libm.so.6", nullptr, "/nonexistent/libm.so.6 を開けません", "No such file or directory" },
        { maths, "velmarin_absent_function", "velmarin_absent_function が libm.so.6 にありません", "undefined symbol" },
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
