// SPDX-License-Identifier: MIT
// Every card picture in the four languages, with sample texts of the catalog and the
// program's pinned faces, written as PNG files: each must fit its texts, and each file must
// read back with the pixels that were drawn.
#include "app/vr/card_pictures/guide_cards.h"
#include "app/vr/card_pictures/popup.h"
#include "app/vr/card_pictures/wrist_card_picture.h"
#include "core/draw/fonts.h"
#include "core/draw/png_file.h"
#include "core/message_ids.h"
#include "support/media.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <sstream>

namespace velmarin::vr::card_samples_tests {
namespace {

namespace fs = std::filesystem;

// Catalog texts the samples use.
constexpr MessageId post_question = 72;  // "Post this clip?"
// The samples look texts up by these numbers, so if the catalog's numbers change, the pictures are
// drawn with other texts and the quoted ones here no longer hold.
constexpr MessageId post = 66;           // "Post"
constexpr MessageId retake = 67;         // "Retake"
constexpr MessageId cancel = 307;        // "Cancel"
constexpr MessageId later = 65;          // "Later"
// The {0} is filled in by format_message, here with a time of day, so this text must not be drawn
// through text() alone.
constexpr MessageId deadline = 85;       // "Deadline {0}"
constexpr MessageId osc_off_path = 120;  // "OSC seems to be off: Action Menu → Options → OSC → Enabled"
constexpr MessageId close = 203;         // "Close"
constexpr MessageId where_to_send = 102; // "Where to send it?"
constexpr MessageId send_to = 103;       // "Send to {0}"
constexpr MessageId osc_is_off = 107;    // "OSC is off"
constexpr MessageId open_camera = 101;   // "Open the camera"
constexpr MessageId open_auto = 78;      // "Open the camera and it records 3 s right away"
constexpr MessageId recording = 234;     // "● Recording"
constexpr MessageId hold_3s = 182;       // "Recording 3 s"
constexpr MessageId sent = 73;           // "Sent"
constexpr MessageId added = 183;         // "Added to your log"
constexpr MessageId minutes_left = 180;  // "{0} min left"
constexpr MessageId hint_menu = 119;     // "Menu: hold B, Y or the menu button"

/// Where the samples go, with the report of `save_sample_png`; the faces are pinned first.
class Samples {
public:
    // Each test makes its Samples before it draws anything, so the pinned faces are in use for
    // every picture and the results do not depend on the fonts of the machine. The out folder has
    // to exist before the first file is saved.
    Samples()
    {
        EXPECT_TRUE(draw::install_font_config(m_dir / "fontconfig"));
        fs::create_directories(m_dir / "out");
    }

    // Saves one picture and keeps a copy of it for check(). The name becomes the file name, so it
    // must be unique within a test: a second picture of the same name would overwrite the first,
    // and the pixel comparison would fail.
    void add(std::string const& name, std::optional<PanelPicture> const& picture)
    {
        // A failed assertion leaves only this function. The test goes on with its next picture,
        // and the missing one is neither saved nor counted.
        ASSERT_TRUE(picture) << name;
        draw::save_sample_png(m_dir / "out", name, picture->image, picture->width, picture->height, m_report, m_problems);
        m_pictures.emplace_back(name, *picture);
    }

    /// Every line says "ok", and every file reads back with the drawn pixels.
    void check() const
    {
        // The report is shown on failure because the count of problems alone does not tell which
        // picture is at fault.
        EXPECT_EQ(m_problems, 0U) << m_report;
        std::istringstream lines(m_report);
        std::size_t count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            EXPECT_TRUE(line.ends_with(" ok")) << line;
        }
        // Guards the loop above, which would also pass on an empty report: each saved picture must
        // have its own line.
        EXPECT_EQ(count, m_pictures.size());
        for (auto const& [name, picture] : m_pictures) {
            png_image image;
            // libpng's simplified reader expects the structure zeroed and its version set before
            // the first call.
            std::memset(&image, 0, sizeof image);
            image.version = PNG_IMAGE_VERSION;
            fs::path const path = m_dir / "out" / (name + ".png");
            ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0) << name;
            EXPECT_EQ(image.width, picture.width) << name;
            EXPECT_EQ(image.height, picture.height) << name;
            // Opening the file fills in the file's own format, so the wanted one must be set
            // afterwards. It also has to come before the buffer is sized, since PNG_IMAGE_SIZE
            // depends on it: four bytes per pixel here.
            image.format = PNG_FORMAT_RGBA;
            std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
            // A row stride of 0 means rows without padding, which is how the buffer was sized.
            // This call also releases what the begin call allocated.
            ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << name;
            // Compared inside EXPECT_TRUE so that a failure prints the name and not the contents
            // of two pixel buffers.
            EXPECT_TRUE(pixels == picture.image.pixels) << name << " reads back with other pixels";
        }
    }

    fs::path const& dir() const { return m_dir.path(); }

private:
    testing::TempDir m_dir;
    std::string m_report;
    std::uint64_t m_problems { 0 };
    // Holds every picture of a test in full until check() has compared it, so memory grows with
    // the number of samples.
    std::vector<std::pair<std::string, PanelPicture>> m_pictures;
};

