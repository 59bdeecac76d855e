// SPDX-License-Identifier: MIT
#include "app/window_state.h"

#include "core/diag.h"
#include "core/json_strict.h"
#include "core/json_writer.h"
#include "platform/folders.h"
#include "platform/fs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmarin {

namespace {

// Restores the main window's size and position at start, follows its changes and writes them back.
// load_window_state reads the saved record, fits it to a monitor, fills the cache and then
// registers the event handler; track_window_geometry updates the cached record on each move or
// resize; save_window_state copies it out and writes it. Sizes are kept in logical pixels and
// positions in physical ones, so the scale is applied wherever the two meet. The cache's fields
// are guarded by its lock, and window queries are made before it is taken.
constexpr double min_logical_width = 400;
constexpr double min_logical_height = 560;
constexpr double fallback_logical_width = 1180;
constexpr double fallback_logical_height = 780;

// Sizes are divided by this value, so zero, negative, tiny or non-finite scales become 1.0.
double usable_scale(double scale) { return std::isfinite(scale) && scale >= 0.25 ? scale : 1.0; }

double window_scale(GeometryWindow& window)
{
    auto scale = window.scale_factor();
    return scale ? usable_scale(*scale) : 1.0;
}

// A failed query counts as "no", so callers go on as if the window were in its normal state.
bool query_or_no(Result<bool> answer) { return answer && *answer; }

// Nearest whole number, halves away from zero.
double round_half_away(double v) { return std::round(v); }

// Converting a double outside the target's range is undefined, so the ends are handled before the
// cast. The negated test also sends NaN to 0.
std::uint32_t clamp_u32(double v)
{
    if (!(v > 0))
        return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

std::int32_t clamp_i32(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The saved record and where it came from.
struct SavedGeometry {
    WindowRecord record;
    bool legacy { false }; // width and height are physical
};

// The object of a stored file; a name given twice anywhere spoils it.
std::optional<JsonValue> stored_object(std::string_view text)
{
    auto value = parse_json_strict(text);
    if (!value || value->kind() != JsonKind::Object || json_has_repeated_names(*value))
        return std::nullopt;
    return std::move(*value);
}

std::optional<SavedGeometry> read_saved(std::string_view text)
{
    auto const value = stored_object(text);
    if (!value)
        return std::nullopt;
    WindowRecord record;
    auto const read = json::read_record(*value, "WindowRecord", {
                                                                    json::required("version", record.version),
                                                                    json::required("width", record.width),
                                                                    json::required("height", record.height),
                                                                    json::required("x", record.x),
                                                                    json::required("y", record.y),
                                                                    json::required("maximized", record.maximized),
                                                                });
    // A record that cannot be read is dropped as a whole, which lets read_saved_geometry go on to
    // the older file.
    if (!read)
        return std::nullopt;
    return SavedGeometry { record, false };
}

// One window's entry in the older file: physical size and outer position.
struct LegacyEntry {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    // Used in place of x when the entry is maximized; without it x stands.
    std::optional<std::int32_t> prev_x;
    std::optional<std::int32_t> prev_y;
    bool maximized { false };
};

Result<void> read_legacy_entry(JsonValue const& value, LegacyEntry& entry)
{
    if (value.kind() != JsonKind::Object)
        return unexpected(json_invalid_type(value, "struct LegacyEntry"));
    return json::read_record(value, "LegacyEntry", {
                                                       json::required("width", entry.width),
                                                       json::required("height", entry.height),
                                                       json::required("x", entry.x),
                                                       json::required("y", entry.y),
                                                       json::defaulted("prev_x", entry.prev_x),
                                                       json::defaulted("prev_y", entry.prev_y),
                                                       json::defaulted("maximized", entry.maximized),
                                                   });
}

// Takes the "main" entry of the older file as a record, marked legacy because its size is
// physical.
std::optional<SavedGeometry> read_legacy(std::string_view text)
{
    auto const value = stored_object(text);
    if (!value)
        return std::nullopt;
    std::optional<SavedGeometry> main;
    // Every entry must be a legacy record for the file to count.
    for (auto const& member : value->members()) {
        LegacyEntry entry;
        if (!read_legacy_entry(member.value, entry))
            return std::nullopt;
        if (member.name != "main")
            continue;
        WindowRecord record { static_cast<double>(entry.width), static_cast<double>(entry.height), 2, entry.x, entry.y, entry.maximized };
        // For a maximized window the previous position is the one to go back to: with x -8 and
        // prev_x 200 the record gets 200, and without prev_x it keeps -8. Each axis falls back on
        // its own.
        if (entry.maximized) {
            record.x = entry.prev_x.value_or(entry.x);
            record.y = entry.prev_y.value_or(entry.y);
        }
        main = SavedGeometry { record, true };
    }
    if (!main || main->record.width == 0 || main->record.height == 0)
        return std::nullopt;
    return main;
}

std::optional<SavedGeometry> read_saved_geometry(std::optional<std::filesystem::path> const& folder)
{
    if (!folder)
        return std::nullopt;
    if (auto text = platform::read_file(*folder / window_state_file_name)) {
        // A current file that exists but does not parse is passed over, and the older file gets
        // its turn.
        if (auto saved = read_saved(*text))
            return saved;
    }
    if (auto text = platform::read_file(*folder / legacy_window_state_file_name))
        return read_legacy(*text);
    return std::nullopt;
}

}

// Gives a copy made under the lock, so the caller can use it while events go on changing the
// record.
std::optional<WindowRecord> WindowStateCache::record() const
{
    std::lock_guard lock(m_lock);
    return m_record;
}

// Gives the folder alone; reading and saving join the file name to it themselves.
std::optional<std::filesystem::path> window_state_path()
{
    auto folder = platform::roaming_data_dir();
    if (!folder)
        return std::nullopt;
    return *folder;
}

// These key names are the ones read_saved requires, so a name changed here has to change there
// too, or saved files stop being read.
std::string window_state_text(WindowRecord const& record)
{
    JsonWriter out(JsonLayout::Indented);
    out.begin_object();
    out.key("version").number(record.version);
    out.key("width").number(record.width);
    out.key("height").number(record.height);
    out.key("x").number(record.x);
    out.key("y").number(record.y);
    out.key("maximized").boolean(record.maximized);
    out.end_object();
    return out.take();
}

namespace {

// The window's frame around its inner area, logical pixels.
struct Frame {
    double width { 0 };
    double height { 0 };
};

Frame window_frame(GeometryWindow& window)
{
    double const scale = window_scale(window);
    auto const outer = window.outer_size();
    auto const inner = window.inner_size();
    // Without both sizes the frame counts as zero, and the fitting then works on the inner size
    // alone.
    if (!outer || !inner)
        return {};
    // The subtraction is done in 64 bits and floored at 0, so an inner size larger than the outer
    // one cannot wrap. Outer 1216 and inner 1200 at scale 1.25 give 16 / 1.25 = 12.8 logical
    // pixels.
    Frame frame {
        static_cast<double>(std::max<std::int64_t>(std::int64_t { outer->width } - inner->width, 0)) / scale,
        static_cast<double>(std::max<std::int64_t>(std::int64_t { outer->height } - inner->height, 0)) / scale,
    };
    if (!std::isfinite(frame.width))
        frame.width = 0;
    if (!std::isfinite(frame.height))
        frame.height = 0;
    return frame;
}

// The saved inner size in logical pixels on monitor `m` (a legacy size is physical).
std::pair<double, double> saved_logical_size(SavedGeometry const& saved, MonitorInfo const& m)
{
    double const s_m = usable_scale(m.scale_factor);
    auto const& rec = saved.record;
    // A legacy width of 1500 is 1200 logical on a monitor at 1.25 but 1500 at 1.0, so the result
    // depends on the monitor being tried.
    return saved.legacy ? std::pair { rec.width / s_m, rec.height / s_m } : std::pair { rec.width, rec.height };
}

struct MonitorChoice {
    std::size_t index { 0 };
    bool overlapped { false }; // the saved window overlaps the chosen monitor
};

// The monitor the saved window overlaps most (the later one on a tie), else the primary
// one, else the first.
MonitorChoice choose_monitor(GeometryWindow& window, std::vector<MonitorInfo> const& list, SavedGeometry const& saved, Frame frame)
{
    auto const& rec = saved.record;
    std::optional<std::size_t> best;
    std::int64_t best_area = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto const& m = list[i];
        double const s_m = usable_scale(m.scale_factor);
        auto const [w, h] = saved_logical_size(saved, m);
        // The window's outer width as it would be on this monitor, in physical pixels. The clamp
        // comes before the cast so that an enormous saved size still fits in 64 bits.
        auto const rw = static_cast<std::int64_t>(std::trunc(std::clamp((w + frame.width) * s_m, -1e15, 1e15)));
        auto const rh = static_cast<std::int64_t>(std::trunc(std::clamp((h + frame.height) * s_m, -1e15, 1e15)));
        // Right edge of the overlap minus its left edge. A window at x 1800, 400 wide, covers 2200
        // - 1920 = 280 pixels of a monitor starting at 1920 but 1920 - 1800 = 120 of the one
        // before it, so at equal heights the second is chosen.
        std::int64_t const ox = std::min<std::int64_t>(rec.x + rw, std::int64_t { m.x } + m.width) - std::max<std::int64_t>(rec.x, m.x);
        std::int64_t const oy = std::min<std::int64_t>(rec.y + rh, std::int64_t { m.y } + m.height) - std::max<std::int64_t>(rec.y, m.y);
        // Both sides are tested because two negative ones would multiply to a positive area.
        if (ox > 0 && oy > 0) {
            std::int64_t const area = ox * oy;
            if (!best || area >= best_area) {
                best = i;
                best_area = area;
            }
        }
    }
    if (best)
        return { *best, true };
    // The query may fail, or succeed with no primary monitor; both cases end at the first monitor.
    if (auto primary = window.primary_monitor(); primary && *primary) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            // The caller needs an index into its own list, so the primary monitor is looked up
            // there by equality.
            if (list[i] == **primary)
                return { i, false };
        }
    }
    return {};
}

