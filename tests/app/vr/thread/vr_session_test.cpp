// SPDX-License-Identifier: MIT
// A connection's set-up against the fake runtime library, read back from the fake's call
// log and overlay registry: which overlays come in which order with which settings, how a
// key left in use is taken over, what fails the connection and what only leaves a part
// out, the input handles, the dashboard's name and tab icon.
#include "app/vr/thread/vr_session.h"

#include "core/draw/png_file.h"
#include "core/messages.h"
#include "fakes/openvr/fake_openvr.h"
#include "platform/processes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>

using namespace velmarin;
using namespace velmarin::testing;
using velmarin::fakes::FakeOpenVr;
using Lines = std::vector<std::string>;

namespace {

// Overlay keys as the runtime sees them. They share one prefix, by which our_overlays() picks them
// out of the fake's registry, so a new overlay under another prefix would escape the release
// checks.
constexpr char const* popup = "jp.halvorsett.velmarin.popup";
constexpr char const* hud = "jp.halvorsett.velmarin.hud";
constexpr char const* dashboard = "jp.halvorsett.velmarin.dashboard";
// The tab icon has a handle of its own but no create call of its own: it appears with the
// dashboard overlay and goes with it. That is why it is missing from created() and from the counts
// of DestroyOverlay calls.
constexpr char const* thumbnail = "jp.halvorsett.velmarin.dashboard#thumbnail";
// Written in the form settings_of() returns, with the handle taken out. 524288 is 1 << 19, a
// single flag bit, and the final 1 switches it on.
constexpr char const* hide_mark = "SetOverlayFlag 524288 1";

// A 2 x 1 picture: opaque red, then half-transparent blue.
std::vector<std::uint8_t> const icon_pixels { 255, 0, 0, 255, 0, 0, 255, 128 };

// Holds what a connection needs from outside: the fake runtime, a captured log, a scratch
// directory and the replaceable system hooks. A test changes the members first and then calls
// open() or opened(), because the hooks read the members when the set-up calls them. GoogleTest
// builds a new fixture for each test, but the cases inside one test share it, so a loop has to put
// back whatever an earlier case changed.
class VrSessionTest : public ::testing::Test {
protected:
    FakeOpenVr fake;
    LogCapture log;
    // Declared before resources and target, whose initialisers use it; members are initialised in
    // the order of declaration.
    TempDir dir;
    std::filesystem::path resources = dir / "resources";
    std::filesystem::path target = dir / "vr";
    // Taken while the fixture is constructed, before a test can change the language, and put back
    // in TearDown. The language is global to the process, so a test that left it changed would
    // affect the ones after it.
    Lang const lang_before = current_lang();
    // Grows by one entry for each request for a device, and next_case() does not empty it. A test
    // with several cases therefore looks at the last entry or clears the list itself.
    std::vector<std::optional<std::int32_t>> gpu_asked;
    /// The GPU device's failure; without one the real device is made.
    std::optional<std::string> gpu_error { "no device" };
    bool capture { true };
    // The defaults are the spatial panel on and no GPU device, which gives ten overlays: six
    // common ones, the panel and its bar, and two lasers. The lambdas hold the fixture's this, so
    // a change to capture or gpu_error takes effect at the next open without touching this struct.
    vr::VrSessionSystem system {
        .spatial = true,
        .executable = std::filesystem::path("/opt/velmarin/velmarin"),
        .capture_supported = [this] { return capture; },
        .create_gpu = [this](std::optional<std::int32_t> adapter) -> vr::VrGpuResult {
            // Recorded before the failure is returned, so the adapter asked for can be checked in
            // the cases without a device too.
            gpu_asked.push_back(adapter);
            if (gpu_error)
                return *gpu_error;
            return openvr::create_vr_gpu(adapter);
        },
    };

    void SetUp() override
    {
        // The tests overwrite and even delete the picture, so they work on a copy. The copy has to
        // come before the write below: std::filesystem::copy without options fails on a file that
        // already exists.
        std::filesystem::copy(VELMARIN_VR_RESOURCES, resources);
        // Replaces the tab picture with one whose eight bytes are known, so that pixels handed to
        // the runtime can be compared exactly.
        ASSERT_TRUE(draw::write_png_rgba(resources / "velmarin-thumb.png", icon_pixels, 2, 1));
    }
    void TearDown() override { set_current_lang(lang_before); }

    // Loads the fake through the same OpenVrRuntime::load the program offers, initialises it and
    // moves it into the set-up. From there the runtime belongs to the result: inside the
    // connection on success, inside the VrOpenFailure otherwise. A library that cannot be loaded
    // makes std::get throw, which fails the test.
    std::variant<VrConnection, VrOpenFailure> open()
    {
        auto loaded = openvr::OpenVrRuntime::load(FakeOpenVr::library_dir() / "libopenvr_api.so");
        auto runtime = std::move(std::get<openvr::OpenVrRuntime>(loaded));
        EXPECT_EQ(runtime.init(), 0);
        std::vector<std::filesystem::path> const dirs { resources };
        return vr::open_vr_session(std::move(runtime), dirs, target, 4242, system);
    }
    // For the cases where the connection has to succeed. ADD_FAILURE does not stop the test, so
    // the error text is reported first, and then std::get throws std::bad_variant_access because
    // the variant holds no connection.
    VrConnection opened()
    {
        auto result = open();
        if (auto* failure = std::get_if<VrOpenFailure>(&result))
            ADD_FAILURE() << failure->error;
        return std::move(std::get<VrConnection>(result));
    }

