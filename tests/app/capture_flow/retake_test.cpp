// SPDX-License-Identifier: MIT
// Retake: the staged clip, the clip uploaded into the open slot (against the fake service's
// unsent list and DELETE), and the guest's kept first clip.
#include "app/capture_flow/retake.h"

#include "app/capture_flow/capture_flow_fixture.h"
#include "app/capture_flow/first_clip_keep.h"
#include "fakes/fake_service.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace velmarin;
using velmarin::testing::CaptureFlowFixture;
using velmarin::testing::FakeAnswer;
using velmarin::testing::FakeService;
using velmarin::testing::test_slot;

namespace {

// Runs the retake against a fake service and checks what it leaves in the engine state, on disk,
// in the log and in the service's request list. A test first puts a clip in one of three places:
// the slot record of an uploaded clip, a staged capture, or the kept first clip of a guest. It
// then calls run_retake, which returns success or an error text and, when a slot can be used
// again, leaves the capture armed for it. The last test calls retake_task directly, to see where
// its guidance goes. State is read through lock_state, in scopes that end before anything waits on
// the engine.
Settings retake_settings(std::string url)
{
    Settings s = default_settings();
    s.token = "device-token";
    s.server_url = std::move(url);
    return s;
}

/// The fixture with its retake task running on the device double (the web UI's guidance).
struct RetakeFixture {
    // Declared before the capture fixture, so it is destroyed after it and can still answer while
    // the engine is torn down.
    FakeService service;
    std::unique_ptr<CaptureFlowFixture> f;

    RetakeFixture()
    {
        // Built in the body and not as a plain member, because its settings need the address of
        // the service that is already running.
        f = std::make_unique<CaptureFlowFixture>(retake_settings(service.base_url()));
        lock_state(f->engine())->session.vrchat_running = true;
    }
    /// A clip with id `id` was uploaded into an open slot.
    void uploaded(std::string id)
    {
        CaptureSlot slot = test_slot();
        // Ten minutes ahead on the engine's own server clock, so the slot is open whatever
        // deadline test_slot carries.
        slot.deadline = server_now_ms(f->engine()) + 600'000;
        lock_state(f->engine())->slot = RetakeRecord { slot, std::move(id) };
    }
    std::size_t deletes() const
    {
        // Counts by method alone, so a DELETE to a wrong path would show up here too.
        std::size_t n = 0;
        for (auto const& request : service.requests())
            n += request.method == "DELETE" ? 1 : 0;
        return n;
    }
};

std::string unsent_with(std::string_view id)
{
    // Doubled braces are fmt's escape for literal ones; the single pair takes the id. The id goes
    // in unescaped, so it must hold no quote or backslash.
    return fmt::format(R"({{"clips":[{{"id":"{}","user":{{"id":"u"}},"posted_at":1,"main":{{"url":"/media/c/main"}}}}],"count":1}})", id);
}

}

TEST(Retake, AnUnsentClipIsDeletedOnTheServiceAndItsSlotArmedAgain)
{
    RetakeFixture r;
    r.service.on("GET", "/api/clips/unsent", FakeAnswer::json(200, unsent_with("clip-7")));
    r.service.on("DELETE", "/api/clips/clip-7", FakeAnswer::json(204, ""));
    // The poll after the retake gets no moment from this answer, so the armed slot checked below
    // comes from the retake.
    r.service.on("GET", "/api/moment", FakeAnswer::json(503, "{}"));
    r.uploaded("clip-7");

    ASSERT_TRUE(run_retake(r.f->engine(), true));
    EXPECT_EQ(r.deletes(), 1u);
    // A named copy keeps the elements alive for the iterator that find_if returns.
    auto const requests = r.service.requests();
    auto const del = std::ranges::find_if(requests, [](auto const& q) { return q.method == "DELETE"; });
    ASSERT_NE(del, requests.end());
    EXPECT_EQ(del->header("Authorization"), "Bearer device-token");
    EXPECT_EQ(r.f->log().count("[retake] 上げた 1 本（まだ送っていない）を消して、同じ枠で撮り直します（2026-12-16/h12）"), 1u);
    {
        auto state = lock_state(r.f->engine());
        auto const* armed = state->capture.get_if<CaptureArmed>();
        ASSERT_NE(armed, nullptr);
        // An uploaded clip's slot is armed with auto_allowed set; for a staged clip the test
        // further down expects the opposite.
        EXPECT_TRUE(armed->auto_allowed);
        EXPECT_EQ(armed->target.slot, "h12");
        // The record is used up, so the same upload cannot be retaken twice.
        EXPECT_FALSE(state->slot);
        EXPECT_FALSE(state->capture_flow.busy());
        EXPECT_EQ(state->world_nudge.late_now_day, "2026-12-16");
    }
    // A fresh moment poll follows.
    EXPECT_TRUE(velmarin::testing::eventually([&] {
        // Asks for a new copy on each try, since the poll may reach the service after run_retake
        // has returned.
        auto const all = r.service.requests();
        return std::ranges::any_of(all, [](auto const& q) { return q.path == "/api/moment"; });
    }));
}

