// SPDX-License-Identifier: MIT
#include "app/engine/report.h"

#include "app/engine/engine_api.h"
#include "app/engine/status.h"
#include "core/api/account.h"
#include "core/api/web_url.h"
#include "core/diag.h"
#include "core/json_writer.h"
#include "core/log_parser.h"
#include "core/log_tailer.h"
#include "core/oscquery.h"
#include "core/tasks.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/system_info.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace velmarin {

namespace {

// The process-wide state of sending: one send at a time, and when the last one went.
struct ReportGate {
    // Set by the send that wins the exchange in send_diag_report and cleared by its BusyRelease.
    std::atomic<bool> busy { false };
    // Guards last_sent_mono_ms only; it is held for short reads and writes, not during a send.
    std::mutex lock;
    // Monotonic, so changes to the wall clock do not affect the spacing. Empty until a send has
    // succeeded.
    std::optional<std::int64_t> last_sent_mono_ms;
};

// The static local is created on the first call, which the language makes thread-safe, and is
// shared by all later callers.
ReportGate& report_gate()
{
    static ReportGate gate;
    return gate;
}

// Clears the busy flag on every way out of a send that took it.
class BusyRelease {
public:
    // Expects a flag the caller has already set. Built before the flag is won, it would clear the
    // flag of another send that is still running.
    explicit BusyRelease(std::atomic<bool>& busy)
        : m_busy(busy)
    {
    }
    BusyRelease(BusyRelease const&) = delete;
    BusyRelease& operator=(BusyRelease const&) = delete;
    // The release store pairs with the acquiring exchange in send_diag_report, so the next send
    // sees what this one wrote.
    ~BusyRelease() { m_busy.store(false, std::memory_order_release); }

private:
    std::atomic<bool>& m_busy;
};

unexpected<Error> refuse(std::string word) { return fail(std::move(word)); }

Tristate tristate_of(OscJudgement judgement)
{
    switch (judgement) {
    case OscJudgement::Off:
        return Tristate::No;
    case OscJudgement::Usable:
        return Tristate::Yes;
    case OscJudgement::Unknown:
        return Tristate::Unknown;
    }
    // Reached only by a value outside the named enumerators; it reads as unknown rather than as a
    // definite answer.
    return Tristate::Unknown;
}

Tristate tristate_of(CameraState camera)
{
    switch (camera) {
    case CameraState::Closed:
        return Tristate::No;
    case CameraState::Open:
        return Tristate::Yes;
    case CameraState::Unknown:
        return Tristate::Unknown;
    }
    return Tristate::Unknown;
}

// The visitor is instantiated for each alternative of the variant. A new alternative would compile
// and fall into the last branch as "ready", so extend the chain along with the variant.
std::string capture_state_word(CaptureState const& capture)
{
    return std::visit(
        [](auto const& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, CaptureIdle>)
                return "idle";
            else if constexpr (std::is_same_v<S, CaptureArmed>)
                return "armed";
            else if constexpr (std::is_same_v<S, CaptureRecording>)
                return "recording";
            else
                return "ready";
        },
        capture);
}

// Where the OSCQuery port in use came from: the log, the probe, or both.
std::string oscq_source_word(OscQueryBlock const& oscquery)
{
    // Must come first: with nothing in effect, two empty endpoints would compare equal and be
    // reported as "log+probe".
    if (!oscquery.effective)
        return "none";
    // Sources are told apart by value. With 50000 in effect, a probe that found 50000 and a log
    // that named 49000 give "probe".
    bool const from_log = oscquery.log_endpoint == oscquery.effective;
    bool const from_probe = oscquery.probe_endpoint == oscquery.effective;
    if (from_probe && from_log)
        return "log+probe";
    if (from_probe)
        return "probe";
    return "log";
}

std::string trimmed_copy(std::string_view text) { return std::string(trim_unicode_space(text)); }

