// SPDX-License-Identifier: MIT
#include "fakes/fake_vrchat_spout.h"

#include "core/capture/spout_senders.h"

#include <optional>

namespace velmarin::fakes {

namespace {

using Clock = std::chrono::steady_clock;
// Follows the camera state about 60 times a second on one thread, and publishes, draws or
// withdraws the fake Spout senders to match. The camera callback runs on that thread and outside
// the lock, so it must stay callable until the destructor has joined. The lock guards the sender
// pointers between run and published, while the switches and the frame number are atomics.
constexpr auto frame_interval = std::chrono::nanoseconds(1'000'000'000 / 60);

}

FakeVrchatSpout::FakeVrchatSpout(FakeVrchatSpoutOptions options, std::function<CameraFlags()> camera)
    : m_options(options)
    , m_camera(std::move(camera))
    , m_directory(4096)
{
    m_thread = std::thread([this] { run(); });
}

FakeVrchatSpout::~FakeVrchatSpout()
{
    // The loop sees the flag after its current pass and sleep. The join must finish before the
    // members that run uses are destroyed.
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
}

void FakeVrchatSpout::set_enabled(bool enabled) { m_enabled = enabled; }

std::vector<std::string> FakeVrchatSpout::published() const
{
    std::lock_guard guard(m_lock);
    std::vector<std::string> names;
    if (m_lens)
        names.push_back(m_lens->name());
    if (m_face)
        names.push_back(m_face->name());
    return names;
}

std::uint32_t FakeVrchatSpout::lens_frame() const { return m_lens_frame.load(); }

void FakeVrchatSpout::run()
{
    std::optional<Clock::time_point> wanted_since;
    Clock::time_point shown_since;
    auto next = Clock::now();
    while (!m_stopping) {
        auto const now = Clock::now();
        auto const camera = m_camera();
        bool const wanted = m_enabled && camera.mode == 2 && camera.streaming;
        {
            std::lock_guard guard(m_lock);
            if (wanted && !m_lens) {
                // Marks the start of an unbroken wanted period. Any pass that finds the camera off
                // clears it, so the delay then counts from zero again.
                if (!wanted_since)
                    wanted_since = now;
                if (now - *wanted_since >= m_options.delay) {
                    m_lens = std::make_unique<FakeSpoutSender>(std::string(lens_sender_name),
                        FakeTextureShape { m_options.lens_width, m_options.lens_height });
                    // Frame 0 is drawn before the name enters the directory, so whoever finds the
                    // name there finds a picture too.
                    m_lens->texture().draw(0, PatternLook::Lens);
                    m_directory.add(m_lens->name());
                    if (m_options.face_mirror) {
                        m_face = std::make_unique<FakeSpoutSender>(std::string(face_mirror_sender_name),
                            FakeTextureShape { m_options.face_width, m_options.face_height });
                        m_face->texture().draw(0, PatternLook::FaceMirror);
                        m_directory.add(m_face->name());
                    }
                    shown_since = now;
                }
            } else if (!wanted) {
                wanted_since.reset();
                if (m_lens) {
                    // The name leaves the directory first, so the directory never lists a sender
                    // that is already destroyed.
                    m_directory.remove(m_lens->name());
                    m_lens.reset();
                }
                if (m_face) {
                    m_directory.remove(m_face->name());
                    m_face.reset();
                }
                m_lens_frame = 0;
            }
            if (m_lens) {
                // The number comes from elapsed time, not from counting passes: 100 ms after
                // appearing it is 6, even if some passes came late, so numbers are skipped rather
                // than delayed.
                auto const number = static_cast<std::uint32_t>((now - shown_since) / frame_interval);
                m_lens->texture().draw(number, camera.look_at_me ? PatternLook::LensLookingAtPlayer : PatternLook::Lens);
                if (m_face)
                    m_face->texture().draw(number, PatternLook::FaceMirror);
                m_lens_frame = number;
            }
        }
        next += frame_interval;
        // After falling behind, the schedule restarts from now instead of running a burst of
        // passes to catch up.
        if (next < Clock::now())
            next = Clock::now();
        std::this_thread::sleep_until(next);
    }
}

}
