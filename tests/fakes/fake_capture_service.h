// SPDX-License-Identifier: MIT
// The fake service as a signed-in device meets it during the capture loop: "/api/me" of a
// full account, "/api/moment" whose NOW slot opens when the program first asks (or a while
// after), "/api/desktop/meta" with the server's time, "POST /api/clips" that takes a clip
// and answers its new id (the slot is then posted; a clip carried in from before login
// takes no slot), and the PUTs of each posted clip's small versions. Every request stays in `service.requests()`;
// a test replaces any route with `service.on` to play a broken service.
//
// Its desktop page stands in for the player's window: it reads the program's status
// through the page interface whenever it changes and reports it, and runs the commands a
// test queues as if the player pressed their buttons.
#pragma once

#include "fakes/fake_service.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::testing {

struct FakeCaptureServiceOptions {
    /// How long after the first moment poll the NOW slot opens. The program polls again
    /// only at its day loop's next pass (up to a minute later), so the default opens the
    /// slot as the program first asks.
    std::chrono::milliseconds open_after { 0 };
    /// How long the slot stays open for capture.
    std::chrono::milliseconds window { std::chrono::minutes(10) };
};

class FakeCaptureService {
public:
    explicit FakeCaptureService(FakeCaptureServiceOptions options = {});
    FakeCaptureService(FakeCaptureService const&) = delete;
    FakeCaptureService& operator=(FakeCaptureService const&) = delete;

    /// The service's day ("YYYY-MM-DD" in its region, nine hours ahead of UTC).
    std::string const& day() const { return m_day; }
    /// Unix ms at which the NOW slot opens; nothing before the first poll.
    std::optional<std::uint64_t> opens_at() const;
    /// The ids answered to accepted posts, in order ("clip-1", "clip-2", ...).
    std::vector<std::string> posted_ids() const;

    /// The accepted clip posts (answered 200), in order.
    std::vector<FakeRequest> posts() const;
    /// The PUTs of small versions ("/api/clips/<id>/small" and ".../poster-small").
    std::vector<FakeRequest> small_puts() const;
    /// Requests of `method` to `path`, in order.
    std::vector<FakeRequest> requests_to(std::string_view method, std::string_view path) const;

    /// A clip of the player posted earlier into today's hourly slot `slot` and not yet sent:
    /// the moment answers `slot` as the current slot, posted while the clip is there.
    void add_unsent_hourly_clip(std::string id, std::string slot);
    /// The ids of the clips deleted (DELETE "/api/clips/<id>"), in order. GET
    /// "/api/clips/unsent" lists the accepted posts and the hourly clip until then.
    std::vector<std::string> deleted_ids() const;

    /// Answers the clip post with `answer` instead of accepting it, the next `count` times.
    void refuse_posts(FakeAnswer answer, std::size_t count);
    /// Answers the next `count` PUTs of a small video with `answer` instead of taking them.
    void refuse_small_videos(FakeAnswer answer, std::size_t count);

    /// The program's status as the desktop page last reported it ("null" before any).
    std::string status() const;
    /// Queues `command` for the desktop page to call with `arguments` (a JSON object).
    void press(std::string command, std::string const& arguments = "{}");
    /// Has the desktop page read the status and the queue every `period` from its next look
    /// on (200 ms until then): a benchmark of the program at rest slows the page that drives it.
    void pace_page(std::chrono::milliseconds period);
    /// "<command> ok" or "<command> failed: <error>" for each command the page called.
    std::vector<std::string> pressed() const;

    FakeService service;

private:
    // A posted clip that is not sent yet.
    struct UnsentClip {
        std::string id;
        std::string slot;
        std::uint64_t posted_at { 0 };
    };

    FakeAnswer moment_answer();
    FakeAnswer post_answer(FakeRequest const& request);
    FakeAnswer unsent_answer() const;
    void take_deletes(std::string const& id);

    FakeCaptureServiceOptions m_options;
    std::string m_day;
    mutable std::mutex m_lock;
    std::optional<std::uint64_t> m_opens_at;
    std::vector<std::string> m_posted_ids;
    bool m_now_posted { false };
    std::vector<FakeRequest> m_posts;
    std::string m_status { "null" };
    std::vector<std::string> m_queued;
    std::vector<std::string> m_pressed;
    std::optional<FakeAnswer> m_refusal;
    std::size_t m_refusals_left { 0 };
    std::optional<FakeAnswer> m_small_refusal;
    std::size_t m_small_refusals_left { 0 };
    std::vector<UnsentClip> m_unsent;
    std::optional<std::string> m_hourly_slot;
    std::vector<std::string> m_deleted;
};

/// The part of a multipart request called `name`; nothing when absent.
std::optional<FakePart> form_part(FakeRequest const& request, std::string_view name);

}