// An environment variable that is set and not blank.
std::optional<std::string> env_value(std::string_view name)
{
    auto value = platform::env_var(name);
    if (!value || trim_unicode_space(*value).empty())
        return std::nullopt;
    return value;
}

// Steps up one level, so /a/b/c gives /a/b. A lookup that failed or a path without a parent gives
// nothing, and the caller then adds no folder.
std::optional<std::string> parent_text(Result<std::filesystem::path> const& folder)
{
    if (!folder || !folder->has_parent_path())
        return std::nullopt;
    return folder->parent_path().string();
}

// Call it only with a failed result, since it reads the error without checking.
template<typename T>
std::string probe_error_text(Result<T> const& result)
{
    return error_text_for_report(result.error());
}

}

std::string sent_diag_report_json(SentDiagReport const& report)
{
    auto const& c = report.redacted;
    JsonWriter out(JsonLayout::Compact, BadUtf8::Replace);
    out.begin_object();
    out.key("id").text(report.id);
    out.key("expires_at").number(report.expires_at);
    out.key("text").text(report.text);
    out.key("bytes").number(report.bytes);
    out.key("redacted").begin_object();
    // An array of pairs rather than a map, because the members are written in exactly this order.
    std::pair<std::string_view, std::uint64_t> const counts[] = {
        { "path", c.path },
        { "passphrase", c.passphrase },
        { "url", c.url },
        { "token", c.token },
        { "id", c.id },
        { "name", c.name },
        { "mail", c.mail },
        { "ip", c.ip },
    };
    for (auto const& [name, count] : counts)
        out.key(name).number(count);
    out.end_object();
    out.end_object();
    return out.take();
}

// Copies plain values out of the state and keeps no reference to it, so the result can be used
// after the lock is gone.
DiagSnapshot diag_snapshot(EngineState const& state, std::uint64_t now_mono)
{
    auto const& settings = state.settings;
    auto const& flow = state.capture_flow;
    DiagSnapshot s;
    // The comparison keeps the unsigned subtraction from wrapping. Whole seconds are rounded down:
    // a block until 12500 seen at 10000 gives 2, and one with under a second left gives 0.
    if (flow.lens_skip_until() && *flow.lens_skip_until() > now_mono)
        s.lens_blocked_secs = (*flow.lens_skip_until() - now_mono) / 1000;
    s.settings = {
        { "allow_window_capture", settings.allow_window_capture },
        { "shutter_outside_window", settings.shutter_outside_window },
        { "chatbox_recording", settings.chatbox_recording },
        { "guide_overlay", settings.guide_overlay },
        { "record_on_camera_open", record_on_open_effective(settings) },
        { "selfie", settings.selfie },
        { "sound", settings.sound },
        { "hourly", settings.hourly },
        { "now", settings.now },
        { "auto_post", settings.auto_post },
        { "include_world", settings.include_world },
        { "xsoverlay", settings.xsoverlay },
        { "vr_overlay", settings.vr_overlay },
        { "vr_shortcut", settings.vr_capture_shortcut },
        { "vr_phone", settings.vr_phone },
    };
    s.first_run = std::string(first_run_word(settings.first_run));
    if (state.account_state.account) {
        s.own_names.push_back(state.account_state.account->display_name);
        if (state.account_state.account->vrc_display_name)
            s.own_names.push_back(*state.account_state.account->vrc_display_name);
    }
    if (state.session.vrc.display_name)
        s.own_names.push_back(*state.session.vrc.display_name);
    // The user id joins the display names in the same list.
    if (state.session.vrc.user_id)
        s.own_names.push_back(*state.session.vrc.user_id);
    std::optional<std::filesystem::path> log_dir;
    if (settings.log_dir)
        log_dir = std::filesystem::path(*settings.log_dir);
    // An empty log_dir is passed on when the setting is absent, leaving the choice of folder to
    // the lookup.
    if (auto folder = vrchat_log_folder(log_dir))
        s.vrchat_log_dir = folder->string();
    s.update_version = state.update.version;
    s.screen_error = state.error;
    s.mode_residue = state.session.camera.pending_mode;
    s.lang = std::string(lang_tag(current_lang()));
    s.osc_state = std::string(osc_status(state, now_mono).state);
    s.oscq_source = oscq_source_word(state.session.oscquery);
    s.capture_state = capture_state_word(state.capture.state());
    s.last_trigger = recording_trigger_word(flow.capture_trigger());
    s.update_state = state.update.state;
    if (state.lens_fail)
        s.lens_fail = std::string(lens_fail_kind_word(state.lens_fail->kind));
    s.clock_offset_ms = clock_skew_ms(state.clock);
    // A count that is not known yet is reported as 0, so 0 does not prove that nothing is waiting.
    s.unsent = state.unsent_count.value_or(0);
    s.oscquery_port = state.session.oscquery.effective;
    s.probe_tries = state.session.vrchat_process.probe_count;
    s.setting_port = settings.osc_port;
    s.paired = signed_in(state);
    s.guest = state.account_state.account && state.account_state.account->is_guest;
    // Both sides lose their trailing slashes first, so a slash at the end alone does not make the
    // server count as a different one.
    s.server_default = without_trailing_slashes(settings.server_url) == without_trailing_slashes(default_server_url);
    s.log_dir_custom = settings.log_dir.has_value();
    s.vrchat_running = state.session.vrchat_running;
    s.signed_in = state.session.vrc.user_id.has_value();
    s.in_world = state.session.vrc.instance_key.has_value();
    // Either record of a failed start is enough: the flag on the OSCQuery side or a failure text
    // on the OSC side.
    s.osc_start_failed = state.session.oscquery.osc_start_failed || state.session.osc.start_failure_text.has_value();
    s.off_suspected = state.session.osc.likely_off;
    s.vrc_log_error_only = state.session.osc.log_only_errors;
    s.port_taken = state.session.osc.port_owner.has_value();
    s.osc_ok = tristate_of(state.session.osc.judgement);
    s.camera_open = tristate_of(state.session.camera.state);
    return s;
}

