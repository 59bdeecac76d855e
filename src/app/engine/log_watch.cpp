// SPDX-License-Identifier: MIT
#include "app/engine/log_watch.h"

#include "app/engine/account_prefs.h"
#include "app/engine/status.h"
#include "core/diag.h"
#include "platform/steam.h"

#include <fmt/format.h>

#include <mutex>

namespace velmarin {

namespace {

// The file name of a path as VRChat writes it (Windows separators included).
std::string file_name_of(std::string_view path)
{
    auto cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Only apply_fresh asks for this text, so events read from the backlog change the state without a
// log line of their own. A kind of event without a branch gives nothing and stays unlogged.
std::optional<std::string> fresh_event_line(VrcLogEvent const& event)
{
    return std::visit(
        [](auto const& e) -> std::optional<std::string> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, vrc_log::Authenticated>)
                return "[vrc] VRChat にログインしました";
            else if constexpr (std::is_same_v<E, vrc_log::Joining>)
                return "[vrc] ワールドに入ります";
            else if constexpr (std::is_same_v<E, vrc_log::LeftRoom>)
                return "[vrc] ワールドを出ました";
            else if constexpr (std::is_same_v<E, vrc_log::EnteredWorld>)
                return "[vrc] ワールドに入りきりました";
            else if constexpr (std::is_same_v<E, vrc_log::Screenshot>)
                return fmt::format("[vrc] 写真の行: {}", file_name_of(e.path));
            else if constexpr (std::is_same_v<E, vrc_log::Quitting>)
                return "[vrc] VRChat の終了の行";
            else if constexpr (std::is_same_v<E, vrc_log::OscQueryUnadvertised>)
                return fmt::format("[vrc] VRChat が OSCQuery を引っ込めました（ポート {}。OSC をオフにした）", e.port);
            else if constexpr (std::is_same_v<E, vrc_log::OscStartFailed>)
                return "[vrc] VRChat が OSC を始められませんでした（Could not Start OSC）";
            else
                return std::nullopt;
        },
        event);
}

}

// A middle scan runs as a job of the engine; the watch looks each pass whether it ended.
struct LogWatch::MiddleScan {
    // Guards done and lines, which the job writes and the watch reads.
    std::mutex lock;
    bool done { false };
    std::optional<std::vector<std::string>> lines;
    // Seen by the watch only.
    LogOscState head;
};

// m_check is built from the member m_system, which is declared before it; the parameter has
// already been moved from by then.
LogWatch::LogWatch(std::shared_ptr<Engine> engine, LogWatchSystem system)
    : m_engine(std::move(engine))
    , m_system(std::move(system))
    , m_check(m_system.processes, m_system.probe)
{
}

LogWatch::~LogWatch() = default;

// Must succeed before the first pass, which dereferences m_tail. The folder from the settings
// wins; the default folder is looked up only when that setting is unset.
bool LogWatch::start()
{
    Engine& engine = *m_engine;
    std::optional<std::filesystem::path> folder;
    if (auto setting = lock_state(engine)->settings.log_dir)
        folder = std::filesystem::path(*setting);
    if (!folder)
        folder = m_system.data_dir();
    if (!folder) {
        diag_log("[vrc] VRChat のログの場所が分からないので、VRChat を見張れません");
        (void)lock_state(engine)->onboarding.note_vrchat_looked();
        emit_status(engine);
        return false;
    }
    m_folder = *folder;
    // Kept for map_photo_path, which leaves photo paths as they are when there is no prefix.
    m_prefix = platform::compat_prefix_of(m_folder);
    m_tail.emplace(m_folder);
    m_first_pass = true;
    return true;
}

