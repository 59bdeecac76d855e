// SPDX-License-Identifier: MIT
#include "core/capture/spout_texture.h"

#include "fakes/fake_spout.h"
#include "support/log_capture.h"
#include "support/scripted_graphics.h"
#include "support/spout_pictures.h"
#include "support/spout_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace velmarin;
using velmarin::fakes::FakeSpoutSender;
using velmarin::fakes::FakeTextureShape;
using velmarin::fakes::PatternLook;
using velmarin::testing::frame_number_of;
using velmarin::testing::LogCapture;
using velmarin::testing::ScriptedGraphics;
using velmarin::testing::SpoutSession;

namespace {

// Checks how a sender's shared texture is opened on a graphics adapter and how frames are then
// fetched from it. The adapter tests use ScriptedGraphics, which records the devices asked for and
// can refuse a device or a texture; the picture tests read the fake sender's shared memory. A test
// reads the sender's record, opens a state from it and fetches repeatedly through that state,
// which has to follow changes the sender makes in between. The adapter that worked last is
// remembered outside the state, so it is reset around each test.
class SpoutTextureTest : public ::testing::Test {
protected:
    void SetUp() override { testing_hooks::reset_last_good_adapter(); }
    void TearDown() override { testing_hooks::reset_last_good_adapter(); }

    // The result is dereferenced unchecked, so the sender must have a valid record when this is
    // called.
    SenderInfo info() { return *read_sender_info("VRCSender1"); }
    Result<ReceiverState> open(platform::GraphicsSystem& graphics) { return open_spout_texture("VRCSender1", info(), graphics); }
    std::string error_of(Result<SpoutFrame> const& frame) { return frame ? "ok" : frame.error().full_text(); }

    // Declared before the sender, so it is set up first and torn down last: the sender's object
    // names depend on the session.
    SpoutSession session;
    LogCapture log;
    FakeSpoutSender sender { "VRCSender1", FakeTextureShape { 1920, 1080 } };
};

}

TEST_F(SpoutTextureTest, SoftwareAdaptersAreListedButNeverTried)
{
    ScriptedGraphics graphics;
    graphics.list = std::vector<platform::GraphicsAdapter> { { "Basic Render", std::nullopt, true }, { "Card B", std::nullopt, false } };
    ASSERT_TRUE(open(graphics));
    // The index is the position in the full list. Skipping the software adapter at 0 does not
    // renumber the card, which stays 1.
    EXPECT_EQ(graphics.devices, (std::vector<std::optional<std::uint32_t>> { 1u }));
    EXPECT_EQ(log.count("[spout] 共有テクスチャを開きました: 1920x1080 DXGI_FORMAT=87 GPU 1「Card B」"), 1u);
    EXPECT_EQ(log.count(R"([spout] GPU の一覧: [AdapterDesc { index: 0, name: "Basic Render", software: true }, AdapterDesc { index: 1, name: "Card B", software: false }]（開けなかった GPU: []）)"), 1u);
    EXPECT_EQ(testing_hooks::last_good_adapter(), 1u);
}

TEST_F(SpoutTextureTest, TheAdapterThatWorkedLastIsTriedFirst)
{
    ScriptedGraphics graphics;
    graphics.list = std::vector<platform::GraphicsAdapter> { { "Card A", std::nullopt, false }, { "Card B", std::nullopt, false } };
    // Adapter 0 yields a device but cannot open the texture, which pushes the first open on to
    // adapter 1.
    graphics.no_texture = { 0 };
    ASSERT_TRUE(open(graphics));
    EXPECT_EQ(graphics.devices, (std::vector<std::optional<std::uint32_t>> { 0u, 1u }));
    // Cleared so that the next check sees just the second open, which goes straight to adapter 1
    // and stops there.
    graphics.devices.clear();
    ASSERT_TRUE(open(graphics));
    EXPECT_EQ(graphics.devices, (std::vector<std::optional<std::uint32_t>> { 1u }));
    EXPECT_EQ(log.count("[spout] GPU の一覧:"), 1u) << "listed only when the adapter changes";
}

