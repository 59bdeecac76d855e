// SPDX-License-Identifier: MIT
// The program's faces in real web views, with the program's fontconfig file: the offline
// page's headings' first face is the packaged display face, which the web view finds; and
// with the web processes in their sandbox, as the program runs them, the window "main" and
// the VR panel's hidden view (a store and web processes of its own) draw the display face
// as the drawing kit does, and no web process misses the fontconfig file.
#include "app/vr/web_panel/web_panel.h"
#include "core/draw/canvas.h"
#include "core/draw/fonts.h"
#include "core/json_strict.h"
#include "fakes/fake_service.h"
#include "support/temp_dir.h"
#include "support/web_panel_state.h"
#include "support/web_shell.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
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

// Everything written to the standard error while it lives (this process's and that of the
// child processes started meanwhile, which inherit it) goes to `path`.
class StandardErrorToFile {
public:
    explicit StandardErrorToFile(std::filesystem::path const& path)
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 2);
            ::close(fd);
        }
    }
    ~StandardErrorToFile()
    {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }
    StandardErrorToFile(StandardErrorToFile const&) = delete;
    StandardErrorToFile& operator=(StandardErrorToFile const&) = delete;

private:
    int m_saved { -1 };
};

constexpr char const* measured_text = "Velma 2026 ヴェルマ";

// The widths of the text in the display face and in the system's own face, by the page's
// canvas, once the page is there.
std::string const widths_of_faces_probe = std::string(R"JS(
document.readyState === 'complete' ? (() => {
  const context = document.createElement('canvas').getContext('2d');
  const width = face => { context.font = '900 40px ' + face; return context.measureText(')JS")
    + measured_text + R"JS(').width; };
  return JSON.stringify([width('"Zen Maru Gothic"'), width('sans-serif')]);
})() : null
)JS";

TEST(WebViewFaces, BothStoresDrawTheDisplayFaceAsTheKitDoesWithTheirSandboxOn)
{
    testing::TempDir dir;
    testing::set_env("XDG_STATE_HOME", (dir / "state").c_str());
    testing::forget_web_panel();
    // Before GTK or a web process reads fontconfig, as the program does at start.
    auto const config = draw::install_font_config(dir / "fontconfig");
    ASSERT_TRUE(config);
    std::optional<double> kit;
    {
        auto canvas = draw::canvas_new(800, 100, Lang::Ja);
        ASSERT_TRUE(canvas);
        canvas->display_font = true;
        ASSERT_EQ(draw::select_font(*canvas, 40, true).face, draw::display_face);
        kit = draw::canvas_text_width(*canvas, measured_text, 40, true);
    }
    testing::FakeService service;
    service.on("GET", "/desktop/", [] {
        auto page = testing::FakeAnswer::text(200, "<!doctype html><meta charset=\"utf-8\"><title>faces</title>");
        page.content_type = "text/html";
        return page;
    }());

    auto const errors = dir / "stderr.txt";
    std::map<std::string, std::string> widths;
    {
        StandardErrorToFile capture(errors);
        testing::WebShell web(testing::WebShellOptions { .extra_local_files = {}, .sandbox = true, .readable_paths = { config->parent_path() } });
        if (!web.ready())
            GTEST_SKIP() << web.why_not();
        auto const page = service.base_url() + "/desktop/";
        auto const time = std::make_shared<SystemTimeSource>();
        auto const app = shell_web_panel_app(web.shell(), time, {});
        WebPanelSession session(app);
        platform::shell::WindowSpec window;
        window.label = "main";
        window.title = "faces";
        window.url = page;
        MUST(web.shell().create_window(window));
        MUST(spawn_webpanel_open(app, page, service.base_url()));
        for (std::string const& label : { std::string("main"), std::string(vrpanel_label) }) {
            // An answer may come after the wait ended: it finds its own record.
            auto answer = std::make_shared<std::optional<std::string>>();
            auto asking = std::make_shared<bool>(false);
            testing::pump_until(
                [&] {
                    auto* shown = web.shell().window(label);
                    if (!*answer && shown && !*asking) {
                        *asking = true;
                        shown->evaluate_script(widths_of_faces_probe, [answer, asking](Result<std::string> value) {
                            *asking = false;
                            if (value && *value != "null")
                                *answer = *value;
                        });
                    }
                    return answer->has_value();
                },
                std::chrono::seconds(60));
            ASSERT_TRUE(*answer) << label;
            widths[label] = MUST(parse_json_strict(**answer)).text();
        }
        session = WebPanelSession();
        testing::pump_until([&] { return web.shell().window(vrpanel_label) == nullptr && !webpanel_creating().load(); });
    }
    for (auto const& [label, text] : widths) {
        SCOPED_TRACE(label);
        auto const both = MUST(parse_json_strict(text));
        ASSERT_EQ(both.items().size(), 2U) << text;
        double const display = std::stod(both.items()[0].text());
        double const system = std::stod(both.items()[1].text());
        // The page lays its text out unhinted, the kit on whole pixels (367.0 against 365 on
        // the machine this was written on); the system's face is 31 pixels wider.
        EXPECT_NEAR(display, *kit, 4.0) << "the web view draws the packaged face as the kit does";
        EXPECT_GT(std::abs(system - *kit), 16.0) << "the system's face measures otherwise";
    }
    auto const written = testing::read_text(errors);
    EXPECT_EQ(written.find("Fontconfig error"), std::string::npos) << written;
}

}
}
