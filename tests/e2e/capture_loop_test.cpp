// SPDX-License-Identifier: MIT
// The capture loop of the real program file, as a player meets it: the program started
// from the desktop in its own HOME and XDG folders on a private display and session bus
// (tray host, notification server), signed in to the fake service, with the fake VRChat
// running ("VRChat.exe": log, OSC, OSCQuery and the Spout stand-in's lens). The service
// opens a NOW slot a few seconds after the first poll; what follows is the program's own
// doing: the prompt, the camera, the recording, the post and the small version. A new
// player starts signed out: the first clip waits on the PC until a login in the desktop's
// browser (a stand-in "xdg-open") brings it into the new account.
#include "fakes/fake_capture_service.h"
#include "fakes/fake_login.h"
#include "fakes/fake_notification_daemon.h"
#include "fakes/fake_status_notifier_watcher.h"
#include "fakes/fake_vrchat_process.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/fake_vrchat_clips.h"
#include "support/private_display.h"
#include "support/spout_session.h"
#include "support/temp_dir.h"
#include "support/video_frames.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Status) would clash with its names.
#include <X11/Xlib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmarin;
using namespace velmarin::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// Checks that read files or ask other processes look every tenth of a second.
constexpr auto look_step = 100ms;

bool has(std::string const& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::vector<std::string> camera_messages(fakes::FakeVrchatProcess& vrchat)
{
    std::vector<std::string> out;
    for (auto& message : osc_messages(vrchat)) {
        if (message.starts_with("/usercamera/"))
            out.push_back(std::move(message));
    }
    return out;
}

// The player's machine with the program not yet started.
class CaptureLoop : public ::testing::Test {
protected:
    // VRChat's ids are UUIDs after their prefix.
    std::string const user_id = "usr_0e2e0000-1111-2222-3333-444455556666";
    std::string const world_id = "wrld_0e2e0000-aaaa-bbbb-cccc-ddddeeeeffff";

    void SetUp() override
    {
        if (display.name().empty())
            GTEST_SKIP() << "no X display: " << display.why();
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(home / "run");
        std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
        ASSERT_EQ(::mkfifo(clock_jumps.c_str(), 0600), 0);
    }
    void TearDown() override
    {
        if (program && !program->wait_exit(0ms)) {
            program->signal(SIGTERM);
            (void)program->wait_exit(20s);
        }
        // A post left hanging ends with the service.
        fake.service.release_hanging();
    }

    /// Signed in, with `extra` settings on top.
    void write_settings(Json extra = Json::object())
    {
        Json settings { { "server_url", fake.service.base_url() }, { "token", "device-token" }, { "launch_with_vrchat", false } };
        settings.update(extra);
        write_text(data / "settings.json", settings.dump());
    }

    /// VRChat running, signed in and in a world, its OSCQuery service advertised in its log.
    void start_vrchat()
    {
        fakes::FakeVrchatProcessOptions options;
        options.profile = home.path();
        // A small lens keeps the software encoder ahead of 30 frames a second on two cores.
        options.spout = fakes::FakeVrchatSpoutOptions { 320, 180, false, 1280, 720, 150ms };
        vrchat.emplace(options);
        for (auto const& line : { "log sign_in " + user_id + " Aki", "log join " + world_id + " 12345~public",
                 std::string("log entering_room Quiet Lake"), std::string("log entered_world"), std::string("log advertise") })
            ASSERT_EQ(vrchat->command(line), "ok") << line;
    }

    /// Started as the desktop starts it at log-in (`minimized`), or by the player's hand,
    /// which shows the window; `file` is the program file.
    void start_program(bool minimized = true, std::string const& file = VELMARIN_PROGRAM)
    {
        auto env = program_environment(home.path());
        env.push_back({ "VELMARIN_CLOCK_JUMPS", clock_jumps.string() });
        env.push_back({ "DBUS_SESSION_BUS_ADDRESS", bus.address() });
        // The desktop's browser: "xdg-open" on PATH opens what the program hands it.
        std::filesystem::create_directories(home / "bin");
        std::filesystem::remove(home / "bin" / "xdg-open");
        std::filesystem::create_symlink(VELMARIN_FAKE_BROWSER, home / "bin" / "xdg-open");
        char const* path = std::getenv("PATH");
        env.push_back({ "PATH", (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin") });
        env.push_back({ "FAKE_BROWSER_LOG", browsed.string() });
        std::vector<std::string> argv { file };
        if (minimized)
            argv.emplace_back("--minimized");
        program = std::make_unique<ChildProcess>(argv, env, output);
        ASSERT_TRUE(program->started());
    }

    /// Moves the engine's clock of the program file VELMARIN_CLOCKED one minute ahead.
    bool jump_clock() const
    {
        int const fd = ::open(clock_jumps.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        bool const written = fd >= 0 && ::write(fd, "+", 1) == 1;
        if (fd >= 0)
            ::close(fd);
        return written;
    }

    bool logged(std::string_view part) const { return has(read_text(log), part); }
    bool wait_logged(std::string_view part, std::chrono::milliseconds limit = 30s) const
    {
        return eventually([&] { return logged(part); }, limit, look_step);
    }
    std::string report() const
    {
        return "--- program output ---\n" + read_text(output) + "\n--- log ---\n" + read_text(log) + "\n--- status ---\n" + fake.status()
            + "\n--- browser ---\n" + read_text(browsed) + "\n--- pressed ---\n" + joined(fake.pressed());
    }
    static std::string joined(std::vector<std::string> const& lines)
    {
        std::string out;
        for (auto const& line : lines)
            out += line + "\n";
        return out;
    }

    /// The capture prompt with its Capture button (and the title `title` when given), once it arrived.
    std::optional<fakes::RecordedNotify> wait_for_prompt(std::chrono::milliseconds limit = 60s, std::string_view title = {})
    {
        std::optional<fakes::RecordedNotify> found;
        eventually(
            [&] {
                for (auto const& notify : notifications.notifications()) {
                    if (std::find(notify.actions.begin(), notify.actions.end(), "capture") != notify.actions.end()
                        && (title.empty() || notify.summary == title))
                        found = notify;
                }
                return found.has_value();
            },
            limit, look_step);
        return found;
    }

    /// The prompt arrives and the player presses its Capture button.
    void press_capture_on_prompt()
    {
        auto prompt = wait_for_prompt();
        ASSERT_TRUE(prompt) << report();
        auto const& actions = prompt->actions;
        auto const button = std::find(actions.begin(), actions.end(), "capture");
        ASSERT_NE(button + 1, actions.end());
        EXPECT_EQ(*(button + 1), "Capture");
        notifications.invoke_action(prompt->id, "capture");
    }

    /// Waits for a status the desktop page reported that `holds`.
    bool wait_status(std::function<bool(Json const&)> const& holds, std::chrono::milliseconds limit = 30s)
    {
        return eventually(
            [&] {
                auto const status = Json::parse(fake.status(), nullptr, false);
                return !status.is_discarded() && !status.is_null() && holds(status);
            },
            limit, look_step);
    }
    static std::string capture_state(Json const& status) { return status["capture"].value("state", ""); }

    /// Checks the clip post: the slot's fields, the poster, and the video the fake's lens showed.
    void expect_posted_clip(FakeRequest const& post)
    {
        auto const slot = form_part(post, "slot");
        auto const day = form_part(post, "day");
        ASSERT_TRUE(slot && day);
        EXPECT_EQ(slot->content, "now");
        EXPECT_EQ(day->content, fake.day());
        EXPECT_EQ(post.header("Authorization"), "Bearer device-token");
        auto const poster = form_part(post, "sub");
        ASSERT_TRUE(poster);
        EXPECT_EQ(poster->content_type, "image/jpeg");
        EXPECT_TRUE(poster->content.starts_with("\xFF\xD8")) << "a JPEG";
        auto const video = form_part(post, "main");
        ASSERT_TRUE(video);
        EXPECT_EQ(video->content_type, "video/mp4");

        auto const file = home / "posted.mp4";
        write_text(file, video->content);
        auto numbered = read_numbered_clip(file, 6);
        ASSERT_TRUE(numbered) << "ffmpeg decodes the posted clip";
        EXPECT_NEAR(numbered->duration, 3.0, 0.25);
        EXPECT_EQ(numbered->width, 320u);
        EXPECT_EQ(numbered->height, 180u);
        EXPECT_GE(numbered->frames, 80u);
        EXPECT_LE(numbered->frames, 92u);
        EXPECT_EQ(numbered->unreadable, 0u) << "every frame is the lens picture";
        // The recorder's pacing is its own tests' matter (they run alone); here the frames the
        // fake drew come in the order it drew them.
        EXPECT_TRUE(numbered->rising) << numbered->detail;
        EXPECT_NEAR(numbered->span, 174u, 18u) << "the clip spans three seconds of the fake's 60 frames a second";
    }

    SpoutSession spout;
    PrivateDisplay display;
    fakes::PrivateBus bus;
    fakes::FakeStatusNotifierWatcher tray { bus.address() };
    fakes::FakeNotificationDaemon notifications { bus.address() };
    FakeCaptureService fake;
    TempDir home;
    std::filesystem::path const data = home / "data" / "jp.halvorsett.velmarin";
    std::filesystem::path const log = home / "state" / "jp.halvorsett.velmarin" / "dual-recording.log";
    std::filesystem::path const output = home / "program-output.txt";
    std::filesystem::path const browsed = home / "browser.txt";
    /// The pipe that moves the engine's clock of the program file VELMARIN_CLOCKED.
    std::filesystem::path const clock_jumps = home / "clock-jumps";
    std::optional<fakes::FakeVrchatProcess> vrchat;
    std::unique_ptr<ChildProcess> program;
};

}

TEST_F(CaptureLoop, APressOfThePromptsCaptureButtonOpensTheCameraRecordsAndPostsTheClipThenItsSmallVersion)
{
    write_settings({ { "record_on_open", true } });
    start_vrchat();
    start_program();
    press_capture_on_prompt();

    ASSERT_TRUE(eventually([&] { return !fake.posts().empty(); }, 60s, look_step)) << report();
    // The camera was closed: the program opened it over OSC and counted down before recording.
    EXPECT_TRUE(logged("[toast] すぐ撮る: カメラが閉じているので、OSC で開いてみます")) << report();
    for (auto const* count : { "[toast] すぐ撮る: 3", "[toast] すぐ撮る: 2", "[toast] すぐ撮る: 1" })
        EXPECT_TRUE(logged(count)) << count;
    EXPECT_TRUE(logged("[rec] 録れました: slot=" + fake.day() + "/now trigger=toast source=lens")) << report();
    auto const camera = camera_messages(*vrchat);
    ASSERT_FALSE(camera.empty());
    EXPECT_EQ(camera.front(), "/usercamera/Mode Int(2)") << "the camera opened over OSC";
    EXPECT_EQ(fake.requests_to("POST", "/api/clips").size(), 1u);
    auto const posts = fake.posts();
    ASSERT_EQ(posts.size(), 1u);
    expect_posted_clip(posts.front());

    // Later the small versions follow by PUT.
    ASSERT_TRUE(eventually([&] { return fake.requests_to("PUT", "/api/clips/clip-1/small").size() == 1; }, 60s, look_step))
        << report();
    auto const small = fake.requests_to("PUT", "/api/clips/clip-1/small").front();
    EXPECT_EQ(small.header("Content-Type"), "video/mp4");
    auto const small_file = home / "small.mp4";
    write_text(small_file, small.body);
    auto decoded = decode_clip(small_file);
    ASSERT_TRUE(decoded) << "ffmpeg decodes the small version";
    EXPECT_NEAR(decoded->duration, 3.0, 0.3);
    EXPECT_EQ(fake.requests_to("PUT", "/api/clips/clip-1/poster-small").size(), 1u);

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait_exit(20s), 0) << report();
}

TEST_F(CaptureLoop, TheShutterInVrchatStartsTheRecordingWithoutAnyPress)
{
    write_settings();
    start_vrchat();
    start_program();
    // The slot opened; the prompt is left alone.
    ASSERT_TRUE(wait_for_prompt()) << report();

    // The player opens the camera and takes a photo: VRChat writes the picture and its line.
    ASSERT_EQ(vrchat->command("camera set 1 0 0"), "ok");
    auto const photo = vrchat->command("photo");
    ASSERT_TRUE(photo.starts_with("photo ")) << photo;
    EXPECT_TRUE(std::filesystem::is_regular_file(photo.substr(6)));

    ASSERT_TRUE(eventually([&] { return !fake.posts().empty(); }, 60s, look_step)) << report();
    EXPECT_TRUE(logged("[shutter] 写真の行: state=armed prompt=false -> StartRecording")) << report();
    EXPECT_TRUE(logged("[rec] 録画開始: trigger=shutter")) << report();
    EXPECT_TRUE(logged("[rec] 録れました: slot=" + fake.day() + "/now trigger=shutter source=lens")) << report();
    EXPECT_FALSE(logged("[toast] 押された")) << "nothing was pressed";
    expect_posted_clip(fake.posts().front());
    // The camera is given back in photo mode.
    EXPECT_EQ(vrchat->command("camera"), "camera 1 0 0");
}

TEST_F(CaptureLoop, AFirstClipTakenSignedOutIsKeptOnThePcAndCarriedIntoTheAccountOfTheBrowserLogin)
{
    FakeLoginService login { fake.service };
    // A new player: no device token, no first run behind them; the program started by hand.
    write_text(data / "settings.json", Json { { "server_url", fake.service.base_url() }, { "launch_with_vrchat", false } }.dump());
    start_vrchat();
    start_program(false);

    // The first capture is offered; the player takes a photo with VRChat's camera.
    ASSERT_TRUE(wait_for_prompt(60s, "Try your first clip 📸")) << report();
    ASSERT_EQ(vrchat->command("camera set 1 0 0"), "ok");
    auto const photo = vrchat->command("photo");
    ASSERT_TRUE(photo.starts_with("photo ")) << photo;

    // The clip stays on the PC, described by first_run/pending.json.
    auto const kept_dir = data / "first_run";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(kept_dir / "pending.json"); }, 60s, look_step)) << report();
    auto const pending = Json::parse(read_text(kept_dir / "pending.json"), nullptr, false);
    ASSERT_TRUE(pending.is_object()) << read_text(kept_dir / "pending.json");
    ASSERT_TRUE(pending["video"].is_string() && pending["poster"].is_string() && pending["recorded_at"].is_number_integer())
        << pending.dump();
    std::filesystem::path const video = pending["video"].get<std::string>();
    std::filesystem::path const poster = pending["poster"].get<std::string>();
    EXPECT_EQ(video.parent_path(), kept_dir);
    EXPECT_EQ(poster.parent_path(), kept_dir);
    EXPECT_TRUE(pending["selfie_video"].is_null());
    EXPECT_EQ(pending["world_id"], world_id) << pending.dump();
    EXPECT_EQ(pending["world_name"], "Quiet Lake");
    auto kept = decode_clip(video);
    ASSERT_TRUE(kept) << "ffmpeg decodes the kept clip";
    EXPECT_NEAR(kept->duration, 3.0, 0.25);
    auto const kept_video = read_text(video);
    EXPECT_TRUE(read_text(poster).starts_with("\xFF\xD8")) << "a JPEG poster";
    EXPECT_TRUE(fake.requests_to("POST", "/api/clips").empty()) << "nothing is posted while signed out";

    // The player logs in from the window; the browser comes back to the program's loopback
    // address, and the kept clip goes into the new account.
    fake.press("begin_oauth", R"({"provider":"discord","entry":"first_clip"})");
    ASSERT_TRUE(eventually([&] { return !fake.posts().empty(); }, 60s, look_step)) << report();
    EXPECT_TRUE(eventually([&] { return fake.pressed() == std::vector<std::string> { "begin_oauth ok" }; }, 30s, look_step)) << report();
    EXPECT_EQ(login.ids(), std::vector<std::string> { "login-id-1" });
    EXPECT_TRUE(has(read_text(browsed), "/cb?id=login-id-1&code=")) << "the browser came back by the loopback address\n"
                                                                    << report();
    EXPECT_EQ(fake.requests_to("GET", "/auth/app/done").size(), 1u) << report();

    auto const posts = fake.requests_to("POST", "/api/clips");
    ASSERT_EQ(posts.size(), 1u);
    auto const& carried = posts.front();
    EXPECT_EQ(carried.header("Authorization"), "Bearer device-token-1");
    auto const carry = form_part(carried, "carry");
    ASSERT_TRUE(carry);
    EXPECT_EQ(carry->content, "1");
    EXPECT_FALSE(form_part(carried, "slot")) << "a carried clip has no slot";
    EXPECT_FALSE(form_part(carried, "day"));
    EXPECT_FALSE(form_part(carried, "first"));
    auto const main = form_part(carried, "main");
    auto const sub = form_part(carried, "sub");
    ASSERT_TRUE(main && sub);
    EXPECT_TRUE(main->content == kept_video) << "the kept video is posted";
    EXPECT_TRUE(sub->content.starts_with("\xFF\xD8")) << "with its poster";
    auto const world = form_part(carried, "world_id");
    ASSERT_TRUE(world);
    EXPECT_EQ(world->content, world_id);

    // Afterwards the PC keeps nothing, and the window lands on the welcome with the first clip.
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(kept_dir); }, 30s, look_step)) << report();
    EXPECT_TRUE(wait_status([](Json const& s) {
        auto const landing = s.value("onboarding", Json::object()).value("landing", Json());
        return s.value("paired", false) && landing.is_object() && landing.value("first_clip", false);
    })) << report();
}