TEST_F(SpoutTextureTest, FailuresNameEveryAdapterTried)
{
    struct Case {
        char const* name;
        std::set<std::uint32_t> no_device;
        std::set<std::uint32_t> no_texture;
        std::string expected;
    };
    // The wording depends on how the adapters failed. Texture failures on both give the "どの GPU
    // でも" text; when at least one could not even make a device, the general text is used. Either
    // way the adapters are named in the order tried, with their own errors.
    Case const cases[] = {
        { "two texture failures", {}, { 0, 1 },
            "どの GPU でも共有テクスチャを開けません（試した GPU: 0「Card A」: 共有テクスチャを開けません: E_INVALIDARG / 1「Card B」: 共有テクスチャを開けません: E_INVALIDARG）" },
        { "one texture failure", { 0 }, { 1 },
            "レンズの共有テクスチャを開けません（試した GPU: 0「Card A」: D3D11 デバイスを作れません: E_FAIL / 1「Card B」: 共有テクスチャを開けません: E_INVALIDARG）" },
        { "no device at all", { 0, 1 }, {},
            "レンズの共有テクスチャを開けません（試した GPU: 0「Card A」: D3D11 デバイスを作れません: E_FAIL / 1「Card B」: D3D11 デバイスを作れません: E_FAIL）" },
    };
    for (auto const& c : cases) {
        ScriptedGraphics graphics;
        graphics.list = std::vector<platform::GraphicsAdapter> { { "Card A", std::nullopt, false }, { "Card B", std::nullopt, false } };
        graphics.no_device = c.no_device;
        graphics.no_texture = c.no_texture;
        auto opened = open(graphics);
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error().full_text(), c.expected) << c.name;
    }
    // With nothing but a software adapter there is no candidate: the tried list in the text is
    // empty and no device is requested.
    ScriptedGraphics software_only;
    software_only.list = std::vector<platform::GraphicsAdapter> { { "Basic Render", std::nullopt, true } };
    auto none = open(software_only);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().full_text(), "レンズの共有テクスチャを開けません（試した GPU: ）");
    EXPECT_TRUE(software_only.devices.empty());
}

TEST_F(SpoutTextureTest, WithoutAnAdapterListOnlyTheDefaultIsTried)
{
    // The adapter list is left unset, which stands for a list that cannot be read. An empty
    // optional in devices is the default adapter.
    ScriptedGraphics graphics;
    ASSERT_TRUE(open(graphics)) << "the default adapter opens it";
    EXPECT_EQ(graphics.devices, (std::vector<std::optional<std::uint32_t>> { std::nullopt }));
    // The default adapter has no index, so a success with it leaves nothing to remember.
    EXPECT_FALSE(testing_hooks::last_good_adapter());
    graphics.default_opens = false;
    auto opened = open(graphics);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().full_text(),
        "レンズの共有テクスチャを開けません（GPU の一覧を読めず、既定の GPU だけ試しました: 共有テクスチャを開けません: E_INVALIDARG）");
}

TEST_F(SpoutTextureTest, FetchesAtTheBoundedSizeAndKeepsThePicture)
{
    sender.texture().draw(1234, PatternLook::Lens);
    auto state = open_spout_texture("VRCSender1", info());
    ASSERT_TRUE(state);
    // Two bounds shrink the 1920-wide picture and 4096 exceeds it. The frame number must be
    // readable in all three results.
    for (std::uint32_t side : { 1280u, 720u, 4096u }) {
        auto frame = fetch_spout_frame(*state, {}, side);
        ASSERT_TRUE(frame) << frame.error().full_text();
        EXPECT_EQ(frame_number_of(frame->pixels, frame->width, frame->height), 1234u) << side;
    }
    auto scaled = fetch_spout_frame(*state, {}, 720);
    EXPECT_EQ(scaled->width, 720u);
    // Scaling 1080 by 720/1920 gives 405, and the height comes out as the even number below it.
    EXPECT_EQ(scaled->height, 404u);
    EXPECT_EQ(log.count("[spout] テクスチャ実体: 1920x1080 format=87 samples=1"), 1u) << "described once";
}

