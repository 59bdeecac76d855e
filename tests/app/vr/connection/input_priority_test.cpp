// SPDX-License-Identifier: MIT
// SteamVR input priority against the fake runtime under the manual clock: the consent and
// SteamVR's setting, the hands' trigger holds with their grace, the action sets of each
// tick, and the give-back at the release.
#include "app/commands/dispatcher.h"
#include "app/engine/status.h"
#include "app/settings_file.h"
#include "app/vr/connection/input_priority.h"
#include "app/vr/thread/vr_thread.h"
#include "app/vr/vr_loop_fixture.h"
#include "core/tasks.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

namespace velmarin {
namespace {

using testing::LogCapture;
using testing::VrLoopFixture;

// Each test puts a value of SteamVR's setting into the fake and the user's consent into the
// engine, then runs ticks by the manual clock. A tick compares the two at connection, on request
// and every 5 s, may write the setting, and publishes the outcome as a status word, a log line and
// saved settings. While the setting is on, each tick also decides per hand, from the pointing of
// the tick before, whether the priority action set joins the main set in UpdateActionState. The
// tests read these results back from the fake's calls, the log and the shared state.
constexpr char const* section = "steamvr";
constexpr char const* key = "globalActionSetPriority";

// The log lines below are matched as whole lines, so a change of wording in the program has to be
// made here too.
constexpr char const* consent_line = "[vr] 入力の優先: 利用者の同意で、SteamVR の設定 globalActionSetPriority をオンにします";
constexpr char const* turned_off_elsewhere_line = "[vr] 入力の優先: ヴェルマがオンにした設定が、ほかでオフにされました。オンに戻しません";
constexpr char const* withdrawn_line = "[vr] 入力の優先: 利用者がオフを選んだので、ヴェルマがオンにした SteamVR の設定をオフに戻します";
constexpr char const* already_off_line = "[vr] 入力の優先: ヴェルマがオンにした設定は、もうオフです";
constexpr char const* other_app_line
    = "[vr] 入力の優先: ほかのアプリ（CanTalkVox など）がもうオンにしているので、そのまま使います（ヴェルマからはオフにしません）";
// This line and the ones down to off_line name a state, while the ones above report a decision. A
// connection logs the state it settles in even when no decision was taken.
constexpr char const* on_ours_line = "[vr] 入力の優先: SteamVR の設定 globalActionSetPriority はオン（ヴェルマがオンにしたもの）";
constexpr char const* on_other_line
    = "[vr] 入力の優先: SteamVR の設定 globalActionSetPriority はオン（ほかのアプリ（CanTalkVox など）か、利用者がオンにしたもの）";
constexpr char const* off_line = "[vr] 入力の優先: SteamVR の設定 globalActionSetPriority はオフ";
constexpr char const* give_back_line = "[vr] 入力の優先: 切断するので、トリガーを VRChat に戻しました";

std::string take_line(char const* hand)
{
    return fmt::format("[vr] 入力の優先: {0}がヴェルマの板を指したので、{0}のトリガーを VRChat に届けません", hand);
}
std::string release_line(char const* hand, char const* suffix = "")
{
    // The suffix holds the reason when the hold ends because the setting can no longer be used; a
    // pointer that merely left gets none.
    return fmt::format("[vr] 入力の優先: {0}が板を離れたので、{0}のトリガーを VRChat に戻します{1}", hand, suffix);
}

// A plain struct and not a test fixture, so a test can build a fresh connection for each of its
// cases.
struct PriorityFixture : VrLoopFixture {
    LogCapture log;

    // An error other than 0 makes the read fail with that code, whatever the value says.
    void set_setting(bool on, std::int32_t error = 0) { fake.set_setting_bool(section, key, on, error); }
    // The consent and the mark that the program itself turned the setting on live both in the
    // shared state and in the settings, so a test must set both alike. The first lock ends with
    // its own statement, so the two are not held together.
    void set_pair(bool requested, bool ours)
    {
        *lock_vr_input(shared()) = { requested, ours };
        auto state = lock_state(engine());
        state->settings.vr_input_priority = requested;
        state->settings.vr_input_priority_ours = ours;
    }
    VrInputPriority pair() { return *lock_vr_input(shared()); }
    std::optional<std::string> word() { return lock_vr_status(shared())->input_priority; }
    // Counts attempts, so a write that was refused is included.
    std::size_t writes() { return fake.calls_of("SetBool").size(); }