// Fits the saved geometry onto its monitor, applies it to the window and logs it; gives the
// record to keep.
WindowRecord restore_saved_geometry(GeometryWindow& window, SavedGeometry const& saved, std::vector<MonitorInfo> const& list)
{
    auto const& rec = saved.record;
    Frame const frame = window_frame(window);
    MonitorChoice const choice = choose_monitor(window, list, saved, frame);
    // Needs a list with at least one monitor, which load_window_state checks before calling.
    auto const& m = list[choice.index];
    double const s_m = usable_scale(m.scale_factor);
    auto const [w, h] = saved_logical_size(saved, m);
    // The minimum is applied after the limit, so it wins on a small monitor: a limit of 380 with a
    // minimum of 400 gives 400, and the window may then be larger than the monitor.
    auto const fit = [](double value, double limit, double minimum) {
        if (!std::isnan(limit))
            value = std::min(value, limit);
        return round_half_away(std::max(value, minimum));
    };
    // The limit is the monitor's logical width less the frame. At 1920 pixels, scale 1.5 and a
    // frame of 10, it is 1280 - 10 = 1270; a saved 1400 becomes 1270, which is 1905 physical, and
    // the 15 of frame bring the outer width to 1920.
    double const w2 = fit(w, static_cast<double>(m.width) / s_m - frame.width, min_logical_width);
    double const h2 = fit(h, static_cast<double>(m.height) / s_m - frame.height, min_logical_height);
    std::uint32_t const pw = clamp_u32(round_half_away(w2 * s_m));
    std::uint32_t const ph = clamp_u32(round_half_away(h2 * s_m));
    std::int64_t const ow = std::int64_t { pw } + static_cast<std::int64_t>(round_half_away(frame.width * s_m));
    std::int64_t const oh = std::int64_t { ph } + static_cast<std::int64_t>(round_half_away(frame.height * s_m));

    std::int64_t x2, y2;
    if (choice.overlapped) {
        // Moves the window just far enough to lie within the monitor: x 1800 with an outer width
        // of 600 on a monitor from 0 to 1920 becomes 1320. The inner max keeps the upper bound
        // from dropping below the lower one when the window is wider than the monitor, as
        // std::clamp requires; the left edge is then used.
        x2 = std::clamp<std::int64_t>(rec.x, m.x, std::max<std::int64_t>(m.x, std::int64_t { m.x } + m.width - ow));
        y2 = std::clamp<std::int64_t>(rec.y, m.y, std::max<std::int64_t>(m.y, std::int64_t { m.y } + m.height - oh));
    } else {
        // The saved position lies on none of the monitors, so the window is centred: (1920 - 600)
        // / 2 = 660 from the left. A window more than one pixel too wide starts at the monitor's
        // edge instead, and one exactly a pixel over gets -1 / 2, which truncates to 0.
        x2 = ow - std::int64_t { m.width } > 1 ? m.x : m.x + (std::int64_t { m.width } - ow) / 2;
        y2 = oh - std::int64_t { m.height } > 1 ? m.y : m.y + (std::int64_t { m.height } - oh) / 2;
    }
    PhysicalPosition const position { clamp_i32(x2), clamp_i32(y2) };
    (void)window.set_position(position);
    (void)window.set_size(PhysicalSize { pw, ph });
    // Comes after the position and size, so the window is given its normal geometry before it is
    // maximized.
    if (rec.maximized)
        (void)window.maximize();
    diag_log(fmt::format("[ui] ウィンドウの大きさを戻しました: 論理 {}x{}（物理 {}x{}・位置 {},{}{}{}）",
        static_cast<std::int64_t>(w2), static_cast<std::int64_t>(h2), pw, ph, position.x, position.y,
        saved.legacy ? "・古いファイルから" : "", rec.maximized ? "・最大化" : ""));
    // The size is logical here even when it came from the older file, so the next save writes it
    // in the current form.
    return WindowRecord { w2, h2, 2, position.x, position.y, rec.maximized };
}

