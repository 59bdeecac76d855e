// SPDX-License-Identifier: MIT
// The capture hotkey: the grammar of its text, and the thread "velmarin-hotkey" grabbing
// the key on a display of its own, pressed from outside with XTest, paused, and refused
// when another client holds the key.
#include "app/hotkey/hotkey_state.h"
#include "app/hotkey/hotkey_thread.h"

#include "support/child_process.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/private_display.h"

#include <gtest/gtest.h>

#include <atomic>

namespace velmarin {
namespace {

using platform::hotkey_modifier::alt;
using platform::hotkey_modifier::control;
using platform::hotkey_modifier::shift;
using platform::hotkey_modifier::win;
// Function keys have consecutive codes, so Fn is f1 + (n - 1): F5 is f1 + 4 and F24 is f1 + 23.
constexpr std::uint32_t f1 = platform::key_f1;

// A parse has three outcomes: a key with its modifiers, Invalid, or std::monostate for text that
// is empty or blank. Blank text therefore means no hotkey and is not an error.
TEST(HotkeyText, Grammar)
{
    struct Case {
        char const* text;
        HotkeyParse expected;
    };
    HotkeyKey const ctrl_alt_k { control | alt, 'K' };
    // Order, letter case, repeated modifiers and surrounding spaces, the ideographic one included,
    // make no difference. Exactly one key is needed. A letter or digit needs a modifier besides
    // Shift, while a function key may stand alone. Function numbers run from 1 to 24 without
    // leading zeros, and a full-width letter is not taken for its ASCII form.
    Case const cases[] = {
        { "Ctrl+Alt+K", ctrl_alt_k },
        { " ctrl + alt + k ", ctrl_alt_k },
        { "CONTROL+ALT+K", ctrl_alt_k },
        { "ALT+CTRL+k", ctrl_alt_k },
        { "K+Ctrl+Alt", ctrl_alt_k },
        { "\u3000Ctrl+Alt+K\u3000", ctrl_alt_k },
        { "Ctrl+Ctrl+Alt+K", ctrl_alt_k },
        { "Alt+Shift+F5", HotkeyKey { alt | shift, f1 + 4 } },
        { "F9", HotkeyKey { 0, f1 + 8 } },
        { "F13", HotkeyKey { 0, f1 + 12 } },
        { "Shift+F5", HotkeyKey { shift, f1 + 4 } },
        { "Win+Shift+S", HotkeyKey { win | shift, 'S' } },
        { "Meta+1", HotkeyKey { win, '1' } },
        { "Ctrl+F24", HotkeyKey { control, f1 + 23 } },
        { "K", HotkeyRegistration::Invalid },
        { "A", HotkeyRegistration::Invalid },
        { "Shift+K", HotkeyRegistration::Invalid },
        { "Shift+1", HotkeyRegistration::Invalid },
        { "Ctrl+Alt", HotkeyRegistration::Invalid },
        { "Ctrl+K+L", HotkeyRegistration::Invalid },
        { "Ctrl++K", HotkeyRegistration::Invalid },
        { "Ctrl+", HotkeyRegistration::Invalid },
        { "Ctrl+F0", HotkeyRegistration::Invalid },
        { "Ctrl+F01", HotkeyRegistration::Invalid },
        { "Ctrl+F001", HotkeyRegistration::Invalid },
        { "Ctrl+F25", HotkeyRegistration::Invalid },
        { "Ctrl+Space", HotkeyRegistration::Invalid },
        { "Ctrl+Ｋ", HotkeyRegistration::Invalid },
        { "", std::monostate {} },
        { "   ", std::monostate {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_hotkey_text(c.text), c.expected) << c.text;
}

std::string registration_word()
{
    // The hotkey thread changes the registration, so it is read under the state lock, which is
    // held until the returned string is built.
    auto guard = lock_hotkey_state();
    return hotkey_registration_word(hotkey_state().registration);
}

// The hotkey thread on a display of the test's own, so that no other test's grab or key
// press meets it.
class HotkeyThreadTest : public ::testing::Test {
protected:
    // The pause flag and the text are shared by the whole process, so each test sets them before
    // its thread starts. A skip here leaves the test body out, but TearDown still runs and finds
    // no thread.
    void SetUp() override
    {
        if (display.name().empty())
            GTEST_SKIP() << "no private display: " << display.why();
        set_hotkey_paused(false);
        store_hotkey_text("Ctrl+Alt+K");
    }
    void TearDown() override
    {
        // The handlers point into this fixture, so the thread goes before the counters, and before
        // unpausing could give it another registration to do.
        thread.reset();
        set_hotkey_paused(false);
    }

    // Returns after the first registration report, so a test can read registration_word() at once.
    // The report comes for a failed attempt too, which is why a test with a taken key can also use
    // this.
    void start()
    {
        auto hotkey = platform::open_global_hotkey();
        ASSERT_TRUE(hotkey) << hotkey.error().full_text();
        HotkeyThread::Handlers handlers;
        handlers.registered = [this] { ++registrations; };
        handlers.pressed = [this] { ++presses; };
        auto started = HotkeyThread::start(std::move(*hotkey), std::move(handlers));
        ASSERT_TRUE(started) << started.error().full_text();
        thread = std::move(*started);
        ASSERT_TRUE(testing::eventually([&] { return registrations.load() >= 1; })) << "the thread registers once at start";
    }
    // Presses the keys through XTest, as a person would, and waits until the server took them.
    static void press(std::string const& keys)
    {
        auto done = testing::run_command({ "xdotool", "key", keys });
        ASSERT_EQ(done.status, 0) << "xdotool key " << keys;
    }

    testing::PrivateDisplay display;
    testing::LogCapture log;
    // Counts attempts, whatever their outcome: "off", "invalid" and "failed" raise it as well as
    // "ok". Atomic, as the handlers run on the hotkey thread.
    std::atomic<int> registrations { 0 };
    std::atomic<int> presses { 0 };
    // Declared last, so it is destroyed before the counters, the log and the display it uses.
    std::unique_ptr<HotkeyThread> thread;
};

TEST_F(HotkeyThreadTest, PressesArriveOncePausedPressesDoNot)
{
    start();
    EXPECT_EQ(registration_word(), "ok");

    press("ctrl+alt+k");
    ASSERT_TRUE(testing::eventually([&] { return presses.load() == 1; })) << "one press, one report";

    // Caps Lock on does not hide the key.
    press("Caps_Lock");
    press("ctrl+alt+k");
    // The second tap turns Caps Lock off again, so the pause steps below run without it.
    press("Caps_Lock");
    ASSERT_TRUE(testing::eventually([&] { return presses.load() == 2; })) << "the key counts with Caps Lock on";

    set_hotkey_paused(true);
    // Pausing is reported as a registration too. Waiting for it makes sure the pause has taken
    // effect before the next key press.
    ASSERT_TRUE(testing::eventually([&] { return registrations.load() >= 2; }));
    EXPECT_EQ(registration_word(), "off");
    press("ctrl+alt+k");

    set_hotkey_paused(false);
    ASSERT_TRUE(testing::eventually([&] { return registrations.load() >= 3; }));
    EXPECT_EQ(registration_word(), "ok");
    press("ctrl+alt+k");
    // Waiting for at least 3 and then comparing exactly catches a paused press delivered late: it
    // would make the count 4.
    ASSERT_TRUE(testing::eventually([&] { return presses.load() >= 3; }));
    EXPECT_EQ(presses.load(), 3) << "the press made while paused was not delivered";
}

TEST_F(HotkeyThreadTest, ANewTextIsRegisteredAgainOnlyWhenItChanged)
{
    start();
    EXPECT_FALSE(store_hotkey_text("Ctrl+Alt+K")) << "the same text does not wake the thread";
    EXPECT_TRUE(store_hotkey_text("ctrl+alt+k")) << "a change of letter case does";
    ASSERT_TRUE(testing::eventually([&] { return registrations.load() >= 2; }));
    // Text that does not parse is still stored as a change, and the thread drops the former key
    // for it.
    EXPECT_TRUE(store_hotkey_text("Ctrl+K+L"));
    ASSERT_TRUE(testing::eventually([&] { return registrations.load() >= 3; }));
    EXPECT_EQ(registration_word(), "invalid");
    // Nothing is grabbed now. Had this press been counted, the total after Alt+Shift+F5 would be 2
    // and not 1.
    press("ctrl+alt+k");
    EXPECT_TRUE(store_hotkey_text("Alt+Shift+F5"));
    ASSERT_TRUE(testing::eventually([&] { return registrations.load() >= 4; }));
    EXPECT_EQ(registration_word(), "ok");
    press("alt+shift+F5");
    ASSERT_TRUE(testing::eventually([&] { return presses.load() >= 1; }));
    EXPECT_EQ(presses.load(), 1) << "only the registered key counts";
}

TEST_F(HotkeyThreadTest, AKeyHeldByAnotherClientFails)
{
    // A second connection to the same display counts as another client, so its grab conflicts with
    // the one the thread tries.
    auto other = platform::open_global_hotkey();
    ASSERT_TRUE(other) << other.error().full_text();
    ASSERT_TRUE((*other)->grab(control | alt, 'K')) << "the other client takes the key first";

    start();
    EXPECT_EQ(registration_word(), "failed");
    EXPECT_EQ(log.count("[hotkey] Ctrl+Alt+K を登録できません（ほかのアプリが使っている？）"), 1u);

    // Every attempt logs again; once the other client lets go the key is ours.
    (*other)->release();
    // The text is unchanged, so storing it again would not wake the thread; this call makes it try
    // the same key once more.
    wake_hotkey_thread();
    ASSERT_TRUE(testing::eventually([&] { return registrations.load() >= 2; }));
    EXPECT_EQ(registration_word(), "ok");
    press("ctrl+alt+k");
    ASSERT_TRUE(testing::eventually([&] { return presses.load() == 1; }));
}

}
}
