// SPDX-License-Identifier: MIT
#include "app/engine/hints.h"

#include "app/engine/engine_state.h"

#include "core/diag.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace velmarin;

namespace {

using S = CameraWatchStatus;

// Leaving off the last two arguments gives a status with no mode and no unsent mode, which the
// tables below use for reads that found nothing.
S status(S::Read read, S::Camera camera, S::Osc osc, std::optional<std::uint32_t> mode = std::nullopt,
    std::optional<std::uint32_t> unsent_mode = std::nullopt)
{
    S s;
    s.read = read;
    s.camera = camera;
    s.osc = osc;
    s.mode = mode;
    s.unsent_mode = unsent_mode;
    return s;
}

}

// Expected values come from whole minutes since the epoch plus the offset, wrapped into 0..1439.
// With 0 ms and -1 minute the sum is -1, which has to wrap to 1439 (23:59). A plain C++ remainder
// would stay negative.
TEST(Hints, ClockTextWrapsIntoTheDay)
{
    struct Case {
        std::uint64_t unix_ms;
        std::int32_t offset_min;
        char const* expected;
    };
    // The offset -1440 * 3 - 61 is three full days and 61 minutes back, so 1440 - 61 = 1379
    // minutes, or 22:59. UINT64_MAX holds 307'445'734'561'825 whole minutes, which leave 865 after
    // full days, or 14:25. Read as a signed number it would be -1 and give 23:59, so this row
    // guards the unsigned range. The 59'999 row shows that part of a minute is cut off, not
    // rounded.
    std::vector<Case> const cases {
        { 0, 540, "09:00" },
        { 0, -1, "23:59" },
        { 0, 0, "00:00" },
        { 59'999, 0, "00:00" },
        { 60'000, 0, "00:01" },
        { 18'420'000, 0, "05:07" },
        { 86'399'999, 0, "23:59" },
        { 0, -1440 * 3 - 61, "22:59" },
        { 1'700'000'000'000, 540, "07:13" },
        { UINT64_MAX, 0, "14:25" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(format_clock_hhmm(c.unix_ms, c.offset_min), c.expected) << c.unix_ms << " " << c.offset_min;
}

// At most six characters are kept, and the ellipsis is added even when nothing was cut or the text
// is empty. Counting bytes would break the Japanese row, where each character takes three bytes in
// UTF-8.
TEST(Hints, EllipsizeCountsCharactersNotBytes)
{
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // Bytes that are not valid UTF-8 count as one character each and pass through unchanged: \xff
    // and \xfe use two of the six places, which leaves room for "abcd". That literal is split
    // because a hex escape takes in each hex digit that follows, so "\xfeabcdef" in one piece
    // would be read as a single escape.
    std::vector<Case> const cases {
        { "abc", "abc…" },
        { "", "…" },
        { "abcdef", "abcdef…" },
        { "abcdefghij", "abcdef…" },
        { "ゆっくり撮影しよう", "ゆっくり撮影…" },
        { "a😀bcdefg", "a😀bcde…" },
        { "\xff\xfe"
          "abcdef",
            "\xff\xfe"
            "abcd…" },
        { "ab\xe3\x81", "ab\xe3\x81…" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(ellipsize(c.text), c.expected) << c.text;
}

// A successful read without a mode gives the same line as no read at all, even though the port is
// known. A missing port or error detail is printed as "?". When the read failed, the line gives
// the OSC state as the tool's judgement instead of the camera state.
TEST(Hints, CameraLinesNameTheChange)
{
    struct Case {
        char const* name;
        S next;
        std::optional<std::uint16_t> port;
        std::optional<std::string_view> error;
        char const* expected;
    };
    std::vector<Case> const cases {
        { "nothing to read", status(S::Read::Nothing, S::Camera::Closed, S::Osc::Unknown), 9001, std::nullopt,
            "[cam] カメラ: 分かりません（VRChat が動いていないか、OSCQuery のポートが分からない）" },
        { "read without a mode", status(S::Read::Read, S::Camera::Closed, S::Osc::Unknown), 9001, std::nullopt,
            "[cam] カメラ: 分かりません（VRChat が動いていないか、OSCQuery のポートが分からない）" },
        { "open", status(S::Read::Read, S::Camera::Open, S::Osc::Usable, 1), 9001, std::nullopt,
            "[cam] カメラ: Mode 1（ツールの判断: 開いている）・OSCQuery 9001" },
        { "closed without a port", status(S::Read::Read, S::Camera::Closed, S::Osc::Usable, 0), std::nullopt, std::nullopt,
            "[cam] カメラ: Mode 0（ツールの判断: 閉じている）・OSCQuery ?" },
        { "unknown with an unsent mode", status(S::Read::Read, S::Camera::Unknown, S::Osc::Usable, 2, 2), 9001, std::nullopt,
            "[cam] カメラ: Mode 2（ツールの判断: 分からない・送り残しの Mode 2）・OSCQuery 9001" },
        { "unknown", status(S::Read::Read, S::Camera::Unknown, S::Osc::Usable, 2), 9001, std::nullopt,
            "[cam] カメラ: Mode 2（ツールの判断: 分からない）・OSCQuery 9001" },
        { "failed read", status(S::Read::Failed, S::Camera::Unknown, S::Osc::Usable), 9001, "timed out",
            "[cam] OSCQuery を読めません（ポート 9001・ツールの判断: OSC 使える）: timed out" },
        { "failed read without details", status(S::Read::Failed, S::Camera::Unknown, S::Osc::Off), std::nullopt, std::nullopt,
            "[cam] OSCQuery を読めません（ポート ?・ツールの判断: OSC オフ）: ?" },
    };
    for (auto const& c : cases) {
        // The previous status is a default one, so each row has to differ from it to give a line.
        // The ASSERT ends the test before an empty optional could be dereferenced.
        auto line = camera_status_line(S {}, c.next, c.port, c.error);
        ASSERT_TRUE(line.has_value()) << c.name;
        EXPECT_EQ(*line, c.expected) << c.name;
    }
}

// The first call logs the line and copies next into last; the second finds the two equal and logs
// nothing. Without that update of last, the same state would be logged on each call.
TEST(Hints, CameraStatusLogsOnlyChanges)
{
    velmarin::testing::TempDir dir;
    // The log path outlives the test, so it is pointed at the temporary folder here and cleared at
    // the end. Otherwise later tests would go on writing to this folder.
    set_diag_log_path(dir / "log.txt");
    CameraWatchStatus last;
    auto const next = status(S::Read::Read, S::Camera::Open, S::Osc::Usable, 1);
    camera_status_text(last, next, 9001, std::nullopt);
    camera_status_text(last, next, 9001, std::nullopt);
    EXPECT_EQ(last, next);
    auto const log = velmarin::testing::read_text(dir / "log.txt");
    std::size_t lines = 0;
    // Counting the tag counts the log entries. Starting the next search at at + 1 moves past the
    // hit just found; starting at the same place would loop forever.
    for (std::size_t at = log.find("[cam]"); at != std::string::npos; at = log.find("[cam]", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u);
    testing_hooks::clear_diag_log_path();
}

// The note is appended to the unchanged hint. English puts a space before the bracket, while
// Japanese uses full-width brackets without one.
TEST(Hints, OscOffHintAddsTheNoteOnlyWhenAsked)
{
    EXPECT_EQ(osc_off_hint_text(Lang::En, OscOffNote::Without),
        "VRChat's OSC seems to be off. Please turn it on in Action Menu → Options → OSC → Enabled");
    EXPECT_EQ(osc_off_hint_text(Lang::En, OscOffNote::With),
        "VRChat's OSC seems to be off. Please turn it on in Action Menu → Options → OSC → Enabled"
        " (Even with it off, you can record by opening the camera yourself and pressing the shutter)");
    EXPECT_EQ(osc_off_hint_text(Lang::Ja, OscOffNote::With),
        "VRChat の OSC がオフのようです。アクションメニュー → オプション → OSC → 有効 でオンにしてください"
        "（オフのままでも、カメラを自分で開いてシャッターを押せば録れます）");
}

// The label is trimmed before use, so spaces and a tab around it leave the same sentence. A label
// that is blank, empty or absent drops the "or ..." part altogether.
TEST(Hints, ShutterHintUsesTheLabelUnlessBlank)
{
    struct Case {
        Lang lang;
        std::optional<std::string_view> label;
        char const* expected;
    };
    std::vector<Case> const cases {
        { Lang::En, "Ctrl+Alt+K", "Then press the shutter or Ctrl+Alt+K to record 3 seconds" },
        { Lang::En, "  Ctrl+Alt+K\t", "Then press the shutter or Ctrl+Alt+K to record 3 seconds" },
        { Lang::En, "   ", "Then press the shutter to record 3 seconds" },
        { Lang::En, std::nullopt, "Then press the shutter to record 3 seconds" },
        { Lang::Ja, std::nullopt, "開いたら、シャッターを押すと 3 秒録画します" },
        { Lang::Ko, "", "연 다음 셔터를 누르면 3초 동안 녹화해요" },
        { Lang::ZhHant, std::nullopt, "打開後按下快門，就會錄影 3 秒" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shutter_hint_text(c.lang, c.label), c.expected) << (c.label ? std::string(*c.label) : "(none)");
}

// In these rows the note needs a local capture, meaning an armed local slot or allowed window
// capture, and a log that is not limited to errors. The first two rows differ only in the log
// setting, and that alone removes the note.
TEST(Hints, OscOffNoteFollowsTheCaptureAndTheLog)
{
    CaptureSlot local;
    local.local = true;
    struct Case {
        char const* name;
        CaptureState capture;
        bool window_capture;
        bool log_only_errors;
        bool note;
    };
    std::vector<Case> const cases {
        { "armed local slot, normal log", CaptureArmed { local }, false, false, true },
        { "armed local slot, log of errors only", CaptureArmed { local }, false, true, false },
        { "idle with window capture", CaptureIdle {}, true, false, true },
        { "idle", CaptureIdle {}, false, false, false },
        { "recording a signed-in slot", CaptureRecording { CaptureSlot {} }, false, false, false },
    };
    // Expected texts come from the overload that is told about the note directly, so this test
    // checks the choice and leaves the wording to the test above.
    auto const plain = osc_off_hint_text(Lang::En, OscOffNote::Without);
    for (auto const& c : cases) {
        EngineState state;
        state.capture = CaptureMachine(c.capture);
        state.settings.allow_window_capture = c.window_capture;
        state.session.osc.log_only_errors = c.log_only_errors;
        EXPECT_EQ(osc_off_hint_text(state, Lang::En), c.note ? osc_off_hint_text(Lang::En, OscOffNote::With) : plain) << c.name;
    }
}