std::string text(Lang lang, MessageId id) { return std::string(message_text(lang, id)); }

// Joins the name and the language tag with a dash, which keeps the files of the languages apart.
std::string named(std::string_view what, Lang lang) { return std::string(what) + "-" + std::string(lang_tag(lang)); }

// The row defaults to 0, which puts buttons side by side in the first row; the tall popup also
// uses rows 1 and 2.
PanelButton panel_button(Lang lang, MessageId label, PanelActionCode code, std::uint8_t row = 0)
{
    return { text(lang, label), PanelAction::of(code), true, false, row };
}

TEST(CardSamples, PopupInEveryLayout)
{
    Samples samples;
    fs::path const poster = samples.dir() / "poster.jpg";
    // The poster lies next to the out folder, not in it, and must be written before the first
    // popup that names it is drawn.
    testing::write_text(poster, testing::test_jpeg(1920, 1080));
    for (Lang lang : kAllLangs) {
        PopupCard staged;
        staged.title = text(lang, post_question);
        staged.body = format_message(lang, deadline, { "12:30" });
        staged.time_text = "12:18";
        staged.poster = poster;
        staged.buttons = { panel_button(lang, post, PanelActionCode::PostStaged), panel_button(lang, retake, PanelActionCode::Retake),
            panel_button(lang, cancel, PanelActionCode::DiscardStaged) };
        // Passes the action of the Retake button, so this sample shows a popup with one button
        // singled out; the other popups pass none for both actions.
        samples.add(named("popup-staged", lang), draw_popup(staged, lang, false, staged.buttons[1].action, PanelAction::none()));

        PopupCard prompt;
        prompt.title = std::string(capture_prompt_lines(lang, 0, std::nullopt).line1);
        prompt.body = capture_prompt_lines(lang, 0, std::nullopt).line2;
        prompt.note = text(lang, osc_off_path);
        prompt.buttons = { panel_button(lang, msg::capture_button, PanelActionCode::CaptureNow),
            panel_button(lang, later, PanelActionCode::Later) };
        samples.add(named("popup-prompt", lang), draw_popup(prompt, lang, false, PanelAction::none(), PanelAction::none()));

        // Starts as a copy of the prompt with its title, body, note and two buttons, then gains a
        // button in each of two further rows and a time text, so the tall layout has more to fit.
        PopupCard dashboard = prompt;
        dashboard.buttons.push_back(panel_button(lang, retake, PanelActionCode::Retake, 1));
        dashboard.buttons.push_back(panel_button(lang, cancel, PanelActionCode::DiscardStaged, 2));
        dashboard.time_text = format_message(lang, minutes_left, { "12" });
        samples.add(named("popup-tall", lang), draw_popup(dashboard, lang, true, PanelAction::none(), PanelAction::none()));
        // The same card is drawn three times with only the poster changed: none, a readable file
        // and a missing one.
        dashboard.poster = poster;
        samples.add(named("popup-tall-poster", lang), draw_popup(dashboard, lang, true, PanelAction::none(), PanelAction::none()));
        // No file is ever written at this path. The popup must still be drawn, because add() fails
        // on a card without a picture.
        dashboard.poster = samples.dir() / "missing.jpg";
        samples.add(named("popup-tall-no-poster", lang), draw_popup(dashboard, lang, true, PanelAction::none(), PanelAction::none()));
    }
    samples.check();
}

// Each language gives 22 pictures: two for each of the eight entries, and three more for each of
// the two entries that also have the small, narrow and desktop forms.
TEST(CardSamples, GuideCardsOfEveryStep)
{
    Samples samples;
    struct Step {
        GuideStep step;
        // Part of the cue and not a step of its own: Camera is listed once with it and once
        // without, under different names so that neither file replaces the other.
        bool osc_just_on;
        char const* name;
    };
    Step const steps[] = {
        { GuideStep::OscCheck, false, "osc-check" },
        { GuideStep::Osc, false, "osc" },
        { GuideStep::Camera, true, "camera-osc-on" },
        { GuideStep::Camera, false, "camera" },
        { GuideStep::Shutter, false, "shutter" },
        { GuideStep::Recording, false, "recording" },
        { GuideStep::Send, false, "send" },
        { GuideStep::Done, false, "done" },
    };
    for (Lang lang : kAllLangs) {
        for (Step const& s : steps) {
            GuideCardCue const card { s.step, s.osc_just_on, false };
            // Differs from card in the last flag alone, so the two cues show the same step in the
            // full and in the small form.
            GuideCardCue const small { s.step, s.osc_just_on, true };
            std::string const name = std::string("guide-") + s.name;
            samples.add(named(name + "-card", lang), draw_guide_card(card, lang, true, 0.0F, false));
            samples.add(named(name + "-wide", lang), draw_guide_card_wide(card, lang, 0.0F, 2688, true, true));
            // True for Osc and for the Camera entry with osc_just_on set; the other six entries
            // get just the two pictures above.
            if (s.step == GuideStep::Osc || s.osc_just_on) {
                samples.add(named(name + "-small", lang), draw_guide_card(small, lang, true, 0.0F, false));
                samples.add(named(name + "-narrow", lang), draw_guide_card(small, lang, false, 0.5F, true));
                // Uses the full cue again, but at a width of 1400 in place of 2688, so the same
                // texts have to fit in about half the room.
                samples.add(named(name + "-wide-desktop", lang), draw_guide_card_wide(card, lang, 1.0F, 1400, false, true));
            }
        }
    }
    samples.check();
}

