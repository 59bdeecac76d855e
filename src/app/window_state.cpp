// SPDX-License-Identifier: MIT
#include "app/window_state.h"

#include "app/json_dom.h"
#include "app/json_values.h"
#include "core/diag.h"
#include "platform/folders.h"
#include "platform/fs.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmarin {

namespace {

using json_values::Json;

constexpr double min_logical_width = 400;
constexpr double min_logical_height = 560;
constexpr double fallback_logical_width = 1180;
constexpr double fallback_logical_height = 780;

double usable_scale(double scale) { return std::isfinite(scale) && scale >= 0.25 ? scale : 1.0; }

double window_scale(GeometryWindow& window)
{
    auto scale = window.scale_factor();
    return scale ? usable_scale(*scale) : 1.0;
}

bool query_or_no(Result<bool> answer) { return answer && *answer; }

// Nearest whole number, halves away from zero.
double round_half_away(double v) { return std::round(v); }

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

std::optional<SavedGeometry> read_saved(std::string const& text)
{
    auto value = parse_json_document(text, RepeatedMembers::Refuse);
    if (!value || !value->is_object())
        return std::nullopt;
    auto const read = [&]() -> Result<WindowRecord> {
        auto const member = [&](char const* name) -> Result<Json const*> {
            auto found = value->find(name);
            if (found == value->end())
                return fail(Error::json(fmt::format("missing field `{}`", name)));
            return &*found;
        };
        WindowRecord record;
        record.version = TRY(json_values::read_int<std::uint32_t>(*TRY(member("version"))));
        auto const* width = TRY(member("width"));
        auto const* height = TRY(member("height"));
        if (!width->is_number() || !height->is_number())
            return fail(Error::json("width and height must be numbers"));
        record.width = width->get<double>();
        record.height = height->get<double>();
        record.x = TRY(json_values::read_int<std::int32_t>(*TRY(member("x"))));
        record.y = TRY(json_values::read_int<std::int32_t>(*TRY(member("y"))));
        record.maximized = TRY(json_values::read_bool(*TRY(member("maximized"))));
        return record;
    }();
    if (!read)
        return std::nullopt;
    return SavedGeometry { *read, false };
}

std::optional<SavedGeometry> read_legacy(std::string const& text)
{
    auto value = parse_json_document(text, RepeatedMembers::Refuse);
    if (!value || !value->is_object())
        return std::nullopt;
    std::optional<SavedGeometry> main;
    // Every entry must be a legacy record for the file to count.
    for (auto const& [label, entry] : value->items()) {
        auto const read = [&]() -> Result<SavedGeometry> {
            if (!entry.is_object())
                return fail(Error::json("not an object"));
            auto const required = [&](char const* name) -> Result<Json const*> {
                auto found = entry.find(name);
                if (found == entry.end())
                    return fail(Error::json(fmt::format("missing field `{}`", name)));
                return &*found;
            };
            auto const optional_i32 = [&](char const* name) -> Result<std::optional<std::int32_t>> {
                auto found = entry.find(name);
                if (found == entry.end() || found->is_null())
                    return std::optional<std::int32_t> {};
                return std::optional<std::int32_t> { TRY(json_values::read_int<std::int32_t>(*found)) };
            };
            auto const width = TRY(json_values::read_int<std::uint32_t>(*TRY(required("width"))));
            auto const height = TRY(json_values::read_int<std::uint32_t>(*TRY(required("height"))));
            auto const x = TRY(json_values::read_int<std::int32_t>(*TRY(required("x"))));
            auto const y = TRY(json_values::read_int<std::int32_t>(*TRY(required("y"))));
            auto const prev_x = TRY(optional_i32("prev_x"));
            auto const prev_y = TRY(optional_i32("prev_y"));
            bool maximized = false;
            if (auto found = entry.find("maximized"); found != entry.end())
                maximized = TRY(json_values::read_bool(*found));
            WindowRecord record { static_cast<double>(width), static_cast<double>(height), 2, x, y, maximized };
            if (maximized) {
                record.x = prev_x.value_or(x);
                record.y = prev_y.value_or(y);
            }
            return SavedGeometry { record, true };
        }();
        if (!read)
            return std::nullopt;
        if (label == "main")
            main = *read;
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
        if (auto saved = read_saved(*text))
            return saved;
    }
    if (auto text = platform::read_file(*folder / legacy_window_state_file_name))
        return read_legacy(*text);
    return std::nullopt;
}

}

