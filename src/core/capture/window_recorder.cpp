// SPDX-License-Identifier: MIT
#include "core/capture/window_recorder.h"

#include "core/capture/vrchat_window.h"
#include "core/diag.h"
#include "platform/fs.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmarin {

namespace {

using namespace std::chrono_literals;

// Records the client area of VRChat's window into a video and a poster. `record_window_clip` finds
// the window, computes the crop and hands `on_window_frame` to the capture, which feeds it one
// picture after another. The handler opens the encoder at the first usable frame and, once the
// duration is over, `finish_when_due` closes it and puts the file's path into the shared
// `WrittenVideo`. After the capture returns, that path and a non-empty file decide between success
// and cleanup, where the encoder is wound down before the files are deleted.
constexpr std::int32_t min_side = 16;
constexpr std::uint32_t format_bgra = 87;
constexpr auto update_interval = 33ms;

std::string ascii_lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A new handler for one start of the capture.
std::unique_ptr<WindowFrameHandler> new_handler(ClientCrop const& crop, std::filesystem::path const& video,
    std::filesystem::path const& poster, std::shared_ptr<WrittenVideo> written, std::shared_ptr<TimeSource> time)
{
    auto handler = std::make_unique<WindowFrameHandler>();
    handler->poster_path = poster;
    handler->crop = crop;
    handler->video_path = video;
    handler->written_video = std::move(written);
    handler->time = std::move(time);
    return handler;
}

// Lets an encoder that never finished wind down here and now, so that nothing writes the
// recording's files after they are deleted.
void wind_down(WindowFrameHandler& handler)
{
    if (!handler.clip_encoder)
        return;
    // Moving out of an optional leaves it engaged, so the reset is what makes a second `wind_down`
    // or a later frame see that no encoder is left.
    ClipEncoder encoder = std::move(*handler.clip_encoder);
    handler.clip_encoder.reset();
    abandon_clip_encoder(std::move(encoder));
}

// The handed-over picture of the whole frame: rows top-down, packed.
GpuSurface whole_surface(platform::CapturedFrame const& frame)
{
    // Copying row by row drops the padding between rows: at width 1920 a row is 7680 bytes, so
    // with a pitch of 7936 the last 256 bytes of each are skipped. The pitch must be at least the
    // packed row.
    std::size_t const row = std::size_t(frame.width) * 4;
    GpuSurface surface { std::vector<std::uint8_t>(row * frame.height), frame.width, frame.height };
    for (std::uint32_t y = 0; y < frame.height; ++y)
        std::copy_n(frame.pixels.data() + std::size_t(y) * frame.row_pitch, row, surface.bgra.data() + y * row);
    return surface;
}

}

std::string client_crop_text(ClientCrop const& crop)
{
    return fmt::format("ClientCrop {{ x: {}, y: {}, w: {}, h: {} }}", crop.x, crop.y, crop.w, crop.h);
}

CropInFrame clip_crop(ClientCrop const& crop, std::uint32_t width, std::uint32_t height)
{
    // Worked in 64 bits so that sums of crop values cannot overflow. A crop at (-8, 31) of
    // 1920x1080 in a 1900x1100 frame gives left 0 and width min(1900, 1912) = 1900, top 31 and
    // height min(1069, 1080) = 1069. A crop wholly outside gives a size of 0.
    std::int64_t const w = width;
    std::int64_t const h = height;
    std::int64_t const left = std::min<std::int64_t>(w, std::max<std::int64_t>(crop.x, 0));
    std::int64_t const top = std::min<std::int64_t>(h, std::max<std::int64_t>(crop.y, 0));
    // A corner outside the picture also shortens the size by the part that lies outside.
    std::int64_t const cw = std::min<std::int64_t>(w - left, std::max<std::int64_t>(std::int64_t(crop.w) + std::min(crop.x, 0), 0));
    std::int64_t const ch = std::min<std::int64_t>(h - top, std::max<std::int64_t>(std::int64_t(crop.h) + std::min(crop.y, 0), 0));
    return CropInFrame { static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(cw),
        static_cast<std::uint32_t>(ch) };
}

Result<void> finish_when_due(WindowFrameHandler& handler, platform::CaptureControl& control)
{
    // Time is checked only when this is called, so the clip ends with the first handled frame at
    // or past the duration, not at the exact millisecond.
    if (!handler.started || handler.time->monotonic_ms() - *handler.started < handler.duration.count())
        return {};
    // The encoder was already finished by an earlier frame; frames that still arrive just repeat
    // the stop request.
    if (!handler.clip_encoder) {
        control.request_stop();
        return {};
    }
    ClipEncoder encoder = std::move(*handler.clip_encoder);
    handler.clip_encoder.reset();
    auto finished = finish_clip_encoder(std::move(encoder));
    // Asked before the result is looked at, so the capture ends even when finishing failed.
    control.request_stop();
    if (!finished)
        return fail(std::move(finished).error());
    std::lock_guard guard(handler.written_video->lock);
    handler.written_video->path = std::move(finished->path);
    return {};
}