ReportEnvironment current_report_environment(Engine& engine)
{
    ReportEnvironment env;
    if (auto path = platform::executable_path(); path && path->has_filename())
        env.exe_name = path->filename().string();
    // The distribution stands for the product, the kernel's release for the build and its
    // first number for the major version.
    auto os = platform::os_version();
    env.os_product = std::move(os.name);
    if (os.kernel_release) {
        // The leading digits become the major version: "6.8.0-45" stops at index 1 and gives "6".
        // A release of digits only yields npos and is taken whole; one that starts with another
        // character leaves os_major unset.
        auto const digits = os.kernel_release->find_first_not_of("0123456789");
        if (digits != 0)
            env.os_major = os.kernel_release->substr(0, digits);
        // Moved last, because the major version is cut from this string above.
        env.os_build = std::move(os.kernel_release);
    }
    env.webview_version = engine.app->webview_version();

    // The Windows folder variables first; where they are unset, the folders that stand
    // for them here (the temporary folder, the state and data homes, the home folder).
    auto add = [&](std::optional<std::string> value, std::string_view placeholder) {
        if (value)
            env.folders.emplace_back(std::move(*value), std::string(placeholder));
    };
    // TMPDIR is asked only when both Windows names are unset or blank; one of them being set is
    // enough to skip it.
    auto temp = env_value("TEMP");
    auto tmp = env_value("TMP");
    if (!temp && !tmp)
        temp = env_value("TMPDIR");
    // Both variables share one placeholder, and each that has a value gets its own entry, even if
    // the two name the same folder.
    add(std::move(temp), "%TEMP%");
    add(std::move(tmp), "%TEMP%");
    auto local = env_value("LOCALAPPDATA");
    // The folder above the program's own data folder stands in here, since the Windows variable
    // names the shared parent and not one program's folder.
    add(local ? std::move(local) : parent_text(platform::local_data_dir()), "%LOCALAPPDATA%");
    auto roaming = env_value("APPDATA");
    add(roaming ? std::move(roaming) : parent_text(platform::roaming_data_dir()), "%APPDATA%");
    add(user_home_dir(), "%USERPROFILE%");

    // The three names are tried in turn, and the first that is set and not blank wins.
    env.user_name = env_value("USERNAME");
    if (!env.user_name)
        env.user_name = env_value("USER");
    if (!env.user_name)
        env.user_name = env_value("LOGNAME");
    return env;
}