// The order of the steps matters: a new file's reset comes before its head and lines, the backlog
// before the fresh lines, and the finished middle after both, so that its replay includes what
// this pass read. A read error skips the lines but not the later steps.
bool LogWatch::pass()
{
    Engine& engine = *m_engine;
    // 1: the tail step.
    TailStep step;
    try {
        // The tail is moved into the call and comes back with the result. If the call throws,
        // m_tail is left moved-from, so the watch has to end instead of trying another pass.
        auto [tail, result] = m_system.tail(std::move(*m_tail));
        m_tail.emplace(std::move(tail));
        step = std::move(result);
    } catch (...) {
        return false;
    }

    // 2–4: a new file, its skipped middle and its head.
    if (step.head) {
        std::string name = m_tail->current ? m_tail->current->filename().string() : std::string();
        diag_log(fmt::format("[vrc] VRChat のログ: {}", name));
        // The former file's scan must go before a new one starts below, or the new one would be
        // dropped in its place. The error counts start again because they describe a single file.
        drop_middle_scan();
        m_errors.reset();
        lock_state(engine)->session.new_log_file();
    }
    // Started before on_new_file, which stores the head's finding in the pending scan; in the
    // other order the scan would keep an empty head.
    if (step.middle)
        start_middle_scan(*step.middle);
    std::optional<VrcUser> head_user;
    if (step.head) {
        head_user = last_authenticated_user(*step.head);
        on_new_file(*step.head);
    }

    // 5–9: the lines.
    if (!step.lines) {
        std::string text = step.lines.error().full_text();
        // The same error text is logged once, however many passes repeat it. A successful read
        // clears the memory, so a later failure is logged again.
        if (text != m_last_read_error) {
            diag_log(fmt::format("[vrc] VRChat のログを読めませんでした: {}", text));
            m_last_read_error = text;
        }
    } else {
        m_last_read_error.reset();
        auto const& lines = *step.lines;
        std::int64_t const now = engine.time->monotonic_ms();
        for (auto const* group : { &lines.backlog, &lines.fresh }) {
            for (auto const& line : *group) {
                // Backlog lines count as well, all at one time value, so a log that is already
                // long can reach 200 errors within a single pass.
                if (m_errors.count_line(line, now))
                    note_log_errors_only(engine, m_errors.error_lines(), m_errors.other_lines());
            }
        }
        apply_backlog(lines.backlog);
        apply_fresh(lines.fresh);
        // Comes after the lines, so that a user they have put into the session takes precedence
        // over the one found in the head.
        fill_user(head_user, !lines.backlog.empty());
    }

    // 10: the first pass ends; a finished middle scan is applied.
    m_first_pass = false;
    apply_finished_middle();

    // 11: VRChat's process.
    if (m_check.step(engine, m_errors, m_note).vrchat_stopped)
        drop_middle_scan();

    // 12: photos without a log line.
    pictures_fallback();
    return true;
}

// Releases only the watch's reference: a running job keeps its record alive and finishes unseen.
// The history goes too, since it has a use only while a scan is pending.
void LogWatch::drop_middle_scan()
{
    m_pending.reset();
    m_history.reset();
}

void LogWatch::on_new_file(std::vector<std::string> const& head)
{
    LogOscState found;
    for (auto const& line : head) {
        if (auto event = parse_vrchat_log_line(line))
            fold_osc_event(found, *event);
    }
    {
        auto state = lock_state(*m_engine);
        state->session.take_log_osc(found);
        // A new log is a new VRChat session: the guide counts the searches from here.
        state->session.start_oscq_search(monotonic_now_ms(*m_engine));
    }
    if (m_pending)
        m_pending->head = found;
    // The head's finding is what the note last said, so no "history" line repeats it.
    m_note = OscqNote { OscqObservation::of(found.port), found.start_failed };
    std::string_view failed = found.start_failed ? "・Could not Start OSC の行あり" : "";
    if (found.port)
        diag_log(fmt::format("[oscq] 新しいログの先頭: ポート {}{}", *found.port, failed));
    else
        diag_log(fmt::format("[oscq] 新しいログの先頭に OSCQuery の行がありません（VRChat の OSC がオフか、起動の途中）{}", failed));
}

void LogWatch::start_middle_scan(LogRange const& range)
{
    // Whole megabytes, rounded down: 5,000,000 bytes print as 4, and anything under 1,048,576 as
    // 0.
    diag_log(fmt::format("[vrc] ログの読み飛ばした真ん中（{} MB）から OSC の行を探します", (range.to - range.from) / 1'048'576));
    lock_state(*m_engine)->session.log_middle_skipped();
    auto scan = std::make_shared<MiddleScan>();
    m_pending = scan;
    // An empty list, as opposed to no list, marks that events are to be collected from now on for
    // the replay in apply_finished_middle.
    m_history.emplace();
    // The job holds only its own record, so a dropped scan may finish on its own.
    spawn_task(*m_engine, log_middle_job, [scan, scan_middle = m_system.scan_middle, range] {
        std::optional<std::vector<std::string>> lines;
        // A failing scan becomes an absent result, and done is still set below. Otherwise the scan
        // would stay pending and the history would keep growing.
        try {
            lines = scan_middle(range.path, range.from, range.to);
        } catch (...) {
            lines.reset();
        }
        // The result and done change under one lock, so a watch that sees done also sees the
        // lines.
        std::lock_guard guard(scan->lock);
        scan->lines = std::move(lines);
        scan->done = true;
    });
}