std::optional<WindowRecord> WindowStateCache::record() const
{
    std::lock_guard lock(m_lock);
    return m_record;
}

std::optional<std::filesystem::path> window_state_path()
{
    auto folder = platform::roaming_data_dir();
    if (!folder)
        return std::nullopt;
    return *folder;
}

std::string window_state_text(WindowRecord const& record)
{
    nlohmann::ordered_json out;
    out["version"] = record.version;
    out["width"] = record.width;
    out["height"] = record.height;
    out["x"] = record.x;
    out["y"] = record.y;
    out["maximized"] = record.maximized;
    return out.dump(2);
}

void load_window_state(std::shared_ptr<WindowStateCache> const& cache, GeometryWindow& window,
    std::optional<std::filesystem::path> const& folder)
{
    auto const saved = read_saved_geometry(folder);
    auto monitors = window.available_monitors();
    std::vector<MonitorInfo> const list = monitors ? std::move(*monitors) : std::vector<MonitorInfo> {};

    if (saved && !list.empty()) {
        auto const& rec = saved->record;
        double const s_w = window_scale(window);
        double frame_w = 0, frame_h = 0;
        auto const outer = window.outer_size();
        auto const inner = window.inner_size();
        if (outer && inner) {
            frame_w = static_cast<double>(std::max<std::int64_t>(std::int64_t { outer->width } - inner->width, 0)) / s_w;
            frame_h = static_cast<double>(std::max<std::int64_t>(std::int64_t { outer->height } - inner->height, 0)) / s_w;
            if (!std::isfinite(frame_w))
                frame_w = 0;
            if (!std::isfinite(frame_h))
                frame_h = 0;
        }
        auto const logical_size = [&](MonitorInfo const& m) {
            double const s_m = usable_scale(m.scale_factor);
            return saved->legacy ? std::pair { rec.width / s_m, rec.height / s_m } : std::pair { rec.width, rec.height };
        };

        std::optional<std::size_t> best;
        std::int64_t best_area = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto const& m = list[i];
            double const s_m = usable_scale(m.scale_factor);
            auto const [w, h] = logical_size(m);
            auto const rw = static_cast<std::int64_t>(std::trunc(std::clamp((w + frame_w) * s_m, -1e15, 1e15)));
            auto const rh = static_cast<std::int64_t>(std::trunc(std::clamp((h + frame_h) * s_m, -1e15, 1e15)));
            std::int64_t const ox = std::min<std::int64_t>(rec.x + rw, std::int64_t { m.x } + m.width) - std::max<std::int64_t>(rec.x, m.x);
            std::int64_t const oy = std::min<std::int64_t>(rec.y + rh, std::int64_t { m.y } + m.height) - std::max<std::int64_t>(rec.y, m.y);
            if (ox > 0 && oy > 0) {
                std::int64_t const area = ox * oy;
                if (!best || area >= best_area) {
                    best = i;
                    best_area = area;
                }
            }
        }
        bool const overlapped = best.has_value();
        std::size_t chosen = 0;
        if (best) {
            chosen = *best;
        } else if (auto primary = window.primary_monitor(); primary && *primary) {
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (list[i] == **primary) {
                    chosen = i;
                    break;
                }
            }
        }
        auto const& m = list[chosen];
        double const s_m = usable_scale(m.scale_factor);
        auto const [w, h] = logical_size(m);
        auto const fit = [](double value, double limit, double minimum) {
            if (!std::isnan(limit))
                value = std::min(value, limit);
            return round_half_away(std::max(value, minimum));
        };
        double const w2 = fit(w, static_cast<double>(m.width) / s_m - frame_w, min_logical_width);
        double const h2 = fit(h, static_cast<double>(m.height) / s_m - frame_h, min_logical_height);
        std::uint32_t const pw = clamp_u32(round_half_away(w2 * s_m));
        std::uint32_t const ph = clamp_u32(round_half_away(h2 * s_m));
        std::int64_t const ow = std::int64_t { pw } + static_cast<std::int64_t>(round_half_away(frame_w * s_m));
        std::int64_t const oh = std::int64_t { ph } + static_cast<std::int64_t>(round_half_away(frame_h * s_m));

        std::int64_t x2, y2;
        if (overlapped) {
            x2 = std::clamp<std::int64_t>(rec.x, m.x, std::max<std::int64_t>(m.x, std::int64_t { m.x } + m.width - ow));
            y2 = std::clamp<std::int64_t>(rec.y, m.y, std::max<std::int64_t>(m.y, std::int64_t { m.y } + m.height - oh));
        } else {
            x2 = ow - std::int64_t { m.width } > 1 ? m.x : m.x + (std::int64_t { m.width } - ow) / 2;
            y2 = oh - std::int64_t { m.height } > 1 ? m.y : m.y + (std::int64_t { m.height } - oh) / 2;
        }
        PhysicalPosition const position { clamp_i32(x2), clamp_i32(y2) };
        (void)window.set_position(position);
        (void)window.set_size(PhysicalSize { pw, ph });
        if (rec.maximized)
            (void)window.maximize();
        diag_log(fmt::format("[ui] ウィンドウの大きさを戻しました: 論理 {}x{}（物理 {}x{}・位置 {},{}{}{}）",
            static_cast<std::int64_t>(w2), static_cast<std::int64_t>(h2), pw, ph, position.x, position.y,
            saved->legacy ? "・古いファイルから" : "", rec.maximized ? "・最大化" : ""));
        std::lock_guard lock(cache->m_lock);
        cache->m_record = WindowRecord { w2, h2, 2, position.x, position.y, rec.maximized };
    } else {
        double const s = window_scale(window);
        auto const inner = window.inner_size();
        auto const outer = window.outer_position();
        if (inner && outer && inner->width != 0 && inner->height != 0) {
            std::lock_guard lock(cache->m_lock);
            cache->m_record = WindowRecord { inner->width / s, inner->height / s, 2, outer->x, outer->y, false };
        }
    }

    std::weak_ptr<WindowStateCache> weak = cache;
    window.on_geometry_event([weak, &window](WindowGeometryEvent const& event) {
        if (auto cache = weak.lock())
            track_window_geometry(*cache, window, event);
    });
}

