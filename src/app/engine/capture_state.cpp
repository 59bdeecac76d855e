// SPDX-License-Identifier: MIT
#include "app/engine/capture_state.h"

#include "platform/fs.h"

namespace velmarin {

namespace {

// Writes the capture state as JSON, deletes a clip's files when they lie under a given folder, and
// keeps the camera's state in step with the OSCQuery port. The state is a variant read through
// `Overloaded`, so a new alternative must be handled here. Log events change the stored ports and
// then pass through `recompute_oscquery_endpoint`, which resets the camera when the port in use
// changes; Mode reads enter at `observe_camera_mode`.
template<class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// clang 16 (fuzz builds) does not deduce aggregate template arguments by itself.
template<class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}

char const* slot_kind_word(SlotKind kind)
{
    return kind == SlotKind::Now ? "now" : "hourly";
}

CaptureSlot const* capture_target(CaptureState const& state)
{
    // The exact lambda for idle wins over the generic one, which can then rely on a `target`
    // member. The pointer refers into `state` and dies when another alternative is assigned to it.
    return std::visit(Overloaded {
                          [](CaptureIdle const&) -> CaptureSlot const* { return nullptr; },
                          [](auto const& busy) -> CaptureSlot const* { return &busy.target; },
                      },
        state);
}

void write_capture_slot(JsonWriter& out, CaptureSlot const& slot)
{
    out.begin_object();
    out.key("day").text(slot.day);
    out.key("slot").text(slot.slot);
    out.key("kind").text(slot_kind_word(slot.kind));
    out.key("deadline").optional_number(slot.deadline);
    out.key("window_end").optional_number(slot.window_end);
    out.key("first").boolean(slot.first);
    out.key("local").boolean(slot.local);
    out.key("auto_from").optional_number(slot.auto_from);
    out.key("auto_until").optional_number(slot.auto_until);
    out.end_object();
}

void write_capture_state(JsonWriter& out, CaptureState const& state)
{
    out.begin_object();
    std::visit(Overloaded {
                   [&](CaptureIdle const&) { out.key("state").text("idle"); },
                   [&](CaptureArmed const& armed) {
                       out.key("state").text("armed");
                       out.key("target");
                       write_capture_slot(out, armed.target);
                       out.key("auto_allowed").boolean(armed.auto_allowed);
                       out.key("open_prompt").boolean(armed.open_prompt);
                   },
                   [&](CaptureRecording const& recording) {
                       out.key("state").text("recording");
                       out.key("target");
                       write_capture_slot(out, recording.target);
                       out.key("auto_allowed").boolean(recording.auto_allowed);
                   },
                   [&](CaptureReady const& ready) {
                       out.key("state").text("ready");
                       out.key("target");
                       write_capture_slot(out, ready.target);
                       write_clip_files(out, ready.files);
                   },
               },
        state);
    out.end_object();
}

std::string capture_state_json(CaptureState const& state)
{
    JsonWriter out;
    write_capture_state(out, state);
    return out.take();
}

// Walks both normalised paths until the folder's components run out, then judges what is left of
// `inner`. With folder `/clips`, `/clips/a.mp4` passes, `/clips/../x` becomes `/x` and fails, and
// `/clips2/a` fails because whole components are compared.
bool path_is_inside(std::filesystem::path const& inner, std::filesystem::path const& folder)
{
    auto const a = inner.lexically_normal();
    auto const b = folder.lexically_normal();
    auto a_it = a.begin();
    for (auto b_it = b.begin(); b_it != b.end(); ++b_it) {
        // A trailing separator leaves an empty last element in the folder.
        if (b_it->empty() && std::next(b_it) == b.end())
            break;
        if (a_it == a.end() || *a_it != *b_it)
            return false;
        ++a_it;
    }
    // Something must remain below the folder, and it must not climb back out.
    if (a_it == a.end() || a_it->empty())
        return false;
    // Normalising keeps the leading ".." of a relative path: folder `..` and inner `../../x` match
    // on the first component and leave `..` and `x`, which lies above the folder.
    for (; a_it != a.end(); ++a_it) {
        if (*a_it == "..")
            return false;
    }
    return true;
}

void remove_clip_files(std::filesystem::path const& clips_dir, CaptureReady const& clip)
{
    auto remove_inside = [&](std::filesystem::path const& file) {
        // A path equal to `clips_dir` itself does not pass this check and is left alone.
        if (path_is_inside(file, clips_dir))
            platform::remove_file_quiet(file);
    };
    for (auto const& file : clip_file_paths(clip.files))
        remove_inside(file);
}

char const* camera_state_word(CameraState state)
{
    switch (state) {
    case CameraState::Closed:
        return "closed";
    case CameraState::Open:
        return "open";
    case CameraState::Unknown:
        return "unknown";
    }
    return "unknown";
}

void apply_oscquery_log_event(OscQueryBlock& oscquery, CameraBlock& camera, std::uint8_t kind, std::uint16_t value)
{
    switch (kind) {
    case vrc_log_oscquery_advertised:
        // A newly advertised port outranks a probe result that disagrees: with probe 9000 and
        // value 9001, the probe's port must go or it would win the recompute below.
        if (oscquery.probe_endpoint && *oscquery.probe_endpoint != value)
            oscquery.probe_endpoint.reset();
        oscquery.log_endpoint = value;
        oscquery.osc_start_failed = false;
        break;
    case vrc_log_oscquery_withdrawn:
        // A port other than the withdrawn one stays, so a late withdrawal of an old port does not
        // drop a newer one.
        if (oscquery.probe_endpoint == value)
            oscquery.probe_endpoint.reset();
        if (oscquery.log_endpoint == value)
            oscquery.log_endpoint.reset();
        oscquery.osc_start_failed = false;
        break;
    case vrc_log_osc_start_failed:
        oscquery.osc_start_failed = true;
        break;
    default:
        break;
    }
    recompute_oscquery_endpoint(oscquery, camera);
}

void recompute_oscquery_endpoint(OscQueryBlock& oscquery, CameraBlock& camera)
{
    auto const next = oscquery.probe_endpoint ? oscquery.probe_endpoint : oscquery.log_endpoint;
    // Comparing the optionals also catches a port that appears or vanishes. If the probe's 9000
    // goes while the log holds 9000 too, nothing has changed and the camera's marks stay.
    if (next != oscquery.effective) {
        camera.state = CameraState::Unknown;
        camera.failed_reads = 0;
        camera.pending_mode.reset();
        camera.open_seen_at.reset();
        camera.closed_seen_at.reset();
    }
    oscquery.effective = next;
}

CameraState observe_camera_mode(CameraBlock& camera, std::int32_t mode, std::uint64_t now)
{
    // A match keeps `pending_mode`, so repeated reads stay unknown and the seen times do not move.
    // With pending 1, reading 1 gives unknown; reading 0 then gives closed and clears it, and the
    // next 1 counts as open.
    if (camera.pending_mode == mode) {
        camera.state = CameraState::Unknown;
        return camera.state;
    }
    camera.pending_mode.reset();
    if (mode >= 1) {
        camera.state = CameraState::Open;
        camera.open_seen_at = now;
    } else {
        camera.state = CameraState::Closed;
        camera.closed_seen_at = now;
    }
    return camera.state;
}

}