void LogWatch::map_photo_path(VrcLogEvent& event) const
{
    auto* shot = std::get_if<vrc_log::Screenshot>(&event);
    if (!shot || !m_prefix)
        return;
    if (auto mapped = platform::map_compat_path(*m_prefix, shot->path))
        shot->path = mapped->string();
}

// Replays lines as past events: unlike apply_fresh, it writes no log line per event and does not
// call on_vrc_log_event, but updates the session and the world nudge directly.
void LogWatch::apply_backlog(std::vector<std::string> const& lines)
{
    Engine& engine = *m_engine;
    for (auto const& line : lines) {
        auto event = parse_vrchat_log_line(line);
        if (!event)
            continue;
        // Mapped before the event is used, so m_recent gets a path of this system;
        // pictures_fallback later scans the folder remembered there.
        map_photo_path(*event);
        auto const kind = log_event_kind(*event);
        auto const value = log_event_value(*event);
        if (auto const* shot = std::get_if<vrc_log::Screenshot>(&*event))
            note_vrchat_photo(m_recent, shot->path);
        record_history_event(m_history, kind, value);
        auto state = lock_state(engine);
        state->session.take_log_event(*event);
        if (std::holds_alternative<vrc_log::Quitting>(*event))
            state->world_nudge.forget_current_world();
        if (auto const* joining = std::get_if<vrc_log::Joining>(&*event))
            state->world_nudge.recall_join(joining->world_id);
    }
    auto const now = log_osc_state(*lock_state(engine));
    note_oscq_port(m_note, OscqObservation::of(now.port), now.start_failed, "history");
}

void LogWatch::apply_fresh(std::vector<std::string> const& lines)
{
    Engine& engine = *m_engine;
    for (auto const& line : lines) {
        auto event = parse_vrchat_log_line(line);
        if (!event)
            continue;
        map_photo_path(*event);
        if (auto text = fresh_event_line(*event))
            diag_log(*text);
        // Fresh events are recorded too, because they are newer than the middle and have to be
        // folded after it.
        record_history_event(m_history, log_event_kind(*event), log_event_value(*event));
        if (auto const* shot = std::get_if<vrc_log::Screenshot>(&*event))
            note_vrchat_photo(m_recent, shot->path);
        on_vrc_log_event(engine, *event);
    }
    auto const now = log_osc_state(*lock_state(engine));
    note_oscq_port(m_note, OscqObservation::of(now.port), now.start_failed, "live");
}

// Fills in a missing user and never replaces one that the session has. The head's user comes
// first; the wider search through the folder is tried on the first pass only, and a failure there
// counts as no user.
void LogWatch::fill_user(std::optional<VrcUser> const& head_user, bool backlog_seen)
{
    Engine& engine = *m_engine;
    bool const has_user = lock_state(engine)->session.vrc.user_id.has_value();
    bool applied = false;
    if (!has_user) {
        std::optional<VrcUser> user = head_user;
        if (!user && m_first_pass) {
            try {
                user = m_system.find_user(m_folder);
            } catch (...) {
                user.reset();
            }
        }
        if (user)
            applied = lock_state(engine)->session.take_user(*user);
    }
    // A backlog can change the session without any push of its own, so the status goes out for it
    // even when no user was filled in.
    if (backlog_seen || applied) {
        spawn_vrc_name_step(engine);
        emit_status(engine);
    }
}

void LogWatch::apply_finished_middle()
{
    if (!m_pending)
        return;
    std::optional<std::vector<std::string>> lines;
    {
        // Held only long enough to look at done and take the lines; parsing them happens after the
        // lock is released.
        std::lock_guard guard(m_pending->lock);
        if (!m_pending->done)
            return;
        lines = std::move(m_pending->lines);
    }
    // From here middle_pending is false and new events are no longer collected, so a result is
    // applied once.
    auto scan = std::move(m_pending);
    auto history = std::move(m_history).value_or(std::vector<HistoryEvent> {});
    m_history.reset();
    // The middle lies between the head and the lines seen since, so this is the file's order.
    LogOscState result = scan->head;
    // Without a readable middle the head and the recorded events still give a result, just without
    // what lay between them.
    if (lines) {
        for (auto const& line : *lines) {
            if (auto event = parse_vrchat_log_line(line))
                fold_osc_event(result, *event);
        }
    }
    for (auto const& event : history)
        fold_osc_event(result, event.kind, event.value);
    bool differed = false;
    {
        auto state = lock_state(*m_engine);
        // Compared before it is replaced, under the same lock, so that the status is pushed only
        // for a real change and only after the lock is released.
        differed = log_osc_state(*state) != result;
        state->session.take_log_osc(result);
    }
    diag_log(fmt::format("[vrc] 読み飛ばした真ん中の OSC の行: {} 行{}", lines ? lines->size() : 0, lines ? "" : "（読めませんでした）"));
    note_oscq_port(m_note, OscqObservation::of(result.port), result.start_failed, "middle");
    if (differed)
        emit_status(*m_engine);
}

