// SPDX-License-Identifier: MIT
#include "fakes/fake_capture_service.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>

namespace velmarin::testing {

namespace {

using Json = nlohmann::json;

// Plays a clip service in memory, with routes that answer from state shared under one mutex. The
// first poll of the moment route fixes when the NOW slot opens; an accepted post marks it posted
// and adds routes for that clip's small versions and its deletion, and deleting the clip frees the
// slot again. A second set of routes serves a page that fetches queued commands one at a time,
// runs them and sends back their outcomes and the program's status. Tests steer all this by
// queuing commands, setting refusals or adding an hourly clip, and read copies of the recorded
// state.
constexpr std::int64_t region_offset_min = 540;
constexpr std::uint64_t deadline_after_window_ms = 300'000;

std::uint64_t unix_now_ms()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Shifts the time by the region's offset and formats it as if it were UTC, so the machine's own
// time zone plays no part. With 540 minutes, 16:30 UTC becomes 01:30 of the next day, and that
// next day is returned.
std::string region_day(std::uint64_t unix_ms)
{
    std::time_t const seconds = static_cast<std::time_t>(unix_ms / 1000 + region_offset_min * 60);
    std::tm parts {};
    ::gmtime_r(&seconds, &parts);
    char text[16] {};
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

// Without `opened` the three times stay null. With the default window of 600000 ms, a slot opened
// at T has its window end at T + 600000 and its deadline at T + 900000.
Json now_slot(std::string const& state, std::optional<std::uint64_t> opened, std::uint64_t window_ms, bool posted)
{
    Json slot {
        { "slot", "now" },
        { "kind", "now" },
        { "state", state },
        { "started_at", nullptr },
        { "window_ends_at", nullptr },
        { "deadline", nullptr },
        { "posted", posted },
    };
    if (opened) {
        slot["started_at"] = *opened;
        slot["window_ends_at"] = *opened + window_ms;
        slot["deadline"] = *opened + window_ms + deadline_after_window_ms;
    }
    return slot;
}

// The player's window: reports each new status, calls the queued commands.
constexpr char const* desktop_page = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body>
<h1>Velmarin</h1><p>The stand-in service's page: the program's status as it reads it.</p><p id="capture"></p><script>
var api = window.__VELMARIN__;
var last = "";
var period = 200;
async function send(path, body) { await fetch(path, { method: "POST", body: body }); }
async function step() {
  try {
    var reply = await api.invoke("get_status");
    var status = JSON.stringify(reply);
    if (status !== last) {
      last = status;
      await send("/test/status", status);
      var capture = reply.capture || {};
      document.getElementById("capture").textContent = "Capture: " + capture.state + (capture.target ? " (" + capture.target.slot + ")" : "")
        + " / camera " + (reply.capture_now || {}).camera + (reply.error ? " / " + reply.error : reply.message ? " / " + reply.message : "");
    }
    var next = await (await fetch("/test/next")).text();
    if (next) {
      var call = JSON.parse(next);
      if (call.period_ms) {
        period = call.period_ms;
      } else {
        var outcome;
        try { await api.invoke(call.command, call.args); outcome = call.command + " ok"; } catch (e) { outcome = call.command + " failed: " + String(e); }
        await send("/test/pressed", outcome);
      }
    }
  } catch (e) { await send("/test/pressed", "page failed: " + String(e)); }
  setTimeout(step, period);
}
step();
</script></body></html>)HTML";

}

std::optional<FakePart> form_part(FakeRequest const& request, std::string_view name)
{
    for (auto const& part : request.parts) {
        if (part.name == name)
            return part;
    }
    return std::nullopt;
}

// The day is taken once, here, and stays the same even if the region passes midnight during a
// test. It is therefore read without the lock. The handlers capture `this`, so they depend on the
// object staying where it was built.
FakeCaptureService::FakeCaptureService(FakeCaptureServiceOptions options)
    : m_options(options)
    , m_day(region_day(unix_now_ms()))
{
    service.on("GET", "/api/me",
        FakeAnswer::json(200, R"({"user":{"id":"u1","display_name":"Aki","is_guest":false},"first_clip_at":null})"));
    service.on("GET", "/api/moment", [this](FakeRequest const&) { return moment_answer(); });
    service.on("POST", "/api/clips", [this](FakeRequest const& request) { return post_answer(request); });
    service.on("GET", "/api/clips/unsent", [this](FakeRequest const&) { return unsent_answer(); });
    service.on("GET", "/api/desktop/meta", [](FakeRequest const&) { return FakeAnswer::json(200, Json { { "server_now", unix_now_ms() } }.dump()); });
    FakeAnswer page = FakeAnswer::text(200, desktop_page);
    page.content_type = "text/html";
    service.on("GET", "/desktop/", page);
    service.on("POST", "/test/status", [this](FakeRequest const& request) {
        std::lock_guard guard(m_lock);
        m_status = request.body;
        return FakeAnswer::text(200, "");
    });
    // Each poll takes the oldest entry off the queue, so commands run in the order they were
    // queued. An empty body tells the page there is nothing to do.
    service.on("GET", "/test/next", [this](FakeRequest const&) {
        std::lock_guard guard(m_lock);
        if (m_queued.empty())
            return FakeAnswer::text(200, "");
        auto next = m_queued.front();
        m_queued.erase(m_queued.begin());
        return FakeAnswer::text(200, next);
    });
    // Errors of the page itself arrive here too, as "page failed: ...", so an entry need not
    // belong to a queued command.
    service.on("POST", "/test/pressed", [this](FakeRequest const& request) {
        std::lock_guard guard(m_lock);
        m_pressed.push_back(request.body);
        return FakeAnswer::text(200, "");
    });
}

std::string FakeCaptureService::status() const
{
    std::lock_guard guard(m_lock);
    return m_status;
}

void FakeCaptureService::press(std::string command, std::string const& arguments)
{
    // The arguments are parsed before the lock is taken; text that is not JSON throws here and
    // leaves the queue unchanged.
    auto call = Json { { "command", std::move(command) }, { "args", Json::parse(arguments) } }.dump();
    std::lock_guard guard(m_lock);
    m_queued.push_back(std::move(call));
}

// The period travels through the command queue, so it takes effect after the commands queued
// before it. The page tells it apart by a nonzero `period_ms`, and reports no outcome for it.
void FakeCaptureService::pace_page(std::chrono::milliseconds period)
{
    auto call = Json { { "period_ms", period.count() } }.dump();
    std::lock_guard guard(m_lock);
    m_queued.push_back(std::move(call));
}

std::vector<std::string> FakeCaptureService::pressed() const
{
    std::lock_guard guard(m_lock);
    return m_pressed;
}

std::optional<std::uint64_t> FakeCaptureService::opens_at() const
{
    std::lock_guard guard(m_lock);
    return m_opens_at;
}

std::vector<std::string> FakeCaptureService::posted_ids() const
{
    std::lock_guard guard(m_lock);
    return m_posted_ids;
}

// Searches the log of all requests, so refused posts are found here although posts() leaves them
// out.
std::vector<FakeRequest> FakeCaptureService::requests_to(std::string_view method, std::string_view path) const
{
    std::vector<FakeRequest> out;
    for (auto& request : service.requests()) {
        if (request.method == method && request.path == path)
            out.push_back(std::move(request));
    }
    return out;
}

std::vector<FakeRequest> FakeCaptureService::posts() const
{
    std::lock_guard guard(m_lock);
    return m_posts;
}

std::vector<FakeRequest> FakeCaptureService::small_puts() const
{
    std::vector<FakeRequest> out;
    for (auto& request : service.requests()) {
        // Both endings are needed: "/poster-small" does not end with "/small", because a hyphen
        // stands before its last word.
        if (request.method == "PUT" && request.path.starts_with("/api/clips/")
            && (request.path.ends_with("/small") || request.path.ends_with("/poster-small")))
            out.push_back(std::move(request));
    }
    return out;
}

// A new call replaces the earlier answer and what was left of its count; counts do not add up.
// With a count of 2 the next two posts are refused and the third is judged normally.
void FakeCaptureService::refuse_posts(FakeAnswer answer, std::size_t count)
{
    std::lock_guard guard(m_lock);
    m_refusal = std::move(answer);
    m_refusals_left = count;
}

void FakeCaptureService::refuse_small_videos(FakeAnswer answer, std::size_t count)
{
    std::lock_guard guard(m_lock);
    m_small_refusal = std::move(answer);
    m_small_refusals_left = count;
}

FakeAnswer FakeCaptureService::moment_answer()
{
    std::uint64_t const now = unix_now_ms();
    std::lock_guard guard(m_lock);
    // Only the first poll sets the opening time; later polls compare against it. With `open_after`
    // 0 that same poll already finds the slot open, while with 5000 it answers "waiting" and the
    // slot opens five seconds later.
    if (!m_opens_at)
        m_opens_at = now + static_cast<std::uint64_t>(m_options.open_after.count());
    // There is no upper bound: the slot stays active after its window ends, and the end is only
    // told to the program as a time.
    bool const open = now >= *m_opens_at;
    bool const posted = m_now_posted;
    auto const window_ms = static_cast<std::uint64_t>(m_options.window.count());
    Json now_status = open ? now_slot("active", m_opens_at, window_ms, posted) : now_slot("waiting", std::nullopt, window_ms, false);
    Json moment {
        { "day", m_day },
        { "active", open ? now_status : Json(nullptr) },
        { "now", now_status },
        { "posted_slots", posted ? Json::array({ "now" }) : Json::array() },
        { "server_now", now },
        { "region_offset_min", region_offset_min },
    };
    // The waiting slot carries null times, so this field is what tells the program when to come
    // back.
    if (!open)
        moment["now_starts_at"] = *m_opens_at;
    if (m_hourly_slot) {
        // The hour's slot, open for the hour from now on.
        bool const hourly_posted = std::ranges::any_of(m_unsent, [&](UnsentClip const& clip) { return clip.slot == *m_hourly_slot; });
        // The times are worked out from the current poll, so the hour moves along and the slot
        // does not run out however long a test lasts.
        moment["current"] = Json {
            { "slot", *m_hourly_slot },
            { "start", now - 60'000 },
            { "end", now + 3'600'000 },
            { "deadline", now + 3'600'000 },
            { "window_ends_at", now + 3'600'000 },
            { "posted", hourly_posted },
        };
        if (hourly_posted)
            moment["posted_slots"].push_back(*m_hourly_slot);
    }
    return FakeAnswer::json(200, moment.dump());
}

FakeAnswer FakeCaptureService::post_answer(FakeRequest const& request)
{
    std::string id;
    {
        std::lock_guard guard(m_lock);
        // Refusals come before any check of the form, so even a malformed post uses one up. A
        // refused post gets no id and changes no slot.
        if (m_refusals_left > 0) {
            --m_refusals_left;
            return *m_refusal;
        }
        auto const slot = form_part(request, "slot");
        auto const day = form_part(request, "day");
        auto const carry = form_part(request, "carry");
        if (carry && carry->content == "1") {
            // A clip taken before login goes into the log without a slot.
            if (slot || day)
                return FakeAnswer::json(400, R"({"error":"invalid_request"})");
        } else {
            // Only the NOW slot of the service's own day can be posted to; a missing part is
            // answered the same way as a wrong one.
            if (!slot || slot->content != "now" || !day || day->content != m_day)
                return FakeAnswer::json(409, R"({"error":"slot_closed"})");
            if (m_now_posted)
                return FakeAnswer::json(409, R"({"error":"already_posted"})");
            // Set under the same lock as the check above, so of two posts arriving together only
            // one is accepted.
            m_now_posted = true;
        }
        // Deleting a clip does not shrink `m_posted_ids`, so ids are not reused: after "clip-1" is
        // deleted, the retake becomes "clip-2".
        id = "clip-" + std::to_string(m_posted_ids.size() + 1);
        m_posted_ids.push_back(id);
        m_posts.push_back(request);
        // A carried clip is not listed as unsent, so a DELETE for it answers 404.
        if (!carry || carry->content != "1")
            m_unsent.push_back(UnsentClip { id, "now", unix_now_ms() });
    }
    // The clip's routes are added before the answer gives out its id, so the program's next
    // requests for it find them.
    take_deletes(id);
    service.on("PUT", "/api/clips/" + id + "/poster-small", FakeAnswer::json(200, "{}"));
    // The count is read at each PUT, not when the clip is posted, so refusals set later also apply
    // to clips already accepted. The small poster has a fixed answer and uses none up.
    service.on("PUT", "/api/clips/" + id + "/small", [this](FakeRequest const&) {
        std::lock_guard guard(m_lock);
        if (m_small_refusals_left == 0)
            return FakeAnswer::json(200, "{}");
        --m_small_refusals_left;
        return *m_small_refusal;
    });
    return FakeAnswer::json(200, Json { { "clip", { { "id", id } } } }.dump());
}

void FakeCaptureService::add_unsent_hourly_clip(std::string id, std::string slot)
{
    {
        std::lock_guard guard(m_lock);
        // Copied here because `slot` is moved away on the next line. The value stays after the
        // clip is deleted, so the moment goes on offering this slot, then as not posted.
        m_hourly_slot = slot;
        m_unsent.push_back(UnsentClip { id, std::move(slot), unix_now_ms() });
    }
    take_deletes(id);
}

std::vector<std::string> FakeCaptureService::deleted_ids() const
{
    std::lock_guard guard(m_lock);
    return m_deleted;
}

FakeAnswer FakeCaptureService::unsent_answer() const
{
    std::lock_guard guard(m_lock);
    // Starts as an array so that, with no clips, the answer holds an empty list and not null.
    Json clips = Json::array();
    for (auto const& clip : m_unsent) {
        clips.push_back(Json {
            { "id", clip.id },
            { "user", { { "id", "u1" }, { "display_name", "Aki" } } },
            { "posted_at", clip.posted_at },
            { "day", m_day },
            { "slot", clip.slot },
            { "main", { { "url", "/media/" + clip.id + "/main.mp4" } } },
        });
    }
    return FakeAnswer::json(200, Json { { "clips", clips }, { "count", clips.size() } }.dump());
}

// The player deletes an unsent clip (a retake): its slot is free again.
void FakeCaptureService::take_deletes(std::string const& id)
{
    // `id` is captured by value because the handler outlives this call.
    service.on("DELETE", "/api/clips/" + id, [this, id](FakeRequest const&) {
        std::lock_guard guard(m_lock);
        auto const clip = std::ranges::find_if(m_unsent, [&](UnsentClip const& unsent) { return unsent.id == id; });
        // A clip already deleted is no longer in the list, so repeating the request gives 404 and
        // records nothing.
        if (clip == m_unsent.end())
            return FakeAnswer::json(404, R"({"error":"not_found"})");
        // Read before the erase, which invalidates the iterator. Only the NOW slot has a flag to
        // clear; the hourly slot's posted state is worked out from `m_unsent` at each poll.
        if (clip->slot == "now")
            m_now_posted = false;
        m_unsent.erase(clip);
        m_deleted.push_back(id);
        return FakeAnswer::json(204, "");
    });
}

}
