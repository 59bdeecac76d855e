// SPDX-License-Identifier: MIT
#include "app/vr/connection/panel_state.h"

#include "app/vr/card_pictures/popup.h"
#include "app/vr/common/panel_texts.h"
#include "support/media.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

namespace velmarin::vr {
namespace {

// Milliseconds since the Unix epoch. Every time in these tests is t0 plus an offset in
// milliseconds, so `t0 + 60'010` means 60.01 s later.
constexpr std::uint64_t t0 = 1'700'000'000'000; // 07:13 at +540 minutes

/// A worn headset, VRChat running, the popup in use, an armed "hourly" slot.
VrStatusView status_at(CapturePhase phase)
{
    VrStatusView status;
    status.phase = phase;
    status.lang = Lang::En;
    status.server_now_ms = t0;
    status.region_offset_min = 540;
    // The key names the UTC hour that holds t0 (22:13 UTC), while texts shown to the player use
    // the region offset and read 07:13. Tests that compare snoozed_slot or prompted_slot rely on
    // this exact string.
    status.slot_key = "2023-11-14T22";
    status.slot_state = "ready";
    status.can_capture = true;
    status.worn = true;
    status.vrchat_running = true;
    status.popup_mode = true;
    status.confirm_post = true;
    return status;
}

/// A state that has seen one tick of `status` at t0.
PanelState seen(VrStatusView const& status)
{
    // The tick sets the baseline: the first status a state sees has its notice sequence recorded
    // without being shown, so without this call a test's own first tick would be swallowed as that
    // baseline.
    PanelState state;
    (void)panel_sync_status(state, status, t0);
    return state;
}

// The order must follow the alternatives of the prompt variant, with None put in front, because
// prompt_kind casts the variant index plus one to this enum. A reordered or inserted alternative
// would compile and silently give wrong kinds.
enum class PromptKind { None,
    CaptureWindow,
    CameraWait,
    PostClip,
    CaptureFailed };

PromptKind prompt_kind(PanelState const& state)
{
    // An empty prompt has no index, so it is handled before the cast; the first alternative, index
    // 0, then becomes CaptureWindow with value 1.
    if (!state.prompt)
        return PromptKind::None;
    return static_cast<PromptKind>(state.prompt->index() + 1);
}

// Feeds status ticks to one state and checks when a notice from the status is taken up. What
// triggers it is a change of notice_seq against the recorded one, not a change of the notice
// itself, and the notice then lives 60 s from the tick that brought it.
TEST(PanelState, NoticesOfTheStatus)
{
    struct Tick {
        std::uint64_t seq;
        std::optional<PanelNotice> notice;
        std::uint64_t at;
    };
    struct Case {
        char const* what;
        std::vector<Tick> ticks;
        std::optional<PanelNotice> expected;
        // Compared only when a notice is expected; in the other rows the value has no effect.
        std::uint64_t since;
    };
    auto const text = PanelNotice::text("hello");
    auto const other = PanelNotice::text("again");
    // The fifth row is the subtle one: the middle tick carries sequence 4 but no notice, so 0 is
    // recorded instead of 4. If 4 were stored, the last tick would look like a repeat and its text
    // would never appear. In the expiry rows the notice starts at t0 + 10, so it is gone at t0 +
    // 60'010 and present at t0 + 60'009, and the repeated sequence 1 does not bring it back.
    Case const cases[] = {
        { "the session's first notice is only recorded", { { 5, text, t0 } }, std::nullopt, 0 },
        { "the same sequence again shows nothing", { { 5, text, t0 }, { 5, text, t0 + 10 } }, std::nullopt, 0 },
        { "a new sequence shows its notice", { { 5, text, t0 }, { 6, other, t0 + 10 } }, other, t0 + 10 },
        { "a new sequence without a notice shows nothing", { { 0, std::nullopt, t0 }, { 7, std::nullopt, t0 + 10 } }, std::nullopt,
            0 },
        { "a status without a notice counts as sequence 0",
            { { 0, text, t0 }, { 4, std::nullopt, t0 + 5 }, { 4, text, t0 + 10 } }, text, t0 + 10 },
        { "a notice expires 60 s after its start",
            { { 0, std::nullopt, t0 }, { 1, text, t0 + 10 }, { 1, text, t0 + 60'010 } }, std::nullopt, t0 + 10 },
        { "and is still there a moment before",
            { { 0, std::nullopt, t0 }, { 1, text, t0 + 10 }, { 1, text, t0 + 60'009 } }, text, t0 + 10 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PanelState state;
        // The phase stays Idle so that nothing but the notice changes between ticks; entering
        // Recording, for one, would end the notice.
        auto status = status_at(CapturePhase::Idle);
        for (Tick const& tick : c.ticks) {
            status.notice_seq = tick.seq;
            status.notice = tick.notice;
            (void)panel_sync_status(state, status, tick.at);
        }
        EXPECT_EQ(state.notice, c.expected);
        if (c.expected) {
            EXPECT_EQ(state.notice_since, c.since);
        }
    }
}

// Two notices less than 5 s apart form a burst, and the second takes over the start time of the
// first, so a burst as a whole does not outlive 60 s. Kind 0 is the exception: it never passes on
// its start, and it keeps its place against kind 3 during those 5 s.
TEST(PanelState, NoticeBursts)
{
    struct Case {
        char const* what;
        PanelNotice first;
        PanelNotice second;
        // Milliseconds between the two notices. 4'999 is still inside the burst and 5'000 is
        // already outside, so the limit itself counts as a new start.
        std::uint64_t gap;
        PanelNotice kept;
        std::uint64_t since;
    };
    auto const kind0 = PanelNotice::fixed(0, 7);
    auto const kind1 = PanelNotice::fixed(1);
    auto const kind3 = PanelNotice::fixed(3);
    auto const text = PanelNotice::text("sent to 2 groups");
    // Compare the third and fourth rows: kind 1 arrives 3 s after the first notice in both, yet
    // starts at t0 + 3'000 after kind 0 and at t0 after a text. The kind of the earlier notice
    // decides.
    Case const cases[] = {
        { "Couldn't capture just under 5 s after kind 0 is ignored", kind0, kind3, 4'999, kind0, t0 },
        { "at 5 s it replaces kind 0 with its own start", kind0, kind3, 5'000, kind3, t0 + 5'000 },
        { "another kind after kind 0 gets its own start", kind0, kind1, 3'000, kind1, t0 + 3'000 },
        { "a burst after a text shares the first start", text, kind1, 3'000, kind1, t0 },
        { "kind 3 after kind 1 shares its start", kind1, kind3, 3'000, kind3, t0 },
        { "after 5 s the start is new", text, kind1, 5'000, kind1, t0 + 5'000 },
        { "a clock that went back counts as no time", text, kind1, 0, kind1, t0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PanelState state;
        // Calls the setter directly, so the sequence check of panel_sync_status plays no part
        // here; the second half of the test goes through the status instead.
        panel_set_notice(state, c.first, t0);
        panel_set_notice(state, c.second, t0 + c.gap);
        EXPECT_EQ(state.notice, c.kept);
        EXPECT_EQ(state.notice_since, c.since);
    }

    // The shared start makes the second notice go 57 s after it arrived.
    PanelState state;
    auto status = status_at(CapturePhase::Idle);
    (void)panel_sync_status(state, status, t0);
    // The tick just before this one recorded sequence 0, which is why sequence 1 is shown at once
    // although the clock still reads t0.
    status.notice_seq = 1;
    status.notice = text;
    (void)panel_sync_status(state, status, t0);
    status.notice_seq = 2;
    status.notice = kind1;
    (void)panel_sync_status(state, status, t0 + 3'000);
    (void)panel_sync_status(state, status, t0 + 59'999);
    // The notice of kind 1 arrived at t0 + 3'000 but counts from t0, so 59'999 is its last
    // millisecond. With a start of its own it would have lasted until t0 + 63'000.
    EXPECT_EQ(state.notice, kind1);
    (void)panel_sync_status(state, status, t0 + 60'000);
    EXPECT_EQ(state.notice, std::nullopt);
}

// open_capture_prompt returns true when it refuses. A refusal must leave the state exactly as it
// was, while a success replaces the prompt, remembers the slot as prompted and clears both the
// refusal text and the notice.
TEST(PanelState, OpenCapturePrompt)
{
    struct Case {
        char const* what;
        std::function<void(VrStatusView&, PanelState&)> set_up;
        bool refused;
        // The kind the prompt must carry: 0 for an hourly slot, 1 for a now slot, 2 for a first
        // capture. Refused rows never reach the comparison, so their 0 means nothing.
        std::uint8_t kind;
    };
    Case const cases[] = {
        { "an hourly slot", [](VrStatusView&, PanelState&) {}, false, 0 },
        { "a now slot", [](VrStatusView& s, PanelState&) { s.now_slot = true; }, false, 1 },
        { "the first capture wins over now", [](VrStatusView& s, PanelState&) { s.now_slot = s.first_capture = true; }, false, 2 },
        { "waiting for the camera still opens", [](VrStatusView& s, PanelState&) { s.phase = CapturePhase::AwaitingCamera; }, false,
            0 },
        { "another slot than the snoozed one opens", [](VrStatusView&, PanelState& p) { p.snoozed_slot = "2023-11-14T21"; }, false,
            0 },
        { "the headset is off", [](VrStatusView& s, PanelState&) { s.worn = false; }, true, 0 },
        { "VRChat is not running", [](VrStatusView& s, PanelState&) { s.vrchat_running = false; }, true, 0 },
        { "the slot the player answered Later to", [](VrStatusView& s, PanelState& p) { p.snoozed_slot = s.slot_key; }, true, 0 },
        { "recording", [](VrStatusView& s, PanelState&) { s.phase = CapturePhase::Recording; }, true, 0 },
        { "a clip is staged", [](VrStatusView& s, PanelState&) { s.phase = CapturePhase::Ready; }, true, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto status = status_at(CapturePhase::Armed);
        PanelState state;
        // Filled in beforehand so that both outcomes can be seen: a success has something to
        // clear, and a refusal has something it must not touch.
        state.refusal_text = "busy";
        state.refusal_until = t0 + 8'000;
        state.notice = PanelNotice::fixed(1);
        state.popup_mode = true;
        c.set_up(status, state);
        // Copied after set_up, because some rows change the state itself by setting snoozed_slot;
        // an earlier copy would differ from the result even when the refusal touched nothing.
        PanelState const before = state;
        // Both texts carry emoji and stray spaces on purpose. The prompt must hold the plain text:
        // \" Record 3 seconds 🎥\" becomes \"Record 3 seconds\", with the space on either side gone
        // too.
        bool const refused = open_capture_prompt(state, status, "📸 Press the shutter! ✨", " Record 3 seconds 🎥", t0 + 5);
        EXPECT_EQ(refused, c.refused);
        if (refused) {
            EXPECT_EQ(state, before);
            continue;
        }
        // Has to be an ASSERT: the next check dereferences the prompt and reads it with std::get,
        // which throws for another alternative.
        ASSERT_EQ(prompt_kind(state), PromptKind::CaptureWindow);
        EXPECT_EQ(std::get<CaptureWindowPrompt>(*state.prompt),
            (CaptureWindowPrompt { "Press the shutter!", "Record 3 seconds", c.kind, t0 + 5 }));
        // Kept apart from the prompt, so it is still known after the prompt closes that this slot
        // was already asked about; run_script uses it that way.
        EXPECT_EQ(state.prompted_slot, status.slot_key);
        EXPECT_FALSE(state.refusal_text || state.notice);
    }
}

// A refused capture is reported in one of two places. With the headset worn and no prompt open, it
// becomes a CaptureFailedPrompt with a title in the player's language; otherwise it is a refusal
// text for the dashboard that lasts 8 s.
TEST(PanelState, RefusedCaptures)
{
    struct Case {
        char const* what;
        bool worn;
        bool prompt_open;
        Lang lang;
        // A null title marks the rows that expect the dashboard's note instead of a prompt.
        char const* title;
    };
    Case const cases[] = {
        { "no prompt, worn: a prompt", true, false, Lang::En, "Couldn't capture" },
        { "in Japanese", true, false, Lang::Ja, "撮れませんでした" },
        { "in Korean", true, false, Lang::Ko, "촬영하지 못했어요" },
        { "in Traditional Chinese", true, false, Lang::ZhHant, "沒能拍到" },
        { "headset off: the dashboard's note", false, false, Lang::En, nullptr },
        { "a prompt is open: the dashboard's note", true, true, Lang::En, nullptr },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto status = status_at(CapturePhase::Armed);
        status.worn = c.worn;
        status.lang = c.lang;
        PanelState state = seen(status);
        // An older refusal must not linger beside the new report: the prompt route clears it and
        // the note route overwrites it.
        state.refusal_text = "older";
        if (c.prompt_open)
            state.prompt = PostClipPrompt { t0 };
        panel_capture_notice(state, status, "Already captured 📸", t0 + 100);
        if (c.title) {
            // The detail loses its emoji in the prompt, while the dashboard's note below keeps the
            // text as it came.
            EXPECT_EQ(std::get<CaptureFailedPrompt>(*state.prompt), (CaptureFailedPrompt { c.title, "Already captured", t0 + 100 }));
            EXPECT_EQ(state.refusal_text, std::nullopt);
            continue;
        }
        EXPECT_EQ(state.refusal_text, "Already captured 📸");
        (void)panel_sync_status(state, status, t0 + 8'099);
        // The refusal came at t0 + 100 and lasts 8'000 ms, so it is still the note at t0 + 8'099
        // and gone at t0 + 8'100.
        EXPECT_EQ(panel_status_lines(state, status).note, "Already captured 📸");
        (void)panel_sync_status(state, status, t0 + 8'100);
        EXPECT_EQ(state.refusal_text, std::nullopt);
    }
}

// One tick of a script: the status's phase and clip counter at a time, or a pressed action.
struct Step {
    // Used as the clock of the tick; a step with a press does not read it, since
    // apply_panel_action takes no time.
    std::uint64_t at;
    CapturePhase phase;
    // Falls back to 0 when left out, so a script that has raised the counter must repeat the new
    // value in each later step, or the status would count backwards.
    std::uint64_t counter { 0 };
    std::optional<PanelActionCode> press {};
    // Runs on the status that all steps share, so its effect lasts for the rest of the script,
    // unlike phase and counter, which each step sets anew.
    std::function<void(VrStatusView&)> change {};
};

// What a script leaves behind. Since the events are those of the last tick, a test for an event
// must end on the tick that raises it: a further Ready tick after the one that opened the question
// returns no events.
struct Outcome {
    PromptKind prompt;
    PanelBadge badge;
    std::vector<std::uint8_t> events; // of the last tick
};

// Plays the steps against one status and one state. The caller owns the state, which should come
// in fresh, because a prompted_slot left from an earlier run would keep the capture prompt from
// opening.
Outcome run_script(std::vector<Step> const& steps, std::function<void(VrStatusView&, PanelState&)> const& set_up, PanelState& state)
{
    auto status = status_at(CapturePhase::Armed);
    // An empty std::function throws when called, and many cases pass {} for no set-up.
    if (set_up)
        set_up(status, state);
    std::vector<std::uint8_t> events;
    for (Step const& step : steps) {
        status.phase = step.phase;
        status.clip_counter = step.counter;
        if (step.change)
            step.change(status);
        // A press does not sync, so its effect on the prompt may show only with the next tick.
        // CaptureNow, for example, needs a following AwaitingCamera tick before the camera wait
        // opens.
        if (step.press) {
            (void)apply_panel_action(state, PanelAction::of(*step.press), status);
            continue;
        }
        // Plays the part of an arriving capture notice. It opens the window at most once per
        // script, as prompted_slot stays set after the prompt closes; otherwise a script that goes
        // back to Armed would reopen the window and hide that the camera wait was closed. A
        // refused call changes nothing and is simply tried again on the next Armed tick.
        if (prompt_kind(state) == PromptKind::None && step.phase == CapturePhase::Armed && !state.prompted_slot)
            (void)open_capture_prompt(state, status, "Press the shutter!", "", step.at);
        events = panel_sync_status(state, status, step.at);
    }
    return { prompt_kind(state), state.badge, events };
}

// Checks the upkeep done by panel_sync_status, which compares the phase of each tick with the one
// before. Entering or leaving a phase opens and closes prompts and sets badges, and the clock ends
// them; the expected outcome is the one after the last step.
TEST(PanelState, PromptsBadgesAndPhases)
{
    using P = CapturePhase;
    using K = PromptKind;
    using B = PanelBadge;
    auto const popup_off = [](VrStatusView& s, PanelState&) { s.popup_mode = false; };
    // Makes open_capture_prompt refuse, so a script can reach AwaitingCamera with no prompt open.
    // It also keeps a staged clip of this slot from being asked about.
    auto const snooze = [](VrStatusView& s, PanelState& p) { p.snoozed_slot = s.slot_key; };
    auto const auto_post = [](VrStatusView& s, PanelState&) { s.confirm_post = false; };
    // This one and the two around it that take only a status are meant for Step::change and act in
    // mid-script; those that also take a state are set-ups and act before the first step.
    auto const off_head = [](VrStatusView& s) { s.worn = false; };
    auto const vrchat_gone = [](VrStatusView& s) { s.vrchat_running = false; };
    auto const posted = [](VrStatusView& s) { s.slot_state = "posted"; };
    struct Case {
        char const* what;
        std::function<void(VrStatusView&, PanelState&)> set_up;
        std::vector<Step> steps;
        Outcome expected;
    };
    // Limits count from the tick that caused the change, not from t0: a clip staged at t0 + 20 is
    // asked about until t0 + 60'020, and a failure badge set at t0 + 20 ends at t0 + 20'020. Rows
    // going from Recording to Armed expect CaptureWindow because run_script opens that window on
    // the first Armed tick, just before the sync sets the badge. A clip counter that moves during
    // Ready gives its badge only once Ready is left.
    Case const cases[] = {
        { "a capture notice opens its prompt", {}, { { t0, P::Armed } }, { K::CaptureWindow, B::None, {} } },
        { "the camera wait follows the capture window", {}, { { t0, P::Armed }, { t0 + 10, P::AwaitingCamera } },
            { K::CameraWait, B::None, {} } },
        { "a recording closes the prompt", {}, { { t0, P::Armed }, { t0 + 10, P::AwaitingCamera }, { t0 + 20, P::Recording } },
            { K::None, B::None, {} } },
        { "a staged clip asks, with the popup event", {}, { { t0, P::Armed }, { t0 + 10, P::Recording }, { t0 + 20, P::Ready } },
            { K::PostClip, B::None, { popup_event_confirm } } },
        { "without the popup no event", popup_off, { { t0, P::Recording }, { t0 + 20, P::Ready } }, { K::PostClip, B::None, {} } },
        { "auto-post opens nothing", auto_post, { { t0, P::Recording }, { t0 + 20, P::Ready } }, { K::None, B::None, {} } },
        { "a snoozed slot is not asked", snooze, { { t0, P::Recording }, { t0 + 20, P::Ready } }, { K::None, B::None, {} } },
        { "the headset off: not asked", {}, { { t0, P::Recording }, { t0 + 20, P::Ready, 0, {}, off_head } },
            { K::None, B::None, {} } },
        { "a recording without a clip: Couldn't capture", {}, { { t0, P::Recording }, { t0 + 20, P::Armed } },
            { K::CaptureWindow, B::CaptureFailed, {} } },
        { "the failure badge lasts 20 s", {},
            { { t0, P::Recording }, { t0 + 20, P::Armed }, { t0 + 20'019, P::Armed } }, { K::CaptureWindow, B::CaptureFailed, {} } },
        { "and not longer", {}, { { t0, P::Recording }, { t0 + 20, P::Armed }, { t0 + 20'020, P::Armed } },
            { K::CaptureWindow, B::None, {} } },
        { "a kept clip on leaving recording: Captured", {}, { { t0, P::Recording }, { t0 + 20, P::Armed, 1 } },
            { K::CaptureWindow, B::Captured, {} } },
        { "the counter moving while staged waits for the phase", {},
            { { t0, P::Recording }, { t0 + 20, P::Ready }, { t0 + 30, P::Ready, 1 } }, { K::PostClip, B::None, {} } },
        { "posted: the badge and the prompt closes", {},
            { { t0, P::Recording }, { t0 + 20, P::Ready }, { t0 + 30, P::Ready, 1 }, { t0 + 40, P::Idle, 1 } },
            { K::None, B::Captured, {} } },
        { "the staged clip asks for 60 s", {}, { { t0, P::Recording }, { t0 + 20, P::Ready }, { t0 + 60'019, P::Ready } },
            { K::PostClip, B::None, {} } },
        { "and no longer", {}, { { t0, P::Recording }, { t0 + 20, P::Ready }, { t0 + 60'020, P::Ready } },
            { K::None, B::None, {} } },
        { "leaving ready closes the question", {}, { { t0, P::Recording }, { t0 + 20, P::Ready }, { t0 + 30, P::Armed } },
            { K::None, B::None, {} } },
        { "the capture window lasts 60 s in the popup", {}, { { t0, P::Armed }, { t0 + 60'000, P::Armed } },
            { K::None, B::None, {} } },
        { "and a moment less is still open", {}, { { t0, P::Armed }, { t0 + 59'999, P::Armed } },
            { K::CaptureWindow, B::None, {} } },
        { "on the wrist card it stays", popup_off, { { t0, P::Armed }, { t0 + 600'000, P::Armed } },
            { K::CaptureWindow, B::None, {} } },
        { "the camera wait never times out", {}, { { t0, P::Armed }, { t0 + 10, P::AwaitingCamera }, { t0 + 600'000, P::AwaitingCamera } },
            { K::CameraWait, B::None, {} } },
        { "back to armed closes the camera wait", {},
            { { t0, P::Armed }, { t0 + 10, P::AwaitingCamera }, { t0 + 20, P::Armed } }, { K::None, B::None, {} } },
        { "Capture pressed opens the camera wait from no prompt", snooze,
            { { t0, P::Armed }, { t0 + 5, P::Armed, 0, PanelActionCode::CaptureNow }, { t0 + 10, P::AwaitingCamera } },
            { K::CameraWait, B::None, {} } },
        { "no prompt and no press: none", snooze, { { t0, P::Armed }, { t0 + 10, P::AwaitingCamera } }, { K::None, B::None, {} } },
        { "the headset off closes the prompt", {}, { { t0, P::Armed }, { t0 + 10, P::Armed, 0, {}, off_head } },
            { K::None, B::None, {} } },
        { "VRChat gone closes the prompt", {}, { { t0, P::Armed }, { t0 + 10, P::Armed, 0, {}, vrchat_gone } },
            { K::None, B::None, {} } },
        { "a posted slot closes the capture window when idle", {},
            { { t0, P::Armed }, { t0 + 10, P::Idle, 0, {}, posted } }, { K::None, B::None, {} } },
        { "Later closes the prompt", {},
            { { t0, P::Armed }, { t0 + 5, P::Armed, 0, PanelActionCode::Later }, { t0 + 10, P::Armed } },
            { K::None, B::None, {} } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PanelState state;
        auto const got = run_script(c.steps, c.set_up, state);
        EXPECT_EQ(got.prompt, c.expected.prompt);
        EXPECT_EQ(got.badge, c.expected.badge);
        EXPECT_EQ(got.events, c.expected.events);
    }
}

// Follows one recording from start to failed end, with the side effects that the table above does
// not look at: the start time, the notice and the end of the badge.
TEST(PanelState, RecordingMarksItsStartAndEndsTheNotice)
{
    PanelState state;
    auto status = status_at(CapturePhase::Armed);
    (void)panel_sync_status(state, status, t0);
    panel_set_notice(state, PanelNotice::fixed(2), t0);
    status.phase = CapturePhase::Recording;
    (void)panel_sync_status(state, status, t0 + 700);
    // The start is the time of the tick that first saw Recording, not the time the phase really
    // changed, so it is only as exact as the ticks are frequent.
    EXPECT_EQ(state.recording_since, t0 + 700);
    EXPECT_EQ(state.notice, std::nullopt);
    // Recording ends without a clip: the notice of kind 3 comes with the badge.
    status.phase = CapturePhase::Armed;
    (void)panel_sync_status(state, status, t0 + 4'000);
    EXPECT_EQ(state.notice, PanelNotice::fixed(3));
    // The badge lasts 20 s from the tick that saw the recording end: 4'000 + 20'000 = 24'000.
    EXPECT_EQ(state.badge_until, t0 + 24'000);
}

// The refusal prompt closes after 20 s in the popup and after 60 s on the wrist card. Unlike the
// capture window, which stays open on the wrist card, it has a limit in both modes.
TEST(PanelState, RefusalPromptTimesOut)
{
    struct Case {
        bool popup;
        std::uint64_t after;
        bool open;
    };
    Case const cases[] = {
        { true, 19'999, true },
        { true, 20'000, false },
        { false, 59'999, true },
        { false, 60'000, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "popup " << c.popup << " after " << c.after);
        auto status = status_at(CapturePhase::Armed);
        status.popup_mode = c.popup;
        PanelState state = seen(status);
        // Opens the prompt, since status_at has the headset worn and seen leaves no prompt behind;
        // otherwise the text would go to the dashboard and there would be nothing to time out.
        panel_capture_notice(state, status, "no", t0);
        status.vrchat_running = false; // the refusal prompt stays while VRChat is gone
        (void)panel_sync_status(state, status, t0 + c.after);
        EXPECT_EQ(prompt_kind(state) == PromptKind::CaptureFailed, c.open);
    }
}

// Each press starts from the same filled state, so a field that is empty afterwards was cleared by
// that action. The action is also handed back unchanged as the return value.
TEST(PanelState, PressedActions)
{
    using A = PanelActionCode;
    struct Case {
        A action;
        CapturePhase phase;
        std::function<void(PanelState&)> expect;
    };
    // Sets every field that the listed actions may clear. capture_requested starts true so that
    // CancelPrompt has a request to withdraw.
    auto const filled = [] {
        PanelState state;
        state.prompt = CaptureFailedPrompt { "t", "d", t0 };
        state.refusal_text = "r";
        state.card_send = CardSendState { CardSendState::Counted { 3 } };
        state.trial_card_since = t0;
        state.notice = PanelNotice::fixed(1);
        state.badge = PanelBadge::Captured;
        state.capture_requested = true;
        return state;
    };
    Case const cases[] = {
        { A::CaptureNow, CapturePhase::Armed,
            [](PanelState& s) {
                EXPECT_TRUE(s.capture_requested);
                EXPECT_FALSE(s.refusal_text);
                // The capture window is not closed by the press; the sync that sees the next phase
                // replaces or closes it.
                EXPECT_TRUE(s.prompt);
            } },
        { A::Later, CapturePhase::Armed,
            [](PanelState& s) {
                // Later stores the slot key of the status, which is what makes open_capture_prompt
                // refuse this slot while still accepting another one.
                EXPECT_EQ(s.snoozed_slot, "2023-11-14T22");
                EXPECT_FALSE(s.prompt);
            } },
        { A::CancelPrompt, CapturePhase::Armed,
            [](PanelState& s) {
                EXPECT_FALSE(s.capture_requested);
                EXPECT_FALSE(s.prompt);
            } },
        { A::Retake, CapturePhase::Idle,
            [](PanelState& s) {
                // Retake clears the send card and the badge when no clip is staged. In Ready it
                // concerns the staged clip instead, and the next row checks that both stay.
                EXPECT_FALSE(s.card_send);
                EXPECT_EQ(s.badge, PanelBadge::None);
            } },
        { A::Retake, CapturePhase::Ready,
            [](PanelState& s) {
                EXPECT_TRUE(s.card_send);
                EXPECT_EQ(s.badge, PanelBadge::Captured);
            } },
        { A::DiscardStaged, CapturePhase::Ready,
            [](PanelState& s) {
                // Discarding also snoozes the slot, so the player is not asked about it again
                // right after turning the clip down.
                EXPECT_EQ(s.snoozed_slot, "2023-11-14T22");
                EXPECT_TRUE(s.prompt); // left to the upkeep
            } },
        { A::SendPrevious, CapturePhase::Idle, [](PanelState& s) { EXPECT_FALSE(s.card_send); } },
        { A::PickOnScreen, CapturePhase::Idle, [](PanelState& s) { EXPECT_FALSE(s.card_send); } },
        { A::LaterSend, CapturePhase::Idle, [](PanelState& s) { EXPECT_FALSE(s.card_send); } },
        { A::CardOk, CapturePhase::Idle, [](PanelState& s) { EXPECT_FALSE(s.trial_card_since); } },
        { A::Dismiss, CapturePhase::Idle,
            [](PanelState& s) {
                EXPECT_FALSE(s.prompt);
                EXPECT_FALSE(s.notice);
            } },
        { A::PostStaged, CapturePhase::Ready, [&](PanelState& s) { EXPECT_EQ(s, filled()); } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(action_debug_text(PanelAction::of(c.action)));
        PanelState state = filled();
        auto const action = PanelAction::of(c.action);
        EXPECT_EQ(apply_panel_action(state, action, status_at(c.phase)).value, action.value);
        c.expect(state);
    }

    // Dismiss leaves another kind of prompt open.
    PanelState state = filled();
    // Dismiss belongs to the refusal prompt. If it closed whatever is open, the question about a
    // staged clip would vanish without an answer.
    state.prompt = PostClipPrompt { t0 };
    (void)apply_panel_action(state, PanelAction::of(A::Dismiss), status_at(CapturePhase::Ready));
    EXPECT_EQ(prompt_kind(state), PromptKind::PostClip);
}

// Covers the two timed items of the wrist card: the trial card goes after 60 s and the send card
// after 30 min (1'800'000 ms).
TEST(PanelState, WristCardTimes)
{
    auto const status = status_at(CapturePhase::Idle);
    PanelState state = seen(status);
    // An update changes a send card that is there but does not create one, so a late report for a
    // card that is already gone has no effect.
    update_card_send_state(state, CardSendState { std::string("dropped") });
    EXPECT_EQ(state.card_send, std::nullopt);

    state.card_send = CardSendState { CardSendState::Fixed { 0 } };
    state.card_send_since = t0;
    state.trial_card_since = t0;
    update_card_send_state(state, CardSendState { std::string("sending") });
    EXPECT_EQ(state.card_send, CardSendState { std::string("sending") });
    // The update swaps the content and keeps the start, so repeated progress reports cannot
    // stretch the 30 min.
    EXPECT_EQ(state.card_send_since, t0);

    (void)panel_sync_status(state, status, t0 + 59'999);
    EXPECT_EQ(state.trial_card_since, t0);
    (void)panel_sync_status(state, status, t0 + 60'000);
    EXPECT_EQ(state.trial_card_since, std::nullopt);
    (void)panel_sync_status(state, status, t0 + 1'799'999);
    EXPECT_TRUE(state.card_send);
    (void)panel_sync_status(state, status, t0 + 1'800'000);
    EXPECT_EQ(state.card_send, std::nullopt);
}

// Turns the buttons into readable strings so that label, order and flags are compared at once: a
// disabled but highlighted Capture reads \"Capture (off) (lit)\".
std::vector<std::string> labels(PopupCard const& card)
{
    std::vector<std::string> out;
    for (PanelButton const& button : card.buttons) {
        out.push_back(button.label + (button.enabled ? "" : " (off)") + (button.highlighted ? " (lit)" : ""));
        // The row is checked here because the returned strings do not carry it. It has to be
        // EXPECT, as ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(button.row, 0);
    }
    return out;
}

// Checks the texts and buttons for each kind of prompt. The card follows state.prompt and not the
// phase: the status is Armed throughout, yet a PostClipPrompt still gives \"Post this clip?\".
TEST(PopupViewOfTheState, CardsByPrompt)
{
    struct Case {
        char const* what;
        PanelPrompt prompt;
        std::function<void(VrStatusView&, PanelState&)> set_up;
        std::string title;
        std::string body;
        std::optional<std::string> note;
        std::optional<std::string> time_text;
        std::vector<std::string> buttons;
    };
    CaptureWindowPrompt const window { "Press the shutter!", "Record 3 s", 0, t0 };
    auto const nothing = [](VrStatusView&, PanelState&) {};
    // Times are shown in the region's clock: t0 is 07:13, so ten minutes later reads \"Until
    // 07:23\" and an hour later \"Deadline 08:13\". Where several texts compete, the refusal comes
    // before the other notes, and autostart comes before the hint that OSC is off.
    Case const cases[] = {
        { "capture window", window, [](VrStatusView& s, PanelState&) { s.window_until = t0 + 10 * 60'000; }, "Press the shutter!",
            "Record 3 s", std::nullopt, "Until 07:23", { "Capture (lit)", "Later" } },
        { "capture window that cannot capture: why", window,
            [](VrStatusView& s, PanelState&) {
                // With capture blocked the button stays on the card, still lit but off, and the
                // note gives the reason drawn from slot_state.
                s.can_capture = false;
                s.slot_state = "staged";
            },
            "Press the shutter!", "Record 3 s", "A clip is waiting for your OK. Post or delete it, then you can shoot again",
            std::nullopt, { "Capture (off) (lit)", "Later" } },
        { "the refusal wins as the note", window,
            [](VrStatusView& s, PanelState& p) {
                p.refusal_text = "Not now";
                s.triggers_unreadable = true;
                s.extra_line = "extra";
            },
            "Press the shutter!", "Record 3 s", "Not now", std::nullopt, { "Capture (lit)", "Later" } },
        { "the extra line", window, [](VrStatusView& s, PanelState&) { s.extra_line = "extra"; }, "Press the shutter!", "Record 3 s",
            "extra", std::nullopt, { "Capture (lit)", "Later" } },
        { "camera wait, autostart", CameraWaitPrompt { t0 }, [](VrStatusView& s, PanelState&) { s.camera_autostart = s.osc_off = true; },
            "Open the camera and it records 3 s right away", "No need to press the shutter (waits up to 2 min)", std::nullopt,
            std::nullopt, { "Cancel" } },
        { "camera wait, OSC off", CameraWaitPrompt { t0 }, [](VrStatusView& s, PanelState&) { s.osc_off = true; },
            "Please open the VRChat camera", "OSC seems to be off: Action Menu → Options → OSC → Enabled", std::nullopt, std::nullopt,
            { "Cancel" } },
        { "camera wait with the shortcut", CameraWaitPrompt { t0 }, [](VrStatusView& s, PanelState&) { s.shortcut_on = true; },
            "Please open the VRChat camera", "Then press the shutter or hold the left stick to record 3 seconds", std::nullopt,
            std::nullopt, { "Cancel" } },
        { "camera wait with the button", CameraWaitPrompt { t0 }, nothing, "Please open the VRChat camera",
            "Then press the shutter or [Capture] to record 3 seconds", std::nullopt, std::nullopt, { "Cancel" } },
        { "post the clip", PostClipPrompt { t0 }, [](VrStatusView& s, PanelState&) { s.post_deadline = t0 + 60 * 60'000; },
            "Post this clip?", "", std::nullopt, "Deadline 08:13", { "Post (lit)", "Retake", "Cancel" } },
        { "post the clip while posting", PostClipPrompt { t0 }, [](VrStatusView& s, PanelState&) { s.busy = true; }, "Post this clip?",
            "", std::nullopt, std::nullopt, { "Post (off) (lit)", "Retake (off)", "Cancel (off)" } },
        { "refused", CaptureFailedPrompt { "Couldn't capture", "Already captured", t0 },
            [](VrStatusView& s, PanelState& p) {
                // Set to show that the refusal prompt takes neither a note nor a time from
                // outside: its own title and detail already say everything.
                p.refusal_text = "ignored";
                s.window_until = t0;
            },
            "Couldn't capture", "Already captured", std::nullopt, std::nullopt, { "Close" } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto status = status_at(CapturePhase::Armed);
        PanelState state;
        state.prompt = c.prompt;
        c.set_up(status, state);
        auto const view = build_popup_view(state, status, false);
        // The checks below dereference the card, so a missing one has to stop the test here.
        ASSERT_TRUE(view.card);
        EXPECT_EQ(view.card->title, c.title);
        EXPECT_EQ(view.card->body, c.body);
        EXPECT_EQ(view.card->note, c.note);
        EXPECT_EQ(view.card->time_text, c.time_text);
        EXPECT_EQ(labels(*view.card), c.buttons);
    }
}

// The card needs popup mode and a closed dashboard. The badges for captured, sent and failed need
// popup mode as well, but the recording badge appears in either mode, with the dashboard open, and
// wins over a stored badge.
TEST(PopupViewOfTheState, CardShownOnlyInThePopupAndBadges)
{
    struct Case {
        char const* what;
        CapturePhase phase;
        PanelBadge badge;
        bool popup;
        bool dashboard;
        Lang lang;
        bool card;
        std::optional<std::string> badge_text;
        // 1 for recording, 2 for captured or sent, 3 for a failure; not compared when no badge
        // text is expected.
        std::uint8_t badge_kind;
    };
    Case const cases[] = {
        { "the dashboard hides the card, not the recording badge", CapturePhase::Recording, PanelBadge::None, true, true, Lang::En,
            false, "● Recording", 1 },
        { "recording on the wrist card too", CapturePhase::Recording, PanelBadge::Captured, false, false, Lang::Ja, false, "● 録画中",
            1 },
        { "captured", CapturePhase::Armed, PanelBadge::Captured, true, false, Lang::En, true, "Captured", 2 },
        { "sent", CapturePhase::Idle, PanelBadge::Sent, true, false, Lang::Ko, true, "보냈어요", 2 },
        { "couldn't capture", CapturePhase::Armed, PanelBadge::CaptureFailed, true, false, Lang::ZhHant, true, "沒能拍到", 3 },
        { "no badge without the popup", CapturePhase::Armed, PanelBadge::Captured, false, false, Lang::En, false, std::nullopt, 0 },
        { "none", CapturePhase::Armed, PanelBadge::None, true, false, Lang::En, true, std::nullopt, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto status = status_at(c.phase);
        status.popup_mode = c.popup;
        status.lang = c.lang;
        PanelState state;
        // A prompt is open in every row, so a missing card can only come from the mode or the
        // dashboard.
        state.prompt = CameraWaitPrompt { t0 };
        state.badge = c.badge;
        auto const view = build_popup_view(state, status, c.dashboard);
        EXPECT_EQ(view.card.has_value(), c.card);
        EXPECT_EQ(view.badge_text, c.badge_text);
        if (c.badge_text) {
            EXPECT_EQ(view.badge_kind, c.badge_kind);
        }
    }

    // No prompt, no card.
    EXPECT_FALSE(build_popup_view(PanelState {}, status_at(CapturePhase::Armed), false).card);
}

// One call builds both surfaces from the same state, so the refusal text reaches the dashboard
// while the popup still shows its question.
TEST(PopupViewOfTheState, ComposedContentHasTheDashboardCard)
{
    auto const status = status_at(CapturePhase::Ready);
    PanelState state;
    state.prompt = PostClipPrompt { t0 };
    state.refusal_text = "Busy now";
    auto const content = compose_popup_content(state, status);
    EXPECT_EQ(content.dashboard.note, "Busy now");
    EXPECT_EQ(content.dashboard.title, panel_status_text(status, "Busy now").title);
    ASSERT_TRUE(content.popup.card);
    EXPECT_EQ(content.popup.card->title, "Post this clip?");
}

// Takes the whole path from status ticks to pixels: the sync opens the question, the view turns it
// into a card, and draw_popup makes the picture and its clickable zones.
TEST(PopupViewOfTheState, DrawsAsThePopupPicture)
{
    testing::TempDir dir;
    auto const poster = dir / "poster.jpg";
    testing::write_text(poster, testing::test_jpeg(320, 180));
    // Starts in Recording because the question opens on the change to Ready; the prompt is reached
    // through the sync here instead of being set by hand.
    auto status = status_at(CapturePhase::Recording);
    PanelState state;
    (void)panel_sync_status(state, status, t0);
    status.phase = CapturePhase::Ready;
    status.staged_poster = poster;
    status.busy = true;
    (void)panel_sync_status(state, status, t0 + 3'000);
    auto const view = build_popup_view(state, status, false);
    ASSERT_TRUE(view.card);
    auto const picture = draw_popup(*view.card, status.lang, false, PanelAction::none(), PanelAction::none());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 1024U);
    EXPECT_EQ(picture->height, 560U);
    // Three row-0 buttons share the row; a post under way turns them off.
    ASSERT_EQ(picture->zones.size(), 3U);
    // Each zone is 298 wide with a gap of 24, so the next one starts 322 further on: 40, 362, 684.
    // The last ends at 982, which leaves 42 of the 1024 pixels at the right.
    std::int32_t const xs[] = { 40, 362, 684 };
    PanelActionCode const actions[] = { PanelActionCode::PostStaged, PanelActionCode::Retake, PanelActionCode::DiscardStaged };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(picture->zones[i].x, xs[i]);
        EXPECT_EQ(picture->zones[i].y, 360);
        EXPECT_EQ(picture->zones[i].w, 298);
        EXPECT_EQ(picture->zones[i].action.value, PanelAction::of(actions[i]).value);
        // Disabled buttons still get a zone with their action, so whoever handles a press must
        // look at enabled and not just at the hit.
        EXPECT_EQ(picture->zones[i].enabled, 0);
    }
    // The poster's plate is drawn: its centre is no longer the card's background.
    auto const* centre = &picture->image.pixels[(static_cast<std::size_t>(108 + 83) * 1024 + 40 + 148) * 4];
    // The sample is the pixel at x = 40 + 148 = 188, y = 108 + 83 = 191, four bytes per pixel in
    // rows of 1024. The check fails only if all three colour bytes equal the background, so a
    // change to the layout or to that colour means updating these numbers.
    EXPECT_FALSE(centre[0] == 0x16 && centre[1] == 0x1A && centre[2] == 0x24);
    EXPECT_TRUE(picture->image.overflow.empty());
}

}
}
