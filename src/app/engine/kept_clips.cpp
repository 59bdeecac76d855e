// SPDX-License-Identifier: MIT
#include "app/engine/kept_clips.h"

#include "app/engine/capture_state.h"
#include "app/engine/clip_files.h"
#include "app/engine/clip_upload.h"
#include "app/engine/engine_analytics.h"
#include "app/engine/engine_api.h"
#include "app/engine/engine_settings.h"
#include "app/engine/guest_queue.h"
#include "app/engine/notifications.h"
#include "app/engine/status.h"
#include "app/engine/user_messages.h"
#include "app/engine/vrc_name.h"
#include "core/api/account.h"
#include "core/diag.h"
#include "core/json_writer.h"
#include "core/message_ids.h"
#include "platform/fs.h"

#include <algorithm>

namespace velmarin {

namespace {

// Three answers are told apart: a missing member leaves the verdict Unknown, an explicit null
// means no first clip yet, and a time means there was one. In the last case `current` is kept
// while the guide still watches its own clip.
GuideDone guide_done_of(JsonNullable<std::uint64_t> const& first_clip_at, GuideDone current, bool watching_send)
{
    if (!first_clip_at.given)
        return GuideDone::Unknown;
    if (!first_clip_at.value)
        return GuideDone::NotDone;
    // The guide is waiting to see its own clip arrive; it decides itself.
    return watching_send ? current : GuideDone::Done;
}

AnalyticsConsent consent_of(std::optional<bool> consent)
{
    if (!consent)
        return AnalyticsConsent::Unknown;
    return *consent ? AnalyticsConsent::Yes : AnalyticsConsent::No;
}

// Clears `kept_post_running` when the posting of queued clips ends, whichever way it ends.
class KeptPostRun {
public:
    // Create this only after the same run has set `kept_post_running`; otherwise its destructor
    // would clear the flag of another run. It must also outlive every early return of the posting.
    explicit KeptPostRun(Engine& engine)
        : m_engine(engine)
    {
    }
    KeptPostRun(KeptPostRun const&) = delete;
    KeptPostRun& operator=(KeptPostRun const&) = delete;
    ~KeptPostRun() { finish(); }
    void finish()
    {
        // The exchange makes a second call do nothing. Without it, the destructor running after an
        // explicit finish() could clear a flag that a later run has set in between.
        if (std::exchange(m_done, true))
            return;
        lock_state(m_engine)->kept_post_running = false;
    }

private:
    Engine& m_engine;
    bool m_done { false };
};

// Takes a clip out of the queue, deletes its files and writes the queue.
void drop_queued_clip(Engine& engine, QueuedClip const& clip, bool delete_files)
{
    // The temporary lock lasts until the end of this statement, so the file removal and the save
    // below run without it. The entry is found by day and slot, and nothing is deleted when no
    // such entry is left.
    std::optional<QueuedClip> taken = take_trial_clip(lock_state(engine)->guest_queue, clip.day, clip.slot);
    if (taken && delete_files)
        remove_kept_clip_files(engine, { *taken });
    save_clip_list(engine);
}

// What the posting loop does after one clip: Counted and Removed both mean the clip has left the
// queue, but only Counted enters the total told to the player. Stop leaves the clip queued and
// ends the loop.
enum class QueueStep : std::uint8_t {
    Counted,
    Removed,
    Stop,
};

QueueStep post_queued_clip(Engine& engine, QueuedClip const& clip)
{
    if (!clip_files_inside(engine.trial_queue_dir, clip.files)) {
        diag_log("[trial] 置き場所の外のファイルを指す分は送らずに外しました: " + clip.day + " " + clip.slot);
        // The entry goes but its files stay, because at least one of them lies outside the queue
        // folder.
        drop_queued_clip(engine, clip, false);
        return QueueStep::Removed;
    }
    auto answer = upload_clip(engine, UploadOrder {
                                          .recorded_at = clip.recorded_at,
                                          .slot = clip.slot,
                                          .day = clip.day,
                                          .world_id = clip.world_id,
                                          .world_name = clip.world_name,
                                          .first = false,
                                          .carry = false,
                                          .files = clip.files,
                                      });
    if (!answer) {
        diag_log("[up] 取ってあった分の投稿に失敗: " + answer.error().full_text());
        // Other failures are only logged, since the clip stays queued for a later refresh. An
        // unauthorized answer is shown to the player as well.
        if (answer.error().holds<UnauthorizedInfo>())
            show_error(engine, answer.error(), ClearsOnPoll::No);
        return QueueStep::Stop;
    }
    switch (answer->outcome) {
    case PostOutcome::Posted:
        drop_queued_clip(engine, clip, true);
        return QueueStep::Counted;
    // The service gave a final answer for these clips, so the entry and its files are removed,
    // without counting as a new post.
    case PostOutcome::AlreadyPosted:
    case PostOutcome::Closed:
    case PostOutcome::CarryRejectedNotAllowed:
    case PostOutcome::CarryRejectedExpired:
        drop_queued_clip(engine, clip, true);
        return QueueStep::Removed;
    // These outcomes keep the clip and its files for a later refresh.
    case PostOutcome::TrialLimit:
    case PostOutcome::NotStarted:
        return QueueStep::Stop;
    }
    return QueueStep::Stop;
}

// Posts the guest clips of today once the account is a full one. Skipped while another
// refresh is at it.
void post_todays_guest_clips(Engine& engine)
{
    auto const today = today_key(engine);
    std::vector<QueuedClip> others;
    std::vector<QueuedClip> todays;
    {
        auto state = lock_state(engine);
        // The check and the setting of the flag happen under one lock hold, so two refreshes can't
        // both pass. The account must have been read and must not be a guest.
        if (state->kept_post_running || !signed_in(*state) || !state->account_state.account || state->account_state.account->is_guest)
            return;
        state->kept_post_running = true;
        others = split_off_other_days(state->guest_queue, today);
        // This is a copy: the clips stay in the shared queue until each one is dropped, so those
        // behind a Stop remain for the next refresh.
        todays = state->guest_queue;
    }
    KeptPostRun run(engine);
    // Clips are posted oldest first, and those with equal times keep their queue order.
    std::stable_sort(todays.begin(), todays.end(), [](QueuedClip const& a, QueuedClip const& b) { return a.recorded_at < b.recorded_at; });
    // Clips of other days are already out of the shared queue and are not posted; here their files
    // are deleted and the shortened list is written. This happens even when nothing is left for
    // today.
    if (!others.empty()) {
        remove_kept_clip_files(engine, others);
        save_clip_list(engine);
    }
    if (todays.empty())
        return;

    std::size_t counted = 0;
    for (auto const& clip : todays) {
        auto const step = post_queued_clip(engine, clip);
        if (step == QueueStep::Stop)
            break;
        // The comparison adds 1 for Counted and 0 for Removed. With three clips ending Counted,
        // Removed and Stop, the total is 1.
        counted += step == QueueStep::Counted;
    }
    // The flag is cleared before the notification and the status, so that another refresh can
    // start posting without waiting for them.
    run.finish();

    if (counted > 0) {
        auto const lang = current_lang();
        auto const count = std::to_string(counted);
        std::string const text = counted == 1 ? std::string(message_text(lang, msg::signed_up_one_clip_in_log)) : format_message(lang, msg::signed_up_clips_in_log, { std::string_view(count) });
        notify(engine, message_text(lang, msg::saved_to_log), text);
        show_message(engine, text);
    }
    // Sent even when nothing was counted, since clips may have been removed from the queue.
    emit_status(engine);
}

}

namespace {

// Stands for the file's outer object, so that read_json_text can pick the matching read_json
// overload.
struct StoredClipList {
    std::vector<QueuedClip> clips;
};

Result<void> read_json(JsonValue const& value, StoredClipList& list)
{
    // "clips" is required, so a JSON file without it fails to read and load_clip_list treats it as
    // unreadable.
    return json::read_record(value, "TrialQueue", { json::required("clips", list.clips) });
}

}

LoadedClipList load_clip_list(std::filesystem::path const& file, std::filesystem::path const& queue_dir)
{
    LoadedClipList loaded;
    std::error_code missing;
    if (!std::filesystem::exists(file, missing))
        return loaded;
    // TRY returns from the enclosing function, which here is the lambda. A failed read and a
    // failed parse therefore both end up in `stored` and share the handling below.
    auto stored = [&]() -> Result<StoredClipList> {
        auto text = TRY(platform::read_file(file));
        return read_json_text<StoredClipList>(text);
    }();
    if (!stored) {
        std::filesystem::path copy = file;
        copy.replace_extension(".json.unreadable");
        std::error_code ignored;
        // The file is copied, not moved, and replaces an earlier unreadable copy. A failed copy is
        // ignored so that start-up still goes on with an empty queue.
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing, ignored);
        loaded.log_lines.push_back("[trial] お試しの待ち行列を読めませんでした（空から始めます）: " + stored.error().full_text());
        return loaded;
    }
    for (auto& clip : stored->clips) {
        // One file outside the folder leaves out the whole clip, but reading goes on with the next
        // one.
        if (!clip_files_inside(queue_dir, clip.files)) {
            loaded.log_lines.push_back("[trial] 置き場所の外のファイルを指す分は読み込みません: " + clip.day + " " + clip.slot);
            continue;
        }
        (void)queue_trial_clip(loaded.clips, std::move(clip));
    }
    return loaded;
}