TEST(CardSamples, WristCardsOfEveryForm)
{
    Samples samples;
    PanelAction const capture = PanelAction::of(PanelActionCode::CaptureNow);
    for (Lang lang : kAllLangs) {
        // Looks up the label in the loop's language and makes a card button of it. Labels with a
        // value to fill in do not go through here but call card_button directly.
        auto const button = [lang](MessageId label, PanelActionCode code, bool primary, bool enabled = true) {
            return card_button(message_text(lang, label), PanelAction::of(code), primary, enabled);
        };
        WristCard review;
        review.title = text(lang, post_question);
        review.body = format_message(lang, deadline, { "12:30" });
        review.buttons = { button(post, PanelActionCode::PostStaged, true), button(retake, PanelActionCode::Retake, false),
            button(cancel, PanelActionCode::DiscardStaged, false) };
        review.tone = 1;
        // The first action is that of the second button, Retake, so the sample shows a card with
        // one button singled out.
        samples.add(named("wrist-review", lang), draw_wrist_card(review, lang, review.buttons[1].action, PanelAction::none(), PanelAction::none()));

        WristCard target;
        target.title = text(lang, where_to_send);
        // The name is the same in every language while the text around it changes, so the button's
        // length differs from one language to the next.
        target.buttons = { card_button(format_message(lang, send_to, { "Aquarium club" }), PanelAction::of(PanelActionCode::SendPrevious), true, true),
            button(later, PanelActionCode::LaterSend, false) };
        // Kept apart from the buttons list: a card can have this one in addition to its two
        // regular buttons.
        target.side_button = button(retake, PanelActionCode::Retake, false);
        target.tone = 4;
        samples.add(named("wrist-send-target", lang), draw_wrist_card(target, lang, PanelAction::none(), PanelAction::none(), PanelAction::none()));

        WristCard failed;
        failed.title = text(lang, osc_is_off);
        failed.body = text(lang, msg::osc_enable_path);
        failed.hint = text(lang, hint_menu);
        failed.buttons = { button(close, PanelActionCode::Dismiss, false) };
        failed.tone = 2;
        // The Chinese, Japanese and Korean faces need 58 px for a 40 px line: the path's two
        // lines fit the card's 110 px body only below 40 px.
        samples.add(named("wrist-failed", lang),
            draw_wrist_card(failed, lang, PanelAction::none(), PanelAction::none(), PanelAction::none()));

        WristCard camera;
        // The mark is stored as a plain byte, hence the cast from the enum here and in the cards
        // below.
        camera.mark = static_cast<std::uint8_t>(CardMark::CameraWait);
        camera.title = text(lang, open_camera);
        camera.body = text(lang, open_auto); // the dial shows no body
        camera.buttons = { button(cancel, PanelActionCode::CancelPrompt, false) };
        samples.add(named("wrist-camera", lang), draw_wrist_card(camera, lang, PanelAction::none(), PanelAction::none(), PanelAction::none()));

        WristCard countdown;
        countdown.mark = static_cast<std::uint8_t>(CardMark::Recording);
        countdown.mark_step = 2;
        countdown.title = text(lang, recording);
        countdown.caption = text(lang, hold_3s);
        samples.add(named("wrist-countdown", lang), draw_wrist_card(countdown, lang, PanelAction::none(), PanelAction::none(), PanelAction::none()));

        WristCard done;
        done.mark = static_cast<std::uint8_t>(CardMark::Done);
        done.title = text(lang, sent);
        done.caption = text(lang, added);
        // Turned off for this card alone; the other wrist cards keep the default.
        done.offer_hide = false;
        samples.add(named("wrist-done", lang), draw_wrist_card(done, lang, PanelAction::none(), PanelAction::none(), PanelAction::none()));

        WristCard window;
        window.mark = static_cast<std::uint8_t>(CardMark::CaptureWindow);
        window.title = std::string(capture_prompt_lines(lang, 0, std::nullopt).line1);
        window.caption = format_message(lang, minutes_left, { "15" });
        window.progress = 483;
        window.buttons = { button(msg::capture_button, PanelActionCode::CaptureNow, true), button(later, PanelActionCode::Later, false) };
        window.hint = text(lang, hint_menu);
        // The capture action is the one the card's first button carries, so that button is the one
        // singled out here.
        samples.add(named("wrist-capture", lang), draw_wrist_card(window, lang, capture, PanelAction::none(), PanelAction::none()));
    }
    // Runs once at the end, so all the files are written and can be looked at together before any
    // of them is read back.
    samples.check();
}

}
}