TEST_F(SpoutTextureTest, ANewShareHandleIsOpenedOnce)
{
    auto state = open_spout_texture("VRCSender1", info());
    ASSERT_TRUE(state);
    ASSERT_TRUE(fetch_spout_frame(*state, {}, 1280));
    // The new texture comes with a new handle in the record, which the next fetch has to notice.
    sender.replace_texture(FakeTextureShape { 1920, 1080 });
    sender.texture().draw(77, PatternLook::Lens);
    // The first pass reopens the texture and the other two reuse it, hence a single reopening line
    // in the log.
    for (int i = 0; i < 3; ++i) {
        auto frame = fetch_spout_frame(*state, {}, 1280);
        ASSERT_TRUE(frame) << frame.error().full_text();
        EXPECT_EQ(frame_number_of(frame->pixels, frame->width, frame->height), 77u);
    }
    EXPECT_EQ(log.count("[spout] 共有テクスチャを開き直しました: 1920x1080 DXGI_FORMAT=87"), 1u);
}

TEST_F(SpoutTextureTest, AnRgbaTextureKeepsItsColours)
{
    sender.replace_texture(FakeTextureShape { 640, 360, 28 });
    sender.set_record(sender.texture().handle(), 640, 360, 0); // format left unknown: the texture's counts
    sender.texture().draw(5, PatternLook::Lens);
    auto state = open_spout_texture("VRCSender1", info());
    ASSERT_TRUE(state);
    auto frame = fetch_spout_frame(*state, {}, 1280);
    ASSERT_TRUE(frame) << frame.error().full_text();
    auto const colour = fakes::pattern_colour(PatternLook::Lens);
    auto const* bottom_left = frame->pixels.data(); // the bottom row holds the background
    // Output pixels hold blue at byte 0 and red at byte 2. A source with the opposite order copied
    // unchanged would swap the two values.
    EXPECT_EQ(bottom_left[0], colour.blue);
    EXPECT_EQ(bottom_left[2], colour.red);
}

TEST_F(SpoutTextureTest, BadSendersAndTexturesGiveTheirTexts)
{
    struct Case {
        char const* name;
        std::function<void(FakeSpoutSender&)> change;
        // The fields are a fixed-size flag, a width and a height. An empty request leaves the size
        // to the side limit passed to the fetch.
        FrameSizeRequest request;
        std::string expected;
    };
    Case const cases[] = {
        { "record gone", [](FakeSpoutSender& s) { s.set_record(0, 0, 0, 0); }, {},
            "sender \"VRCSender1\" の情報を読めません（配信が止まった？）" },
        { "record format unsupported", [](FakeSpoutSender& s) { s.set_record(s.texture().handle(), 1920, 1080, 10); }, {},
            "未対応の DXGI_FORMAT=10" },
        { "texture format differs from the record",
            [](FakeSpoutSender& s) {
                s.replace_texture(FakeTextureShape { 1920, 1080, 28 });
                s.set_record(s.texture().handle(), 1920, 1080, 87);
            },
            {}, "共有テクスチャの形式が未対応か、申告と違います（申告 87 / 実体 28）" },
        { "texture header claiming 16385 px",
            [](FakeSpoutSender& s) {
                FakeTextureShape shape { 64, 32 };
                shape.claimed_width = 16385;
                s.replace_texture(shape);
                s.set_record(s.texture().handle(), 1920, 1080, 87);
            },
            {}, "共有テクスチャの大きさが不正です（16385x32）" },
        { "multisampled texture",
            [](FakeSpoutSender& s) {
                FakeTextureShape shape { 64, 32 };
                shape.sample_count = 4;
                s.replace_texture(shape);
            },
            {}, "共有テクスチャの大きさが不正です（64x32）" },
        { "header claiming more rows than the object holds",
            [](FakeSpoutSender& s) {
                // The object holds 64 x 32 x 4 = 8192 bytes, while the claimed 4096 rows would
                // need 64 x 4096 x 4 = 1048576, so reading by the header would run past its end.
                FakeTextureShape shape { 64, 32 };
                shape.claimed_height = 4096;
                s.replace_texture(shape);
            },
            {}, "Map に失敗: 共有テクスチャの中身が足りません（8192 バイト / 1048576 バイト）" },
        { "pitch below the width",
            [](FakeSpoutSender& s) {
                // A row of 64 pixels needs 256 bytes; a pitch of 252 is one pixel short.
                FakeTextureShape shape { 64, 32 };
                shape.row_pitch = 252;
                s.replace_texture(shape);
            },
            {}, "行のピッチがフレームの幅に足りません（pitch=252）" },
        { "texture shrank under a fixed size", [](FakeSpoutSender& s) { s.replace_texture(FakeTextureShape { 960, 540 }); },
            { true, 1280, 720 }, "フレームの大きさが変わりました（1280x720 → 960x540）" },
        { "handle without a texture", [](FakeSpoutSender& s) { s.set_record(0x7FFFFFF, 1920, 1080, 87); }, {},
            "共有テクスチャを開き直せません（GPU が違うかもしれません）: 共有テクスチャを開けません: shm_open" },
    };
    for (auto const& c : cases) {
        FakeSpoutSender bad("VRCSender1", FakeTextureShape { 1920, 1080 });
        auto state = open_spout_texture("VRCSender1", *read_sender_info("VRCSender1"));
        ASSERT_TRUE(state) << c.name;
        // This fetch has to succeed, so that the later error comes from the change and not from
        // the opening.
        ASSERT_TRUE(fetch_spout_frame(*state, c.request, 1280)) << c.name;
        c.change(bad);
        auto frame = fetch_spout_frame(*state, c.request, 1280);
        ASSERT_FALSE(frame) << c.name;
        // Just the beginning is compared, because the text of a failed shm_open goes on with a
        // reason from the system.
        EXPECT_EQ(error_of(frame).substr(0, c.expected.size()), c.expected) << c.name;
    }
}

