// SPDX-License-Identifier: MIT
#include "app/vr/openvr/tables.h"

#include "fakes/openvr/fake_openvr.h"
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

using namespace velmarin;
using namespace velmarin::openvr;
using velmarin::fakes::FakeOpenVr;

namespace {

// The fake runtime opened as the program opens it, with its tables.
class TablesTest : public ::testing::Test {
protected:
    // Members are initialised in this order: the library must be open before get_interface can
    // look up its entry symbol. They go in reverse order, so the library handle is dropped before
    // the fake.
    FakeOpenVr fake;
    platform::SharedLibrary library = open_fake();
    GetGenericInterfaceFn get_interface = reinterpret_cast<GetGenericInterfaceFn>(library.symbol(get_interface_entry_name).value());

    // Runs as a member initialiser, where a fatal assertion cannot be used, so a library that does
    // not open is reported by an exception that stops the test before its body.
    static platform::SharedLibrary open_fake()
    {
        auto opened = platform::SharedLibrary::open((FakeOpenVr::library_dir() / "libopenvr_api.so").string());
        if (!opened)
            throw std::runtime_error(opened.error().full_text());
        return std::move(*opened);
    }

    // The result is returned even when the load failed, since a fatal assertion needs a function
    // returning void. The expectation still fails the test and names the interface.
    FnTable table(Interface interface)
    {
        auto request = load_fn_table(get_interface, interface);
        EXPECT_EQ(request.error, 0) << interface.name;
        return request.table;
    }
    Handle new_overlay(FnTable const& overlays, std::string const& key)
    {
        auto made = create_overlay(overlays, key, "test");
        EXPECT_EQ(made.error, 0);
        return made.handle;
    }
};

}

TEST_F(TablesTest, TablesAreAskedForByTheirExactVersionedNames)
{
    // The loop asks in list order, and the call log below is compared in that same order, so a
    // changed order fails as much as a changed version suffix.
    for (auto const interface :
        { system_interface, overlay_interface, applications_interface, input_interface, settings_interface, compositor_interface })
        EXPECT_TRUE(table(interface).present()) << interface.name;
    EXPECT_EQ(fake.calls_of("VR_GetGenericInterface"),
        (std::vector<std::string> { "VR_GetGenericInterface FnTable:IVRSystem_026", "VR_GetGenericInterface FnTable:IVROverlay_028",
            "VR_GetGenericInterface FnTable:IVRApplications_008", "VR_GetGenericInterface FnTable:IVRInput_011",
            "VR_GetGenericInterface FnTable:IVRSettings_003", "VR_GetGenericInterface FnTable:IVRCompositor_029" }));
}

TEST_F(TablesTest, ATableThatCannotBeHadGivesItsErrorCode)
{
    // Three failures stay distinguishable: the runtime's own code is passed through (108), a null
    // table reported with code 0 becomes -2, and a missing entry function gives -1 without a call
    // to the runtime.
    fake.set_table_missing(settings_interface.name, 108);
    auto refused = load_fn_table(get_interface, settings_interface);
    EXPECT_FALSE(refused.table.present());
    EXPECT_EQ(refused.error, 108);

    fake.set_table_missing(settings_interface.name, 0);
    auto empty = load_fn_table(get_interface, settings_interface);
    EXPECT_FALSE(empty.table.present());
    EXPECT_EQ(empty.error, -2) << "no table and no error";

    auto without_entry = load_compositor_table(nullptr);
    EXPECT_FALSE(without_entry.table.present());
    EXPECT_EQ(without_entry.error, -1) << "a library without VR_GetGenericInterface";
}

TEST_F(TablesTest, ACallThroughAMissingShortOrEmptySlotIsSkippedWithItsFailureValue)
{
    // The library's table may be shorter than the program assumes for nothing but a slot
    // count the program was given: the count alone decides, before the table is read.
    fake.set_table_length(overlay_interface.name, 60);
    // With a count of 60 the usable slots are 0 to 59. Creating an overlay lies inside that range
    // and works, while SetOverlayTexture is slot 60, the first one outside, so the call returns
    // the skipped value and never reaches the fake.
    FnTable const short_overlays { static_cast<Slot const*>(fake.table(overlay_interface.name)), 60 };
    auto const handle = new_overlay(short_overlays, "jp.halvorsett.velmarin.hud");
    Texture texture { nullptr, 0, 0 };
    EXPECT_EQ(call(short_overlays, overlay::set_overlay_texture, skipped, handle, &texture), -1);
    EXPECT_TRUE(fake.calls_of("SetOverlayTexture").empty());

    // An empty entry inside the count.
    fake.set_slot_null(system_interface.name, 49);
    // The table itself still loads; only the one entry is null. The wrapper checks the entry
    // before calling it and gives an empty version text.
    auto const systems = table(system_interface);
    EXPECT_EQ(get_runtime_version(systems), "");
    EXPECT_TRUE(fake.calls_of("GetRuntimeVersion").empty());
    fake.reset();
    // The table is asked for again after the reset instead of reusing the earlier one, whose slot
    // had been emptied.
    EXPECT_EQ(get_runtime_version(table(system_interface)), "2.5.1");

    // An absent table, for each kind of result.
    FnTable const absent;
    // Each kind of call has its own failure value: -1 for error codes, the value passed by the
    // caller for a direct call, an empty optional for a lookup, false for a call without a result.
    EXPECT_EQ(create_overlay(absent, "k", "n").error, -1);
    EXPECT_FALSE(call(absent, overlay::is_dashboard_visible, false));
    EXPECT_FALSE(find_overlay(absent, "k"));
    EXPECT_FALSE(call_void(absent, settings::set_bool, "a", "b", true, nullptr));
    EXPECT_EQ(get_global_action_set_priority(absent).error, -1);
    // Unknown and not Released, so that a missing table is not taken for a button that was let go.
    EXPECT_EQ(get_digital_action(absent, 1), DigitalState::Unknown);
}