    /// A fresh fake and log for the next case, with the case's script run on the fake.
    void next_case(std::function<void(FakeOpenVr&)> const& script = {})
    {
        // The reset comes before the script, since it would wipe the faults the script plants. The
        // captured log is emptied as well, so that lines of the previous case are not counted in
        // this one.
        fake.reset();
        (void)log.take();
        // An empty std::function is the normal case for a run without faults, and calling one
        // would throw.
        if (script)
            script(fake);
    }
    /// The overlays made, in order, as "KEY NAME" (the dashboard's tab icon left out).
    Lines created()
    {
        // A call is logged as "CreateOverlay KEY NAME -> RESULT". The text between the first space
        // and the arrow is kept whole because names contain spaces, as in "Velmarin wrist card". A
        // refused call has "error" after the arrow and is passed over, so a key that was refused
        // and then retried counts once.
        Lines made;
        for (auto const& line : fake.calls()) {
            auto const arrow = line.find(" -> ");
            if ((line.starts_with("CreateOverlay ") || line.starts_with("CreateDashboardOverlay ")) && arrow != std::string::npos
                && line.compare(arrow + 4, 5, "error") != 0)
                made.push_back(line.substr(line.find(' ') + 1, arrow - line.find(' ') - 1));
        }
        return made;
    }
    /// The settings the overlay `key` was given, in order, without its handle.
    Lines settings_of(std::string const& key)
    {
        // The handle is looked up in the fake's present registry, so ask before the overlays are
        // released.
        auto const handle = std::to_string(fake.overlay_handle(key));
        Lines settings;
        for (auto const& line : fake.calls()) {
            auto const first = line.find(' ');
            // The space after the handle is part of the comparison, so that handle 1 does not also
            // match the lines of handle 12. With handle 5, "SetOverlayAlpha 5 0.97" becomes
            // "SetOverlayAlpha 0.97", which lets the expected texts do without handles that the
            // fake gives out.
            if (line.starts_with("Set") && line.compare(first + 1, handle.size() + 1, handle + " ") == 0)
                settings.push_back(line.substr(0, first) + line.substr(first + 1 + handle.size()));
        }
        return settings;
    }
    /// The overlays of this program the fake holds.
    Lines our_overlays()
    {
        // Goes by the prefix alone, so a leftover that a test planted under one of these keys is
        // listed too, and so is the dashboard's tab icon. An empty list therefore means that
        // neither kind remains.
        Lines ours;
        for (auto& key : fake.overlay_keys()) {
            if (key.starts_with("jp.halvorsett.velmarin."))
                ours.push_back(std::move(key));
        }
        return ours;
    }
    // The fallback key adds the process id: popup in process 812 would become
    // "jp.halvorsett.velmarin.popup.812".
    std::string pid_key(std::string const& key) { return fmt::format("{}.{}", key, platform::current_process_id()); }
    /// The board's conditions: no spatial panel, a GPU device, window capture.
    void board_with_gpu()
    {
        // The board needs all three at once. With the spatial panel on it is not made at all, and
        // without a device or window capture it is reported as unusable.
        system.spatial = false;
        gpu_error.reset();
        capture = true;
    }
};

// In the order in which the set-up asks for them, since the test compares the whole sequence of
// calls. They are requested with the spatial panel on and left out with it off.
Lines const panel_actions { "/actions/velmarin/in/panel_right", "/actions/velmarin/in/panel_scroll", "/actions/velmarin/in/panel_a_left",
    "/actions/velmarin/in/panel_b_left", "/actions/velmarin/in/panel_a_right", "/actions/velmarin/in/panel_b_right",
    "/actions/velmarin/in/panel_custom", "/actions/velmarin/in/palm_custom", "/actions/velmarin/in/hand_notify_custom" };

}

