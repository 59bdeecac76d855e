// SPDX-License-Identifier: MIT
#include "app/engine/share_target.h"

#include "core/api/web_url.h"
#include "core/diag.h"
#include "platform/window_search.h"

#include <fmt/format.h>

#include <system_error>

namespace velmarin {

namespace {

namespace fs = std::filesystem;

// Worn, for the share choice: the headset is on and VRChat runs.
bool headset_in_use(VrShared& vr) { return vr.headset_worn.load() && vr.vrchat_running.load(); }

// A window without a URL and a URL that does not parse both give nothing, so the callers have one
// case to skip.
std::optional<Url> main_page(Engine& engine)
{
    auto text = engine.app->main_window_url();
    if (!text)
        return std::nullopt;
    auto url = parse_url(*text);
    if (!url)
        return std::nullopt;
    return *url;
}

// Tells the web UI in "main" that the choice is made in the headset; only on a page of the
// server that is not the desktop page.
void mark_vr_send(Engine& engine)
{
    // The origin check keeps the script out of pages that the window shows from somewhere else.
    auto page = main_page(engine);
    if (!page || !is_server_origin(server_url(engine), *page) || is_desktop_page(*page))
        return;
    engine.app->eval_in_main(std::string(vr_send_marker_script));
}

// Raises the send sheet of the service page that "main" shows, unless it shows the desktop
// page or a page of another origin.
void raise_send_sheet(Engine& engine)
{
    auto page = main_page(engine);
    if (!page || is_desktop_page(*page))
        return;
    // The configured server URL is free text until it parses; one that does not parse ends the
    // attempt, as does a page of another origin.
    auto server = parse_server_url(server_url(engine));
    if (!server || url_origin(*server) != url_origin(*page))
        return;
    // The page may have moved on while the server URL was read.
    auto again = main_page(engine);
    if (!again || is_desktop_page(*again))
        return;
    engine.app->navigate_main(send_raise_url(*page).text(), {});
}

// Percent-encodes everything but the unreserved characters, so the text stays one segment.
std::string path_segment(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        bool const unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += c;
        } else {
            // `char` may be signed, and a negative value would give a negative index into
            // `digits`. The high half of the byte picks the first digit and the low half the
            // second: "/" is 0x2F and becomes "%2F".
            auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    // "." and ".." would still walk the path.
    if (out == "." || out == "..")
        out.replace(0, 1, "%2E");
    return out;
}

}

// Tries the surfaces in a fixed order: the active spatial panel, then the send sheet together with
// a VR surface if the headset is in use, and last the main window.
bool choose_send_surface(Engine& engine)
{
    VrShared& vr = *engine.vr;
    bool const spatial = spatial_ui_enabled();

    if (headset_in_use(vr) && spatial && spatial_vr_active(vr)) {
        // The lock lasts for this statement only, so it is released before the main window is
        // touched.
        vr.main.lock()->spatial_send_requested = true;
        mark_vr_send(engine);
        diag_log("[vr] 送り先: 被っているので、VR のパネルで選びます（ツールの窓には出しません）");
        return true;
    }

    // Comes before the next headset check, so the sheet is requested on the desktop even when the
    // wrist card or the VR panel is used as well.
    raise_send_sheet(engine);

    // Read afresh, since the headset may have been put on or taken off while the page was handled.
    if (headset_in_use(vr)) {
        if (spatial && request_vr_send_panel(vr)) {
            diag_log("[vr] 送り先: パネルを出せないので、手首の札で選びます");
            return false;
        }
        if (request_vr_send_panel(vr))
            return false;
        {
            // The headset is checked again under the lock, so that no panel request is left behind
            // for one just taken off.
            auto record = vr.main.lock();
            if (headset_in_use(vr))
                record->panel_send_requested = true;
        }
        return true;
    }

    // The callback may be unset, in which case nothing is shown.
    if (engine.show_main_then_onboard)
        engine.show_main_then_onboard(engine);
    return false;
}

// Reads the clock once, so every file of the sweep is measured against the same instant.
void clean_temp_files(fs::path const& clips_dir) { clean_temp_files(clips_dir, fs::file_time_type::clock::now()); }

void clean_temp_files(fs::path const& clips_dir, fs::file_time_type now)
{
    std::error_code ec;
    // Goes whatever its age. The error is dropped: the listing below reuses `ec`.
    fs::remove_all(clips_dir / "last", ec);

    fs::directory_iterator entries(clips_dir, ec);
    if (ec)
        return;
    constexpr auto max_age = std::chrono::hours(24);
    std::uint64_t deleted = 0;
    // `increment(ec)` reports a failure through `ec`, where `++` would throw.
    for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        fs::path const path = it->path();
        // Separate from the loop's `ec`, so that one unreadable file is skipped without ending the
        // walk.
        std::error_code entry_ec;
        // Symbolic links are not followed and never deleted here; nor are folders.
        auto const status = fs::symlink_status(path, entry_ec);
        if (entry_ec || status.type() != fs::file_type::regular)
            continue;
        auto const written = fs::last_write_time(path, entry_ec);
        if (entry_ec || written > now)
            continue;
        // A file exactly 24 hours old is deleted; one of 23 hours and 59 minutes stays.
        if (now - written < max_age)
            continue;
        // `remove` gives false for a file that is already gone, so only files deleted here are
        // counted.
        if (fs::remove(path, entry_ec) && !entry_ec)
            ++deleted;
    }
    if (deleted > 0)
        diag_log(fmt::format("[tmp] 古い一時ファイルを {} 個消しました", deleted));
}

Result<VrcWindow> vrchat_window_state(std::optional<std::string_view> window_class)
{
    auto windows = platform::open_window_system();
    if (!windows)
        return fail("VRChat の窓が見つからない");
    return vrchat_window_state(**windows, window_class);
}

Result<VrcWindow> vrchat_window_state(platform::WindowSystem& windows, std::optional<std::string_view> window_class,
    std::optional<std::set<std::uint32_t>> vrchat_pids)
{
    auto list = windows.top_level_windows();
    if (!list)
        return fail("VRChat の窓が見つからない");

    auto found = find_vrchat_window(*list, window_class, std::move(vrchat_pids));
    if (!found)
        return fail("VRChat の窓が見つからない");
    // A window that fails several checks gets the message of the first one, so the order of these
    // checks decides what is reported.
    if (!windows.is_foreground(found->handle))
        return fail("VRChat の窓が手前にない");
    if (windows.is_minimized(found->handle))
        return fail("VRChat の窓が最小化されている");
    auto size = windows.client_size(found->handle);
    if (!size)
        return fail("VRChat の窓の大きさが分からない");
    auto origin = windows.client_origin(found->handle);
    if (!origin)
        return fail("VRChat の窓の位置が分からない");
    // The limits themselves pass: 200 by 150 is accepted, 199 by 150 is not.
    if (size->width < 200 || size->height < 150)
        return fail("VRChat の窓が小さすぎる");
    return VrcWindow { origin->x, origin->y, size->width, size->height };
}

std::string landing_path(Landing const& landing)
{
    if (auto const* log = std::get_if<LogLanding>(&landing))
        return "/log/" + path_segment(log->id);
    // Only two alternatives exist, so what is not a `LogLanding` is read as a `JoinLanding`. A log
    // id "a/b" would give "/log/a%2Fb".
    return "/join/" + path_segment(std::get<JoinLanding>(landing).code);
}

}
