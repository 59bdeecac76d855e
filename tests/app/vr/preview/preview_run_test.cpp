// SPDX-License-Identifier: MIT
// The real program's preview run: the whole catalogue in its order, every picture
// readable, each language's pictures telling their own texts, the two reports.
#include "app/vr/phone/sample_clips.h"
#include "support/child_process.h"
#include "support/png_read.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace velmarin::testing;

namespace {

// The file is opened in binary so its bytes come back unchanged. A file that cannot be opened
// gives an empty string and no error, so a caller that needs the content has to check for
// emptiness itself, as the tests do for index.txt.
std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A newline at the very end adds no extra entry, while a blank line in the middle stays as an
// empty string: "a\n\nb\n" gives "a", "" and "b". The check for the blank line before the verdict
// relies on this.
std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Appends prefix + part in the order given. The order matters, because the finished list is
// compared element by element with the names read from index.txt.
void add(std::vector<std::string>& names, std::string const& prefix, std::initializer_list<std::string_view> parts)
{
    for (auto part : parts)
        names.push_back(prefix + std::string(part));
}

// The pictures of one language, in drawing order.
std::vector<std::string> language_catalogue(std::string const& code)
{
    std::vector<std::string> names;
    add(names, code + "_phone_",
        { "send", "send_sending", "send_sent", "send_failed", "send_none_picked", "send_loading", "today", "today_loading",
            "today_20_scrolled", "today_no_groups", "today_detached", "clip", "clip_own", "clip_pressed" });
    add(names, code + "_popup_", { "notify_hourly", "notify_now", "notify_disabled", "notify_error", "open_camera", "staged" });
    add(names, code + "_dashboard_", { "ready", "posted", "staged", "vrchat_off", "moved", "wrist", "front_moved", "window_shown" });
    // The popup prefix comes a second time because this picture is drawn after the dashboard.
    // Moving it up to the other popups would break the comparison of the order.
    add(names, code + "_popup_", { "shortcut_failed" });
    // Seven steps with three layouts each give 21 names, grouped by step: OscCheck_center,
    // OscCheck_corner, OscCheck_wide, then Osc_center and so on.
    for (auto step : { "OscCheck", "Osc", "Camera", "Shutter", "Recording", "Send", "Done" })
        add(names, code + "_guide_" + step + "_", { "center", "corner", "wide" });
    add(names, code + "_", { "window_bar", "window_bar_moving" });
    add(names, code + "_panel_",
        { "home1", "home4", "home9", "home12", "home16", "home20", "home20_scrolled", "large", "large_own", "sheet1", "sheet6",
            "sheet_failed", "menu_right_hand", "confirm", "confirm_busy", "band_now", "band_recording", "band_open_camera",
            "band_vrchat_off", "band_login", "home9_pointing_incremental" });
    add(names, code + "_hud_", { "3", "recording", "sent", "captured", "failed" });
    add(names, code + "_wrist_dot_", { "green", "orange", "red", "yellow", "blue" });
    add(names, code + "_wrist_pill_", { "minutes", "hours", "now", "recording", "update" });
    add(names, code + "_wrist_card_",
        { "hourly", "now", "first", "shutter", "recording", "sent", "captured", "staged", "send_one", "send_many", "send_me",
            "send_none", "try", "update_with_now", "failed_osc", "failed_osc_noreply", "failed_osc_start", "failed_camera_closed",
            "failed_camera_not_open", "failed_no_sender", "failed_gpu", "failed_encoder", "failed_other", "failed_upload",
            "failed_slot" });
    add(names, code + "_", { "hint_left", "hint_right" });
    return names;
}

// The 7 body, 6 bar and 3 laser pictures carry no language code and come first. The four language
// blocks follow, in the order ja, en, ko, zh-Hant. A new picture has to be entered at the place
// where the program draws it, not just anywhere in the list.
std::vector<std::string> catalogue()
{
    std::vector<std::string> names;
    add(names, "phone_body_", { "0_Frame", "1_Back", "2_SideRight", "3_SideLeft", "4_Top", "5_Bottom", "6_Corner" });
    add(names, "panel_bar_", { "50_idle", "50_hover", "50_grab", "36_idle", "36_hover", "36_grab" });
    add(names, "panel_laser_", { "long", "mid", "short" });
    for (auto code : { "ja", "en", "ko", "zh-Hant" }) {
        auto more = language_catalogue(code);
        names.insert(names.end(), more.begin(), more.end());
    }
    return names;
}

// A decoded picture: four bytes per pixel, row after row from the top, without padding. The tests
// take empty pixels as the sign that the file could not be read.
struct Png {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

// The offset is (y * width + x) * 4, so (360, 336) in a picture 720 wide starts at byte 969,120.
// The cast comes first so that the product is formed in std::size_t. Nothing is checked here: the
// caller makes sure that the point lies inside a picture that was decoded. The alpha byte is left
// out.
std::array<std::uint8_t, 3> rgb_at(Png const& png, std::uint32_t x, std::uint32_t y)
{
    auto const* p = &png.pixels[(static_cast<std::size_t>(y) * png.width + x) * 4];
    return { p[0], p[1], p[2] };
}

}

// Runs the program once and then judges it from outside by its output, exit code and files. The
// loop over index.txt decodes the pictures into a map by name, and the later checks of sizes,
// colours and languages read from that map, so they have to come after it.
TEST(PreviewRun, TheProgramDrawsTheWholeCatalogueWithBothReports)
{
    TempDir home;
    auto const out = home / "out";
    // An earlier run's file is overwritten; a file of someone else stays.
    std::filesystem::create_directories(out);
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // program starts. "stale" is no PNG: if the program left this file alone, decoding it below
    // would fail.
    std::ofstream(out / "phone_body_0_Frame.png") << "stale";
    std::ofstream(out / "notes.txt") << "kept";

    auto env = program_environment(home.path());
    // The 2 comes back in perf.txt, in the header's n=2 and in the n= of the BENCH lines. The
    // samples folder named next is not created, which is what leads to the gradient poster checked
    // further down.
    env.emplace_back("VELMARIN_VR_PERF_N", "2");
    env.emplace_back("VELMARIN_VR_SAMPLES", (home / "no-samples").string());
    ChildProcess program({ VELMARIN_PROGRAM, "--vr-selftest", out.string() }, env, home / "output.txt");
    auto const code = program.wait_exit(std::chrono::minutes(19));
    // A fatal check, because the code is dereferenced below and a run that has not ended has none.
    ASSERT_TRUE(code) << "the run ended";
    std::string const output = read_file(home / "output.txt");

    // index.txt: one line per picture in catalogue order, a blank line, the verdict.
    std::string const index = read_file(out / "index.txt");
    // This has to come before the search in the output: an empty string is found in any text, so a
    // missing index.txt would pass there.
    ASSERT_FALSE(index.empty());
    EXPECT_NE(output.find(index), std::string::npos) << "the fit report is printed as written";
    auto lines = lines_of(index);
    // Both size() - 2 below are unsigned and would wrap around with fewer than two lines.
    ASSERT_GE(lines.size(), 2U);
    std::string const verdict = lines.back();
    EXPECT_EQ(lines[lines.size() - 2], "");
    // Drops the blank line and the verdict, so that what remains is picture lines only.
    lines.resize(lines.size() - 2);

    // Every line is "ok" or lists its clipped texts; the verdict counts those texts.
    std::regex const line_form(R"((\S+)\.png (\d+)x(\d+) (ok|CLIPPED: \[(.*)\]))");
    std::vector<std::string> names;
    std::set<std::string> clipped;
    std::size_t clipped_texts = 0;
    std::map<std::string, Png> pictures;
    for (auto const& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, line_form)) << line;
        std::string const name = match[1];
        names.push_back(name);
        if (match[4] != "ok") {
            clipped.insert(name);
            std::string const list = match[5];
            // Texts are quoted and joined by ", ".
            clipped_texts += 1;
            // The first text has been counted already, so each separator stands for one more: "a",
            // "b", "c" has two separators and counts as 3. The sum over all lines has to equal the
            // number in the verdict.
            for (auto at = list.find("\", \""); at != std::string::npos; at = list.find("\", \"", at + 1))
                ++clipped_texts;
        }
        Png png;
        png.pixels = read_png_rgba(out / (name + ".png"), png.width, png.height);
        ASSERT_FALSE(png.pixels.empty()) << name << " decodes";
        // The size in the report is compared with the size the decoder found in the file, so a
        // report that disagrees with its picture is noticed.
        EXPECT_EQ(std::to_string(png.width), match[2].str()) << name;
        EXPECT_EQ(std::to_string(png.height), match[3].str()) << name;
        pictures[name] = std::move(png);
    }
    // Comparing whole vectors catches a missing, additional, doubled or misplaced picture alike.
    // The check is not fatal, so the ones below still run and tell more.
    EXPECT_EQ(names, catalogue());
    // Every text fits its place on this machine's faces.
    for (auto const& name : clipped)
        ADD_FAILURE() << name << " clips a text";
    // The exit code and the verdict have to tell the same story: 0 with the sentence that
    // everything fits, or 1 with the number of clipped texts.
    if (clipped_texts == 0) {
        EXPECT_EQ(*code, 0) << output;
        EXPECT_EQ(verdict, "全部入っています");
    } else {
        EXPECT_EQ(*code, 1) << output;
        EXPECT_EQ(verdict, "入りきらないもの・失敗: " + std::to_string(clipped_texts));
    }
    // The guide cards are the headset's: the card in the centre, the compact card in the corner.
    for (auto const& name : names) {
        // The wide pictures are left out of the width check. Of the others, a corner card is 960
        // wide and a centre card 1200.
        if (name.find("_guide_") == std::string::npos || name.ends_with("_wide"))
            continue;
        EXPECT_EQ(pictures[name].width, name.ends_with("_corner") ? 960U : 1200U) << name;
    }
    {
        // Without samples the lanterns poster is the gradient of its row: red and green ramps
        // over blue 220 (its middle where the send page shows it without video).
        Png const& send = pictures["en_phone_send_none_picked"];
        ASSERT_EQ(send.width, 720U);
        auto const seen = rgb_at(send, 360, 336);
        // 127 is about half of 255, the value of a full ramp at its middle. The tolerance of 8
        // leaves room for small differences in drawing.
        EXPECT_NEAR(seen[0], 127, 8);
        EXPECT_NEAR(seen[1], 127, 8);
        EXPECT_NEAR(seen[2], 220, 8);
    }
    EXPECT_FALSE(std::filesystem::exists(out / "_poster.jpg")) << "the temporary poster is deleted";
    EXPECT_EQ(read_file(out / "notes.txt"), "kept");

    // Each language's picture differs from the others' where its texts differ; the dots
    // carry no text and are the same picture under four names.
    auto const english = language_catalogue("en");
    for (std::size_t i = 0; i < english.size(); ++i) {
        // Cuts off "en_", three characters, so that "en_hud_3" becomes "hud_3" and can be joined
        // to another language's code.
        std::string const part = english[i].substr(3);
        // contains() is asked first because operator[] would add an empty picture. An English
        // picture that is absent is skipped here, as the catalogue comparison has reported it
        // already.
        Png const* en = pictures.contains("en_" + part) ? &pictures["en_" + part] : nullptr;
        if (en == nullptr)
            continue;
        for (auto other : { "ja", "ko", "zh-Hant" }) {
            auto const found = pictures.find(std::string(other) + "_" + part);
            ASSERT_NE(found, pictures.end()) << other << "_" << part;
            bool const same = found->second.pixels == en->pixels;
            // The countdown digit is the same text in every language, drawn in each one's face.
            if (part == "hud_3")
                continue;
            // The comparison works in both directions: the dots have to match pixel for pixel, and
            // a picture with text must not. Two equal pictures with text would mean that one
            // language shows the other's words.
            bool const no_text = part.starts_with("wrist_dot_");
            EXPECT_EQ(same, no_text) << other << "_" << part << " against en_" << part;
        }
    }

    // perf.txt: the header with n, the seven draw lines and, where a graphics device can be
    // made, the six upload lines, then the total.
    std::string const perf = read_file(out / "perf.txt");
    EXPECT_NE(output.find(perf), std::string::npos) << "the timing report is printed as written";
    auto const perf_lines = lines_of(perf);
    // Nine lines are the least possible: the header, seven draw lines and the total.
    ASSERT_GE(perf_lines.size(), 9U) << perf;
    EXPECT_TRUE(perf_lines.front().starts_with("# 空間のパネルの速さ（n=2・")) << perf_lines.front();
    std::vector<std::string> bench_names;
    std::regex const bench_form(R"(BENCH (\w+) median=\d+\.\d{3}ms p95=\d+\.\d{3}ms max=\d+\.\d{3}ms n=(\d+) kib=(\d+))");
    // Starts behind the header and stops before the last line, so only the BENCH lines have to
    // match the form.
    for (std::size_t i = 1; i + 1 < perf_lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(perf_lines[i], match, bench_form)) << perf_lines[i];
        bench_names.push_back(match[1]);
        std::string const name = match[1];
        // The prefix also covers upload_hover_until_handed_over. For these two the n is not
        // compared with the requested 2.
        if (!name.starts_with("upload_hover")) {
            EXPECT_EQ(match[2], "2") << perf_lines[i];
        }
        if (name.starts_with("p1_style")) {
            EXPECT_EQ(match[3], "5062") << perf_lines[i];
        }
    }
    std::vector<std::string> expected_bench { "draw_full_first", "draw_full_redraw", "draw_hover", "draw_press", "draw_status_line",
        "draw_grid", "draw_scroll_step" };
    // One line more than the seven already calls for all thirteen names. A run that writes only
    // some of the upload lines therefore fails the comparison instead of passing as a machine
    // without a graphics device.
    if (bench_names.size() > expected_bench.size())
        expected_bench.insert(expected_bench.end(), { "upload_full", "upload_full_until_handed_over", "upload_hover", "upload_hover_until_handed_over", "p1_style_full_redraw_rgba", "p1_style_submit_and_wait" });
    EXPECT_EQ(bench_names, expected_bench);
    EXPECT_TRUE(std::regex_match(perf_lines.back(), std::regex(R"(# 全体 \d+\.\d 秒)"))) << perf_lines.back();
}