DiagReportDeps DiagReportDeps::system()
{
    DiagReportDeps deps;
    // The namespace is spelled out because, inside this member function, the bare name would find
    // the data member of the same name instead of the free function. The same holds for
    // read_camera_mode.
    deps.read_osc_port = [](std::uint16_t port) { return velmarin::read_osc_port(port, report_probe_limit); };
    deps.read_camera_mode = [](std::uint16_t port) { return velmarin::read_camera_mode(port, report_probe_limit); };
    deps.collect_facts = [](std::span<std::uint16_t const> ports, std::optional<std::filesystem::path> const& folder) {
        return collect_diag_facts(ports, folder);
    };
    deps.environment = current_report_environment;
    return deps;
}

// Keeps first-seen order. A setting of 9000 with a probed port of 9010 gives 9000, 9001, 9010; a
// setting of 9001 with no probed port adds nothing.
std::vector<std::uint16_t> report_candidate_ports(std::uint16_t setting_port, std::optional<std::uint16_t> probed_port)
{
    std::vector<std::uint16_t> ports { 9000, 9001 };
    auto add = [&](std::uint16_t port) {
        if (std::ranges::find(ports, port) == ports.end())
            ports.push_back(port);
    };
    add(setting_port);
    if (probed_port)
        add(*probed_port);
    return ports;
}

