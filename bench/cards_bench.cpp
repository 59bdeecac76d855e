// SPDX-License-Identifier: MIT
// The VR cards' drawing costs with the program's pinned faces: the compact popup with a
// staged clip's poster (kept in the poster cache, as when the popup is redrawn), the wrist
// card's capture dial, and the guide bubble of a wide card, whose blur must cost the same
// at every radius.
#include "app/vr/card_pictures/guide_bubble.h"
#include "app/vr/card_pictures/guide_cards.h"
#include "app/vr/card_pictures/popup.h"
#include "app/vr/card_pictures/wrist_card_picture.h"
#include "core/draw/fonts.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <unistd.h>

namespace {

using namespace velmarin;
using namespace velmarin::vr;
namespace fs = std::filesystem;

/// A folder of this run for the faces' configuration and the poster, removed at the end.
class BenchFolder {
public:
    BenchFolder()
        : m_path(fs::temp_directory_path() / ("velmarin-cards-bench-" + std::to_string(getpid())))
    {
        fs::create_directories(m_path);
        (void)draw::install_font_config(m_path / "fontconfig"); // without it the system's faces draw
        Picture picture { 1920, 1080, std::vector<std::uint8_t>(1920 * 1080 * 3) };
        for (std::size_t i = 0; i < picture.rgb.size(); ++i) {
            picture.rgb[i] = static_cast<std::uint8_t>((i / 3 % 1920) * 255 / 1920);
        }
        auto const jpeg = encode_fitted_jpeg(picture, 1920, 90);
        std::ofstream(m_path / "poster.jpg", std::ios::binary)
            .write(reinterpret_cast<char const*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    }
    ~BenchFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    BenchFolder(BenchFolder const&) = delete;
    BenchFolder& operator=(BenchFolder const&) = delete;

    fs::path const& path() const { return m_path; }

private:
    fs::path m_path;
};

BenchFolder const& folder()
{
    static BenchFolder const made;
    return made;
}

void BM_DrawPopupCompactWithPoster(benchmark::State& state)
{
    PopupCard card;
    card.title = "投稿しますか？";
    card.body = "締め切り 12:30";
    card.time_text = "12:18";
    card.poster = folder().path() / "poster.jpg";
    card.buttons = { { "投稿する", PanelAction::of(PanelActionCode::PostStaged), true, false, 0 },
        { "撮り直す", PanelAction::of(PanelActionCode::Retake), true, false, 0 },
        { "やめる", PanelAction::of(PanelActionCode::DiscardStaged), true, false, 0 } };
    PanelAction const hovered = PanelAction::of(PanelActionCode::Retake);
    benchmark::DoNotOptimize(draw_popup(card, Lang::Ja, false, hovered, PanelAction::none())); // decodes the poster once
    for (auto _ : state) {
        auto picture = draw_popup(card, Lang::Ja, false, hovered, PanelAction::none());
        benchmark::DoNotOptimize(picture->image.pixels.data());
    }
    state.counters["poster_decodes"] = static_cast<double>(thread_poster_cache().decodes());
}
BENCHMARK(BM_DrawPopupCompactWithPoster)->Unit(benchmark::kMillisecond);

void BM_WristCardDial(benchmark::State& state)
{
    folder();
    WristCard card;
    card.mark = static_cast<std::uint8_t>(CardMark::CaptureWindow);
    card.title = "今撮れます";
    card.caption = "のこり 15 分";
    card.progress = 483;
    card.hint = "メニューは B か Y かメニューボタンの長押し";
    card.buttons = { card_button("撮る", PanelAction::of(PanelActionCode::CaptureNow), true, true),
        card_button("あとで", PanelAction::of(PanelActionCode::Later), false, true) };
    PanelAction const hovered = PanelAction::of(PanelActionCode::CaptureNow);
    for (auto _ : state) {
        auto picture = draw_wrist_card(card, Lang::Ja, hovered, PanelAction::none(), PanelAction::none());
        benchmark::DoNotOptimize(picture->image.pixels.data());
    }
}
BENCHMARK(BM_WristCardDial)->Unit(benchmark::kMillisecond);

/// The bubble of the wide card of the OSC step at full width, at blur radius `range(0)`.
void BM_ComposeGuideBubbleWide(benchmark::State& state)
{
    constexpr std::int32_t width = 2688;
    constexpr std::int32_t height = 439;
    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < canvas.size(); i += 4) {
        canvas[i] = 0xF8;
        canvas[i + 1] = 0xFD;
        canvas[i + 2] = 0xFF;
    }
    draw::PixelRect const body { 20, 20, 2348, 379 };
    BubbleTail const tail { 36, 261.6F, 40.0F };
    BubbleMascot const mascot { width - 300, 144, 280 };
    auto const blur = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        auto rgba = compose_guide_bubble(canvas, width, height, body, 56.0F, tail, mascot, blur);
        benchmark::DoNotOptimize(rgba.data());
    }
}
BENCHMARK(BM_ComposeGuideBubbleWide)->Arg(4)->Arg(13)->Arg(32)->Unit(benchmark::kMillisecond);

/// The whole wide card: texts fitted and drawn, then the bubble (blur 13).
void BM_DrawGuideCardWide(benchmark::State& state)
{
    folder();
    GuideCardCue const cue { GuideStep::Osc, false, false };
    for (auto _ : state) {
        auto picture = draw_guide_card_wide(cue, Lang::En, 0.0F, 2688, true, true);
        benchmark::DoNotOptimize(picture->image.pixels.data());
    }
}
BENCHMARK(BM_DrawGuideCardWide)->Unit(benchmark::kMillisecond);

}
