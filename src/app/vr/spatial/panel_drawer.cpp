// SPDX-License-Identifier: MIT
#include "app/vr/spatial/panel_drawer.h"

#include "core/crash_hook.h"
#include "core/diag.h"
#include "core/thread.h"

#include <fmt/format.h>

#include <exception>

namespace velmarin::vr {

namespace {

using Clock = std::chrono::steady_clock;

// Draws views on a thread of its own, joined to its owner by one channel for views and one for
// frames. spawn_panel_drawer gives one end of each to the thread and the others to a
// PanelDrawerHandle. panel_drawer_main waits for a view, keeps the passes apart, skips to the
// newest view and draws it through draw_guarded, with a drawer that is kept from pass to pass. A
// closed channel is the only signal to end, so the handle closes both before it joins.
enum class Drawn : std::uint8_t {
    Frame,
    Nothing,
    Fault,
};

/// One call of the drawing code behind a barrier: a fault inside is reported to the crash
/// hook and ends here.
Drawn draw_guarded(PanelDrawing const& drawing, SpatialDrawer& drawer, SpatialView const& view, std::optional<SpatialFrame>& frame)
{
    // Any exception becomes Fault, which the loop counts; frame stays empty then, as nothing was
    // assigned to it.
    try {
        frame = drawing.draw(drawer, view);
        // Drawing nothing is no fault: the pass ends without a frame, and the drawer is kept.
        return frame ? Drawn::Frame : Drawn::Nothing;
    } catch (...) {
        report_panic(panic_report_from_exception(std::current_exception()));
        return Drawn::Fault;
    }
}

}

PanelDrawerHandle::PanelDrawerHandle(ChannelSender<SpatialView> views, ChannelReceiver<SpatialFrame> frames,
    std::thread thread, std::shared_ptr<std::atomic<bool> const> finished)
    : m_views(std::move(views))
    , m_frames(std::move(frames))
    , m_thread(std::move(thread))
    , m_finished(std::move(finished))
{
}

PanelDrawerHandle& PanelDrawerHandle::operator=(PanelDrawerHandle&& other) noexcept
{
    // The running thread is ended first, because assigning over a joinable std::thread terminates
    // the program. The self check keeps a handle from stopping its own thread.
    if (this != &other) {
        stop();
        m_views = std::move(other.m_views);
        m_frames = std::move(other.m_frames);
        m_thread = std::move(other.m_thread);
        m_finished = std::move(other.m_finished);
    }
    return *this;
}

PanelDrawerHandle::~PanelDrawerHandle() { stop(); }

void PanelDrawerHandle::stop()
{
    // Closing comes before joining: the thread may be waiting for a view without limit, and only
    // the closed channel wakes it.
    m_views.close();
    m_frames.close();
    join_thread(m_thread);
}

// The channel's send returns a value on failure only, hence the negation.
bool PanelDrawerHandle::send(SpatialView view) { return !m_views.send(std::move(view)).has_value(); }

std::optional<SpatialFrame> PanelDrawerHandle::take_frame()
{
    if (!m_frames) {
        return std::nullopt;
    }
    // The status is dropped, so no frame yet and a closed channel look the same to the caller;
    // finished() tells whether the thread is gone.
    return m_frames.receive_for(std::chrono::milliseconds(0)).second;
}

// A handle that was moved from has no flag and counts as finished.
bool PanelDrawerHandle::finished() const { return !m_finished || m_finished->load(); }

void PanelDrawerHandle::drop_frames() { m_frames.close(); }

void panel_drawer_main(ChannelReceiver<SpatialView> views, ChannelSender<SpatialFrame> frames, PanelDrawing const& drawing)
{
    std::optional<SpatialDrawer> drawer;
    std::optional<SpatialView> pending;
    std::optional<Clock::time_point> last_draw_start;
    // Every way out of the loop goes through here, so the drawer is destroyed on the thread that
    // made it, before the channels close.
    auto const end = [&] {
        drawer.reset();
        frames.close();
        views.close();
    };
    for (;;) {
        // 1. The next view: without limit, or the pending one again after the retry wait
        // unless a newer one comes first.
        std::optional<SpatialView> view;
        if (!pending) {
            view = views.receive();
            if (!view) {
                return end();
            }
        } else {
            auto [status, newer] = views.receive_for(panel_retry_wait);
            if (status == ReceiveStatus::Closed) {
                return end();
            }
            view = newer ? std::move(newer) : std::move(pending);
        }
        // Needed even after the move above: a moved-from optional still holds a value, and the
        // next turn would take it for a view to retry.
        pending.reset();

        // 2. At most one pass every 22 ms.
        if (last_draw_start) {
            // Measured from start to start: 8 ms after the last start it sleeps 14 ms, after 30 ms
            // not at all.
            auto const since = Clock::now() - *last_draw_start;
            if (since < panel_pass_spacing) {
                std::this_thread::sleep_for(panel_pass_spacing - since);
            }
        }

        // 3. Only the newest view is drawn.
        for (;;) {
            // Runs after the sleep so that views which came meanwhile count: with three queued,
            // the third is drawn.
            auto [status, newer] = views.receive_for(std::chrono::milliseconds(0));
            if (status == ReceiveStatus::Closed) {
                return end();
            }
            if (!newer) {
                break;
            }
            view = std::move(newer);
        }

        // 4-5. The pass.
        last_draw_start = Clock::now();
        std::uint32_t attempts = 0;
        for (;;) {
            // The first fault leaves attempts at 1 and the view is tried again; the second makes
            // it 2, and the view is put aside here.
            if (attempts > 1) {
                diag_log(fmt::format("[vr] パネルを描けませんでした。{} ms あとに描き直します", panel_retry_wait.count()));
                pending = std::move(view);
                break;
            }
            if (!drawer) {
                drawer = drawing.make();
                if (!drawer) {
                    diag_log(fmt::format("[vr] パネルの描き手を作れません（GDI）。{} ms あとに描き直します", panel_retry_wait.count()));
                    pending = std::move(view);
                    break;
                }
            }
            std::optional<SpatialFrame> frame;
            Drawn const drawn = draw_guarded(drawing, *drawer, *view, frame);
            if (drawn == Drawn::Fault) {
                ++attempts;
                diag_log(fmt::format("[vr] パネルを描く途中で内部エラー（panic）。描き手を作り直します（{}回目）", attempts));
                // A drawer that faulted may be left half changed, so the next try makes a new one.
                drawer.reset();
                continue;
            }
            // A value from send means the frame channel is closed, so nobody takes frames any
            // more.
            if (drawn == Drawn::Frame && frames.send(std::move(*frame))) {
                return end();
            }
            break;
        }
    }
}

std::optional<PanelDrawerHandle> spawn_panel_drawer(PanelDrawing drawing)
{
    auto [view_sender, view_receiver] = make_channel<SpatialView>();
    auto [frame_sender, frame_receiver] = make_channel<SpatialFrame>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto thread = try_spawn_thread("vr-panel",
        [views = std::make_shared<ChannelReceiver<SpatialView>>(std::move(view_receiver)),
            frames = std::make_shared<ChannelSender<SpatialFrame>>(std::move(frame_sender)), drawing = std::move(drawing),
            finished]() mutable {
            // Declared before the body runs and so destroyed after it: the flag is set both on a
            // normal return and when an exception unwinds.
            struct MarkFinished {
                std::atomic<bool>& flag;
                ~MarkFinished() { flag.store(true); }
            } const mark { *finished };
            panel_drawer_main(std::move(*views), std::move(*frames), drawing);
        });
    if (!thread) {
        diag_log(fmt::format("[vr] パネルを描くスレッドを作れません: {}", thread.error().text()));
        return std::nullopt;
    }
    return PanelDrawerHandle(std::move(view_sender), std::move(frame_receiver), std::move(thread.value()), std::move(finished));
}

}