void LogWatch::pictures_fallback()
{
    Engine& engine = *m_engine;
    {
        auto state = lock_state(engine);
        // Also selects the pause between passes, through pause_ms.
        m_fast = state->session.vrchat_running && state->capture.holds<CaptureArmed>();
    }
    if (!m_fast) {
        // Forgetting the start means that the next armed capture accepts only photos written after
        // it, not those taken in between.
        m_fast_since_ms.reset();
        return;
    }
    // Wall time, because it is compared with the files' write times; the spacing of scans uses the
    // monotonic clock, which a clock change does not disturb.
    if (!m_fast_since_ms)
        m_fast_since_ms = engine.time->wall_ms();
    std::int64_t const now = engine.time->monotonic_ms();
    // Passes come about every 250 ms here: after a scan at 0 ms, the pass at 250 is skipped and
    // the one at 500 scans again.
    if (m_last_picture_scan_ms && now - *m_last_picture_scan_ms < 500)
        return;
    // Noted before the scan, so a scan that throws waits its turn like a successful one.
    m_last_picture_scan_ms = now;
    std::vector<PictureFile> files;
    try {
        files = m_system.scan_pictures(m_recent.last_folder);
    } catch (...) {
        files.clear();
    }
    std::uint64_t const since_ticks = FileTime::from_unix_ms(*m_fast_since_ms).ticks();
    // A file must have been left unwritten for 700 ms. One last written at 10,000 ms is taken from
    // 10,700 ms on, which leaves time for its log line to arrive first and mark the photo as seen.
    std::uint64_t const settled_ticks = FileTime::from_unix_ms(engine.time->wall_ms() - 700).ticks();
    PictureFile const* chosen = nullptr;
    std::string chosen_key;
    for (auto const& file : files) {
        auto key = parse_vrchat_photo_name(file.name);
        std::uint64_t const written = file.last_write.ticks();
        if (!key || written <= since_ticks || written > settled_ticks || photo_seen_before(m_recent, *key))
            continue;
        // Keeps the newest candidate. An older one is not marked as seen, so a later scan can
        // still pick it while the capture stays armed.
        if (!chosen || written > chosen->last_write.ticks()) {
            chosen = &file;
            chosen_key = std::move(*key);
        }
    }
    if (!chosen)
        return;
    // Remembered before the event is raised, or the next scan would find the same file and report
    // it again.
    remember_photo(m_recent, chosen_key);
    diag_log(fmt::format("[shutter] 写真のファイル: {}（ログの行なし。マルチレイヤーなど）", chosen->name));
    on_vrc_log_event(engine, vrc_log::Screenshot { (chosen->folder / chosen->name).string() });
}

void log_watch(std::shared_ptr<Engine> engine, std::stop_token stop, LogWatchSystem system)
{
    LogWatch watch(engine, std::move(system));
    if (!watch.start())
        return;
    while (!stop.stop_requested()) {
        if (!watch.pass())
            return;
        if (!engine->time->sleep_ms(watch.pause_ms(), stop))
            return;
    }
}

void start_vrchat_watch(std::shared_ptr<Engine> engine, LogWatchSystem system)
{
    // Taken before engine is moved into the lambda; afterwards the parameter is empty and must not
    // be used to reach the loops.
    Engine& owner = *engine;
    // The loop keeps its own reference until the thread has told the loops it ended: were
    // the last reference released inside the body, the engine (and the loops with it) would
    // be gone before that note.
    owner.loops.start(std::string(vrchat_watch_thread), [engine = std::move(engine), system = std::move(system)](std::stop_token stop) mutable {
        log_watch(engine, std::move(stop), std::move(system));
    });
}

}
