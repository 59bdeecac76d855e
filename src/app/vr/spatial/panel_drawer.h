// SPDX-License-Identifier: MIT
// The spatial panel's drawing thread "vr-panel": the VR thread sends it views and takes
// the finished frames back, never waiting for the drawing. The thread draws only the
// newest view it holds, starts a pass at most every 22 ms, and contains faults of the
// drawing code: after a fault the drawer is made again at once and the same view drawn;
// after a second fault on that view, or when no drawer can be made, the view waits 1 s
// for a retry unless a newer one comes first.
#pragma once

#include "app/vr/spatial/drawer.h"
#include "app/vr/spatial/spatial_view.h"
#include "core/bounded_channel.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace velmarin::vr {

/// The spacing of drawing passes and the wait before a failed view is tried again.
inline constexpr std::chrono::milliseconds panel_pass_spacing { 22 };
inline constexpr std::chrono::milliseconds panel_retry_wait { 1000 };

/// How the thread makes drawers and draws (the spatial drawer unless a test says else).
struct PanelDrawing {
    std::function<std::optional<SpatialDrawer>()> make = spatial_drawer_new;
    std::function<std::optional<SpatialFrame>(SpatialDrawer&, SpatialView const&)> draw = spatial_draw;
};

/// The owner's ends of a running "vr-panel" thread. Dropping it closes both channels and
/// waits for the thread, which notices at its next wait (at most the pass in hand).
class PanelDrawerHandle {
public:
    PanelDrawerHandle(ChannelSender<SpatialView> views, ChannelReceiver<SpatialFrame> frames, std::thread thread,
        std::shared_ptr<std::atomic<bool> const> finished);
    PanelDrawerHandle(PanelDrawerHandle&&) noexcept = default;
    PanelDrawerHandle& operator=(PanelDrawerHandle&&) noexcept;
    ~PanelDrawerHandle();

    /// Queues a view without waiting; false when the thread has ended.
    bool send(SpatialView view);
    /// A frame already waiting, without waiting for one.
    std::optional<SpatialFrame> take_frame();
    /// Whether the thread has ended.
    bool finished() const;
    /// Closes the frame channel alone (the thread ends after its next frame).
    void drop_frames();

private:
    void stop();

    ChannelSender<SpatialView> m_views;
    ChannelReceiver<SpatialFrame> m_frames;
    std::thread m_thread;
    std::shared_ptr<std::atomic<bool> const> m_finished;
};

/// Starts "vr-panel"; none (after logging "[vr] パネルを描くスレッドを作れません: {}") when
/// the thread cannot be started.
std::optional<PanelDrawerHandle> spawn_panel_drawer(PanelDrawing drawing = {});

/// The thread's body: draws the views of `views` and sends the frames to `frames` until
/// either end is dropped.
void panel_drawer_main(ChannelReceiver<SpatialView> views, ChannelSender<SpatialFrame> frames, PanelDrawing const& drawing);

}