// The window's present geometry, when it has a size.
std::optional<WindowRecord> current_geometry(GeometryWindow& window)
{
    double const s = window_scale(window);
    auto const inner = window.inner_size();
    auto const outer = window.outer_position();
    // A window with no area, or one that cannot be queried, gives no record; the cache then stays
    // empty until an event supplies one.
    if (!inner || !outer || inner->width == 0 || inner->height == 0)
        return std::nullopt;
    // The maximized flag stays false here and in tracking; save_window_state fills it in from the
    // window when it writes.
    return WindowRecord { inner->width / s, inner->height / s, 2, outer->x, outer->y, false };
}

}

void load_window_state(std::shared_ptr<WindowStateCache> const& cache, GeometryWindow& window,
    std::optional<std::filesystem::path> const& folder)
{
    auto const saved = read_saved_geometry(folder);
    auto monitors = window.available_monitors();
    std::vector<MonitorInfo> const list = monitors ? std::move(*monitors) : std::vector<MonitorInfo> {};

    std::optional<WindowRecord> record;
    // A saved record needs a monitor to be fitted to; without a list the window stays where it is
    // and its present geometry is taken.
    if (saved && !list.empty())
        record = restore_saved_geometry(window, *saved, list);
    else
        record = current_geometry(window);
    if (record) {
        // Filled before the handler below is registered, so the first event it handles already
        // finds the restored record.
        std::lock_guard lock(cache->m_lock);
        cache->m_record = record;
    }

    // The weak pointer keeps the handler from prolonging the cache's life, and events after its
    // end do nothing. The window is captured by reference, so it must still exist whenever the
    // handler runs.
    std::weak_ptr<WindowStateCache> weak = cache;
    window.on_geometry_event([weak, &window](WindowGeometryEvent const& event) {
        if (auto cache = weak.lock())
            track_window_geometry(*cache, window, event);
    });
}