TEST_F(SpoutTextureTest, AShrunkObjectOrAnUnfinishedPictureIsAnErrorNotAFault)
{
    auto state = open_spout_texture("VRCSender1", info());
    ASSERT_TRUE(state);
    ASSERT_TRUE(fetch_spout_frame(*state, {}, 1280));

    sender.texture().set_writing(true);
    // A picture that stays marked as being written ends in an error instead of an endless wait.
    // The same state reads again once the mark is cleared.
    EXPECT_EQ(error_of(fetch_spout_frame(*state, {}, 1280)), "Map に失敗: 共有テクスチャが書き込み中のまま読めません");
    sender.texture().set_writing(false);
    ASSERT_TRUE(fetch_spout_frame(*state, {}, 1280));

    // A 1920x1080 picture takes 8,294,400 bytes, so 4096 leaves almost none of it behind the
    // existing mapping.
    sender.texture().memory().truncate(4096);
    EXPECT_EQ(error_of(fetch_spout_frame(*state, {}, 1280)), "Map に失敗: 共有テクスチャが小さくなりました");
}

TEST_F(SpoutTextureTest, AnObjectShrunkDuringTheCopyFailsTheFetchNotTheProgram)
{
    sender.replace_texture(FakeTextureShape { 640, 360 }); // quick to copy: many tries in little time
    auto const full = sender.texture().memory().bytes().size();
    auto state = open_spout_texture("VRCSender1", info());
    ASSERT_TRUE(state);

    // Shrunk after every check, in the middle of the read.
    auto read = state->texture->read_picture([&](std::span<std::uint8_t const> rows) {
        // Touching mapped memory past the end of its object raises SIGBUS on POSIX systems. The
        // next line reads the last byte on purpose, through volatile so the compiler keeps the
        // read, and the fault must come back as an error.
        sender.texture().memory().truncate(4096);
        (void)*static_cast<std::uint8_t const volatile*>(&rows.back());
    });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().full_text(), "共有メモリが読み取り中に小さくなりました");
    // This time the object is already short when the fetch begins, so the size check reports it
    // and the text differs from the one for a cut inside the copy.
    EXPECT_EQ(error_of(fetch_spout_frame(*state, {}, 1280)), "Map に失敗: 共有テクスチャが小さくなりました");
    sender.texture().memory().truncate(full);
    ASSERT_TRUE(fetch_spout_frame(*state, {}, 1280)) << "the same mapping reads again once the object is whole";

    // A sender that keeps shrinking and growing its object while frames are fetched, whole
    // and scaled: every fetch either reads or fails with one of the shrink texts, and at
    // least one is cut off inside the copy.
    std::atomic<bool> stop { false };
    // The thread resizes without any coordination with the fetches, so a cut can fall before,
    // during or after a copy.
    std::thread shrinker([&] {
        while (!stop.load()) {
            sender.texture().memory().truncate(4096);
            sender.texture().memory().truncate(full);
        }
    });
    std::string const cut_off = "Map に失敗: 共有メモリが読み取り中に小さくなりました";
    std::string const checked = "Map に失敗: 共有テクスチャが小さくなりました";
    int cuts[2] = { 0, 0 }; // whole, scaled
    std::set<std::string> other_errors;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Where a cut lands is a matter of timing. The loop therefore runs until a whole and a scaled
    // copy have each been cut at least once, or the deadline passes.
    for (std::uint32_t i = 0; (cuts[0] == 0 || cuts[1] == 0) && std::chrono::steady_clock::now() < deadline; ++i) {
        // Odd rounds ask for 320 and so scale the 640-wide picture; even rounds copy it whole.
        bool const scaled = i % 2 == 1;
        auto frame = fetch_spout_frame(*state, {}, scaled ? 320 : 640);
        if (frame)
            continue;
        auto const text = frame.error().full_text();
        if (text == cut_off)
            ++cuts[scaled ? 1 : 0];
        else if (text != checked)
            other_errors.insert(text);
    }
    stop = true;
    // The thread tests stop just before shrinking, so it ends with the object at full size, as the
    // last fetch needs. An ASSERT between its start and this join could return early, and
    // destroying a joinable std::thread calls std::terminate.
    shrinker.join();
    EXPECT_GT(cuts[0], 0) << "no whole copy was cut off";
    EXPECT_GT(cuts[1], 0) << "no scaled copy was cut off";
    EXPECT_EQ(other_errors, std::set<std::string> {});
    ASSERT_TRUE(fetch_spout_frame(*state, {}, 1280)) << "fetching goes on once the sender stops";
}

