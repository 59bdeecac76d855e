// SPDX-License-Identifier: MIT
#include "app/vr/preview/vr_selftest.h"

#include "app/vr/card_pictures/guide_cards.h"
#include "app/vr/card_pictures/hud_pictures.h"
#include "app/vr/card_pictures/popup.h"
#include "app/vr/common/panel_texts.h"
#include "app/vr/connection/panel_state.h"
#include "app/vr/phone/phone_pictures.h"
#include "app/vr/phone/phone_samples.h"
#include "app/vr/preview/panel_timing.h"
#include "app/vr/preview/phone_body.h"
#include "app/vr/preview/popup_previews.h"
#include "app/vr/preview/preview_samples.h"
#include "app/vr/spatial/grab_bar_picture.h"
#include "core/draw/png_file.h"
#include "core/message_ids.h"
#include "core/photo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace velmarin::vr {

namespace {

using Texts = std::array<std::string_view, 4>;

// Indexes by the enum value, so each `Texts` table must follow the order of `Lang`. The result is
// an owned string that can be extended or moved into a view.
std::string pick(Lang lang, Texts const& texts) { return std::string(texts[static_cast<std::size_t>(lang)]); }

// An empty picture writes no file and is not counted as a problem here.
void save_picture(PreviewContext const& context, std::string const& name, std::optional<PanelPicture> const& picture)
{
    if (!picture)
        return;
    draw::save_sample_png(context.folder, name, picture->image, picture->width, picture->height, context.report, context.problems);
}

// Turns a rendered panel into the image form the PNG writer takes. The overflow found while
// rendering travels with the pixels, so it reaches the writer together with the report and the
// problem count.
void save_preview(PreviewContext const& context, std::string const& name, std::optional<SpatialPreview> const& preview)
{
    if (!preview)
        return;
    draw::CanvasImage image { preview->pixels, preview->overflow };
    draw::save_sample_png(context.folder, name, image, static_cast<std::uint32_t>(preview->width),
        static_cast<std::uint32_t>(preview->height), context.report, context.problems);
}

// The temporary poster of the staged popup: a red-green ramp over blue 160.
bool write_temporary_poster(std::filesystem::path const& path)
{
    // 640 × 360 pixels with three bytes each and no padding between rows, which the index below
    // relies on.
    Picture poster { 640, 360, std::vector<std::uint8_t>(640U * 360U * 3U) };
    for (std::uint32_t y = 0; y < 360; ++y) {
        for (std::uint32_t x = 0; x < 640; ++x) {
            auto* p = &poster.rgb[(static_cast<std::size_t>(y) * 640 + x) * 3];
            // Multiplying before dividing keeps the ramp in integers: x = 320 gives 127 and the
            // last column, 639, gives 254, so the value always fits a byte.
            p[0] = static_cast<std::uint8_t>(255 * x / 640);
            p[1] = static_cast<std::uint8_t>(255 * y / 360);
            p[2] = 160;
        }
    }
    auto jpeg = encode_fitted_jpeg(poster, 640, 90);
    if (!jpeg)
        return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    // Flushing here brings a late write error, such as a full disk, into the return value. The
    // destructor would close the file without telling anyone.
    return static_cast<bool>(out.flush());
}

// Takes the place of a sample poster that cannot be decoded. Blue changes with the row so that
// neighbouring clips can be told apart.
Picture gradient_poster(std::size_t row)
{
    Picture poster { 320, 180, std::vector<std::uint8_t>(320U * 180U * 3U) };
    // Row 0 gives 60 and row 1 gives 100; row 5 reaches 260 and wraps to 4.
    auto const blue = static_cast<std::uint8_t>((60 + 40 * row) % 256);
    for (std::uint32_t y = 0; y < 180; ++y) {
        for (std::uint32_t x = 0; x < 320; ++x) {
            auto* p = &poster.rgb[(static_cast<std::size_t>(y) * 320 + x) * 3];
            p[0] = static_cast<std::uint8_t>(255 * x / 320);
            p[1] = static_cast<std::uint8_t>(255 * y / 180);
            p[2] = blue;
        }
    }
    return poster;
}

// Every sample clip gets an entry, with its own poster or a gradient, so the run also works
// without the sample folder. The keys have the "/media/<id>/sub" form that the sample home also
// uses for its tiles.
PictureMap load_sample_posters(std::filesystem::path const& samples)
{
    PictureMap posters;
    std::size_t row = 0;
    for (auto const& clip : sample_clips) {
        auto decoded = decode_picture_file(samples / "clips" / (std::string(clip.stem) + "-poster.jpg"));
        Picture poster = decoded ? std::move(*decoded) : gradient_poster(row);
        posters["/media/" + std::string(clip.id) + "/sub"] = std::make_shared<Picture const>(std::move(poster));
        // Advances for decoded posters too, so a clip's gradient colour depends on its place in
        // the list and not on which other files are present.
        ++row;
    }
    return posters;
}

void draw_phone_body(PreviewContext const& context)
{
    auto const parts = phone_body();
    // The first six parts are the faces and the seventh is the first corner strip. The remaining
    // eleven are corner strips as well, so one stands for the kind. The second condition guards
    // against a shorter list.
    for (std::size_t i = 0; i < 7 && i < parts.size(); ++i) {
        auto texture = phone_body_texture(parts[i]);
        // Only the pixels are moved out; the texture's width and height are still read below. The
        // empty second member means that no overflow is recorded for a generated texture.
        draw::CanvasImage image { std::move(texture.pixels), {} };
        draw::save_sample_png(context.folder,
            "phone_body_" + std::to_string(i) + "_" + std::string(phone_body_kind_name(parts[i].kind)), image, texture.width,
            texture.height, context.report, context.problems);
    }
}

// Takes the pixels by value so that callers can hand over a fresh texture, which is then moved and
// not copied.
void save_texture(PreviewContext const& context, std::string const& name, std::vector<std::uint8_t> pixels, std::uint32_t width,
    std::uint32_t height)
{
    draw::CanvasImage const image { std::move(pixels), {} };
    draw::save_sample_png(context.folder, name, image, width, height, context.report, context.problems);
}

// The spatial panel's grab bar at the two panel widths, in its three looks.
void draw_panel_bars(PreviewContext const& context)
{
    constexpr std::pair<std::string_view, double> widths[] = { { "50", 0.5 }, { "36", 0.36 } };
    constexpr std::pair<std::uint8_t, std::string_view> looks[] = { { bar_idle, "idle" }, { bar_pointed, "hover" },
        { bar_grabbed, "grab" } };
    for (auto const& [label, width] : widths) {
        // The bar is 0.4 of the panel's width, held between 0.06 and 0.4. Width 0.5 gives 0.2 and
        // width 0.36 gives 0.144, so neither limit applies to these two.
        double const bar = std::clamp(0.4 * width, 0.06, 0.4);
        // The texture's width is fixed, so a shorter bar needs more rows to keep its proportions:
        // 16.896 / 0.2 rounds to 84 rows, and 16.896 / 0.144 to 117. At least 8 rows are kept.
        auto const height = static_cast<std::uint32_t>(std::max(8.0, std::round(16.896 / bar)));
        for (auto const& [look, word] : looks)
            save_texture(context, "panel_bar_" + std::string(label) + "_" + std::string(word), grab_bar_texture(height, look),
                grab_bar_picture_width, height);
    }
}

// The pointing laser's beam in its three lengths.
void draw_panel_lasers(PreviewContext const& context)
{
    constexpr std::pair<std::uint8_t, std::string_view> classes[] = { { 0, "long" }, { 1, "mid" }, { 2, "short" } };
    // The row count depends on the length class, so the same class must go to both the texture and
    // `laser_beam_rows`.
    for (auto const& [length, word] : classes)
        save_texture(context, "panel_laser_" + std::string(word), laser_beam_texture(length), laser_beam_width, laser_beam_rows(length));
}

void draw_phone_screens(PreviewContext const& context)
{
    // The phone context and the frame cache are made once per language and serve the whole loop.
    // The phone's clock is signed, hence the cast of the fixed sample time.
    PhoneContext const phone { static_cast<std::int64_t>(sample_now_ms), sample_region_offset_min, context.lang };
    VideoFrameCache video;
    PhonePictureContext picture { phone, context.lang, context.posters, video, context.samples, context.folder, context.code,
        context.report, context.problems };
    // The sample state decides the model, the feed and whether video is drawn, so a new phone
    // screen is added in `phone_sample_states` and not here.
    for (auto const& state : phone_sample_states(context.lang))
        draw_phone(picture, state.name, state.model, state.feed, state.with_video);
}

// The title and body of one notice, each in the four languages in the order of `Lang`.
struct PopupTexts {
    Texts title;
    Texts body;
};

// Serves two pictures: the ordinary hourly notice and the same notice after the slot has been
// posted.
constexpr PopupTexts hourly_texts {
    { "シャッターを押して撮影！ 📸", "Press the shutter to record! 📸", "셔터를 눌러 촬영! 📸", "按下快門拍攝！📸" },
    { "VRChat のカメラでシャッターを押すと、3 秒撮影します", "Press the shutter on the VRChat camera to record 3 seconds",
        "VRChat 카메라로 셔터를 누르면 3초 촬영해요", "用 VRChat 相機按下快門，就會錄 3 秒" },
};
constexpr PopupTexts now_texts {
    { "今だ！📸", "NOW! 📸", "지금이야! 📸", "就是現在！📸" },
    { "今だ！ みんなで同時に。カメラを開いてシャッターを押すと、3 秒録画します",
        "NOW! Everyone at once. Open the camera and press the shutter to record 3 seconds",
        "지금이야! 다 같이 동시에. 카메라를 열고 셔터를 누르면 3초 동안 녹화해요",
        "就是現在！大家同時拍。打開相機並按下快門，就會錄影 3 秒" },
};
// Drawn together with `osc_warning`, so that the popup with an extra line also has long texts to
// fit.
constexpr PopupTexts first_texts {
    { "最初の 1 本、撮ってみよう 📸", "Try your first clip 📸", "첫 클립을 찍어 봐요 📸", "來拍第一支影片吧 📸" },
    { "VRChat のカメラを開いてシャッターを押すと、カメラの映像を 3 秒録画します",
        "Open the VRChat camera and press the shutter to record 3 seconds of the camera view",
        "VRChat 카메라를 열고 셔터를 누르면 카메라 화면을 3초 녹화해요", "打開 VRChat 相機並按下快門，就會錄下 3 秒的相機畫面" },
};
// Shown through the status's `extra_line`, not as part of the notice's body.
constexpr Texts osc_warning { "カメラの映像と自撮りを録るには、VRChat の OSC をオンに：アクションメニュー → オプション → OSC → 有効",
    "To record the camera view and selfies, turn on OSC in VRChat: Action Menu → Options → OSC → Enabled",
    "카메라 화면과 셀카를 녹화하려면 VRChat의 OSC를 켜 주세요: 액션 메뉴 → 옵션 → OSC → 활성화됨",
    "要錄製相機畫面與自拍，請開啟 VRChat 的 OSC：動作選單 → 選項 → OSC → 已啟用" };
constexpr Texts selfie_warning { "自撮りは撮れませんでした。画面の動画だけです", "The selfie could not be captured. Only the screen clip was recorded",
    "셀카는 촬영하지 못했어요. 화면 영상만 있어요", "未能拍到自拍，只有畫面影片" };

// Unlike `preview_popup`, this takes a panel that the caller has already brought into the wanted
// state. A panel that yields no card writes no file.
void draw_popup_of(PreviewContext const& context, std::string const& name, PanelState const& panel, VrStatusView const& status)
{
    PopupContent const content = compose_popup_content(panel, status);
    if (content.popup.card)
        save_picture(context, context.code + "_popup_" + name,
            draw_popup(*content.popup.card, context.lang, false, PanelAction::none(), PanelAction::none()));
}

// Draws three groups: notices opened on a fresh panel, popups reached by walking a panel through
// actions and status changes, and dashboard cards made from a status alone. The status copies
// derive from one another, so a change to an early one such as `staged` also reaches those copied
// from it later.
void draw_popups(PreviewContext const& context, VrStatusView const& sample, std::filesystem::path const& poster)
{
    Lang const lang = context.lang;
    PreviewOutput const output { lang, context.folder, context.code, context.report, context.problems };
    // The next capture starts in 1'500'000 ms, which is 25 minutes.
    VrStatusView const posted = posted_status(lang, 1'500'000);
    VrStatusView warned = sample;
    warned.extra_line = pick(lang, osc_warning);
    preview_popup(output, "notify_hourly", pick(lang, hourly_texts.title), pick(lang, hourly_texts.body), sample, sample_now_ms);
    preview_popup(output, "notify_now", pick(lang, now_texts.title), pick(lang, now_texts.body), sample, sample_now_ms);
    // The same words as the hourly notice, but with a status that cannot capture, so the two
    // pictures differ only through the status.
    preview_popup(output, "notify_disabled", pick(lang, hourly_texts.title), pick(lang, hourly_texts.body), posted, sample_now_ms);
    preview_popup(output, "notify_error", pick(lang, first_texts.title), pick(lang, first_texts.body), warned, sample_now_ms);

    {
        // The order matters: the prompt is opened, the capture action is applied to it, and only
        // then does the status report that the camera is awaited. The panel therefore arrives at
        // this popup by the same calls in sequence, not by having its fields set.
        PanelState panel;
        open_capture_prompt(panel, sample, "x", "y", sample_now_ms);
        apply_panel_action(panel, PanelAction::of(PanelActionCode::CaptureNow), sample);
        VrStatusView waiting = sample;
        waiting.phase = CapturePhase::AwaitingCamera;
        panel_sync_status(panel, waiting, sample_now_ms);
        draw_popup_of(context, "open_camera", panel, waiting);
    }
    VrStatusView staged = sample;
    staged.phase = CapturePhase::Ready;
    // The file is missing when `vr_selftest` could not write it. The staged pictures are then
    // drawn without a poster path instead of naming a file that is not there.
    if (std::filesystem::exists(poster))
        staged.staged_poster = poster;
    // 1'200'000 ms puts the deadline 20 minutes after the sample time.
    staged.post_deadline = sample_now_ms + 1'200'000;
    // Automatic sending stays off: with it on, a staged clip asks nothing and no popup shows.
    {
        PanelState panel;
        VrStatusView recording = staged;
        recording.phase = CapturePhase::Recording;
        // Two syncs give the panel the change from Recording to Ready. With the second alone it
        // would meet a clip that had been ready from the start.
        panel_sync_status(panel, recording, sample_now_ms);
        panel_sync_status(panel, staged, sample_now_ms);
        draw_popup_of(context, "staged", panel, staged);
    }

    VrStatusView ready = sample;
    // The last capture lies 300'000 ms, five minutes, before the sample time.
    ready.captured_at = sample_now_ms - 300'000;
    VrStatusView posted_ready = posted;
    posted_ready.captured_at = sample_now_ms - 300'000;
    VrStatusView staged_warned = staged;
    staged_warned.extra_line = pick(lang, selfie_warning);
    // Four fields change together, because the slot state, the permission to capture and the phase
    // must all agree with VRChat not running.
    VrStatusView vrchat_off = sample;
    vrchat_off.vrchat_running = false;
    vrchat_off.slot_state = "vrchat_off";
    vrchat_off.can_capture = false;
    vrchat_off.phase = CapturePhase::Idle;
    // Turns off the confirmation, the sound and the haptics that the sample status has on, so the
    // card also appears with the opposite settings.
    VrStatusView moved = ready;
    moved.popup_moved = true;
    moved.popup_mode = true;
    moved.confirm_post = false;
    moved.sound = false;
    moved.vr_haptics = false;
    VrStatusView wrist = ready;
    wrist.popup_mode = false;
    wrist.prompts_to_wrist = true;
    wrist.wrist_hand_right = true;
    VrStatusView window_shown = ready;
    window_shown.window_panel = WindowPanelState::Open;
    // Holds pointers to the local statuses above, which must stay alive and unmoved until the loop
    // is done.
    std::pair<std::string_view, VrStatusView const*> const dashboards[] = { { "ready", &ready }, { "posted", &posted_ready },
        { "staged", &staged_warned }, { "vrchat_off", &vrchat_off }, { "moved", &moved }, { "wrist", &wrist },
        { "front_moved", &ready }, { "window_shown", &window_shown } };
    for (auto const& [name, status] : dashboards)
        preview_popup_states(output, name, panel_status_lines(PanelState {}, *status));

    {
        PanelState panel;
        // The notice carries the reason why a posted slot refuses a capture. If no reason is
        // given, the notice gets an empty text.
        panel_capture_notice(panel, posted, capture_refusal_text(posted).value_or(""), sample_now_ms);
        draw_popup_of(context, "shortcut_failed", panel, posted);
    }
}

// The words become parts of file names. A step left out of this table gets no guide picture.
constexpr std::pair<GuideStep, std::string_view> guide_steps[] = { { GuideStep::OscCheck, "OscCheck" }, { GuideStep::Osc, "Osc" },
    { GuideStep::Camera, "Camera" }, { GuideStep::Shutter, "Shutter" }, { GuideStep::Recording, "Recording" },
    { GuideStep::Send, "Send" }, { GuideStep::Done, "Done" } };

// Each step gives three pictures, centre, corner and wide, so the seven steps write up to 21 files
// per language.
void draw_guides(PreviewContext const& context)
{
    // The cards as the headset draws them from the guide cue: the world loaded with OSC still
    // unknown, placed in the centre (emphasis 0) or in the corner (1, the compact card).
    for (auto const& [step, word] : guide_steps) {
        std::string const name = context.code + "_guide_" + std::string(word);
        for (auto const& [emphasis, placement] : { std::pair { 0, "_center" }, std::pair { 1, "_corner" } }) {
            GuideCue const cue { static_cast<std::uint8_t>(emphasis), true, GuideOsc::Unknown, step };
            save_picture(context, name + placement, draw_guide_card(guide_card_cue(cue), context.lang, true, 0.0F, false));
        }
        // The wide card's cue has false in its second place, where the two headset cards have
        // true.
        GuideCue const wide { 0, false, GuideOsc::Unknown, step };
        save_picture(context, name + "_wide", draw_guide_card_wide(guide_card_cue(wide), context.lang, 0.0F, 2688, true, true));
    }
}

// The bar is drawn twice, at rest and while it is being moved; only the flag differs.
void draw_window_bars(PreviewContext const& context)
{
    save_picture(context, context.code + "_window_bar", draw_window_bar(context.lang, false, PanelAction::none(), PanelAction::none()));
    save_picture(
        context, context.code + "_window_bar_moving", draw_window_bar(context.lang, true, PanelAction::none(), PanelAction::none()));
}

// Takes the view by value, so a temporary can be passed in and the caller's own view stays as it
// was. The ids are moved through the loader and put back.
SpatialView with_pictures(SpatialView view)
{
    view.picture_ids = load_sample_media(std::move(view.picture_ids));
    return view;
}

// Sets the status line and its counters and leaves the rest of the view alone. The counts 2 and 4
// differ from the 1 and 3 of the sample home, and `review_waiting` is cleared so that no
// confirmation shows in the band.
void band(SpatialView& view, std::string text, bool shown, bool capture)
{
    view.status_text = std::move(text);
    view.unsent_count = 2;
    view.new_today = 4;
    view.status_shown = shown;
    view.can_capture = capture;
    view.review_waiting = false;
}

void draw_spatial_panels(PreviewContext const& context)
{
    Lang const lang = context.lang;
    auto save = [&](std::string_view name, SpatialView const& view) {
        save_preview(context, context.code + "_" + std::string(name), render_spatial_preview(view));
    };
    // Half of the tiles, rounded up, have a clip: 1 of 1, 2 of 4, 5 of 9, 10 of 20. Both kinds of
    // tile therefore appear from four tiles on.
    for (std::uint32_t n : { 1U, 4U, 9U, 12U, 16U, 20U })
        save("panel_home" + std::to_string(n), with_pictures(home_sample_view(lang, n, n - n / 2)));
    // Does not go through `with_pictures`, so its picture ids stay as the sample home left them.
    SpatialView scrolled = home_sample_view(lang, 20, 14);
    scrolled.content_scroll = 10'000;
    save("panel_home20_scrolled", scrolled);

    // Each panel below starts from its own copy of this view, so a change made for one picture
    // cannot leak into the next.
    SpatialView const base = with_pictures(home_sample_view(lang, 4, 2));
    // Named like the second tile of the sample home, which has a clip because `base` gives clips
    // to the first two of four.
    std::string const member = pick(lang, { "メンバー", "Member", "멤버", "成員" }) + " 2";
    save("panel_large", preview_sample_hints(member, lang, base, false));
    save("panel_large_own", preview_sample_hints(member, lang, base, true));

    std::string const group = pick(lang, { "グループ", "Group", "그룹", "群組" });
    for (std::uint32_t rows : { 1U, 6U }) {
        HomeScreenSheet sheet;
        // Only the first group is flagged, and the counts rise by three: 3, 6, up to 18 on the
        // six-row sheet. One row and six rows show the sheet short and long.
        for (std::uint32_t i = 1; i <= rows; ++i)
            sheet.groups.push_back({ group + " " + std::to_string(i), 3 * i, i == 1 });
        sheet.picture = "/media/sample0/sub";
        SpatialView view = base;
        view.screen = sheet;
        save("panel_sheet" + std::to_string(rows), view);
    }
    {
        HomeScreenSheet sheet;
        sheet.groups.push_back({ "G", 1, true });
        sheet.stage = 3;
        SpatialView view = base;
        view.screen = sheet;
        save("panel_sheet_failed", view);
    }
    {
        // Filled by position, an interval followed by eight flags, so reordering the members of
        // `HomeScreenMenu` would change this picture without a compile error.
        HomeScreenMenu menu { 30, true, true, true, false, true, false, true, true };
        SpatialView view = base;
        view.screen = menu;
        view.panel_width_cm = 36;
        view.follow = PanelFollow::Right;
        save("panel_menu_right_hand", view);
    }
    for (bool busy : { false, true }) {
        // The two pictures differ only in `busy`. The waiting review goes together with
        // `can_capture` off and a status line that asks the question.
        HomeScreenReview review { "/media/sample3/sub", format_message(lang, msg::deadline_at, { std::string_view("21:40") }), busy };
        SpatialView view = base;
        view.screen = review;
        view.status_text = pick(lang, { "投稿しますか？", "Post this clip?", "게시할까요?", "要發布嗎？" });
        view.unsent_count = 0;
        view.new_today = 4;
        view.status_shown = true;
        view.can_capture = false;
        view.review_waiting = true;
        save(busy ? "panel_confirm_busy" : "panel_confirm", view);
    }
    struct Band {
        std::string_view name;
        std::string text;
        bool shown;
        bool capture;
    };
    // The last two columns are passed to `band` as shown and capture. Only the first row may
    // capture, and the last two are drawn with `status_shown` off.
    Band const bands[] = {
        { "panel_band_now", format_message(lang, msg::can_capture_minutes_left, { std::string_view("7") }), true, true },
        { "panel_band_recording", pick(lang, { "● 録画中", "● Recording", "● 녹화 중", "● 錄影中" }), true, false },
        { "panel_band_open_camera", pick(lang, { "カメラを開いて", "Open the camera", "카메라를 열어요", "打開相機" }), true, false },
        { "panel_band_vrchat_off",
            pick(lang, { "VRChat を起動してください", "Please start VRChat", "VRChat을 실행해 주세요", "請先啟動 VRChat" }), false, false },
        { "panel_band_login",
            pick(lang, { "ログインしてから、もう一度押してください", "Please log in first, then press again", "로그인한 후에 다시 눌러 주세요", "請先登入，再按一次" }),
            false, false },
    };
    for (auto const& row : bands) {
        SpatialView view = base;
        band(view, row.text, row.shown, row.capture);
        save(row.name, view);
    }
}

// Draws two frames with one drawer and lays the second over the result of the first, the way a
// running panel is updated. A region that the second frame fails to refresh would show here, but
// not in the panels drawn in one go.
void draw_incremental_pointing(PreviewContext const& context)
{
    SpatialView const a = with_pictures(home_sample_view(context.lang, 9, 5));
    // Differs from `a` only in the pointed and pressed tile and in the scroll position, so the
    // second frame holds nothing but those changes.
    SpatialView p = a;
    p.hover_action = p.press_action = PanelAction::page(PageAction::Tile, 1);
    p.content_scroll = 120;
    auto drawer = spatial_drawer_new();
    if (!drawer)
        return;
    // `a` must be drawn first, because the drawer carries its state from one call to the next.
    auto const first = spatial_draw(*drawer, a);
    auto const second = spatial_draw(*drawer, p);
    if (!first || !second)
        return;
    // Both frames land on one buffer in the drawer's byte order; the composition turns the
    // bytes to R, G, B, A at the end, so the first result is turned back before the second.
    SpatialPreview const under = compose_spatial_frame(*first, std::nullopt);
    std::vector<std::uint8_t> buffer = under.pixels;
    // Exchanges the first and third byte of every pixel, turning R, G, B, A back to B, G, R, A.
    // The bound reads only whole groups of four. Without this step red and blue would be swapped
    // wherever the first frame still shows through.
    for (std::size_t at = 0; at + 3 < buffer.size(); at += 4)
        std::swap(buffer[at], buffer[at + 2]);
    save_preview(context, context.code + "_panel_home9_pointing_incremental", compose_spatial_frame(*second, std::move(buffer)));
}

void draw_huds(PreviewContext const& context)
{
    struct Hud {
        std::string_view name;
        Texts text;
        HudStyle style;
    };
    static constexpr Hud huds[] = {
        { "3", { "3", "3", "3", "3" }, HudStyle::Neutral },
        { "recording", { "● 録画中", "● Recording", "● 녹화 중", "● 錄影中" }, HudStyle::Recording },
        { "sent", { "送りました", "Sent", "보냈어요", "已傳送" }, HudStyle::Success },
        { "captured", { "撮れました", "Captured", "촬영했어요", "拍好了" }, HudStyle::Success },
        { "failed", { "撮れませんでした", "Couldn't capture", "촬영하지 못했어요", "沒能拍到" }, HudStyle::Failure },
    };
    // The text is chosen by language, while the style is fixed by the row, so the colours of a HUD
    // do not depend on the language.
    for (auto const& hud : huds)
        save_picture(context, context.code + "_hud_" + std::string(hud.name), draw_hud(pick(context.lang, hud.text), hud.style, context.lang));
}

}