// Keeps the record at the window's normal geometry. A move is stored at once along with the
// position before it, because the move may belong to a maximize that has not been reported yet;
// the next resize event either undoes it or lets it stand.
void track_window_geometry(WindowStateCache& cache, GeometryWindow& window, WindowGeometryEvent const& event)
{
    if (auto const* moved = std::get_if<WindowMoved>(&event)) {
        if (query_or_no(window.is_minimized()) || query_or_no(window.is_maximized()))
            return;
        // Window queries go before the lock: the shell answers them on its own thread.
        double const s = window_scale(window);
        auto const inner = window.inner_size();
        std::lock_guard lock(cache.m_lock);
        // Noted before the record is replaced. Without an earlier record there is no position to
        // go back to, and a later maximize leaves the new one in place.
        cache.m_has_previous = cache.m_record.has_value();
        if (cache.m_record) {
            cache.m_previous_x = cache.m_record->x;
            cache.m_previous_y = cache.m_record->y;
        }
        // A move carries no size, so the record's is kept; failing that the window's inner size is
        // used, and last the fixed fallback.
        double width = fallback_logical_width, height = fallback_logical_height;
        if (cache.m_record) {
            width = cache.m_record->width;
            height = cache.m_record->height;
        } else if (inner) {
            width = inner->width / s;
            height = inner->height / s;
        }
        cache.m_record = WindowRecord { width, height, 2, moved->position.x, moved->position.y, false };
        cache.m_moved = true;
        return;
    }
    if (auto const* resized = std::get_if<WindowResized>(&event)) {
        if (query_or_no(window.is_minimized()))
            return;
        bool const maximized = query_or_no(window.is_maximized());
        double const s = window_scale(window);
        auto const outer = window.outer_position();
        std::lock_guard lock(cache.m_lock);
        if (maximized) {
            // The move just before was part of maximizing, so its position is undone: with the
            // record at x 100 and a move to -8, x returns to 100. The size needs no undoing, since
            // the move kept it.
            if (cache.m_moved && cache.m_record && cache.m_has_previous) {
                cache.m_record->x = cache.m_previous_x;
                cache.m_record->y = cache.m_previous_y;
            }
            // Cleared so that a second resize while maximized does not put the old position back
            // again.
            cache.m_moved = false;
            return;
        }
        // A resize in the normal state confirms the last move, even when the size below is zero
        // and goes unrecorded.
        cache.m_moved = false;
        if (resized->size.width == 0 || resized->size.height == 0)
            return;
        PhysicalPosition position = outer ? *outer : PhysicalPosition {};
        // The tracked position is preferred; the queried one serves when there is no record yet.
        if (cache.m_record)
            position = { cache.m_record->x, cache.m_record->y };
        cache.m_record = WindowRecord { resized->size.width / s, resized->size.height / s, 2, position.x, position.y, false };
    }
}

// Without a cache, record or folder nothing is written; without a window the record is saved as
// not maximized.
void save_window_state(WindowStateCache* cache, GeometryWindow* main_window, std::optional<std::filesystem::path> const& folder)
{
    if (!cache)
        return;
    bool const maximized = main_window && query_or_no(main_window->is_maximized());
    std::optional<WindowRecord> record;
    {
        // The lock covers just the copy, so event handling does not wait for the file work below.
        std::lock_guard lock(cache->m_lock);
        record = cache->m_record;
    }
    if (!record || !folder)
        return;
    record->maximized = maximized;
    auto const text = window_state_text(*record);
    if (!platform::create_folders(*folder))
        return;
    // The older file is removed after this write succeeds; on failure it stays and can still be
    // read at the next start.
    if (!platform::write_file_atomic(*folder / window_state_file_name, text, 0600))
        return;
    (void)platform::remove_file_quiet(*folder / legacy_window_state_file_name);
}

}