// Runs the set-up under four conditions and checks the overlays, their settings, the log and the
// handles in the connection against the fake. The release and the shutdown are checked in the same
// pass, because both depend on what that case made.
TEST_F(VrSessionTest, TheOverlaysComeInTheirOrderWithTheirSettingsAndGoAtTheRelease)
{
    // Every overlay that one of the cases can make, with its settings in the order of the calls.
    // The HUD's transform is a 3 x 4 matrix, row by row, after the device index 0. 0.927184 and
    // 0.374607 are the cosine and sine of 22 degrees, and the last column is 0.9 m times these:
    // 0.337146 down and 0.834465 ahead. The HUD thus hangs 0.9 m from the headset, 22 degrees
    // below straight ahead, and is tilted to face it.
    std::map<std::string, Lines> const settings {
        { popup, { "SetOverlayWidthInMeters 0.42", "SetOverlayAlpha 0.97", "SetOverlaySortOrder 1" } },
        { hud,
            { "SetOverlayWidthInMeters 0.16", "SetOverlayAlpha 0.85",
                "SetOverlayTransformTrackedDeviceRelative 0 1,0,0,0,0,0.927184,0.374607,-0.337146,0,-0.374607,0.927184,-0.834465" } },
        { dashboard, { "SetOverlayWidthInMeters 1.5", "SetOverlayMouseScale 1024 740", "SetOverlayInputMethod 1" } },
        { "jp.halvorsett.velmarin.wrist", { "SetOverlaySortOrder 2" } },
        { "jp.halvorsett.velmarin.cue", { "SetOverlaySortOrder 2", hide_mark } },
        { "jp.halvorsett.velmarin.guide", { "SetOverlaySortOrder 0", hide_mark } },
        { "jp.halvorsett.velmarin.panel", { "SetOverlayWidthInMeters 1.2", "SetOverlaySortOrder 0" } },
        { "jp.halvorsett.velmarin.panel-bar", { "SetOverlaySortOrder 0", hide_mark } },
        { "jp.halvorsett.velmarin.window", { "SetOverlayWidthInMeters 0.8", "SetOverlaySortOrder 0" } },
        { "jp.halvorsett.velmarin.window-bar", { "SetOverlayWidthInMeters 0.42", "SetOverlaySortOrder 0" } },
        { "jp.halvorsett.velmarin.laser-left", { "SetOverlaySortOrder 1", hide_mark } },
        { "jp.halvorsett.velmarin.laser-right", { "SetOverlaySortOrder 1", hide_mark } },
    };
    // Made in all four cases and ahead of the panel or the board. The fault test further down
    // relies on the same six existing by the time the GPU device is asked for.
    Lines const first { "jp.halvorsett.velmarin.popup Velmarin", "jp.halvorsett.velmarin.hud Velmarin HUD",
        "jp.halvorsett.velmarin.dashboard Velmarin", "jp.halvorsett.velmarin.wrist Velmarin wrist card", "jp.halvorsett.velmarin.cue Velmarin cue",
        "jp.halvorsett.velmarin.guide Velmarin guide" };
    Lines const lasers { "jp.halvorsett.velmarin.laser-left Velmarin laser", "jp.halvorsett.velmarin.laser-right Velmarin laser" };
    // Puts the overlays particular to a case between the common six and the lasers, which come
    // last.
    auto with = [&](Lines middle) {
        Lines all = first;
        all.insert(all.end(), middle.begin(), middle.end());
        all.insert(all.end(), lasers.begin(), lasers.end());
        return all;
    };
    struct Case {
        char const* what;
        bool spatial;
        bool gpu;
        bool capture;
        Lines overlays;
        // The log line that explains a missing board. Null means that the board is expected, and
        // the checks below use it in that sense as well.
        char const* board_line;
        bool compositor;
    };
    // Two causes share this one line: no GPU device and no window capture.
    char const* const no_board = "[vr] ツールの窓の板は使えません（OpenGL か X11 の Composite が無い）";
    Case const cases[] = {
        { "the spatial panel on", true, true, true,
            with({ "jp.halvorsett.velmarin.panel Velmarin panel", "jp.halvorsett.velmarin.panel-bar Velmarin panel bar" }),
            "[vr] 空間のパネルがあるので、ツールの窓の板は作りません", true },
        { "the spatial panel off, with a GPU and window capture: the board", false, true, true,
            with({ "jp.halvorsett.velmarin.window Velmarin window", "jp.halvorsett.velmarin.window-bar Velmarin window bar" }), nullptr, false },
        { "the spatial panel off, without a GPU", false, false, true, with({}), no_board, false },
        { "the spatial panel off, without window capture", false, true, false, with({}), no_board, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        next_case();
        system.spatial = c.spatial;
        capture = c.capture;
        gpu_error = c.gpu ? std::nullopt : std::optional<std::string>("no device");
        {
            // The inner block ends the connection's life before the shutdown is counted after it.
            auto connection = opened();
            EXPECT_EQ(created(), c.overlays);
            for (auto const& [key, expected] : settings) {
                // Settings are compared for the overlays this case made. The added space keeps
                // "panel" from matching "panel-bar" and "window" from matching "window-bar".
                if (std::ranges::any_of(c.overlays, [&](auto const& made) { return made.starts_with(key + " "); })) {
                    EXPECT_EQ(settings_of(key), expected) << key;
                }
            }
            // The path lies in the target directory and not in the resources: the runtime is given
            // the copy that the set-up puts there.
            EXPECT_EQ(settings_of(thumbnail), Lines { "SetOverlayFromFile " + (target / "velmarin-thumb.png").string() });
            EXPECT_TRUE(fake.calls_of("ShowOverlay").empty()) << "nothing is shown by the set-up";
            EXPECT_EQ(connection.popup, fake.overlay_handle(popup));
            EXPECT_EQ(connection.dashboard_thumbnail, fake.overlay_handle(thumbnail));
            EXPECT_EQ(connection.panel.has_value(), c.spatial);
            if (connection.panel) {
                EXPECT_EQ(connection.panel->bar_overlay, fake.overlay_handle("jp.halvorsett.velmarin.panel-bar"));
            }
            EXPECT_EQ(connection.board.has_value(), c.board_line == nullptr);
            if (connection.board) {
                EXPECT_EQ(connection.board->overlay, fake.overlay_handle("jp.halvorsett.velmarin.window"));
                EXPECT_EQ(connection.board->bar_overlay, fake.overlay_handle("jp.halvorsett.velmarin.window-bar"));
                EXPECT_FALSE(connection.board->shown);
            }
            ASSERT_TRUE(connection.wrist);
            EXPECT_EQ(connection.wrist->overlay, fake.overlay_handle("jp.halvorsett.velmarin.wrist"));
            EXPECT_TRUE(connection.cue && connection.guide && connection.laser_left && connection.laser_right);
            EXPECT_EQ(connection.compositor_table.present(), c.compositor);
            // The compositor table is requested along with the spatial panel. Without the panel
            // there must be no request at all, not merely an unused table.
            EXPECT_EQ(fake.calls_of("VR_GetGenericInterface FnTable:IVRCompositor_029").size(), c.compositor ? 1U : 0U);
            // The last entry is this case's, as the list runs on through the loop.
            EXPECT_EQ(gpu_asked.back(), std::optional<std::int32_t>(0)) << "the adapter the runtime names";
            EXPECT_EQ(connection.gpu.has_value(), c.gpu);

            auto const lines = log.take();
            auto const has = [&](std::string_view line) { return std::ranges::count(lines, line); };
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "[vr] connected (SteamVR 2.5.1 / lighthouse)") << "logged once the whole set-up succeeded";
            EXPECT_EQ(has("[vr] connected (SteamVR 2.5.1 / lighthouse)"), 1);
            EXPECT_EQ(has("[vr] 試験用: 空間のパネルを動かします（VELMARIN_VR_SPATIAL=1）"), c.spatial ? 1 : 0);
            EXPECT_EQ(has("[vr] OpenGL を使えません。SetOverlayRaw に落とします: no device"), c.gpu ? 0 : 1);
            // The two explanations exclude each other, so together they appear once when the board
            // is missing and not at all when it is there.
            EXPECT_EQ(has("[vr] 空間のパネルがあるので、ツールの窓の板は作りません") + has(no_board), c.board_line ? 1 : 0);
            if (c.board_line) {
                EXPECT_EQ(has(c.board_line), 1);
            }

            // Read before the release, which destroys the HUD along with the rest.
            auto const hud_now = fake.overlay_settings(hud);
            ASSERT_TRUE(hud_now);
            EXPECT_EQ(hud_now->transform_type, 1) << "fixed to a device";
            EXPECT_EQ(hud_now->device, 0U) << "the headset";

            vr::release_vr_overlays(connection);
            EXPECT_EQ(our_overlays(), Lines {}) << "the release destroys every overlay, the tab icon with the dashboard";
            // Ten calls with a panel or a board, eight with neither. The tab icon gets no call of
            // its own.
            EXPECT_EQ(fake.calls_of("DestroyOverlay").size(), c.overlays.size());
        }
        EXPECT_EQ(fake.calls_of("VR_ShutdownInternal").size(), 1U) << "the connection's runtime shuts down as it goes";
    }
}