TEST_F(CaptureLoop, APostTheServiceRefusesWithA503StaysReadyAndIsPostedOnceWhenThePlayerPostsAgain)
{
    write_settings({ { "record_on_open", true } });
    fake.refuse_posts(FakeAnswer::json(503, R"({"error":"unavailable"})"), 1);
    start_vrchat();
    start_program();
    press_capture_on_prompt();

    ASSERT_TRUE(eventually([&] { return fake.requests_to("POST", "/api/clips").size() == 1; }, 60s, look_step)) << report();
    // The clip waits, and the window says why.
    ASSERT_TRUE(wait_status([](Json const& s) { return capture_state(s) == "ready" && s["error"].is_string() && !s["busy"].get<bool>(); }))
        << report();
    EXPECT_TRUE(fake.posts().empty());

    fake.press("post_staged");
    ASSERT_TRUE(eventually([&] { return fake.posts().size() == 1; }, 30s, look_step)) << report();
    EXPECT_EQ(fake.requests_to("POST", "/api/clips").size(), 2u);
    expect_posted_clip(fake.posts().front());
    EXPECT_TRUE(wait_status([](Json const& s) { return capture_state(s) != "ready" && s["error"].is_null(); })) << report();
    EXPECT_EQ(fake.pressed(), std::vector<std::string> { "post_staged ok" });
    // The same clip goes up once: no later post follows the answered one.
    ASSERT_TRUE(eventually([&] { return fake.requests_to("PUT", "/api/clips/clip-1/small").size() == 1; }, 60s, look_step))
        << report();
    EXPECT_EQ(fake.requests_to("POST", "/api/clips").size(), 2u);
}