TEST(Retake, TheServicesAnswersThatRefuseTheRetake)
{
    struct Case {
        char const* name;
        std::string id;
        std::string unsent;
        int delete_status;
        char const* text;
        bool slot_kept;
    };
    // An empty unsent list means the clip has gone out, so its slot record is dropped. The other
    // two rows keep the record, and the retake can be tried again. The id "../x" is listed as
    // unsent, yet it must not end up in a request path.
    Case const cases[] = {
        { "already sent", "clip-7", R"({"clips":[],"count":0})", 204, "It's already sent, so it can't be retaken", false },
        { "an id that is no path segment", "../x", unsent_with("../x"), 204, "Couldn't retake (network)", true },
        { "deletion refused", "clip-7", unsent_with("clip-7"), 500, "Couldn't retake (network)", true },
    };
    for (auto const& c : cases) {
        RetakeFixture r;
        r.service.on("GET", "/api/clips/unsent", FakeAnswer::json(200, c.unsent));
        r.service.on("DELETE", "/api/clips/clip-7", FakeAnswer::json(c.delete_status, "{}"));
        r.uploaded(c.id);
        auto const result = run_retake(r.f->engine(), true);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().text(), c.text) << c.name;
        // Just the row with status 500 gets as far as the DELETE; the 204 of the other rows is an
        // answer nobody asks for.
        EXPECT_EQ(r.deletes(), c.delete_status == 500 ? 1u : 0u) << c.name;
        auto state = lock_state(r.f->engine());
        EXPECT_EQ(state->slot.has_value(), c.slot_kept) << c.name;
        EXPECT_FALSE(state->capture_flow.busy()) << c.name;
    }
}

