// SPDX-License-Identifier: MIT
// The graphics device's EGL library: loaded only when the first device is made (neither the
// program nor the fake runtime links it), and the EGL display a device gives back when it
// goes, without ending one that another part of the process uses.
#include "app/vr/openvr/gl_functions.h"
#include "app/vr/openvr/vr_gpu.h"

#include "fakes/openvr/fake_openvr.h"
#include "support/fake_overlay_table.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace velmarin;
using namespace velmarin::openvr;

namespace {

bool loaded(char const* library)
{
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    ::dlclose(handle);
    return true;
}

}

TEST(GlLoadTest, TheEglLibraryIsLoadedByTheFirstDeviceAndNoGlLibraryIsLinked)
{
    // In a process of its own: in this one another test may have made a device already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto const report = [](char const* what) {
                std::fprintf(stderr, "%s\n", what);
                std::_Exit(1);
            };
            if (loaded("libEGL.so.1") || loaded("libOpenGL.so.0") || loaded("libGL.so.1"))
                report("an EGL or GL library was loaded at start");
            // The fake runtime reads textures through the caller's EGL library.
            fakes::FakeOpenVr fake;
            if (loaded("libEGL.so.1"))
                report("the fake runtime loaded libEGL");
            auto made = create_vr_gpu(std::nullopt);
            if (auto* error = std::get_if<std::string>(&made))
                report(error->c_str());
            if (!loaded("libEGL.so.1"))
                report("the device works without libEGL loaded");
            if (loaded("libOpenGL.so.0") || loaded("libGL.so.1"))
                report("the device loaded a GL library");
            std::fprintf(stderr, "loaded on first use\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "loaded on first use");
}

TEST(GlLoadTest, AMissingEglLibraryGivesNoTableButItsName)
{
    auto table = gl_functions("libEGL-none.so.1");
    ASSERT_FALSE(table);
    EXPECT_NE(table.error().full_text().find("libEGL-none.so.1 を開けません"), std::string::npos) << table.error().full_text();
    // Asked again, the same answer, without a second attempt that could succeed half-way.
    auto again = gl_functions("libEGL-none.so.1");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().full_text(), table.error().full_text());
}

namespace {

// The default display the devices use here (Mesa's display without a window system), as
// another part of the process would ask for it.
class GpuDisplayTest : public ::testing::Test {
protected:
    GlFunctions const* gl { nullptr };
    EGLDisplay display { EGL_NO_DISPLAY };

    void SetUp() override
    {
        auto table = gl_functions();
        ASSERT_TRUE(table) << table.error().full_text();
        gl = *table;
        if (!gl->client_extension("EGL_MESA_platform_surfaceless"))
            GTEST_SKIP() << "the EGL library has no display without a window system";
        display = gl->eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        ASSERT_NE(display, EGL_NO_DISPLAY);
        ASSERT_FALSE(initialised()) << "an earlier test left the display initialised";
    }

    void TearDown() override
    {
        if (display != EGL_NO_DISPLAY && initialised())
            gl->eglTerminate(display);
    }

    bool initialised() const
    {
        // An uninitialised display answers no query.
        bool const answered = gl->eglQueryString(display, EGL_VENDOR) != nullptr;
        (void)gl->eglGetError();
        return answered;
    }

    static VrGpu device()
    {
        auto made = create_vr_gpu(std::nullopt);
        if (auto* error = std::get_if<std::string>(&made))
            throw std::runtime_error(*error);
        return std::move(std::get<VrGpu>(made));
    }
};

}

TEST_F(GpuDisplayTest, TheLastDeviceEndsTheDisplayItStartedButNotOneInUseBefore)
{
    struct Case {
        char const* what;
        bool initialised_before;
        bool initialised_after;
    };
    Case const cases[] = {
        { "started by the device: ended with it", false, false },
        { "initialised by another user first: left to that user", true, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.initialised_before) {
            EGLint major = 0;
            EGLint minor = 0;
            ASSERT_TRUE(gl->eglInitialize(display, &major, &minor));
        }
        {
            auto gpu = device();
            EXPECT_TRUE(initialised());
        }
        EXPECT_EQ(initialised(), c.initialised_after);
        EXPECT_EQ(gl->eglGetCurrentContext(), EGL_NO_CONTEXT) << "the thread keeps no context of a device that went";
        if (initialised())
            gl->eglTerminate(display);
    }
}

TEST_F(GpuDisplayTest, ADisplayStaysWhileAnotherDeviceStillUsesIt)
{
    fakes::FakeOpenVr fake;
    velmarin::testing::FakeOverlayTable runtime;
    auto const overlays = runtime.load();
    auto const popup = velmarin::testing::FakeOverlayTable::create(overlays, "k.popup");
    std::vector<std::uint8_t> const pixels(16 * 16 * 4, 0x80);

    std::optional<VrGpu> first(device());
    auto second = device();
    first.reset();
    EXPECT_TRUE(initialised());
    // The second device still draws and hands over: its display was not ended under it.
    auto const result = upload_texture_frame(second, overlays, popup, pixels, 16, 16);
    ASSERT_TRUE(std::holds_alternative<ErrorCode>(result)) << std::get<std::string>(result);
    EXPECT_EQ(std::get<ErrorCode>(result), 0);
    EXPECT_EQ(fake.shown("k.popup").pixels, std::vector<unsigned char>(pixels.begin(), pixels.end()));
    {
        VrGpu dropped(std::move(second));
    }
    EXPECT_FALSE(initialised());
}