TEST_F(CaptureLoop, ACameraClosedDuringTheCountdownRecordsNothingAndTheStatusSaysTheCameraIsClosed)
{
    write_settings({ { "record_on_open", true } });
    start_vrchat();
    start_program();
    press_capture_on_prompt();

    ASSERT_TRUE(wait_logged("[toast] すぐ撮る: 3", 30s)) << report();
    ASSERT_EQ(vrchat->command("camera set 0 0 0"), "ok") << "the player closes the camera";
    ASSERT_TRUE(wait_logged("[toast] すぐ撮る: 3・2・1 のあいだにカメラが閉じられたので、録りません", 15s)) << report();
    EXPECT_TRUE(wait_status([](Json const& s) {
        return capture_state(s) == "armed" && s["capture_now"].value("camera", "") == "closed" && !s["capture_now"].value("quick_wait", true);
    })) << report();
    EXPECT_FALSE(logged("[rec] 録画開始")) << report();
    EXPECT_TRUE(fake.requests_to("POST", "/api/clips").empty());
}

TEST_F(CaptureLoop, AProgramKilledDuringThePostLeavesItsStateWholeAndTheNextStartCapturesTheSlotAgain)
{
    write_settings({ { "record_on_open", true } });
    fake.refuse_posts(FakeAnswer::hang(), 1);
    start_vrchat();
    start_program();
    press_capture_on_prompt();

    ASSERT_TRUE(eventually([&] { return fake.requests_to("POST", "/api/clips").size() == 1; }, 60s, look_step)) << report();
    program->signal(SIGKILL);
    ASSERT_EQ(program->wait_exit(10s), 128 + SIGKILL);

    // What the killed program had written is whole: its settings, and the clip it was posting.
    auto const settings = Json::parse(read_text(data / "settings.json"), nullptr, false);
    ASSERT_FALSE(settings.is_discarded()) << read_text(data / "settings.json");
    EXPECT_EQ(settings.value("last_notified_slot", ""), fake.day() + "/now");
    auto const posting = form_part(fake.requests_to("POST", "/api/clips").front(), "main");
    ASSERT_TRUE(posting);
    std::optional<std::filesystem::path> video;
    for (auto const& entry : std::filesystem::directory_iterator(home / "state" / "jp.halvorsett.velmarin" / "clips")) {
        if (entry.path().extension() == ".mp4" && read_text(entry.path()) == posting->content)
            video = entry.path();
    }
    ASSERT_TRUE(video) << "the video being posted is still in the clip folder";
    auto kept = decode_clip(*video);
    ASSERT_TRUE(kept);
    EXPECT_NEAR(kept->duration, 3.0, 0.25);
    fake.service.release_hanging();

    // The next start is still signed in and arms the slot again without prompting twice;
    // the player captures from the window and the clip goes up once.
    start_program();
    ASSERT_TRUE(wait_status([](Json const& s) { return capture_state(s) == "armed" && s["capture"]["target"].value("slot", "") == "now"; }, 60s))
        << report();
    fake.press("capture_now");
    ASSERT_TRUE(eventually([&] { return fake.posts().size() == 1; }, 60s, look_step)) << report();
    expect_posted_clip(fake.posts().front());
    EXPECT_EQ(fake.requests_to("POST", "/api/clips").size(), 2u);
    auto const all = notifications.notifications();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                  [](auto const& notify) { return std::find(notify.actions.begin(), notify.actions.end(), "capture") != notify.actions.end(); }),
        1)
        << "the slot is prompted once";
}

