// SPDX-License-Identifier: MIT
#include "app/engine/user_messages.h"

#include "core/diag.h"
#include "engine_fixture.h"
#include "fakes/fake_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace velmarin;
using velmarin::testing::EngineFixture;
namespace fs = std::filesystem;

// The returned string is compared whole, so a text that already asks the user to act must come
// back unchanged, and any other text gets the hint in its own language after a full stop.
TEST(UserMessages, RetryHintIsAddedOnlyWithoutAnActionPhrase)
{
    struct Case {
        Lang lang;
        std::string_view text;
        std::string_view expected;
    };
    // The joint follows the script: ". " for English and Korean, "。" for Japanese and Chinese.
    // "Try it again later" and "please hold" share no word yet both stay as they are, so more than
    // one phrase counts as a request to act.
    std::vector<Case> const cases {
        { Lang::En, "The server is busy", "The server is busy. Please wait a moment and try again" },
        { Lang::En, "Please log in again", "Please log in again" },
        { Lang::En, "Try it again later", "Try it again later" },
        { Lang::En, "please hold", "please hold" },
        { Lang::Ja, "サーバーが混んでいます", "サーバーが混んでいます。少し待ってから、もう一度お試しください" },
        { Lang::Ja, "もう一度ログインしてください", "もう一度ログインしてください" },
        { Lang::Ko, "다시 로그인해 주세요", "다시 로그인해 주세요" },
        { Lang::Ko, "서버 오류", "서버 오류. 잠시 기다린 후 다시 시도해 주세요" },
        { Lang::ZhHant, "請重新登入", "請重新登入" },
        { Lang::ZhHant, "伺服器忙碌", "伺服器忙碌。請稍候再試一次" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(with_retry_hint(c.lang, c.text), c.expected) << c.text;
}

// The failure text is Japanese whatever the output language is, so rewording a failure at its
// source can change which row it matches here.
TEST(UserMessages, CaptureFailuresAreWordedByTheFirstMatchingRow)
{
    struct Case {
        std::string_view failure;
        char const* code;
        MessageId message;
    };
    // Order decides the second row: its text says both that the window is minimized and that it
    // cannot be found, and the result must be window_not_found with 321. The third row mentions
    // only the minimized window and gets 322. Empty and unknown texts fall through to "other",
    // which has its own code but shares message 324 with capture_failed.
    std::vector<Case> const cases {
        { "GPU のエンコーダーが終わりません（10 秒）", "encoder_stuck", 39 },
        { "VRChat のウィンドウが最小化されていて見つかりません", "window_not_found", 321 },
        { "ウィンドウが最小化されています", "minimized", 322 },
        { "録画が時間切れになりました", "timeout", 323 },
        { "録画に失敗しました", "capture_failed", 324 },
        { "", "other", 324 },
        { "something else", "other", 324 },
    };
    for (auto const& c : cases) {
        // The codes are C strings, so their characters are compared; a plain equality check would
        // compare pointers.
        EXPECT_STREQ(capture_error_code(c.failure), c.code) << c.failure;
        for (auto lang : { Lang::Ja, Lang::En, Lang::Ko, Lang::ZhHant })
            EXPECT_EQ(capture_error_message(lang, c.failure), message_text(lang, c.message)) << c.failure;
    }
    // The loop compares against message_text and would accept any wording in that table. This
    // literal pins the English text of 324, reached here through an empty failure.
    EXPECT_EQ(capture_error_message(Lang::En, ""), "Recording failed. Please keep the VRChat window unminimized and press the shutter again");
}

// Whichever kind of message is shown last owns the display: showing one drops an earlier error
// together with its pending clear on poll.
TEST(UserMessages, MessagesClearTheError)
{
    EngineFixture f;
    // Each temporary guard is released at the end of its statement, so no lock is held when
    // show_message changes the same state.
    lock_state(*f)->error = "old error";
    lock_state(*f)->error_clears_on_poll = true;
    show_message(*f, "hello");
    {
        // The guard lives only in this block, because show_warning below needs the state again.
        auto state = lock_state(*f);
        EXPECT_EQ(state->message, "hello");
        EXPECT_FALSE(state->message_warn);
        EXPECT_FALSE(state->error.has_value());
        EXPECT_FALSE(state->error_clears_on_poll);
    }
    show_warning(*f, "careful");
    EXPECT_TRUE(lock_state(*f)->message_warn);
    show_warning_text(*f, "careful too");
    EXPECT_EQ(lock_state(*f)->message, "careful too");
    // Three messages were shown, so each call pushes exactly once; the direct writes to the state
    // push nothing.
    EXPECT_EQ(f.pushes(), 3u);
}

// State, files and settings are filled with account data, then sign_out_locally runs once and
// everything tied to the account must be gone. Two things must survive: the OSC toast flag and
// clips outside the "last" folder.
TEST(UserMessages, SignOutForgetsTheAccountAndItsFiles)
{
    // Removes a value inherited from the environment, so the test starts the same on every
    // machine.
    velmarin::testing::set_env("VELMARIN_LANG", nullptr);
    velmarin::testing::TempDir logs;
    set_diag_log_path(logs / "log.txt");
    // The pass without a kept clip has to come first. Both passes share one log file, and a
    // deletion line left by the other pass would break the check that no such line exists.
    for (bool kept : { false, true }) {
        Settings settings = default_settings();
        settings.token = "device-token";
        settings.lang = "en";
        // The withdrawal of the presence fails at once: nothing listens there.
        settings.server_url = "http://127.0.0.1:" + std::to_string(velmarin::testing::closed_local_port());
        // A new fixture for each pass starts the counters afresh, so one sign-out and zero pushes
        // are expected both times.
        EngineFixture f(settings);
        auto& engine = *f;
        fs::create_directories(engine.clips_dir / "last");
        velmarin::testing::write_text(engine.clips_dir / "last" / "last.mp4", "v");
        velmarin::testing::write_text(engine.clips_dir / "other.mp4", "v");
        fs::create_directories(engine.first_run_dir);
        velmarin::testing::write_text(engine.first_run_dir / "pending.json", "{}");
        {
            auto state = lock_state(engine);
            state->account_state.account = MeUser { "a", "n", std::nullopt, false };
            state->account_state.account_lang_unset = true;
            state->analytics.analytics_id = "aid";
            state->analytics.analytics_consent = AnalyticsConsent::Yes;
            state->analytics.analytics_consent_known = true;
            state->analytics.analytics_pending.push_back({ "e", {} });
            state->account_state.guest_trial = Trial { 3, 3, 0 };
            state->capture_flow.note_last_clip_kept(0, false, false, false, false);
            state->slot = RetakeRecord { CaptureSlot {}, "clip" };
            state->guide.osc_step_shown = true;
            state->guide.in_world_since = 5;
            state->guide.guide_last_check = 5;
            state->guide.osc_toast_shown = true;
            state->guide.guide_shown_last = true;
            // The phase 1 and the step 3 differ from the values 2 and 255 expected afterwards, so
            // the checks show that sign-out really writes them.
            state->guide.guide_world_phase = 1;
            state->guide.guide_nav_step = 3;
            state->onboarding.guide_done = GuideDone::Done;
            state->onboarding.guide_done_at = 5;
            state->onboarding.watch_send("clip", 5);
            state->capture = CaptureMachine(CaptureArmed {});
            state->nearby.last_presence = NearbyState::Presence { "instance", 1 };
            // Only this differs between the passes, and it alone decides whether the deletion is
            // logged. The pending.json file exists in both.
            if (kept)
                state->kept_clip = PendingFirst {};
        }

        // Runs after the block above has released its guard, since sign-out changes the same
        // state.
        sign_out_locally(engine);

        auto state = lock_state(engine);
        EXPECT_FALSE(state->settings.token.has_value());
        EXPECT_FALSE(state->account_state.account.has_value());
        EXPECT_FALSE(state->account_state.account_lang_unset);
        EXPECT_FALSE(state->analytics.analytics_id.has_value());
        EXPECT_FALSE(state->analytics.analytics_consent_known);
        EXPECT_TRUE(state->analytics.analytics_pending.empty());
        EXPECT_FALSE(state->account_state.guest_trial.has_value());
        EXPECT_FALSE(state->capture_flow.last_clip().has_value());
        EXPECT_FALSE(state->slot.has_value());
        EXPECT_FALSE(state->guide.osc_step_shown);
        EXPECT_FALSE(state->guide.in_world_since.has_value());
        EXPECT_FALSE(state->guide.guide_last_check.has_value());
        EXPECT_TRUE(state->guide.osc_toast_shown) << "the OSC toast is shown once per run, across sign-outs";
        EXPECT_FALSE(state->guide.guide_shown_last);
        EXPECT_EQ(state->guide.guide_world_phase, 2);
        EXPECT_EQ(state->guide.guide_nav_step, 255);
        EXPECT_EQ(state->onboarding.guide_done, GuideDone::Unknown) << "the next account refresh tells";
        EXPECT_FALSE(state->onboarding.guide_done_at.has_value());
        EXPECT_FALSE(state->onboarding.guide_watch_clip.has_value());
        EXPECT_TRUE(state->capture.holds<CaptureIdle>());
        EXPECT_FALSE(state->nearby.last_presence.has_value()) << "no presence reports after sign-out";
        EXPECT_FALSE(state->kept_clip.has_value());
        EXPECT_FALSE(state->settings.lang.has_value());
        EXPECT_FALSE(fs::exists(engine.clips_dir / "last"));
        EXPECT_TRUE(fs::exists(engine.clips_dir / "other.mp4"));
        EXPECT_FALSE(fs::exists(engine.first_run_dir)) << "removed whether or not a clip was kept";

        // Reads the settings back from disk: clearing the token in memory is not enough, it must
        // already be saved when sign_out_locally returns.
        auto const file = velmarin::testing::read_text(f.settings_path());
        auto const json = nlohmann::json::parse(file);
        EXPECT_FALSE(json.contains("token"));
        EXPECT_FALSE(json.contains("token_dpapi"));
        // Searching the raw text also finds a token left under a key other than the two checked
        // above.
        EXPECT_EQ(file.find("device-token"), std::string::npos);
        EXPECT_EQ(f.shell->sign_outs(), 1);
        EXPECT_EQ(f.pushes(), 0u) << "the caller pushes the status";

        auto const log = velmarin::testing::read_text(logs / "log.txt");
        // The line says that one clip taken before login was deleted because of the logout. It is
        // matched literally, so a new wording must be changed here too.
        bool const logged = log.find("[login] ログアウトしたので、ログインの前に撮った 1 本を消しました") != std::string::npos;
        EXPECT_EQ(logged, kept) << "kept " << kept;
    }
    // The log path points into a local temporary directory that ends with this test, so later
    // tests must not keep writing to it.
    testing_hooks::clear_diag_log_path();
}