TEST_F(TablesTest, OverlayReadsKeepOnlyUsableAnswers)
{
    auto const overlays = table(overlay_interface);
    auto const handle = new_overlay(overlays, "jp.halvorsett.velmarin.popup");
    struct WidthCase {
        float width;
        std::optional<float> read;
    };
    // The setter accepts each of these widths with code 0, so it is the read that drops zero,
    // negative, infinite and NaN values. Only 0.42 comes back.
    for (auto const c : { WidthCase { 0.0F, std::nullopt }, WidthCase { -0.3F, std::nullopt },
             WidthCase { std::numeric_limits<float>::infinity(), std::nullopt }, WidthCase { std::nanf(""), std::nullopt },
             WidthCase { 0.42F, 0.42F } }) {
        ASSERT_EQ(call(overlays, overlay::set_overlay_width_in_meters, skipped, handle, c.width), 0);
        EXPECT_EQ(get_overlay_width(overlays, handle), c.read) << c.width;
    }

    Matrix34 const place { { { 1, 0, 0, 0.1F }, { 0, 1, 0, 0.2F }, { 0, 0, 1, -0.3F } } };
    // The device index must be below 64: 63 is the last one kept, 64 the first one dropped,
    // although the runtime took all three.
    for (std::uint32_t const device : { 63U, 64U, 1000U }) {
        ASSERT_EQ(call(overlays, overlay::set_overlay_transform_tracked_device_relative, skipped, handle, device, &place), 0);
        auto read = get_overlay_transform_device(overlays, handle);
        EXPECT_EQ(read.has_value(), device < 64) << device;
        if (read) {
            EXPECT_FLOAT_EQ(read->transform.m[2][3], -0.3F);
        }
    }

    // Setting the transform in universe 0 succeeds, yet the read gives nothing, because a position
    // relative to another origin would be misread as a standing one.
    ASSERT_EQ(call(overlays, overlay::set_overlay_transform_absolute, skipped, handle, 0, &place), 0);
    EXPECT_FALSE(get_overlay_transform_absolute(overlays, handle)) << "not the standing universe";
    ASSERT_EQ(call(overlays, overlay::set_overlay_transform_absolute, skipped, handle, standing_universe, &place), 0);
    EXPECT_TRUE(get_overlay_transform_absolute(overlays, handle));

    EXPECT_FALSE(get_overlay_texture_size(overlays, handle)) << "no picture yet";
    // Three pixels wide, two high, four bytes each: 24 bytes. The size read back must be 3 by 2,
    // which would show width and height swapped.
    std::vector<unsigned char> pixels(4 * 3 * 2, 0x7F);
    ASSERT_EQ(call(overlays, overlay::set_overlay_raw, skipped, handle, static_cast<void*>(pixels.data()), 3U, 2U, 4U), 0);
    auto size = get_overlay_texture_size(overlays, handle);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 3U);
    EXPECT_EQ(size->height, 2U);

    EXPECT_FALSE(find_overlay(overlays, "jp.halvorsett.velmarin.nothing"));
    EXPECT_EQ(find_overlay(overlays, "jp.halvorsett.velmarin.popup"), handle);
    auto const dashboard = create_dashboard_overlay(overlays, "jp.halvorsett.velmarin.dashboard", "Velmarin");
    EXPECT_EQ(dashboard.error, 0);
    EXPECT_NE(dashboard.main, dashboard.thumbnail);
}