// Checks the guards from cheapest to dearest, copies the state, then does the slow work without
// the state lock: probes, facts, text, upload. The time of the send is stored only after the
// upload succeeds, so a failed attempt can be repeated at once.
Result<SentDiagReport> send_diag_report(Engine& engine, DiagReportDeps const& deps)
{
    // The lock is a temporary that ends with the condition, so it is free again before the state
    // is locked for the snapshot.
    if (!signed_in(*lock_state(engine)))
        return refuse("need_login");
    auto& gate = report_gate();
    // The exchange tests and sets in one step, so of two simultaneous calls exactly one sees
    // false. The loser returns before a BusyRelease exists and leaves the winner's flag alone.
    if (gate.busy.exchange(true, std::memory_order_acq_rel))
        return refuse("busy");
    BusyRelease release(gate.busy);

    std::int64_t const now = engine.time->monotonic_ms();
    {
        std::lock_guard guard(gate.lock);
        if (gate.last_sent_mono_ms) {
            // Clamped at 0, so a stored time later than now cannot stretch the wait beyond the
            // full spacing.
            std::int64_t const elapsed = std::max<std::int64_t>(0, now - *gate.last_sent_mono_ms);
            // Seconds are rounded down but never below 1: after 15,500 ms the rest of 44,500 ms
            // gives "too_soon:44", and after 59,600 ms the rest of 400 ms gives "too_soon:1".
            if (elapsed < report_spacing_ms)
                return refuse(fmt::format("too_soon:{}", std::max<std::int64_t>(1, (report_spacing_ms - elapsed) / 1000)));
        }
    }

    DiagSnapshot snapshot;
    {
        // The inner scope ends the state lock before the network requests, which would otherwise
        // block everything else that needs the state.
        auto state = lock_state(engine);
        snapshot = diag_snapshot(*state, monotonic_now_ms(engine));
    }

    // Both stay skipped when no OSCQuery port is in effect; a skipped probe is thereby distinct
    // from one that failed with a text.
    OscPortProbe port_probe = ProbeSkipped {};
    CameraModeProbe mode_probe = ProbeSkipped {};
    std::optional<std::uint16_t> probed_port;
    if (snapshot.oscquery_port) {
        auto port = deps.read_osc_port(*snapshot.oscquery_port);
        if (port) {
            port_probe = *port;
            probed_port = *port;
        } else {
            port_probe = probe_error_text(port);
        }
        // Asked even when the port read failed, since each probe records its own result. Neither
        // failure stops the report.
        auto mode = deps.read_camera_mode(*snapshot.oscquery_port);
        if (mode)
            mode_probe = *mode;
        else
            mode_probe = probe_error_text(mode);
    }

    auto const ports = report_candidate_ports(snapshot.setting_port, probed_port);
    std::optional<std::filesystem::path> log_folder;
    if (snapshot.vrchat_log_dir)
        log_folder = std::filesystem::path(*snapshot.vrchat_log_dir);
    std::optional<CollectedFacts> collected;
    // The facts are assigned inside the task body, so the optional is still empty if the body ends
    // early, which is how that failure is noticed below.
    run_task_body("report-facts", [&] { collected = deps.collect_facts(ports, log_folder); });
    if (!collected) {
        diag_log("[report] ログを集められませんでした（panic）");
        return refuse("collect_failed");
    }
    // The probe results are put in here because collect_diag_facts does not fill these two fields.
    collected->facts.osc_port_probe = std::move(port_probe);
    collected->facts.camera_mode_probe = std::move(mode_probe);

    std::int64_t const wall_ms = engine.time->wall_ms();
    // A clock before 1970 would wrap when cast to unsigned, so it becomes 0.
    std::uint64_t const unix_secs = wall_ms < 0 ? 0 : static_cast<std::uint64_t>(wall_ms / 1000);
    auto const environment = deps.environment(engine);
    auto report = build_diag_report_text(snapshot, collected->facts, collected->diag_tail, unix_secs, local_time_text(), environment);

    auto created = post_diag_report(api_client(engine), report.text);
    if (!created) {
        diag_log("[report] ログを送れませんでした: " + error_label(created.error()));
        return refuse(error_kind_code(created.error()));
    }
    {
        std::lock_guard guard(gate.lock);
        // Takes the time afresh instead of reusing the start time, so the spacing runs from the
        // end of the upload however long the send took.
        gate.last_sent_mono_ms = engine.time->monotonic_ms();
    }
    diag_log(fmt::format("[report] ログを送りました（{}・{}・伏せた {} か所）", created->id, byte_size_text(report.text.size()),
        report.counts.total()));
    SentDiagReport sent;
    sent.id = std::move(created->id);
    sent.expires_at = created->expires_at;
    // The size must be read before the next line moves the text away.
    sent.bytes = report.text.size();
    sent.text = std::move(report.text);
    sent.redacted = report.counts;
    return sent;
}

// Independent of the send gate: it neither takes the busy flag nor changes the spacing. The id is
// normalised first, and only the normalised code goes into the request.
Result<void> withdraw_debug_report(Engine& engine, std::string_view id)
{
    auto code = normalize_short_code(id);
    if (!code) {
        // A plain failure: nothing is sent.
        Error const invalid = Error::message("送ったログの番号ではありません");
        diag_log("[report] 送ったログを取り下げられませんでした: " + error_label(invalid));
        return refuse(error_kind_code(invalid));
    }
    auto withdrawn = withdraw_diag_report(api_client(engine), *code);
    if (!withdrawn) {
        diag_log("[report] 送ったログを取り下げられませんでした: " + error_label(withdrawn.error()));
        return refuse(error_kind_code(withdrawn.error()));
    }
    // Logs the id as the caller typed it, without outer space, rather than the normalised code.
    diag_log(fmt::format("[report] 送ったログを取り下げました（{}）", trimmed_copy(id)));
    return {};
}

namespace testing_hooks {

void reset_report_gate()
{
    auto& gate = report_gate();
    gate.busy.store(false);
    // The busy flag is atomic and needs no lock; the stored time does.
    std::lock_guard guard(gate.lock);
    gate.last_sent_mono_ms.reset();
}

}

}