// A non-empty environment variable wins, then the folder fixed at build time. "samples" comes last
// and is relative to the directory the program is started in.
std::filesystem::path default_sample_dir()
{
    if (char const* value = std::getenv("VELMARIN_VR_SAMPLES"); value != nullptr && *value != '\0')
        return value;
#ifdef VELMARIN_VR_SAMPLE_DIR
    return VELMARIN_VR_SAMPLE_DIR;
#else
    return "samples";
#endif
}

std::int32_t vr_selftest(std::filesystem::path const& folder) { return vr_selftest(folder, default_sample_dir()); }

// Returns 0 when everything was written and fits, 1 when problems were counted, and 2 when the
// output folder cannot be made, in which case nothing is drawn. Pictures without a language come
// first, then the full set for each language, then the report and the optional timing.
std::int32_t vr_selftest(std::filesystem::path const& folder, std::filesystem::path const& samples)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The second test catches a path that exists without being a folder even if the call above
    // reported no error; the message then uses `not_a_directory`.
    if (error || !std::filesystem::is_directory(folder)) {
        std::fprintf(stderr, "出力先を作れません: %s\n", (error ? error : std::make_error_code(std::errc::not_a_directory)).message().c_str());
        return 2;
    }
    auto const poster = folder / "_poster.jpg";
    if (!write_temporary_poster(poster)) {
        std::error_code ignored;
        // A failed write can leave part of a file behind. Removing it makes the `exists` test in
        // `draw_popups` false, so the staged samples do not pick up a broken poster.
        std::filesystem::remove(poster, ignored);
    }
    // The contexts below only refer to the posters, the report and the counter, so these must be
    // declared first and outlive them.
    PictureMap const posters = load_sample_posters(samples);
    std::string report;
    std::uint64_t problems = 0;

    // These pictures carry no text, so they are drawn once and their names do not use the empty
    // language code.
    PreviewContext const plain { folder, Lang::Ja, "", posters, samples, report, problems };
    draw_phone_body(plain);
    draw_panel_bars(plain);
    draw_panel_lasers(plain);

    for (Lang const lang : kAllLangs) {
        PreviewContext const context { folder, lang, std::string(lang_tag(lang)), posters, samples, report, problems };
        VrStatusView const status = sample_status(lang);
        draw_phone_screens(context);
        draw_popups(context, status, poster);
        draw_guides(context);
        draw_window_bars(context);
        draw_spatial_panels(context);
        draw_incremental_pointing(context);
        draw_huds(context);
        draw_wrist_samples(context, status);
    }

    std::error_code ignored;
    // Only now is the poster no longer needed, since the staged popups of every language read it.
    std::filesystem::remove(poster, ignored);
    report += "\n";
    report += problems == 0 ? std::string("全部入っています") : "入りきらないもの・失敗: " + std::to_string(problems);
    report += "\n";
    // Binary mode keeps the line ends the same on each platform. The same report then goes to
    // standard output.
    std::ofstream(folder / "index.txt", std::ios::binary) << report;
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);

    // An unset variable is passed on as "no value", and a count of 0 skips the timing. It runs
    // after the report is complete, so it changes neither index.txt nor the return value.
    char const* perf = std::getenv("VELMARIN_VR_PERF_N");
    std::uint64_t const n = perf_repetitions(perf != nullptr ? std::optional<std::string_view>(perf) : std::nullopt);
    if (n > 0)
        write_perf_report(folder, n);
    return problems == 0 ? 0 : 1;
}

}