TEST_F(TablesTest, ActionReadsTellInactiveFromReleased)
{
    auto const input = table(input_interface);
    auto const action = get_action_handle(input, "/actions/velmarin/in/trigger");
    ASSERT_EQ(action.error, 0);
    // Three rows of four, the translation in each row's last column. Index 7 is row 1, column 3,
    // which is the 1.5 expected from m[1][3] below.
    float const pose[12] = { 1, 0, 0, 0.5F, 0, 1, 0, 1.5F, 0, 0, 1, -0.5F };
    struct Case {
        char const* what;
        bool active;
        bool state;
        float x;
        float const* pose;
        DigitalState digital;
        bool analog;
        bool posed;
    };
    // The inactive case carries a pressed state, a finite x and a pose, none of which may be
    // believed. A NaN in x loses only the analog value; the digital state and the pose of the same
    // action are still read.
    Case const cases[] = {
        { "inactive", false, true, 0.5F, pose, DigitalState::Unknown, false, false },
        { "released", true, false, 0.25F, nullptr, DigitalState::Released, true, false },
        { "pressed", true, true, 0.75F, pose, DigitalState::Pressed, true, true },
        { "not finite", true, true, std::numeric_limits<float>::quiet_NaN(), pose, DigitalState::Pressed, false, true },
    };
    for (auto const& c : cases) {
        fake.set_action("/actions/velmarin/in/trigger", c.active, c.state, c.x, 0.5F, c.pose);
        EXPECT_EQ(get_digital_action(input, action.handle), c.digital) << c.what;
        EXPECT_EQ(get_analog_action(input, action.handle).has_value(), c.analog) << c.what;
        EXPECT_EQ(get_analog_x(input, action.handle).ok, c.analog) << c.what;
        auto const read = get_pose_action(input, action.handle);
        EXPECT_EQ(read.has_value(), c.posed) << c.what;
        if (read) {
            EXPECT_FLOAT_EQ(read->m[1][3], 1.5F) << c.what;
        }
    }
    // The records go over with the sizes the library checks, unrestricted to a device.
    EXPECT_EQ(fake.calls_of("GetDigitalActionData").front(), "GetDigitalActionData /actions/velmarin/in/trigger 24 0");
    EXPECT_EQ(fake.calls_of("GetAnalogActionData").front(), "GetAnalogActionData /actions/velmarin/in/trigger 48 0");
    EXPECT_EQ(fake.calls_of("GetPoseActionDataForNextFrame").front(), "GetPoseActionDataForNextFrame /actions/velmarin/in/trigger 1 96 0");

    fake.set_setting_bool("steamvr", "globalActionSetPriority", true, 0);
    auto const priority = get_global_action_set_priority(table(settings_interface));
    EXPECT_TRUE(priority.value);
    EXPECT_EQ(priority.error, 0);
}

TEST_F(TablesTest, EventsComeInTheLinuxRecordAndAnyOtherSizeIsRefused)
{
    auto const system = table(system_interface);
    auto const overlays = table(overlay_interface);
    auto const handle = new_overlay(overlays, "jp.halvorsett.velmarin.dashboard");
    fake.push_event(event_quit);
    fake.push_overlay_mouse_event("jp.halvorsett.velmarin.dashboard", 301, 3, 612.5F, 128.25F, 1);

    // A buffer as large as the largest size asked for, so a size taken cannot write past it.
    alignas(Event) std::array<std::byte, 128> buffer {};
    // The Event view lies over the larger buffer, whose alignas makes the cast pointer suitably
    // aligned.
    auto* event = reinterpret_cast<Event*>(buffer.data());
    // The sizes step round the accepted one: 59 and 61 are one byte off on either side. Both the
    // system queue and the overlay queue must refuse each of them.
    for (std::uint32_t const size : { 0U, 56U, 59U, 61U, 64U, 72U, 128U }) {
        EXPECT_FALSE(call(system, sys::poll_next_event, false, event, size)) << size;
        EXPECT_FALSE(call(overlays, overlay::poll_next_overlay_event, false, handle, event, size)) << size;
    }
    EXPECT_EQ(buffer, (std::array<std::byte, 128> {})) << "a refused call writes nothing";

    // The runtime's own size: the events refused above are still there.
    ASSERT_TRUE(call(system, sys::poll_next_event, false, event, std::uint32_t { sizeof(Event) }));
    EXPECT_EQ(event->event_type, event_quit);
    ASSERT_TRUE(call(overlays, overlay::poll_next_overlay_event, false, handle, event, std::uint32_t { sizeof(Event) }));
    EXPECT_EQ(event->event_type, 301U);
    EXPECT_EQ(event->tracked_device_index, 3U);
    MouseEventData mouse {};
    // The payload is copied out as bytes, so no MouseEventData is read through a pointer to
    // storage of another type.
    std::memcpy(&mouse, event->data, sizeof mouse);
    EXPECT_FLOAT_EQ(mouse.x, 612.5F);
    EXPECT_FLOAT_EQ(mouse.y, 128.25F);
    EXPECT_EQ(mouse.button, 1U);
    // The mouse event went to the overlay's own queue, so the quit event was the only one here.
    EXPECT_FALSE(call(system, sys::poll_next_event, false, event, std::uint32_t { sizeof(Event) })) << "none left";
}

TEST(ToCString, TextsAndPathsAsTheLibraryTakesThem)
{
    // The explicit length of 3 keeps the NUL and the b in the view; built from the literal alone
    // it would end after the a. The text is dropped whole instead of being cut to "a".
    EXPECT_EQ(to_c_string(std::string_view("a\0b", 3)), "") << "an embedded NUL gives the empty string";
    EXPECT_EQ(to_c_string(std::string_view("ヴェルマ")), "ヴェルマ");
    EXPECT_EQ(path_to_c_string(std::filesystem::path("/tmp/a\xff.json")), "/tmp/a\xEF\xBF\xBD.json") << "bytes that are not UTF-8 are replaced";
}