    /// The pointing of the previous tick: which hands were on the program's pictures.
    VrTickResult tick_pointing(std::int64_t ms, bool left, bool right = false)
    {
        c().pointing.on_our_pictures = { left, right };
        return tick_after(ms);
    }
    // The analog and the digital action are set together so that they agree; a button left pressed
    // could keep the trigger held after the amount falls to 0.
    void pull(std::size_t hand, bool pulled)
    {
        std::string const name = hand == 0 ? "trigger_left" : "trigger_right";
        analog(name + "_value", pulled ? 1.0F : 0.0F);
        digital(name, pulled);
    }
    // The hold is the program's claim on the trigger, not the finger on it; that is
    // c().hands[hand].trigger.held.
    bool held(std::size_t hand) { return c().input_priority.hands[hand].hold; }

    std::string last_update()
    {
        auto const calls = fake.calls_of("UpdateActionState");
        return calls.empty() ? std::string() : calls.back();
    }
    /// The UpdateActionState line for the hands that hold their trigger.
    std::string update_line(bool left, bool right)
    {
        // The main set always comes first and counts as one, and each holding hand adds an entry
        // limited to its own device. With both hands the count is 3 and the left entry precedes
        // the right.
        std::string line = fmt::format("UpdateActionState 32 {} /actions/velmarin:0:0:0", 1 + int(left) + int(right));
        if (left)
            line += fmt::format(" /actions/velmarin_priority:{}:0:16777216", *c().left_hand);
        if (right)
            line += fmt::format(" /actions/velmarin_priority:{}:0:16777216", *c().right_hand);
        return line;
    }

    /// Calls the command as the settings page does.
    void command(bool enabled)
    {
        ManualTasks tasks;
        CommandDispatcher dispatcher { tasks };
        dispatcher.manage_engine(engine_fixture.engine);
        // Shared, because the reply belongs to the page call and may be gone by the time the flag
        // is read.
        auto answered = std::make_shared<bool>(false);
        struct Reply final : platform::shell::PageReply {
            std::shared_ptr<bool> answered;
            explicit Reply(std::shared_ptr<bool> out)
                : PageReply("set_vr_input_priority")
                , answered(std::move(out))
            {
            }
            // Called from this destructor because send() is overridden here: by the time the base
            // destructor runs, the override can no longer be reached.
            ~Reply() override { answer_if_dropped(); }
            void send(bool ok, std::string text) override
            {
                EXPECT_TRUE(ok) << text;
                *answered = true;
            }
            void send_bytes(std::string) override { }
        };
        platform::shell::PageCall page { "set_vr_input_priority", fmt::format(R"({{"enabled":{}}})", enabled),
            { "velmarin-app://localhost/offline.html", "main", true }, std::make_shared<Reply>(answered) };
        ASSERT_TRUE(dispatcher.dispatch(std::move(page)));
        // The answer is expected only after the queued tasks have run. A failing ASSERT here
        // leaves this helper but not the test that called it.
        tasks.run_pending();
        ASSERT_TRUE(*answered);
    }