TEST_F(CaptureLoop, AProgramKilledWhileSendingTheSmallVersionKeepsItsQueueAndTheNextStartSendsIt)
{
    write_settings({ { "record_on_open", true } });
    fake.refuse_small_videos(FakeAnswer::hang(), 1);
    start_vrchat();
    start_program();
    press_capture_on_prompt();

    ASSERT_TRUE(eventually([&] { return fake.requests_to("PUT", "/api/clips/clip-1/small").size() == 1; }, 90s, look_step))
        << report();
    program->signal(SIGKILL);
    ASSERT_EQ(program->wait_exit(10s), 128 + SIGKILL);
    auto const queue = Json::parse(read_text(data / "small_pending.json"), nullptr, false);
    ASSERT_FALSE(queue.is_discarded()) << read_text(data / "small_pending.json");
    ASSERT_TRUE(queue.contains("items")) << queue.dump();
    ASSERT_EQ(queue["items"].size(), 1u) << queue.dump();
    EXPECT_EQ(queue["items"][0].value("id", ""), "clip-1");
    fake.service.release_hanging();

    // The next start sends it again after its resume delay, half a minute of the engine's
    // clock: the program file whose clock the test moves on.
    start_program(true, VELMARIN_CLOCKED);
    ASSERT_TRUE(wait_logged("[small] 前回の続き: 1 本")) << report();
    ASSERT_TRUE(jump_clock()) << "a minute later";
    ASSERT_TRUE(eventually([&] { return fake.requests_to("PUT", "/api/clips/clip-1/small").size() == 2; }, 30s, look_step))
        << report();
    auto small = fake.requests_to("PUT", "/api/clips/clip-1/small").back();
    write_text(home / "small.mp4", small.body);
    auto decoded = decode_clip(home / "small.mp4");
    ASSERT_TRUE(decoded) << "ffmpeg decodes the small version sent again";
    EXPECT_NEAR(decoded->duration, 3.0, 0.3);
    EXPECT_EQ(fake.requests_to("POST", "/api/clips").size(), 1u) << "the clip itself is not posted again";
}

