// SPDX-License-Identifier: MIT
// The offline page in a real web view, with the program's fontconfig file: its headings'
// first face is the packaged display face, which the web view finds.
#include "core/draw/fonts.h"
#include "core/json_strict.h"
#include "support/temp_dir.h"
#include "support/web_shell.h"

#include <gtest/gtest.h>

#include <string>

namespace velmarin {
namespace {

// The width of one text in a face, by the page's own canvas: a face the web view does not
// find falls back to the default face.
constexpr char const* widths_probe = R"JS(
document.querySelector('h1') ? (() => {
  const context = document.createElement('canvas').getContext('2d');
  const width = face => { context.font = '700 40px ' + face; return context.measureText('Velma 2026 ヴェルマ').width; };
  return JSON.stringify({
    display: width('"Zen Maru Gothic"'),
    missing: width('"No Such Face"'),
    fallback: width('"Noto Sans CJK JP"'),
    heading: getComputedStyle(document.querySelector('h1')).fontFamily,
  });
})() : null
)JS";

TEST(OfflinePage, HeadingsFindThePackagedDisplayFace)
{
    // Before GTK or a web process reads fontconfig, as the program does at start.
    testing::TempDir dir;
    ASSERT_TRUE(draw::install_font_config(dir / "fontconfig"));
    testing::WebShell web;
    if (!web.ready())
        GTEST_SKIP() << web.why_not();
    auto const answer = web.run_until(
        [&] {
            platform::shell::WindowSpec window;
            window.label = "main";
            window.title = "offline";
            window.url = web.shell().local_url("/offline.html");
            MUST(web.shell().create_window(window));
        },
        "main", widths_probe);
    ASSERT_TRUE(answer);
    auto const outer = MUST(parse_json_strict(*answer));
    auto const widths = MUST(parse_json_strict(outer.text()));
    EXPECT_EQ(widths.find("heading")->text().rfind("\"Zen Maru Gothic\"", 0), 0U) << widths.find("heading")->text();
    double const display = std::stod(widths.find("display")->text());
    EXPECT_GT(display, 100);
    EXPECT_NE(display, std::stod(widths.find("missing")->text())) << "the web view draws the packaged face";
    EXPECT_NE(display, std::stod(widths.find("fallback")->text()));
}

}
}