    /// Settles a connection whose setting someone else turned on: routing works from the
    /// first tick.
    void routing_on()
    {
        // The consent stays off, so the tick writes nothing; that the setting reads as on is
        // enough to route the triggers.
        set_setting(true);
        ASSERT_EQ(tick().kind, VrTickKind::Continue);
        ASSERT_EQ(c().input_priority.state, vr::PrioritySetting::On);
    }
};

TEST(InputPriorityConsent, GivenWhileOffTurnsTheSettingOnAndMarksItOurs)
{
    PriorityFixture f;
    f.set_setting(false);
    ASSERT_EQ(f.tick().kind, VrTickKind::Continue);
    EXPECT_EQ(f.log.count(off_line), 1U) << "a connection logs the state once";
    EXPECT_EQ(f.word(), "off");

    // The command asks for a re-check at once, long before the 5 s are up.
    f.command(true);
    // Only 11 ms have passed, so the write can come only from the command's request and not from
    // the regular check.
    f.tick_after(11);
    EXPECT_EQ(f.fake.calls_of("SetBool"), std::vector<std::string> { "SetBool steamvr globalActionSetPriority 1" });
    EXPECT_TRUE(f.fake.setting_bool(section, key));
    auto const lines = f.log.lines();
    // A line that is missing gives the size of the list. The chain of comparisons ends with a
    // check against that size, so it proves that all the lines are there as well as their order.
    auto const at = [&](std::string const& line) { return std::ranges::find(lines, line) - lines.begin(); };
    std::string const wrote = "[vr] 入力の優先: SteamVR の設定 globalActionSetPriority をオンにしました（読み直し Some(true)。効くのは SteamVR の再起動のあとのことがあります）";
    EXPECT_LT(at("[vr] 入力の優先: 設定の画面でオン（同意）を選びました"), at(consent_line));
    EXPECT_LT(at(consent_line), at(wrote));
    EXPECT_LT(at(wrote), at(on_ours_line));
    EXPECT_LT(at(on_ours_line), std::ssize(lines));

    EXPECT_EQ(f.word(), "on_ours");
    EXPECT_EQ(f.pair(), (VrInputPriority { true, true }));
    // The mark is saved to the file too, so that a later run still knows whose setting it is.
    auto const saved = read_settings_file(f.engine_fixture.settings_path()).settings;
    EXPECT_TRUE(saved.vr_input_priority);
    EXPECT_TRUE(saved.vr_input_priority_ours);
    auto const emitted = f.engine_fixture.shell->emitted();
    // Searched from the end, because earlier status events carry the word from before the consent.
    auto const last_status = std::find_if(emitted.rbegin(), emitted.rend(), [](auto const& e) { return e.name == "status"; });
    ASSERT_NE(last_status, emitted.rend());
    EXPECT_NE(last_status->payload.find(R"("input_priority":"on_ours")"), std::string::npos);

    // Steady: read every 5 s, never written again.
    for (int i = 0; i < 3; ++i)
        f.tick_after(5'000);
    EXPECT_EQ(f.writes(), 1U);
    EXPECT_EQ(f.log.count(on_ours_line), 1U);
}

TEST(InputPriorityConsent, TheTableOfConsentOursAndTheSetting)
{
    struct Case {
        char const* what;
        bool consent;
        bool ours;
        bool reading;
        char const* line;
        std::optional<std::string> written;
        VrInputPriority after;
        char const* word;
    };
    // The program turns off only a setting that it turned on itself, and it turns on only one that
    // is off while there is consent without the mark. In every other disagreement it gives up the
    // consent. So after the tick both values of the pair are the same: true when the program owns
    // the setting, false otherwise.
    Case const cases[] = {
        { "no consent, setting off", false, false, false, nullptr, std::nullopt, { false, false }, "off" },
        { "no consent, setting on", false, false, true, nullptr, std::nullopt, { false, false }, "on_other" },
        { "withdrawn, ours already off", false, true, false, already_off_line, std::nullopt, { false, false }, "off" },
        { "withdrawn, ours still on", false, true, true, withdrawn_line, "SetBool steamvr globalActionSetPriority 0", { false, false }, "off" },
        { "consent, ours on", true, true, true, nullptr, std::nullopt, { true, true }, "on_ours" },
        { "consent, ours turned off elsewhere", true, true, false, turned_off_elsewhere_line, std::nullopt, { false, false }, "off" },
        { "consent, setting off", true, false, false, consent_line, "SetBool steamvr globalActionSetPriority 1", { true, true }, "on_ours" },
        { "consent, another program turned it on", true, false, true, other_app_line, std::nullopt, { false, false }, "on_other" },
    };
    // All five lines are checked in each case, so a wrong line fails the case as well as a missing
    // one.
    char const* const table_lines[] = { consent_line, turned_off_elsewhere_line, withdrawn_line, already_off_line, other_app_line };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        PriorityFixture f;
        f.set_pair(test.consent, test.ours);
        f.set_setting(test.reading);
        ASSERT_EQ(f.tick().kind, VrTickKind::Continue);
        for (char const* line : table_lines)
            EXPECT_EQ(f.log.count(line), test.line && std::string_view(line) == test.line ? 1U : 0U) << line;
        EXPECT_EQ(f.fake.calls_of("SetBool"), test.written ? std::vector<std::string> { *test.written } : std::vector<std::string> {});
        EXPECT_EQ(f.pair(), test.after);
        // Copied while the lock is held, so the comparison below works on a fixed pair. It must
        // match the shared one.
        auto const settings = lock_state(f.engine())->settings;
        EXPECT_EQ((VrInputPriority { settings.vr_input_priority, settings.vr_input_priority_ours }), test.after);
        EXPECT_EQ(f.word(), test.word);
        // The connection's one line of the state it ends the tick in.
        auto const state_line = std::string_view(test.word) == "off" ? off_line : std::string_view(test.word) == "on_ours" ? on_ours_line :
                                                                                                                             on_other_line;
        EXPECT_EQ(f.log.count(state_line), 1U) << state_line;
    }
}

TEST(InputPriorityConsent, ChangesInSteamVrAndWithdrawalFollowWithinFiveSeconds)
{
    PriorityFixture f;
    f.set_pair(true, true);
    f.set_setting(true);
    f.tick();
    ASSERT_EQ(f.word(), "on_ours");

    // Turned off in SteamVR: seen at the next re-check, and never turned on again.
    f.set_setting(false);
    // The last check was in the first tick, so at 4,999 ms the old word must still stand, and 1 ms
    // more brings the next check.
    f.tick_after(4'999);
    EXPECT_EQ(f.word(), "on_ours");
    f.tick_after(1);
    EXPECT_EQ(f.log.count(turned_off_elsewhere_line), 1U);
    EXPECT_EQ(f.pair(), (VrInputPriority { false, false }));
    // Giving up the consent has to reach the file, or the next run would turn the setting on again
    // against the user's choice.
    EXPECT_FALSE(read_settings_file(f.engine_fixture.settings_path()).settings.vr_input_priority);
    EXPECT_EQ(f.word(), "off");
    // With consent and mark both gone, a setting that reads as off needs no action, so no write
    // follows.
    f.tick_after(5'000);
    f.tick_after(5'000);
    EXPECT_EQ(f.writes(), 0U);

    // Consent given again, then withdrawn: turned on, then off with the re-read logged.
    f.command(true);
    f.tick_after(11);
    ASSERT_EQ(f.word(), "on_ours");
    // The command withdraws only the consent. The mark must last until the tick, since it is what
    // tells the program to turn the setting off.
    f.command(false);
    f.tick_after(11);
    EXPECT_EQ(f.log.count(withdrawn_line), 1U);
    EXPECT_EQ(f.log.count("[vr] 入力の優先: SteamVR の設定 globalActionSetPriority をオフにしました（読み直し Some(false)。効くのは SteamVR の再起動のあとのことがあります）"), 1U);
    EXPECT_FALSE(f.fake.setting_bool(section, key));
    EXPECT_EQ(f.pair(), (VrInputPriority { false, false }));
    EXPECT_EQ(f.word(), "off");
}

TEST(InputPriorityConsent, FailuresOfTheSettings)
{
    {
        SCOPED_TRACE("the write is refused: the consent is taken back and not tried again");
        PriorityFixture f;
        f.set_pair(true, false);
        f.set_setting(false);
        f.fake.fail_setting_write(section, key, 3);
        f.tick();
        EXPECT_EQ(f.log.count(consent_line), 1U);
        EXPECT_EQ(f.log.count("[vr] 入力の優先: SteamVR の設定 globalActionSetPriority を書けませんでした（3）。同意の記録を戻します"), 1U);
        // Taking the consent back is what stops the retries: the check 5 s later finds no consent
        // and the count of writes stays at 1.
        EXPECT_EQ(f.pair(), (VrInputPriority { false, false }));
        auto const saved = read_settings_file(f.engine_fixture.settings_path()).settings;
        EXPECT_FALSE(saved.vr_input_priority);
        EXPECT_FALSE(saved.vr_input_priority_ours);
        EXPECT_EQ(f.log.count(off_line), 1U);
        EXPECT_EQ(f.word(), "off");
        f.tick_after(5'000);
        EXPECT_EQ(f.writes(), 1U);
    }
    {
        SCOPED_TRACE("unreadable: logged once, no word, no routing");
        PriorityFixture f;
        f.set_pair(true, false);
        f.set_setting(true, 2);
        // An old word is put in first, so the test shows that an unreadable setting clears it and
        // does not just leave it empty.
        lock_vr_status(f.shared())->input_priority = "on_other";
        f.tick();
        // This tick is due for a check and the next, 11 ms later, is not. So there are two reads,
        // one log line for both, and a hand that points without getting its hold.
        f.tick_pointing(5'000, true);
        f.tick_pointing(11, true);
        EXPECT_EQ(f.log.count("[vr] 入力の優先: SteamVR の設定 globalActionSetPriority を読めません（Some(2)）。使いません"), 1U);
        EXPECT_EQ(f.fake.calls_of("GetBool").size(), 2U);
        EXPECT_EQ(f.writes(), 0U);
        EXPECT_EQ(f.word(), std::nullopt);
        EXPECT_FALSE(f.held(0));
        EXPECT_EQ(f.last_update(), f.update_line(false, false));
    }
    {
        SCOPED_TRACE("unset with no default reads as off");
        PriorityFixture f;
        f.set_pair(true, false);
        // Error 5 counts as off, unlike error 2 above, so the consent leads on to turning the
        // setting on.
        f.set_setting(false, 5);
        f.tick();
        EXPECT_EQ(f.log.count(consent_line), 1U);
        EXPECT_EQ(f.word(), "off");
    }
    {
        SCOPED_TRACE("no settings table: no reading, no word");
        PriorityFixture f;
        f.c().settings_table = {};
        lock_vr_status(f.shared())->input_priority = "off";
        f.set_pair(true, false);
        f.tick();
        EXPECT_TRUE(f.fake.calls_of("GetBool").empty());
        EXPECT_EQ(f.word(), std::nullopt);
        // The consent is kept here, unlike after a refused write, because without the table
        // nothing was learned about the setting.
        EXPECT_EQ(f.pair(), (VrInputPriority { true, false }));
    }
}

TEST(InputPriorityHands, PointingAtOurPicturesRoutesThatHandsTriggerToTheProgram)
{
    PriorityFixture f;
    f.routing_on();
    EXPECT_EQ(f.last_update(), f.update_line(false, false));

    // The hold and the action set follow in the same tick as the pointing, so there is no tick in
    // which the hand holds the trigger but its set is not active.
    f.tick_pointing(11, true);
    EXPECT_TRUE(f.held(0));
    EXPECT_TRUE(f.c().hands[0].priority_routed);
    EXPECT_EQ(f.last_update(), f.update_line(true, false));
    EXPECT_EQ(f.log.count(take_line("左手")), 1U);

    f.tick_pointing(11, true, true);
    EXPECT_EQ(f.last_update(), f.update_line(true, true));
    EXPECT_EQ(f.log.count(take_line("右手")), 1U);

    // Leaving with the trigger released gives it back at once.
    f.tick_pointing(1'000, false, true);
    EXPECT_FALSE(f.held(0));
    EXPECT_FALSE(f.c().hands[0].priority_routed);
    EXPECT_EQ(f.last_update(), f.update_line(false, true));
    EXPECT_EQ(f.log.count(release_line("左手")), 1U);

    // The setting turned off elsewhere: routing is over for the hand that held.
    f.set_setting(false);
    // The right hand still points at a picture, so only the setting can end its hold, and the
    // suffix in the log says so. The 5,000 ms make sure that a check is due.
    f.tick_pointing(5'000, false, true);
    EXPECT_FALSE(f.held(1));
    EXPECT_EQ(f.log.count(release_line("右手", "（設定がオフ・使えない）")), 1U);
    EXPECT_EQ(f.last_update(), f.update_line(false, false));
    f.tick_pointing(11, true, true);
    EXPECT_EQ(f.last_update(), f.update_line(false, false));
}

TEST(InputPriorityHands, ATriggerPulledOnArrivalIsNotTaken)
{
    PriorityFixture f;
    f.routing_on();
    f.pull(0, true);
    // This tick reads the pull before the hand arrives, since the hold is decided from the trigger
    // as the last tick left it.
    f.tick_after(11);
    ASSERT_TRUE(f.c().hands[0].trigger.held);
    f.tick_pointing(11, true);
    f.tick_pointing(11, true);
    EXPECT_FALSE(f.held(0));
    EXPECT_EQ(f.last_update(), f.update_line(false, false));
    // Released while still on the picture: taken once the release is read.
    f.pull(0, false);
    // This tick still decides from the old pull and reads the release only afterwards, so the hold
    // comes one tick later.
    f.tick_pointing(11, true);
    EXPECT_FALSE(f.held(0));
    f.tick_pointing(11, true);
    EXPECT_TRUE(f.held(0));
}

TEST(InputPriorityHands, APulledTriggerStaysUpToThreeSecondsAfterLeaving)
{
    struct Case {
        char const* what;
        /// The trigger is let go before the tick at this time after leaving (none: held).
        std::optional<std::int64_t> released_at;
        std::int64_t hold_ends_at;
    };
    // The end falls on a tick, one after the tick that read the release: let go before the tick at
    // 2,500, the trigger still counts as held there, and the hold ends at 2,600. If it is never
    // let go, the limit ends the hold at exactly 3,000, while 2,999 still has it.
    Case const cases[] = {
        { "held throughout", std::nullopt, 3'000 },
        { "let go after 2.5 s", 2'500, 2'600 },
        { "let go as the pointer leaves", 0, 1'000 },
    };
    std::int64_t const ticks_at[] = { 0, 1'000, 2'500, 2'600, 2'999, 3'000, 3'100 };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        PriorityFixture f;
        f.routing_on();
        f.tick_pointing(11, true);
        // Pulled only after the hold was taken, since a trigger already down would not be taken.
        // The next tick reads the pull, and the one after shows that the hold survives it.
        f.pull(0, true);
        f.tick_pointing(11, true);
        f.tick_pointing(11, true);
        ASSERT_TRUE(f.held(0));
        // The time of the first tick that finds the pointer gone, 11 ms ahead. The times in the
        // table count from here.
        std::int64_t const left_at = f.now() + 11;
        for (auto const at : ticks_at) {
            if (test.released_at && *test.released_at == at)
                f.pull(0, false);
            // Turns the table's time after leaving into the step from the current time, which
            // tick_pointing expects.
            f.tick_pointing(left_at + at - f.now(), false);
            EXPECT_EQ(f.held(0), at < test.hold_ends_at) << at << " ms after leaving";
            EXPECT_EQ(f.last_update(), f.update_line(at < test.hold_ends_at, false)) << at;
        }
        EXPECT_EQ(f.log.count(release_line("左手")), 1U);
    }
}

TEST(InputPriorityHands, TakesAndReleasesAreLoggedAtMostOnceASecondPerHand)
{
    PriorityFixture f;
    f.routing_on();
    std::vector<std::string> updates;
    auto const step = [&](bool left, bool right) {
        // At 100 ms a step the four steps stay within one second, so each hand may log only the
        // first of its changes.
        f.tick_pointing(100, left, right);
        updates.push_back(f.last_update());
    };
    step(true, false);
    step(false, false);
    step(true, true);
    step(false, false);
    EXPECT_EQ(updates, (std::vector<std::string> { f.update_line(true, false), f.update_line(false, false), f.update_line(true, true), f.update_line(false, false) }))
        << "the holds follow the pointing at every tick";
    EXPECT_EQ(f.log.count(take_line("左手")), 1U);
    EXPECT_EQ(f.log.count(release_line("左手")), 0U);
    EXPECT_EQ(f.log.count(take_line("右手")), 1U) << "each hand has its own pace";
    EXPECT_EQ(f.log.count(release_line("右手")), 0U);
    // A second after the first line of the left hand, its lines come again.
    f.clock().advance(1'000);
    step(true, false);
    EXPECT_EQ(f.log.count(take_line("左手")), 2U);
}

TEST(InputPriorityHands, WithoutThePrioritySetTheTriggersStayWithVrchat)
{
    PriorityFixture f;
    // Removed before the first tick, so the connection never has the set. The setting still reads
    // as on, which shows that the set is needed as well.
    f.c().priority.reset();
    f.routing_on();
    // Long enough for another check of the setting, which must not log the missing set a second
    // time.
    f.tick_pointing(5'000, true);
    EXPECT_EQ(f.log.count("[vr] 入力の優先: 操作の組が無いので、トリガーは VRChat にも届きます"), 1U);
    EXPECT_FALSE(f.held(0));
    EXPECT_EQ(f.last_update(), "UpdateActionState 32 1 /actions/velmarin:0:0:0");
}

TEST(InputPriorityHands, AFailedActivationIsLoggedOnceAndTriedEveryTick)
{
    PriorityFixture f;
    f.routing_on();
    // The error stays for all later calls, so each tick of the loop below fails in the same way.
    f.fake.set_update_action_state_error(2);
    f.tick_after(11);
    EXPECT_EQ(f.log.count("[vr] 入力の優先: 操作の組を有効にできませんでした（UpdateActionState=2）"), 0U) << "the main set alone is not reported";
    // Three more calls with one log line show that only the report is held back: the activation is
    // tried again in each tick and can recover by itself.
    auto const before = f.fake.calls_of("UpdateActionState").size();
    for (int i = 0; i < 3; ++i)
        f.tick_pointing(11, true);
    EXPECT_EQ(f.fake.calls_of("UpdateActionState").size(), before + 3);
    EXPECT_EQ(f.log.count("[vr] 入力の優先: 操作の組を有効にできませんでした（UpdateActionState=2）"), 1U);
}

TEST(InputPriorityRelease, ATriggerHeldThroughADisconnectionGoesBackToVrchat)
{
    for (bool const holding : { true, false }) {
        SCOPED_TRACE(holding ? "held" : "not held");
        PriorityFixture f;
        f.routing_on();
        f.pull(1, true);
        // Pull and pointing come in the same tick. The hold is taken because the trigger still
        // counted as released, and the second tick shows that the pull does not end it.
        f.tick_pointing(11, false, holding);
        f.tick_pointing(11, false, holding);
        ASSERT_EQ(f.held(1), holding);
        // Leaves only the calls that the release itself makes.
        f.fake.clear_calls();
        basic_vr_session().release(f.c());
        auto const calls = f.fake.calls();
        // An update with the main set alone is the give-back: the priority set that kept the
        // trigger from VRChat is no longer in the list.
        auto const update = std::ranges::find(calls, "UpdateActionState 32 1 /actions/velmarin:0:0:0");
        if (!holding) {
            // Without a hold there is nothing to give back, so the release makes no such call.
            EXPECT_EQ(update, calls.end());
            EXPECT_EQ(f.log.count(give_back_line), 0U);
            continue;
        }
        ASSERT_NE(update, calls.end());
        // Exactly one, so the release does not first send another update with the priority set.
        EXPECT_EQ(std::ranges::count_if(calls, [](auto const& line) { return line.starts_with("UpdateActionState"); }), 1);
        EXPECT_TRUE(std::none_of(update, calls.end(), [](auto const& line) { return line.starts_with("DestroyOverlay"); }))
            << "the overlays go first";
        EXPECT_EQ(f.log.count(give_back_line), 1U);
    }
}

TEST(InputPriorityRelease, WithoutTheInputTableTheGiveBackIsStillLogged)
{
    PriorityFixture f;
    f.routing_on();
    f.tick_pointing(11, true);
    ASSERT_TRUE(f.held(0));
    // Taken away after the hold exists, so the give-back has a hand to release but no way to call
    // the runtime. The line is logged all the same.
    f.c().input_table = {};
    f.fake.clear_calls();
    vr::give_back_triggers(f.c());
    EXPECT_TRUE(f.fake.calls_of("UpdateActionState").empty());
    EXPECT_EQ(f.log.count(give_back_line), 1U);
}

}
}