TEST(Retake, AStagedClipIsDeletedAndItsSlotArmedWhileItIsOpen)
{
    struct Case {
        char const* name;
        std::int64_t deadline_from_now_ms;
        bool busy;
        std::optional<std::string> refusal;
        char const* state;
    };
    // An offset of -1 puts the deadline one millisecond before the engine's clock, the nearest
    // case of a closed slot.
    Case const cases[] = {
        { "open slot", 600'000, false, std::nullopt, "armed" },
        { "deadline passed", -1, false, "The deadline passed, so it could not be posted. Please wait for the next notification", "idle" },
        { "a post runs", 600'000, true, "Can't capture right now. A recording is in progress or a clip is waiting to be posted", "ready" },
    };
    for (auto const& c : cases) {
        RetakeFixture r;
        auto clip = velmarin::testing::write_test_clip(r.f->engine().clips_dir, "clip-1", true);
        CaptureSlot slot = test_slot();
        // The sum is done in signed numbers because the offset can be negative: a clock of 1000
        // and an offset of -1 give 999.
        slot.deadline = static_cast<std::uint64_t>(static_cast<std::int64_t>(server_now_ms(r.f->engine())) + c.deadline_from_now_ms);
        {
            auto state = lock_state(r.f->engine());
            state->capture = CaptureMachine(CaptureReady { .target = slot, .files = ClipFiles { clip.video, clip.poster, {}, {} } });
            // Marks the flow as taken before run_retake starts, which is how a running post looks
            // to it.
            c.busy ? state->capture_flow.begin_post_or_retake() : state->capture_flow.end_post_or_retake();
        }
        auto const result = run_retake(r.f->engine(), true);
        EXPECT_EQ(result.has_value(), !c.refusal) << c.name;
        if (c.refusal) {
            EXPECT_EQ(result.error().text(), *c.refusal) << c.name;
        }
        EXPECT_EQ(r.f->state_word(), c.state) << c.name;
        // A passed deadline gives an error but the clip is still deleted and the capture goes
        // idle. While a post runs the file must stay, because the post still needs it.
        EXPECT_EQ(std::filesystem::exists(clip.video), c.busy) << c.name << ": deleted unless a post runs";
        if (auto const* armed = lock_state(r.f->engine())->capture.get_if<CaptureArmed>()) {
            EXPECT_FALSE(armed->auto_allowed) << c.name;
        }
        // A staged clip has not been uploaded, so there is nothing to ask or delete on the
        // service.
        EXPECT_EQ(r.service.request_count(), 0u) << c.name;
    }
}

// A signed-out player's first clip, kept in "first_run", is thrown away with its folder; the
// player is asked for the event again and no retake task runs.
TEST(Retake, AGuestsKeptFirstClipIsDeletedWithItsFolder)
{
    CaptureFlowFixture f;
    auto& engine = f.engine();
    auto const clip = velmarin::testing::write_test_clip(engine.clips_dir, "clip-1", true);
    PendingFirst source;
    source.recorded_at = server_now_ms(engine);
    source.files = ClipFiles { clip.video, clip.poster, {}, {} };
    auto const kept = keep_first_clip(engine.first_run_dir, source, true);
    ASSERT_TRUE(kept);
    // Proves the kept copy was there, so that its absence after the retake means something.
    ASSERT_TRUE(std::filesystem::exists(kept->files.video));
    lock_state(engine)->kept_clip = *kept;

    ASSERT_TRUE(run_retake(engine, true));
    EXPECT_FALSE(std::filesystem::exists(kept->files.video));
    EXPECT_FALSE(std::filesystem::exists(engine.first_run_dir));
    auto state = lock_state(engine);
    EXPECT_FALSE(state->kept_clip);
    EXPECT_TRUE(state->onboarding.want_event);
    // This is the message retake_task sets for the app, so its absence shows that the task did not
    // run.
    EXPECT_NE(state->message, std::optional<std::string>("Retaking"));
}

TEST(Retake, NothingToRetake)
{
    // No slot record, staged capture or kept clip is set up, so the retake finds none of its three
    // sources.
    RetakeFixture r;
    auto const result = run_retake(r.f->engine(), true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "There's no clip to retake");
    EXPECT_EQ(r.f->log().count("[retake] 撮り直せる 1 本がありません"), 1u);
}

TEST(Retake, TheTaskGuidesTheAppOrTheHeadset)
{
    for (bool in_app : { true, false }) {
        RetakeFixture r;
        {
            auto state = lock_state(r.f->engine());
            // The task is called without run_retake here, so the armed capture it guides has to be
            // set by hand.
            state->capture = CaptureMachine(CaptureArmed { .target = test_slot() });
        }
        r.f->device.mode = 0;
        retake_task(r.f->engine(), in_app, r.f->device.devices());
        {
            auto state = lock_state(r.f->engine());
            // The prompt opens in both cases; the place where the text appears is what differs.
            EXPECT_TRUE(state->capture.get_if<CaptureArmed>()->open_prompt) << in_app;
            EXPECT_EQ(state->message == std::optional<std::string>("Retaking"), in_app) << in_app;
        }
        // A copy of the queue, so the checks below do not depend on the lock.
        auto const queue = r.f->engine().vr->main.lock()->vr_message_queue;
        // The emptiness test comes first because front() on an empty queue is undefined.
        EXPECT_EQ(!queue.empty() && queue.front() == "Retaking", !in_app) << in_app;
    }
}