Result<void> on_window_frame(WindowFrameHandler& handler, platform::CapturedFrame const& frame,
    platform::CaptureControl& control)
{
    auto const cut = clip_crop(handler.crop, frame.width, frame.height);
    // Clearing the lowest bit rounds down to an even size: 1081 becomes 1080. The minimum below is
    // tested on the unrounded size.
    std::uint32_t const ew = cut.width & ~1u;
    std::uint32_t const eh = cut.height & ~1u;
    // Too small a picture is an error only before the encoder is open. Later, as when the window
    // is minimised while recording, the frame is skipped, but the time check still runs so that
    // the recording can end.
    if (cut.width < min_side || cut.height < min_side) {
        if (!handler.encoder_opened)
            return fail(fmt::format("録画できる大きさがありません（{}×{}）。VRChat のウィンドウが最小化されているか、小さすぎます", ew, eh));
        return finish_when_due(handler, control);
    }

    if (!handler.encoder_opened) {
        diag_log(fmt::format("録画: フレーム {}x{} / クライアント範囲 {} → 切り出し ({},{}) {}x{}", frame.width, frame.height,
            client_crop_text(handler.crop), cut.left, cut.top, ew, eh));
        handler.clip_encoder.emplace(TRY(open_clip_encoder(handler.video_path, ew, eh, encoder_override_from_env())));
        // Stays true after the encoder is finished, so a late frame does not open a second one on
        // the same path. The size stored here holds for the whole video, whatever size later
        // frames have.
        handler.encoder_opened = true;
        handler.enc_width = ew;
        handler.enc_height = eh;
    }
    // The duration counts from here, after the encoder has opened, so a slow opening does not
    // shorten the clip.
    if (!handler.started)
        handler.started = handler.time->monotonic_ms();

    auto const* encoder = handler.clip_encoder ? &*handler.clip_encoder : nullptr;
    // The frame can be handed over uncut only if the crop covers it exactly, its size is even and
    // equal to the encoder's, and its format needs no conversion. A single mismatch sends it
    // through the copying path below.
    bool const direct = encoder && encoder->mode == EncoderMode::Gpu && encoder->gpu && cut.left == 0 && cut.top == 0
        && ew == frame.width && eh == frame.height && ew == handler.enc_width && eh == handler.enc_height
        && frame.format == format_bgra;
    if (direct) {
        if (handler.poster_path) {
            auto poster = std::move(*handler.poster_path);
            // Cleared before saving, so the poster is attempted once, whether or not the save
            // succeeds.
            handler.poster_path.reset();
            TRY(save_surface_poster(poster, frame.pixels, frame.row_pitch, frame.width, frame.height, frame.format));
        }
        TRY(submit_gpu_surface(*handler.clip_encoder, whole_surface(frame), frame.time));
        return finish_when_due(handler, control);
    }

    // Only the crop is read: its rows start at (left, top) and keep the frame's pitch.
    std::size_t const offset = std::size_t(cut.top) * frame.row_pitch + std::size_t(cut.left) * 4;
    // `subspan` needs an offset within the buffer, so a too large one is clamped to give an empty
    // span. For left 8, top 31 and a pitch of 7744 the offset is 31 * 7744 + 8 * 4 = 240096.
    auto rows = frame.pixels.subspan(std::min(offset, frame.pixels.size()));
    auto pixels = copy_frame_rows(rows, frame.row_pitch, frame.format != format_bgra, ew, eh);
    if (!pixels)
        return fail(fmt::format("フレームの行のピッチが足りません（pitch={}）", frame.row_pitch));
    // A window resized during the recording, say from 1920x1080 to 1280x720, is fitted to the size
    // the encoder was opened with. The poster is saved after this step and so has the video's
    // size.
    if (ew != handler.enc_width || eh != handler.enc_height)
        pixels = fit_frame(*pixels, ew, eh, handler.enc_width, handler.enc_height);
    if (handler.poster_path) {
        auto poster = std::move(*handler.poster_path);
        handler.poster_path.reset();
        TRY(save_frame_poster(poster, *pixels, handler.enc_width, handler.enc_height));
    }
    if (handler.clip_encoder)
        TRY(submit_frame(*handler.clip_encoder, *pixels, frame.time));
    return finish_when_due(handler, control);
}