// The player logs out from the window. The service's page keeps its session in the web
// view, as the real one does (a cookie and a stored item); after the log-out the desktop
// page loads again with neither, so nothing of the account reaches the next one.
TEST_F(CaptureLoop, SigningOutFromTheWindowLeavesNoCookieOrStorageOfTheServiceInIt)
{
    constexpr char const* session_page = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
async function send(body) { await fetch("/test/web-data", { method: "POST", body: body }); }
function held() { return document.cookie + "|" + localStorage.getItem("session-note"); }
(async function () {
  await send("loaded " + location.search + " " + held());
  if (!document.cookie) {
    document.cookie = "session=abc; max-age=3600; path=/";
    localStorage.setItem("session-note", "kept");
    await send("planted " + held());
  }
  for (;;) {
    var order = await (await fetch("/test/order")).text();
    if (order === "sign_out") {
      await send("signing out");
      try { await window.__VELMARIN__.invoke("sign_out"); } catch (e) { await send("refused " + String(e)); }
      return;
    }
    await new Promise(function (done) { setTimeout(done, 200); });
  }
})();
</script></body></html>)HTML";
    // What the page reports, shared with the fake service's handlers: they may still answer
    // the page after a failed check has left this test's body.
    struct PageReports {
        std::mutex lock;
        std::vector<std::string> seen;
        bool sign_out_due = false;
    };
    auto const shared = std::make_shared<PageReports>();
    FakeAnswer page = FakeAnswer::text(200, session_page);
    page.content_type = "text/html";
    fake.service.on("GET", "/desktop/", page);
    fake.service.on("POST", "/test/web-data", [shared](FakeRequest const& request) {
        std::lock_guard guard(shared->lock);
        shared->seen.push_back(request.body);
        return FakeAnswer::text(200, "");
    });
    fake.service.on("GET", "/test/order", [shared](FakeRequest const&) {
        std::lock_guard guard(shared->lock);
        return FakeAnswer::text(200, std::exchange(shared->sign_out_due, false) ? "sign_out" : "");
    });
    auto const reports = [&] {
        std::lock_guard guard(shared->lock);
        return shared->seen;
    };
    auto const reported = [&](std::string_view start) {
        auto const all = reports();
        return std::any_of(all.begin(), all.end(), [&](std::string const& line) { return line.starts_with(start); });
    };

    write_settings();
    start_program();
    ASSERT_TRUE(eventually([&] { return reported("planted session=abc|kept"); }, 60s, look_step)) << joined(reports()) << report();

    auto const before = fake.service.request_count();
    {
        std::lock_guard guard(shared->lock);
        shared->sign_out_due = true;
    }
    // The page of the log-out loads the desktop page again; that page tells what it holds.
    std::optional<std::string> after;
    ASSERT_TRUE(eventually(
        [&] {
            auto const all = reports();
            auto const asked = std::find(all.begin(), all.end(), "signing out");
            auto const loaded = std::find_if(asked, all.end(), [](std::string const& line) { return line.starts_with("loaded "); });
            if (loaded != all.end())
                after = *loaded;
            return after.has_value();
        },
        60s, look_step))
        << joined(reports()) << report();
    EXPECT_TRUE(after->ends_with(" |null")) << "no cookie and no stored item of the service is left: " << *after;
    auto const requests = fake.service.requests();
    auto const logout = std::find_if(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
        [](FakeRequest const& request) { return request.method == "POST" && request.path == "/api/device/logout"; });
    ASSERT_NE(logout, requests.end()) << "the service is told first";
    EXPECT_EQ(logout->header("Authorization"), "Bearer device-token");
    auto const reload = std::find_if(logout, requests.end(), [](FakeRequest const& request) { return request.method == "GET" && request.path == "/desktop/"; });
    ASSERT_NE(reload, requests.end()) << report();
    EXPECT_FALSE(reload->has_header("Cookie")) << "the desktop page loads again without the old session: " << reload->header("Cookie").value_or("");
}