TEST_F(SpoutTextureTest, AReadOverlappedByAWriteIsDroppedAndTheWholePictureReadFromACopy)
{
    sender.texture().draw(7, PatternLook::Lens);
    auto state = open_spout_texture("VRCSender1", info());
    ASSERT_TRUE(state);
    // The sender draws a new frame during every read (a reader slower than the sender).
    std::vector<std::optional<std::uint32_t>> seen;
    // The callback may run more than once for a single read, so whatever it gathered from a
    // dropped pass has to be replaced by the later one.
    auto read = state->texture->read_picture([&](std::span<std::uint8_t const> rows) {
        std::vector<std::uint8_t> grey(std::size_t(1920) * 1080);
        for (std::size_t i = 0; i < grey.size(); ++i)
            grey[i] = rows[i * 4 + 1]; // green: enough to tell the white and black cells
        seen.push_back(fakes::read_pattern_number(grey, 1920, 1080));
        // seen has already grown, so the first pass reads 7 and draws 8, and the second reads 8
        // and draws 9. The second pass works on a copy, so drawing 9 does not spoil it.
        sender.texture().draw(7 + static_cast<std::uint32_t>(seen.size()), PatternLook::Lens);
    });
    ASSERT_TRUE(read) << read.error().full_text();
    EXPECT_EQ(seen, (std::vector<std::optional<std::uint32_t>> { 7u, 8u })) << "only the second, whole picture counts";
}

// The expected text is a raw string, so the backslashes in it are part of the output: a quote
// inside an adapter name is printed escaped.
TEST(AdapterListText, IsTheDebugForm)
{
    std::vector<AdapterDesc> const adapters = { { 0, "NVIDIA \"X\"", false }, { 1, "Basic", true } };
    EXPECT_EQ(adapter_list_text(adapters),
        R"([AdapterDesc { index: 0, name: "NVIDIA \"X\"", software: false }, AdapterDesc { index: 1, name: "Basic", software: true }])");
}