// `today` must not refer to text inside `queue`, because the clips are moved from while it is
// still being compared.
std::vector<QueuedClip> split_off_other_days(std::vector<QueuedClip>& queue, std::string_view today)
{
    std::vector<QueuedClip> kept;
    std::vector<QueuedClip> others;
    // The day picks the target list before the clip is moved into it. For days A, B, A with
    // `today` = A, the queue keeps the first and third clip and the second is returned.
    for (auto& clip : queue)
        (clip.day == today ? kept : others).push_back(std::move(clip));
    queue = std::move(kept);
    return others;
}

Result<std::string> clip_list_json(std::vector<QueuedClip> const& clips)
{
    JsonWriter out(JsonLayout::Indented);
    out.begin_object();
    out.key("clips").begin_array();
    for (auto const& clip : clips) {
        out.begin_object();
        out.key("day").text(clip.day);
        out.key("slot").text(clip.slot);
        out.key("kind").text(slot_kind_word(clip.kind));
        out.key("recorded_at").number(clip.recorded_at);
        // Writes the file members at this place, between "recorded_at" and "world_id", which fixes
        // their position in the key order.
        write_clip_files(out, clip.files);
        out.key("world_id").optional_text(clip.world_id);
        out.key("world_name").optional_text(clip.world_name);
        out.end_object();
    }
    out.end_array();
    out.end_object();
    // The writer remembers a failure, so one check after the last member covers every text written
    // above.
    if (out.failed())
        return fail(Error::json("JSON にできません: UTF-8 ではない文字があります"));
    return out.take();
}