// The player keeps the clip for a look, then presses the window's retake: the staged clip is
// thrown away, the NOW slot is armed again, and the next shutter records the clip that goes up.
TEST_F(CaptureLoop, TheWindowsRetakeThrowsTheStagedClipAwayAndTheNextShutterCapturesTheSlotAgain)
{
    write_settings({ { "auto_post", false } });
    start_vrchat();
    start_program();
    ASSERT_TRUE(wait_for_prompt()) << report();
    ASSERT_EQ(vrchat->command("camera set 1 0 0"), "ok");
    ASSERT_TRUE(vrchat->command("photo").starts_with("photo "));

    std::string staged;
    ASSERT_TRUE(wait_status(
        [&](Json const& s) {
            if (capture_state(s) != "ready" || !s["preview"].is_object())
                return false;
            staged = s["capture"].value("video", "");
            return true;
        },
        60s))
        << report();
    EXPECT_TRUE(std::filesystem::is_regular_file(staged)) << staged;

    fake.press("retake_capture");
    ASSERT_TRUE(wait_status([](Json const& s) {
        return capture_state(s) == "armed" && s["capture"]["target"].value("slot", "") == "now" && s["preview"].is_null();
    })) << report();
    EXPECT_TRUE(eventually([&] { return fake.pressed() == std::vector<std::string> { "retake_capture ok" }; }, 30s, look_step)) << report();
    EXPECT_TRUE(logged("[retake] 確認待ちの 1 本を捨てて、同じ枠で撮り直します（now）")) << report();
    EXPECT_FALSE(std::filesystem::exists(staged)) << "the staged video is gone";
    EXPECT_TRUE(fake.requests_to("POST", "/api/clips").empty());

    // The next photo records the slot again; this clip is the one the player posts.
    ASSERT_TRUE(vrchat->command("photo").starts_with("photo "));
    ASSERT_TRUE(wait_status([&](Json const& s) { return capture_state(s) == "ready" && s["capture"].value("video", "") != staged; }, 60s))
        << report();
    fake.press("post_staged");
    ASSERT_TRUE(eventually([&] { return fake.posts().size() == 1; }, 30s, look_step)) << report();
    expect_posted_clip(fake.posts().front());
    EXPECT_EQ(fake.requests_to("POST", "/api/clips").size(), 1u);
}