// Walks through the steps taken when a key is refused with 17, the runtime's "key in use" error:
// find the overlay that holds the key, destroy it and create again. If the key is still refused,
// the overlay is made under the key with the process id added, so the connection succeeds in all
// these cases.
TEST_F(VrSessionTest, AKeyLeftInUseIsTakenOver)
{
    struct Case {
        char const* what;
        std::function<void(FakeOpenVr&)> script;
        std::string key;
        std::string created_as;
        Lines lines;
        // The keys expected to remain after the release; empty unless the planted overlay could
        // not be destroyed.
        Lines left {};
    };
    // The number in brackets is the result of DestroyOverlay: 0 when the leftover went, 10 in the
    // case that makes the call fail.
    auto const destroyed = [](std::string const& key, int result) {
        return fmt::format("[vr] 板の名前 {} が使用中: 残っていた板を消しました（{}）", key, result);
    };
    auto const still = [&](std::string const& key) { return fmt::format("[vr] 板の名前 {} が使用中のままなので {} で作ります", key, pid_key(key)); };
    // A planted fault stays in force for its key, so a 17 on popup refuses the second attempt as
    // well, while the key with the process id is not affected. The dashboard has its own wording
    // for a destroyed leftover and logs nothing when it moves to the other key.
    Case const cases[] = {
        { "a leftover of a crashed run", [](FakeOpenVr& f) { f.add_foreign_overlay(popup, "Velmarin"); }, popup, popup, { destroyed(popup, 0) } },
        { "refused twice without a leftover to find", [](FakeOpenVr& f) { f.fail("CreateOverlay", popup, 17); }, popup, pid_key(popup),
            { still(popup) } },
        { "a leftover that cannot be destroyed",
            [](FakeOpenVr& f) {
                f.add_foreign_overlay(popup, "Velmarin");
                f.fail("DestroyOverlay", popup, 10);
            },
            popup, pid_key(popup), { destroyed(popup, 10), still(popup) }, { popup } },
        { "an optional overlay's leftover", [](FakeOpenVr& f) { f.add_foreign_overlay("jp.halvorsett.velmarin.cue", "x"); },
            "jp.halvorsett.velmarin.cue", "jp.halvorsett.velmarin.cue", { destroyed("jp.halvorsett.velmarin.cue", 0) } },
        { "the dashboard's leftover", [](FakeOpenVr& f) { f.add_foreign_overlay(dashboard, "Velmarin"); }, dashboard, dashboard,
            { fmt::format("[vr] ダッシュボードの名前 {} が使用中: 残っていた板を消しました（0）", dashboard) } },
        { "the dashboard refused twice: its own key without a line", [](FakeOpenVr& f) { f.fail("CreateDashboardOverlay", dashboard, 17); },
            dashboard, pid_key(dashboard), {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        next_case(c.script);
        auto connection = opened();
        auto const made = created();
        // The space after the key tells the plain key from the one with the process id, which
        // begins with the same text.
        EXPECT_EQ(std::ranges::count_if(made, [&](auto const& line) { return line.starts_with(c.created_as + " "); }), 1) << ::testing::PrintToString(made);
        auto const lines = log.take();
        Lines about_keys;
        // Keeps the lines that say a key is in use, in their order. Comparing the whole list also
        // shows that the keys which were free produced no such line.
        std::ranges::copy_if(lines, std::back_inserter(about_keys), [](auto const& line) { return line.find("が使用中") != std::string::npos; });
        EXPECT_EQ(about_keys, c.lines);
        // One search in the whole set-up: keys that were free are not looked up, and the refused
        // one is not searched for again after the second attempt.
        EXPECT_EQ(fake.calls_of("FindOverlay"), Lines { "FindOverlay " + c.key });
        vr::release_vr_overlays(connection);
        EXPECT_EQ(our_overlays(), c.left) << "a leftover that stays is not ours to destroy";
    }
}

// The error text is made of the step and a code. The code is the runtime's own where it gave one,
// such as 108 or 5. A table that is missing although the runtime reported 0 gives -2, and a
// function whose slot is null gives -1.
TEST_F(VrSessionTest, AnEssentialPartThatCannotBeHadFailsTheConnectionAndLeavesNoOverlay)
{
    struct Case {
        char const* what;
        std::function<void(FakeOpenVr&)> script;
        std::string error;
        // How many overlays existed when the step failed. The small window, the HUD and the
        // dashboard are made in that order, so a refused dashboard leaves two to destroy.
        std::size_t destroyed;
    };
    Case const cases[] = {
        { "no system table", [](FakeOpenVr& f) { f.set_table_missing("FnTable:IVRSystem_026", 108); }, "no_system_108", 0 },
        { "no overlay table", [](FakeOpenVr& f) { f.set_table_missing("FnTable:IVROverlay_028", 0); }, "no_overlay_-2", 0 },
        { "the small window refused", [](FakeOpenVr& f) { f.fail("CreateOverlay", popup, 5); }, "create_popup_5", 0 },
        { "the HUD refused", [](FakeOpenVr& f) { f.fail("CreateOverlay", hud, 5); }, "create_hud_5", 1 },
        { "the dashboard refused", [](FakeOpenVr& f) { f.fail("CreateDashboardOverlay", dashboard, 5); }, "create_dashboard_5", 2 },
        { "no CreateDashboardOverlay", [](FakeOpenVr& f) { f.set_slot_null("FnTable:IVROverlay_028", 67); }, "create_dashboard_-1", 2 },
        { "no CreateOverlay", [](FakeOpenVr& f) { f.set_slot_null("FnTable:IVROverlay_028", 1); }, "create_popup_-1", 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        next_case(c.script);
        auto result = open();
        auto* failure = std::get_if<VrOpenFailure>(&result);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->error, c.error);
        EXPECT_TRUE(failure->runtime.initialised()) << "handed back for the thread to shut down";
        // A reported failure does not shut the runtime down; it is still initialised in the
        // result. The fault test below is the opposite case, where no result exists to carry it.
        EXPECT_TRUE(fake.calls_of("VR_ShutdownInternal").empty());
        EXPECT_EQ(our_overlays(), Lines {});
        EXPECT_EQ(fake.calls_of("DestroyOverlay").size(), c.destroyed);
        EXPECT_EQ(log.count("[vr] connected ("), 0U) << "a set-up that failed is no connection";
    }
}

// An exception takes another way out than a reported failure. It passes through to the caller, and
// as no VrOpenFailure can hand the runtime back, the set-up itself must leave it shut down.
TEST_F(VrSessionTest, AFaultInTheMiddleOfTheSetUpDestroysWhatWasMadeAndShutsTheRuntimeDown)
{
    // Thrown from the device hook because that runs in the middle: after the six common overlays
    // and before the panel and the lasers. This is where the count of six below comes from.
    system.create_gpu = [](std::optional<std::int32_t>) -> vr::VrGpuResult { throw std::runtime_error("a fault"); };
    EXPECT_THROW(open(), std::runtime_error);
    EXPECT_EQ(our_overlays(), Lines {}) << "the small window, the HUD, the dashboard and the cards made before it";
    EXPECT_EQ(fake.calls_of("DestroyOverlay").size(), 6U);
    EXPECT_EQ(fake.calls_of("VR_ShutdownInternal").size(), 1U);
}

// Each case breaks one part and expects a connection without it. Parts that depend on the broken
// one go too: without the spatial panel there is no compositor table. Independent ones stay, such
// as the right laser when the left is refused.
TEST_F(VrSessionTest, AnOptionalPartThatCannotBeHadIsLoggedOnceAndLeftOut)
{
    struct Case {
        char const* what;
        // Takes no fake, unlike the scripts of the other tests, because the board cases also have
        // to change the fixture's conditions.
        std::function<void()> script;
        // Null marks a part that is left out silently.
        char const* line;
        std::function<bool(VrConnection const&)> left_out;
    };
    Case const cases[] = {
        { "the wrist card", [this] { fake.fail("CreateOverlay", "jp.halvorsett.velmarin.wrist", 5); }, "[vr] 手首の札の板を作れませんでした（5）",
            [](VrConnection const& c) { return !c.wrist; } },
        { "the in-front cue", [this] { fake.fail("CreateOverlay", "jp.halvorsett.velmarin.cue", 5); },
            "[vr] 合図: 目の前の合図の板を作れませんでした（5）", [](VrConnection const& c) { return !c.cue; } },
        { "the guide card", [this] { fake.fail("CreateOverlay", "jp.halvorsett.velmarin.guide", 5); }, "[vr] 鳥のナビの板を作れませんでした（5）",
            [](VrConnection const& c) { return !c.guide; } },
        { "the spatial panel: no compositor table either",
            [this] { fake.fail("CreateOverlay", "jp.halvorsett.velmarin.panel", 5); }, "[vr] 空間のパネルを作れませんでした（5）",
            [](VrConnection const& c) { return !c.panel && !c.compositor_table.present(); } },
        { "the panel's bar", [this] { fake.fail("CreateOverlay", "jp.halvorsett.velmarin.panel-bar", 5); },
            "[vr] パネルの掴むバーを作れませんでした（5）", [](VrConnection const& c) { return c.panel && !c.panel->bar_overlay; } },
        { "the left laser: the right one is still made", [this] { fake.fail("CreateOverlay", "jp.halvorsett.velmarin.laser-left", 5); },
            "[vr] 自前のレーザーの板を作れませんでした（5）。線は出しません", [](VrConnection const& c) { return !c.laser_left && c.laser_right; } },
        { "the board",
            [this] {
                // Replaces the conditions the loop has just set; with the spatial panel on, the
                // board would not be tried and the planted fault would never be met.
                board_with_gpu();
                fake.fail("CreateOverlay", "jp.halvorsett.velmarin.window", 5);
            },
            "[vr] ツールの窓の板を作れませんでした（5）", [](VrConnection const& c) { return !c.board; } },
        { "the board's bar, without a line",
            [this] {
                board_with_gpu();
                fake.fail("CreateOverlay", "jp.halvorsett.velmarin.window-bar", 5);
            },
            nullptr, [](VrConnection const& c) { return c.board && !c.board->bar_overlay; } },
        { "the settings table", [this] { fake.set_table_missing("FnTable:IVRSettings_003", 108); },
            "[vr] 入力の優先: SteamVR の設定を読めません（IVRSettings 108）", [](VrConnection const& c) { return !c.settings_table.present(); } },
        { "the compositor table", [this] { fake.set_table_missing("FnTable:IVRCompositor_029", 108); },
            "[vr] コンポジターの表を取れません（108）。落としたコマは見ません", [](VrConnection const& c) { return !c.compositor_table.present(); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        next_case();
        // Set again for every case, since the board cases turn the panel off and provide a device.
        // This has to happen before the script, which may choose other conditions.
        system.spatial = true;
        gpu_error = "no device";
        c.script();
        auto connection = opened();
        EXPECT_TRUE(c.left_out(connection));
        auto const lines = log.take();
        if (c.line) {
            EXPECT_EQ(std::ranges::count(lines, c.line), 1);
        } else {
            // The messages about a refused overlay share this wording, so its absence shows that
            // the refused bar was passed over without a line.
            EXPECT_EQ(std::ranges::count_if(lines, [](auto const& line) { return line.find("作れません") != std::string::npos; }), 0);
        }
        // Either one will do, because a case breaks one part at a time and the wrist card and the
        // cue are both among the parts broken.
        EXPECT_TRUE(connection.wrist || connection.cue) << "the rest is made";
        vr::release_vr_overlays(connection);
        EXPECT_EQ(our_overlays(), Lines {});
    }
}

// The runtime's tables are arrays of function pointers, and an entry may be null. A null entry for
// a setting costs that setting alone: all ten overlays are still made, and the call does not
// appear in the log.
TEST_F(VrSessionTest, ACallWhoseSlotIsMissingIsSkippedAndTheRestGoesOn)
{
    struct Case {
        char const* what;
        char const* table;
        std::size_t slot;
        char const* call;
        // What the device hook is expected to receive: the adapter 0 that the runtime names, or
        // nothing when it cannot be asked.
        std::optional<std::int32_t> adapter;
    };
    Case const cases[] = {
        { "no flags", "FnTable:IVROverlay_028", 11, "SetOverlayFlag", 0 },
        { "no sort orders", "FnTable:IVROverlay_028", 20, "SetOverlaySortOrder", 0 },
        { "no widths", "FnTable:IVROverlay_028", 22, "SetOverlayWidthInMeters", 0 },
        { "no device placement", "FnTable:IVROverlay_028", 35, "SetOverlayTransformTrackedDeviceRelative", 0 },
        { "no mouse scale", "FnTable:IVROverlay_028", 52, "SetOverlayMouseScale", 0 },
        { "no adapter query: no preference", "FnTable:IVRSystem_026", 8, "GetDXGIOutputInfo", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        fake.reset();
        fake.set_slot_null(c.table, c.slot);
        // Emptied for each case so that the comparison below also proves that the device was
        // requested exactly once.
        gpu_asked.clear();
        auto connection = opened();
        EXPECT_EQ(created().size(), 10U);
        for (auto const& line : fake.calls())
            EXPECT_FALSE(line.starts_with(c.call)) << line;
        EXPECT_EQ(gpu_asked, std::vector { c.adapter });
        vr::release_vr_overlays(connection);
    }
}

// Compares the complete sequence of handle requests, which shows where the set-up stops. A refused
// essential handle ends the input set-up and leaves the device poses as the substitute. A refused
// priority set costs the priority alone, and a refused optional action costs just its own handle.
TEST_F(VrSessionTest, TheInputHandlesAreTakenInOrderAndEachFailureHasItsOwnReach)
{
    // The main set and the three actions without which the connection has no input actions at all.
    Lines const essential { "GetActionSetHandle /actions/velmarin", "GetActionHandle /actions/velmarin/in/pointer_left",
        "GetActionHandle /actions/velmarin/in/pointer_right", "GetActionHandle /actions/velmarin/out/haptic" };
    Lines optional;
    for (auto const* path : { "grab_left", "grab_right", "grab_left_value", "grab_right_value", "capture", "phone_left", "phone_right", "trigger_left",
             "trigger_right", "trigger_left_value", "trigger_right_value" })
        optional.push_back(fmt::format("GetActionHandle /actions/velmarin/in/{}", path));
    Lines panel;
    for (auto const& path : panel_actions)
        panel.push_back("GetActionHandle " + path);
    Lines const sources { "GetInputSourceHandle /user/hand/left", "GetInputSourceHandle /user/hand/right" };
    // The second action set comes after everything else, so a refusal here finds the main actions
    // and the hands already taken.
    Lines const priority { "GetActionSetHandle /actions/velmarin_priority", "GetActionHandle /actions/velmarin_priority/in/trigger_left",
        "GetActionHandle /actions/velmarin_priority/in/trigger_right", "GetActionHandle /actions/velmarin_priority/in/trigger_left_value",
        "GetActionHandle /actions/velmarin_priority/in/trigger_right_value" };
    auto join = [](std::initializer_list<Lines> parts) {
        Lines all;
        for (auto const& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Case {
        char const* what;
        bool spatial;
        std::function<void(FakeOpenVr&)> script;
        Lines calls;
        char const* line;
        bool actions;
        bool priority;
    };
    // A refused call is logged too, so it is the last one in the expected list. With pointer_right
    // refused these are the set, pointer_left and pointer_right: three entries, with no optional
    // actions, hands or priority set after them.
    Case const cases[] = {
        { "the spatial panel on", true, {}, join({ essential, optional, panel, sources, priority }), nullptr, true, true },
        { "the spatial panel off: no panel actions", false, {}, join({ essential, optional, sources, priority }), nullptr, true, true },
        { "an essential action refused", true, [](FakeOpenVr& f) { f.fail("GetActionHandle", "/actions/velmarin/in/pointer_right", 3); },
            Lines(essential.begin(), essential.begin() + 3), "[vr] 操作のハンドルを取れませんでした（3）。装置の姿勢で代用します", false, false },
        { "the main set refused", true, [](FakeOpenVr& f) { f.fail("GetActionSetHandle", "/actions/velmarin", 4); }, Lines { essential[0] },
            "[vr] 操作のハンドルを取れませんでした（4）。装置の姿勢で代用します", false, false },
        { "the priority set refused", true, [](FakeOpenVr& f) { f.fail("GetActionSetHandle", "/actions/velmarin_priority", 4); },
            join({ essential, optional, panel, sources, Lines { priority[0] } }),
            "[vr] 入力の優先: 操作の組を取れませんでした（4）。トリガーは今までどおり VRChat にも届きます", true, false },
        { "no input table", true, [](FakeOpenVr& f) { f.set_table_missing("FnTable:IVRInput_011", 108); }, {}, nullptr, false, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        next_case(c.script);
        system.spatial = c.spatial;
        auto connection = opened();
        Lines taken;
        for (auto const& line : fake.calls()) {
            // "GetAction" covers both the set and the action requests, so their order relative to
            // each other is part of the comparison.
            if (line.starts_with("GetAction") || line.starts_with("GetInputSource"))
                taken.push_back(line);
        }
        EXPECT_EQ(taken, c.calls);
        EXPECT_EQ(connection.actions.has_value(), c.actions);
        EXPECT_EQ(connection.priority.has_value(), c.priority);
        // The hands are requested after the actions, so they are missing whenever the actions are.
        EXPECT_EQ(connection.left_hand.has_value(), c.actions);
        if (c.line) {
            EXPECT_EQ(log.count(c.line), 1U);
        }
        if (connection.actions) {
            // The panel's handles exist with the spatial panel alone; the grab and trigger handles
            // are there in either case.
            EXPECT_EQ(connection.actions->panel_scroll.has_value(), c.spatial);
            EXPECT_TRUE(connection.actions->grab_left && connection.actions->trigger_value_right);
        }
        vr::release_vr_overlays(connection);
    }

    // An optional action refused leaves that handle alone out.
    fake.reset();
    // Two faults in one run, each on one side of a pair, so that the other side shows that the
    // loss does not spread.
    fake.fail("GetActionHandle", "/actions/velmarin/in/grab_left", 3);
    fake.fail("GetInputSourceHandle", "/user/hand/right", 3);
    auto connection = opened();
    ASSERT_TRUE(connection.actions);
    EXPECT_FALSE(connection.actions->grab_left);
    EXPECT_TRUE(connection.actions->grab_right);
    EXPECT_TRUE(connection.left_hand);
    EXPECT_FALSE(connection.right_hand);
    EXPECT_TRUE(connection.priority);
    vr::release_vr_overlays(connection);
}

// The name is chosen when the overlay is created, so the language has to be set before the
// connection is opened. Japanese has its own name; English and Korean both give the Latin one.
TEST_F(VrSessionTest, TheDashboardIsNamedInTheUiLanguageOfTheMoment)
{
    for (auto const& [lang, name] : { std::pair { Lang::Ja, "ヴェルマ" }, std::pair { Lang::En, "Velmarin" }, std::pair { Lang::Ko, "Velmarin" } }) {
        SCOPED_TRACE(name);
        fake.reset();
        set_current_lang(lang);
        auto connection = opened();
        EXPECT_TRUE(fake.calls_of("CreateDashboardOverlay").at(0).starts_with(fmt::format("CreateDashboardOverlay {} {} -> ", dashboard, name)));
        // Ends with the handle, so this also ties the logged call to the handle kept in the
        // connection.
        EXPECT_EQ(fake.calls_of("CreateOverlay jp.halvorsett.velmarin.popup").at(0), fmt::format("CreateOverlay {} Velmarin -> {}", popup, connection.popup))
            << "the product name of the other overlays stays";
        vr::release_vr_overlays(connection);
    }
}

// Covers both ways of delivering the picture. An ASCII path is passed by name, with the pixels as
// the fallback when the runtime refuses it. A path with other characters goes straight to the
// pixels. If neither works the tab has no picture, but the connection still opens.
TEST_F(VrSessionTest, TheDashboardIconGoesByItsPathOrAsPixels)
{
    auto const local = dir / "ユーザー" / "vr";
    struct Case {
        char const* what;
        std::filesystem::path target;
        std::function<void()> script;
        // by_path says that the path was tried, raw that pixels arrived. Both are true when the
        // path was refused and the pixels took its place; both are false when the tab ends up
        // without a picture.
        bool by_path;
        bool raw;
        std::vector<char const*> lines;
    };
    Case const cases[] = {
        { "an ASCII path", dir / "vr", {}, true, false, {} },
        { "a path the runtime refuses", dir / "vr", [this] { fake.fail("SetOverlayFromFile", thumbnail, 10); }, true, true,
            { "[vr] ダッシュボードのタブの絵: SetOverlayFromFile が失敗しました（10）。画素で渡します" } },
        { "a path with Japanese in it", local, {}, false, true, {} },
        { "a broken picture", local, [this] { write_text(resources / "velmarin-thumb.png", "\x89PNG\r\n\x1a\n broken"); }, false, false,
            { "[vr] ダッシュボードのタブの絵を読めませんでした" } },
        { "no picture at all", dir / "vr", [this] { std::filesystem::remove(resources / "velmarin-thumb.png"); }, false, false,
            { "[vr] ダッシュボードのタブの絵（velmarin-thumb.png）がありません" } },
        { "pixels the runtime cannot take", local, [this] { fake.set_slot_null("FnTable:IVROverlay_028", 62); }, false, false,
            { "[vr] ダッシュボードのタブの絵: SetOverlayRaw が失敗しました（-1）" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        next_case();
        // Earlier cases leave copies in the target directories and a broken or deleted source
        // picture. Both are put right before the script runs, so that a case cannot succeed with
        // the picture of the one before it.
        std::filesystem::remove_all(dir / "vr");
        std::filesystem::remove_all(local);
        ASSERT_TRUE(draw::write_png_rgba(resources / "velmarin-thumb.png", icon_pixels, 2, 1));
        target = c.target;
        if (c.script)
            c.script();
        auto connection = opened();
        EXPECT_EQ(fake.calls_of("SetOverlayFromFile").size(), c.by_path ? 1U : 0U);
        auto const icon = fake.overlay_settings(thumbnail);
        ASSERT_TRUE(icon);
        // A path that was tried and refused must not remain as the overlay's file.
        EXPECT_EQ(icon->file, c.by_path && !c.raw ? (target / "velmarin-thumb.png").string() : "");
        EXPECT_EQ(fake.last_raw_picture(thumbnail), c.raw ? icon_pixels : std::vector<std::uint8_t> {}) << "R, G, B, A as the file holds them";
        if (c.raw) {
            // Width 2, height 1 and 4 bytes for each pixel, which accounts for the eight bytes of
            // icon_pixels.
            EXPECT_EQ(settings_of(thumbnail).back(), "SetOverlayRaw 2 1 4");
        }
        auto const lines = log.take();
        auto const about_icon = std::ranges::count_if(lines, [](auto const& line) { return line.find("タブの絵") != std::string::npos; });
        // The total is compared as well as the single lines, so an extra message about the icon
        // fails the case. The direct change to pixels for a Japanese path is expected to log
        // nothing.
        EXPECT_EQ(about_icon, static_cast<std::ptrdiff_t>(c.lines.size()));
        for (auto const* line : c.lines)
            EXPECT_EQ(std::ranges::count(lines, line), 1) << line;
        vr::release_vr_overlays(connection);
    }
}

// What cannot be read stays empty while the rest of the line keeps its form, hence the two spaces
// after SteamVR without a version. A byte that is not UTF-8 is replaced: 0xFF becomes U+FFFD, the
// bytes EF BF BD, so the log line remains valid text.
TEST_F(VrSessionTest, TheConnectedLineNamesTheRuntimeAndTheTrackingSystem)
{
    struct Case {
        char const* what;
        std::function<void(FakeOpenVr&)> script;
        char const* line;
    };
    Case const cases[] = {
        { "both known", {}, "[vr] connected (SteamVR 2.5.1 / lighthouse)" },
        { "no version call", [](FakeOpenVr& f) { f.set_slot_null("FnTable:IVRSystem_026", 49); }, "[vr] connected (SteamVR  / lighthouse)" },
        { "no property call", [](FakeOpenVr& f) { f.set_slot_null("FnTable:IVRSystem_026", 28); }, "[vr] connected (SteamVR 2.5.1 / )" },
        { "a version that is not UTF-8", [](FakeOpenVr& f) { f.set_runtime_version("2.\xff"); }, "[vr] connected (SteamVR 2.\xEF\xBF\xBD / lighthouse)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        next_case(c.script);
        auto connection = opened();
        EXPECT_EQ(log.count(c.line), 1U);
        vr::release_vr_overlays(connection);
    }
}

// Follows a missing library to its visible effect: the connection opens without a device, the
// reason is logged once, and a picture still reaches the overlay as raw pixels.
TEST_F(VrSessionTest, WithoutTheEglLibraryTheConnectionHasNoDeviceAndShowsPicturesRaw)
{
    // The real device, with an EGL library that is not there.
    system.create_gpu = [](std::optional<std::int32_t> adapter) -> vr::VrGpuResult {
        return openvr::create_vr_gpu(adapter, "libEGL-none.so.1");
    };
    auto connection = opened();
    EXPECT_FALSE(connection.gpu.has_value());
    auto const lines = log.take();
    EXPECT_EQ(std::ranges::count_if(lines,
                  [](auto const& line) {
                      // Matches the beginning alone, because further text may follow the name of
                      // the library.
                      return line.starts_with("[vr] OpenGL を使えません。SetOverlayRaw に落とします: libEGL-none.so.1 を開けません");
                  }),
        1);
    // 8 x 8 pixels of 4 bytes, 256 bytes in all, the size that the call below states through its
    // width and height.
    std::vector<std::uint8_t> const pixels(8 * 8 * 4, 0x40);
    openvr::OnceKeys once;
    // The null pointer stands for the missing device and sends the picture by the raw way, using
    // just the overlay table.
    openvr::submit_overlay_pixels(nullptr, connection.overlay_table, once, connection.popup, pixels, 8, 8);
    auto const shown = fake.shown(popup);
    EXPECT_EQ(shown.kind, FakeOpenVr::Shown::Kind::Raw);
    EXPECT_EQ(shown.pixels, std::vector<unsigned char>(pixels.begin(), pixels.end()));
    vr::release_vr_overlays(connection);
}