// Takes the state lock itself; the callers here release theirs first. The folder creation and the
// write happen outside that hold, so slow disk access doesn't block the state.
void save_clip_list(Engine& engine)
{
    std::vector<QueuedClip> queue;
    std::uint64_t ticket = 0;
    {
        // The copy and its ticket in one hold: the file always matches one state of the
        // queue, and never an older one than it already holds.
        auto state = lock_state(engine);
        queue = state->guest_queue;
        // Tickets give the order of the copies. If two saves overlap and the newer copy is written
        // first, the older one is skipped when its turn comes.
        ticket = engine.clip_list_writes.ticket();
    }
    auto saved = engine.clip_list_writes.write(ticket, [&]() -> Result<void> {
        TRY(platform::create_folders(engine.trial_queue_path.parent_path()));
        auto text = TRY(clip_list_json(queue));
        return platform::write_file_atomic(engine.trial_queue_path, text, 0600, ".json.tmp");
    });
    // An empty `saved` means that the write was skipped, which is no failure; only a write that
    // was tried and failed is logged.
    if (saved && !*saved)
        diag_log("[trial] お試しの待ち行列を保存できませんでした: " + saved->error().full_text());
}

void remove_kept_clip_files(Engine& engine, std::vector<QueuedClip> const& clips)
{
    for (auto const& clip : clips) {
        for (auto const& path : clip_file_paths(clip.files)) {
            // Checked for each path, so a file outside the folder is left alone while the clip's
            // other files are still deleted.
            if (!is_inside_dir(engine.trial_queue_dir, path)) {
                diag_log("[trial] 置き場所の外のファイルは消しません: " + path.string());
                continue;
            }
            (void)platform::remove_file_quiet(path);
        }
    }
}

void post_kept_clips(Engine& engine)
{
    {
        auto state = lock_state(engine);
        if (!signed_in(*state))
            return;
        // Stamped before any request is made, so a refresh that fails later still counts as an
        // attempt.
        state->kept_post_attempt_at = monotonic_now_ms(engine);
    }
    (void)send_vrc_name(engine);

    // The answer is fetched without holding the state lock; the fields are stored under one hold
    // further down.
    auto me = fetch_me(api_client(engine));
    if (!me) {
        diag_log("[api] /api/me を読めません: " + me.error().full_text());
        show_error(engine, me.error(), ClearsOnPoll::No);
        return;
    }

    bool const has_prefs = me->prefs.has_value();
    std::optional<std::string> locale;
    // A locale whose source is "unset" is not adopted. With "ko" and "unset", `locale` stays
    // empty, and take_answer below gets true for its second argument; without prefs it gets false.
    if (has_prefs && me->prefs->locale && me->prefs->source != "unset")
        locale = me->prefs->locale;
    if (locale)
        adopt_service_locale(engine, *locale, std::nullopt);

    {
        auto state = lock_state(engine);
        auto& s = *state;
        s.account_state.take_answer(me->user, has_prefs && !locale, me->trial);
        // The current verdict and the watched clip are read under the same hold that stores the
        // new verdict, so the guide can't change them in between.
        s.onboarding.set_guide_done(guide_done_of(me->first_clip_at, s.onboarding.guide_done, s.onboarding.guide_watch_clip.has_value()));
        take_analytics_answer(s.analytics, me->analytics_id, consent_of(me->analytics_consent));
        s.nearby_visible = me->nearby_visible;
    }
    emit_status(engine);
    flush_analytics(engine);

    // Must come after the answer was stored above, because it reads the account from the state to
    // decide whether it is still a guest.
    post_todays_guest_clips(engine);

    {
        auto state = lock_state(engine);
        // The check has its own block so that the lock is released before carry_first_clip, which
        // works on the engine itself. A login that joined a group leaves the kept clip uncarried
        // here.
        if (!state->kept_clip || state->login_joined_group)
            return;
    }
    (void)carry_first_clip(engine);
}

}