void track_window_geometry(WindowStateCache& cache, GeometryWindow& window, WindowGeometryEvent const& event)
{
    if (auto const* moved = std::get_if<WindowMoved>(&event)) {
        if (query_or_no(window.is_minimized()) || query_or_no(window.is_maximized()))
            return;
        // Window queries go before the lock: the shell answers them on its own thread.
        double const s = window_scale(window);
        auto const inner = window.inner_size();
        std::lock_guard lock(cache.m_lock);
        cache.m_has_previous = cache.m_record.has_value();
        if (cache.m_record) {
            cache.m_previous_x = cache.m_record->x;
            cache.m_previous_y = cache.m_record->y;
        }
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
            if (cache.m_moved && cache.m_record && cache.m_has_previous) {
                cache.m_record->x = cache.m_previous_x;
                cache.m_record->y = cache.m_previous_y;
            }
            cache.m_moved = false;
            return;
        }
        cache.m_moved = false;
        if (resized->size.width == 0 || resized->size.height == 0)
            return;
        PhysicalPosition position = outer ? *outer : PhysicalPosition {};
        if (cache.m_record)
            position = { cache.m_record->x, cache.m_record->y };
        cache.m_record = WindowRecord { resized->size.width / s, resized->size.height / s, 2, position.x, position.y, false };
    }
}

void save_window_state(WindowStateCache* cache, GeometryWindow* main_window, std::optional<std::filesystem::path> const& folder)
{
    if (!cache)
        return;
    bool const maximized = main_window && query_or_no(main_window->is_maximized());
    std::optional<WindowRecord> record;
    {
        std::lock_guard lock(cache->m_lock);
        record = cache->m_record;
    }
    if (!record || !folder)
        return;
    record->maximized = maximized;
    auto const text = window_state_text(*record);
    if (!platform::create_folders(*folder))
        return;
    if (!platform::write_file_atomic(*folder / window_state_file_name, text, 0600))
        return;
    (void)platform::remove_file_quiet(*folder / legacy_window_state_file_name);
}

}