TEST(PreviewRun, AFolderThatCannotBeMadeEndsWithCodeTwoAndWritesNothing)
{
    TempDir home;
    // A regular file stands where the output path needs a folder, so "file/out" cannot be created,
    // whatever rights the user has.
    std::ofstream(home / "file") << "x";
    auto env = program_environment(home.path());
    ChildProcess program({ VELMARIN_PROGRAM, "--vr-selftest", (home / "file" / "out").string() }, env, home / "output.txt");
    auto const code = program.wait_exit(std::chrono::minutes(2));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 2);
    std::string const output = read_file(home / "output.txt");
    // rfind with position 0 looks at the very start only. It gives 0 if the output begins with
    // this text and npos otherwise, so this is a prefix check that lets the rest of the message
    // vary.
    EXPECT_EQ(output.rfind("出力先を作れません: ", 0), 0U) << output;
    EXPECT_TRUE(std::filesystem::is_regular_file(home / "file"));
}

// The counterpart to the run without samples: clips and posters of known colours are written
// first, and single pixels of the finished pictures show whether they arrived there.
TEST(PreviewRun, SampleClipsGiveThePhoneItsPostersAndVideoFrames)
{
    TempDir home;
    auto const samples = home / "samples";
    velmarin::vr::samples::write_sample_clips(samples);
    velmarin::vr::samples::write_sample_posters(samples);
    // Stops here if writing the samples has reported a failure, so that the long run is not
    // started on incomplete material.
    ASSERT_FALSE(::testing::Test::HasFailure());

    auto const out = home / "out";
    auto env = program_environment(home.path());
    // With 0 the timing part is left out, which the missing perf.txt confirms below.
    env.emplace_back("VELMARIN_VR_PERF_N", "0");
    env.emplace_back("VELMARIN_VR_SAMPLES", samples.string());
    ChildProcess program({ VELMARIN_PROGRAM, "--vr-selftest", out.string() }, env, home / "output.txt");
    auto const code = program.wait_exit(std::chrono::minutes(19));
    ASSERT_TRUE(code) << "the run ended";
    EXPECT_EQ(*code, 0) << read_file(home / "output.txt");
    EXPECT_FALSE(std::filesystem::exists(out / "perf.txt"));

    // The expected size is 720 * 1280 * 4 = 3,686,400 bytes, and the points below lie inside that
    // area. The check has to be EXPECT: ASSERT returns without a value and would not compile in a
    // lambda that returns a picture.
    auto const picture = [&](std::string const& name) {
        Png png;
        png.pixels = read_png_rgba(out / (name + ".png"), png.width, png.height);
        EXPECT_EQ(png.pixels.size(), std::size_t { 720 } * 1280 * 4) << name;
        return png;
    };
    struct Spot {
        std::string picture;
        std::uint32_t x;
        std::uint32_t y;
        std::array<std::uint8_t, 3> rgb;
    };
    using velmarin::vr::samples::clip_colour;
    using velmarin::vr::samples::poster_colour;
    // Video frames in the today tiles and the send page's clip; the lanterns poster where the
    // send page shows no video.
    Spot const spots[] = {
        { "en_phone_today", 190, 256, clip_colour("cafeday") },
        { "en_phone_today", 530, 256, clip_colour("lake") },
        { "en_phone_today", 530, 545, clip_colour("beach") },
        { "en_phone_send", 360, 336, clip_colour("lanterns") },
        { "en_phone_send_none_picked", 360, 336, poster_colour("lanterns") },
    };
    for (Spot const& spot : spots) {
        Png const png = picture(spot.picture);
        // A picture that could not be read has failed in the lambda already. Skipping it keeps
        // rgb_at away from an empty buffer and lets the other spots be checked.
        if (png.pixels.empty())
            continue;
        auto const seen = rgb_at(png, spot.x, spot.y);
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(seen[k], spot.rgb[k], 12) << spot.picture << " at " << spot.x << "," << spot.y << " channel " << k;
    }
}