// Two unsent clips on the send sheet: the NOW clip the program just posted (the one its own
// retake would replace) and an earlier clip of the current hour. The player presses retake on
// the hour's clip: that clip, and only that one, is deleted on the service.
TEST_F(CaptureLoop, TheSendSheetsRetakeDeletesThePressedOneOfTwoUnsentClips)
{
    fake.add_unsent_hourly_clip("clip-h1", "h14");
    write_settings();
    start_vrchat();
    start_program();
    ASSERT_TRUE(wait_for_prompt()) << report();
    ASSERT_EQ(vrchat->command("camera set 1 0 0"), "ok");
    ASSERT_TRUE(vrchat->command("photo").starts_with("photo "));
    ASSERT_TRUE(eventually([&] { return fake.posts().size() == 1; }, 60s, look_step)) << report();
    ASSERT_TRUE(wait_status([](Json const& s) { return s["retake_clip"] == "clip-1"; })) << report();

    fake.press("retake_clip", R"({"clipId":"clip-h1"})");
    ASSERT_TRUE(eventually([&] { return !fake.pressed().empty(); }, 30s, look_step)) << report();
    EXPECT_EQ(fake.pressed(), std::vector<std::string> { "retake_clip ok" }) << report();
    EXPECT_EQ(fake.deleted_ids(), std::vector<std::string> { "clip-h1" }) << report();
    EXPECT_TRUE(fake.requests_to("DELETE", "/api/clips/clip-1").empty()) << "the clip the player did not choose stays";
    EXPECT_TRUE(logged("[retake] シートの 1 本（" + fake.day() + "/h14）を、撮り直せる 1 本にします")) << report();
    EXPECT_TRUE(logged("[retake] 上げた 1 本（まだ送っていない）を消して、同じ枠で撮り直します（" + fake.day() + "/h14）")) << report();
    EXPECT_TRUE(wait_status([](Json const& s) { return capture_state(s) == "armed" && s["capture"]["target"].value("slot", "") == "h14"; }))
        << report();
}