void discard_recording_files(std::filesystem::path const& video, std::filesystem::path const& poster)
{
    platform::remove_file_quiet(video);
    platform::remove_file_quiet(poster);
    platform::remove_file_quiet(cpu_output_path(video));
}

Result<RecordedClip> record_window_clip(std::filesystem::path const& dir, std::string const& name, WindowRecorderEnv const& env)
{
    TRY(platform::create_folders(dir));

    auto windows = platform::open_window_system();
    if (!windows)
        return fail(fmt::format("{} のウィンドウが見つかりません: {}", vrchat_window_title, windows.error().full_text()));
    auto list = (*windows)->top_level_windows();
    if (!list)
        return fail(fmt::format("{} のウィンドウが見つかりません: {}", vrchat_window_title, list.error().full_text()));
    auto window = find_vrchat_window(*list, std::nullopt);
    if (!window)
        return fail(fmt::format("{} のウィンドウが見つかりません: {}", vrchat_window_title, "該当するウィンドウがありません"));

    auto frame = (*windows)->frame_bounds(window->handle);
    if (!frame)
        return fail(std::move(frame).error().context("ウィンドウの枠の位置を取得できません"));
    auto size = (*windows)->client_size(window->handle);
    if (!size)
        return fail(std::move(size).error().context("ウィンドウの中身の大きさを取得できません"));
    auto origin = (*windows)->client_origin(window->handle);
    if (!origin)
        return fail("ウィンドウの中身の位置を取得できません");
    if (size->width < min_side || size->height < min_side)
        return fail("VRChat のウィンドウが最小化されているため録画できません");
    // Subtracting the frame's corner turns the client origin into a position inside the captured
    // picture: origin (108, 131) and frame corner (100, 100) give x 8, y 31.
    ClientCrop const crop { origin->x - frame->left, origin->y - frame->top, size->width, size->height };

    auto const video = dir / (name + ".mp4");
    auto const poster = dir / (name + ".jpg");
    auto written = std::make_shared<WrittenVideo>();
    platform::CaptureSettings settings;
    settings.cursor_capture = false;
    settings.border_required = false;
    settings.min_update_interval = update_interval;

    // Holds `settings` by reference, so the values reset before the second attempt take effect
    // there. The handler is held by reference too and must outlive the capture.
    auto capture = [&](WindowFrameHandler& handler) {
        return platform::capture_window(
            window->handle, settings,
            [&handler](platform::CapturedFrame const& f, platform::CaptureControl& c) { return on_window_frame(handler, f, c); },
            *env.control);
    };
    auto handler = new_handler(crop, video, poster, written, env.time);
    auto captured = capture(*handler);
    // The error is recognised by its text, in any ASCII case. The second attempt leaves the border
    // and update interval unset, while the cursor stays off.
    if (!captured && ascii_lower(captured.error().full_text()).find("not supported") != std::string::npos) {
        wind_down(*handler);
        discard_recording_files(video, poster);
        settings.border_required.reset();
        settings.min_update_interval.reset();
        // The first handler cannot be reused: it may have given up its poster path, set its start
        // time and marked its encoder as opened.
        handler = new_handler(crop, video, poster, written, env.time);
        captured = capture(*handler);
    }
    if (!captured) {
        wind_down(*handler);
        discard_recording_files(video, poster);
        return fail(fmt::format("録画に失敗しました: {}", captured.error().full_text()));
    }

    // Only a file that finishing the encoder reported counts: a capture that ended on its
    // own (the window closed) leaves an unfinished encoder and no such file.
    std::optional<std::filesystem::path> result;
    {
        std::lock_guard guard(written->lock);
        result = written->path;
    }
    auto const length = result ? platform::file_size(*result) : std::nullopt;
    if (!result || !length || *length == 0) {
        wind_down(*handler);
        discard_recording_files(video, poster);
        // The encoder may report a path other than `video`, which `discard_recording_files` would
        // not necessarily cover.
        if (result && result->compare(video) != 0)
            platform::remove_file_quiet(*result);
        return fail("録画に失敗しました（VRChat が閉じられた可能性があります）");
    }

    RecordedClip clip;
    clip.video = *result;
    clip.poster = poster;
    clip.from_lens = false;
    return clip;
}

void bring_vrchat_to_front()
{
    auto windows = platform::open_window_system();
    if (!windows)
        return;
    auto list = (*windows)->top_level_windows();
    if (!list)
        return;
    if (auto window = find_vrchat_window(*list, std::nullopt))
        (void)(*windows)->raise(window->handle); // nothing is reported either way
}

}