namespace {

/// The program's cue windows as the X server sees them.
struct CueWindowSeen {
    unsigned long id { 0 };
    bool viewable { false };
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
};

/// The windows titled "Velmarin status" on the display.
std::vector<CueWindowSeen> cue_windows_on_screen()
{
    std::vector<CueWindowSeen> out;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return out;
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            if (XFetchName(d, children[i], &name) == 0 || name == nullptr)
                continue;
            bool const ours = std::string_view(name) == "Velmarin status";
            XFree(name);
            XWindowAttributes attributes {};
            if (ours && XGetWindowAttributes(d, children[i], &attributes) != 0)
                out.push_back({ children[i], attributes.map_state == IsViewable, attributes.x, attributes.y, attributes.width, attributes.height });
        }
        if (children != nullptr)
            XFree(children);
    }
    XCloseDisplay(d);
    return out;
}

}

TEST_F(CaptureLoop, TheDeskCueShowsThePromptOverVrchatsWindowAndTheRecordingInTheScreensCorner)
{
    write_settings();
    fakes::FakeVrchatProcessOptions options;
    options.profile = home.path();
    options.spout = fakes::FakeVrchatSpoutOptions { 320, 180, false, 1280, 720, 150ms };
    options.window = fakes::FakeX11WindowLook { "VRChat", "UnityWndClass", 100, 80, 800, 600 };
    vrchat.emplace(options);
    for (auto const& line : { "log sign_in " + user_id + " Aki", "log join " + world_id + " 12345~public",
             std::string("log entering_room Quiet Lake"), std::string("log entered_world"), std::string("log advertise"),
             std::string("window focus") })
        ASSERT_EQ(vrchat->command(line), "ok") << line;
    start_program();

    // The moment opens: the capture prompt's centre cue shows in the middle of VRChat's
    // window, then goes by its own timing. The bird navigation has windows of its own, which
    // come back once the cue is gone while the guide's step is still open.
    ASSERT_TRUE(wait_for_prompt()) << report();
    ASSERT_TRUE(wait_logged("[desk-cue] 通知が来たので、VRChat の窓（800×600）の真ん中にロゴと「")) << report();
    std::optional<CueWindowSeen> centre;
    ASSERT_TRUE(eventually(
        [&] {
            for (auto const& w : cue_windows_on_screen())
                if (w.viewable && std::abs(w.x + w.width / 2 - (100 + 400)) <= 1 && std::abs(w.y + w.height / 2 - (80 + 300)) <= 1)
                    centre = w;
            return centre.has_value();
        },
        5s, 2ms))
        << report();
    EXPECT_LT(centre->width, 800);
    ASSERT_TRUE(eventually(
        [&] { return std::ranges::none_of(cue_windows_on_screen(), [&](CueWindowSeen const& w) { return w.id == centre->id && w.viewable; }); }, 10s,
        look_step))
        << report();

    // The shutter starts the recording: the corner badge counts it at the screen's bottom right.
    ASSERT_EQ(vrchat->command("camera set 1 0 0"), "ok");
    ASSERT_TRUE(vrchat->command("photo").starts_with("photo "));
    ASSERT_TRUE(wait_logged("[desk-cue] 録画中の合図を出します（● REC 1・2・3）")) << report();
    EXPECT_TRUE(eventually(
        [&] {
            return std::ranges::any_of(cue_windows_on_screen(), [](CueWindowSeen const& w) {
                // r(16 s) from the right and bottom edges of the 1280 × 800 screen.
                return w.viewable && w.x + w.width < 1280 && w.x + w.width > 1280 - 64 && w.y + w.height < 800 && w.y + w.height > 800 - 64;
            });
        },
        10s, look_step))
        << report();
    ASSERT_TRUE(wait_logged("[desk-cue] 録り終えたので合図を消します", 60s)) << report();

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait_exit(20s), 0) << report();
}
