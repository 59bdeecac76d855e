// SPDX-License-Identifier: MIT
#include "platform/linux/shell/gtk_shell.h"

#include "platform/clipboard.h"
#include "platform/linux/shell/gtk_clipboard.h"
#include "platform/linux/shell/gtk_tray.h"
#include "platform/random.h"
#include "platform/shell/bridge_script.h"
#include "platform/shell/main_thread.h"
#include "platform/system_info.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <libsoup/soup.h>

#include <csignal>
#include <cstdio>
#include <cstring>

// Runs the GTK main loop with its web windows and trays, serves the program's own pages under a
// private scheme, and passes calls and events between pages and program. A page message goes
// through the run's key, the sender's origin and the access rules, then to the event requests
// handled here or to the configured command handler. Windows, trays and listeners belong to the
// main thread; other threads queue jobs onto it or read window snapshots kept under a lock. A
// shared `m_alive` flag turns queued jobs into no-ops once the shell ends. `create` must succeed
// before `run`.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform::shell {

namespace {

// Together with `local_host` this makes the origin that decides whether a caller is local.
// `on_local_request` compares the host with a literal of its own, so a new host name has to be
// changed there too.
constexpr std::string_view local_scheme = "velmarin-app";
constexpr std::string_view local_host = "localhost";
// Arguments of the shell's own event requests are small; a longer text is refused unread.
constexpr std::size_t max_event_args_bytes = 1 << 20;
// Counted in bytes; `is_event_name` admits ASCII characters alone, so for an accepted name this is
// its number of characters as well.
constexpr std::size_t max_event_name_bytes = 128;

// Frees a GObject reference when it goes.
struct GObjectDeleter {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
// Takes over a reference the caller already owns and adds none. Wrapping a borrowed pointer would
// release a reference that belongs to someone else.
template<typename T>
using GOwned = std::unique_ptr<T, GObjectDeleter>;

// Two lower-case digits per byte, high half first: 0xa7 gives 10 and 7, so "a7". Sixteen bytes
// become 32 characters.
std::string hex(std::span<std::uint8_t const> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (auto byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// WebKit resolves the home folder each time a path is added to a sandbox.
bool home_folder_exists()
{
    // With the error code a folder that cannot be examined counts as missing instead of throwing.
    std::error_code ec;
    return std::filesystem::is_directory(g_get_home_dir(), ec);
}

// Nothing when the member is missing or is not a string: numbers and objects are not converted, so
// a page cannot pass one where text is expected.
std::optional<std::string> string_property(JSCValue* object, char const* name)
{
    GOwned<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get()))
        return std::nullopt;
    char* text = jsc_value_to_string(value.get());
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Accepts whole numbers from 0 to 4294967295, the range of the result. Script numbers are doubles,
// so 7 passes while 1.5 is refused: it casts to 1, which no longer equals 1.5.
std::optional<std::uint32_t> count_property(JSCValue* object, char const* name)
{
    GOwned<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_number(value.get()))
        return std::nullopt;
    double number = jsc_value_to_double(value.get());
    // The range comes first because casting a double outside it is undefined. Writing it as a
    // negated condition also refuses NaN, for which both comparisons are false.
    if (!(number >= 0 && number <= 4294967295.0) || number != static_cast<double>(static_cast<std::uint32_t>(number)))
        return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

// The origin of an address in the web view's normal form: the part before the path of a
// hierarchical address; "null" for the others (about:, data:).
std::string origin_of(std::string_view url)
{
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return "null";
    auto path = url.find_first_of("/?#", scheme_end + 3);
    return std::string(url.substr(0, path));
}

// Checks names that pages send before they are stored or emitted. Emitting from the program
// through `emit` and `emit_to` does not pass through here.
bool is_event_name(std::string_view name)
{
    if (name.empty() || name.size() > max_event_name_bytes)
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// The value and error of one answer, handed to the main thread.
struct ReplyHandle {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    // Takes a reference of its own to both objects, because the answer is given after the signal
    // handler that lent them has returned.
    ReplyHandle(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r))
        , context(JSC_CONTEXT(g_object_ref(c)))
    {
    }
    ~ReplyHandle()
    {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    // A copy would release the same two references twice.
    ReplyHandle(ReplyHandle const&) = delete;
    ReplyHandle& operator=(ReplyHandle const&) = delete;
};

// `alive` is shared with the shell and not reached through it, so the flag can still be read when
// the shell itself is gone.
struct MainJob {
    std::function<void()> job;
    std::shared_ptr<std::atomic<bool>> alive;
};

// The flag is tested when the job's turn comes, not when it was queued, so a job queued before the
// shell ended is skipped as well. Removing the source makes each job run at most once.
gboolean run_main_job(gpointer data)
{
    auto* job = static_cast<MainJob*>(data);
    if (job->alive->load())
        job->job();
    return G_SOURCE_REMOVE;
}

// GLib calls this when the source goes, whether or not the job ran. What the job captured, such as
// a reply handle, is therefore freed for skipped jobs too.
void free_main_job(gpointer data)
{
    delete static_cast<MainJob*>(data);
}

// Queues `job` on the default main context; it runs only while `alive` holds.
void post_main_job(std::shared_ptr<std::atomic<bool>> const& alive, std::function<void()> job)
{
    // Idle sources normally have a lower priority; the default one keeps jobs from waiting behind
    // GTK's redraws. Jobs of equal priority run in the order they were queued.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_main_job, new MainJob { std::move(job), alive }, free_main_job);
}

// Answers with {ok, value} or {ok, error} so the bridge rejects with the plain text.
class GtkPageReply final : public PageReply {
public:
    GtkPageReply(std::string request, std::unique_ptr<ReplyHandle> handle, std::shared_ptr<std::atomic<bool>> alive)
        : PageReply(std::move(request))
        , m_handle(std::move(handle))
        , m_alive(std::move(alive))
    {
    }
    // Called here and not left to the base class: after this destructor the overrides below can no
    // longer be reached by a virtual call, and the handle is gone.
    ~GtkPageReply() override { answer_if_dropped(); }

protected:
    void send(bool ok, std::string text) override
    {
        // The handle goes with the job, so the reply object is only touched (and freed)
        // on the main thread.
        std::shared_ptr<ReplyHandle> handle(std::move(m_handle));
        post_main_job(m_alive, [handle, ok, text = std::move(text)] {
            JSCContext* context = handle->context;
            GOwned<JSCValue> answer(jsc_value_new_object(context, nullptr, nullptr));
            GOwned<JSCValue> flag(jsc_value_new_boolean(context, ok));
            // Passed with its length, so text holding a zero byte is not cut short there.
            GBytes* bytes = g_bytes_new(text.data(), text.size());
            GOwned<JSCValue> body(jsc_value_new_string_from_bytes(context, bytes));
            g_bytes_unref(bytes);
            jsc_value_object_set_property(answer.get(), "ok", flag.get());
            jsc_value_object_set_property(answer.get(), ok ? "value" : "error", body.get());
            webkit_script_message_reply_return_value(handle->reply, answer.get());
        });
    }

    void send_bytes(std::string bytes) override
    {
        // The web view's reply carries no typed array to the page (it arrives as a plain
        // object with one member per byte): the bytes travel as base64 text, which the
        // bridge turns back into a Uint8Array.
        std::shared_ptr<ReplyHandle> handle(std::move(m_handle));
        post_main_job(m_alive, [handle, bytes = std::move(bytes)] {
            JSCContext* context = handle->context;
            gchar* text = g_base64_encode(reinterpret_cast<guchar const*>(bytes.data()), bytes.size());
            // The GBytes takes over the encoded text and frees it, so there is no `g_free` here.
            // Base64 holds no zero byte, which makes `strlen` its true length: 5 bytes become 8
            // characters.
            GBytes* encoded = g_bytes_new_take(text, std::strlen(text));
            GOwned<JSCValue> body(jsc_value_new_string_from_bytes(context, encoded));
            g_bytes_unref(encoded);
            GOwned<JSCValue> answer(jsc_value_new_object(context, nullptr, nullptr));
            GOwned<JSCValue> flag(jsc_value_new_boolean(context, TRUE));
            jsc_value_object_set_property(answer.get(), "ok", flag.get());
            jsc_value_object_set_property(answer.get(), "bytes", body.get());
            webkit_script_message_reply_return_value(handle->reply, answer.get());
        });
    }

private:
    std::unique_ptr<ReplyHandle> m_handle;
    std::shared_ptr<std::atomic<bool>> m_alive;
};

// Every window made from now on shows `picture` as its icon, unless it cannot be read.
void set_default_window_icon(std::string_view picture)
{
    if (picture.empty())
        return;
    // The stream borrows `picture` without copying or freeing it. That is enough because the icon
    // is decoded completely before this function returns.
    GOwned<GInputStream> stream(g_memory_input_stream_new_from_data(picture.data(), static_cast<gssize>(picture.size()), nullptr));
    GOwned<GdkPixbuf> icon(gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr));
    if (icon)
        gtk_window_set_default_icon(icon.get());
}

// GLib runs this from the main loop and not inside the signal handler, so it may do ordinary work.
// The source stays installed, so a repeated signal is still caught and `run` can remove the source
// by its number.
gboolean on_stop_signal(gpointer data)
{
    static_cast<Shell*>(data)->exit(0);
    return G_SOURCE_CONTINUE;
}

}

std::string GtkShell::web_engine_version() const
{
    // Asks the library loaded at run time, which may be newer than the headers the program was
    // built with.
    return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

Result<std::unique_ptr<Shell>> make_shell(ShellConfig config)
{
    auto shell = TRY(GtkShell::create(std::move(config)));
    return std::unique_ptr<Shell>(std::move(shell));
}

Result<std::unique_ptr<GtkShell>> GtkShell::create(ShellConfig config)
{
    // GTK comes first, since what `start` creates depends on it, and this variant returns instead
    // of ending the process when there is no display.
    if (!gtk_init_check(nullptr, nullptr))
        return fail(std::string("The window system cannot be reached (no display)"));
    // Marks the calling thread as the one that the main-thread assertions accept; `run` and the
    // window methods must be called from it too.
    set_main_thread();
    std::unique_ptr<GtkShell> shell(new GtkShell(std::move(config)));
    TRY(shell->start());
    // Last, so that the clipboard is not offered when `start` failed. In that case the half-made
    // shell is destroyed, which its destructor allows for by testing the loop and the context for
    // null.
    provide_clipboard(set_gtk_clipboard_files);
    return shell;
}

// `m_access` is moved out of `m_config`, so `m_config` has to be initialised first. Members are
// initialised in the order of their declaration, whatever order is written here.
GtkShell::GtkShell(ShellConfig config)
    : m_config(std::move(config))
    , m_alive(std::make_shared<std::atomic<bool>>(true))
    , m_link(std::make_shared<Link>(this))
    , m_access(std::move(m_config.access))
{
    m_local_origin = std::string(local_scheme) + "://" + std::string(local_host);
}

Result<void> GtkShell::start()
{
    // The key is new in each run. It reaches pages inside the bridge script, and `handle_message`
    // refuses messages that do not carry it.
    std::array<std::uint8_t, 16> secret {};
    TRY(fill_random(secret));
    m_key = hex(secret);
    m_user_script = bridge_script(m_key);
    for (auto const& script : m_config.page_scripts)
        m_user_script += script;
    // Frozen after the page scripts, which can still add members to the object. A window's own
    // init script is appended later, in `create_window`, and finds it already frozen.
    m_user_script += "Object.freeze(window.__VELMARIN__);\n";

    m_context = make_context(m_config.web_data_dir);
    m_loop = g_main_loop_new(nullptr, FALSE);
    set_default_window_icon(m_config.window_icon);
    return {};
}

// Returns a context that the caller owns; the destructor releases it. The scheme handler receives
// `this`, so a context must not serve requests after the shell is gone.
WebKitWebContext* GtkShell::make_context(std::optional<std::filesystem::path> const& data_dir)
{
    WebKitWebsiteDataManager* data = nullptr;
    if (data_dir) {
        auto base = data_dir->string();
        auto cache = (*data_dir / "cache").string();
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    // In WebKitGTK 4.1 a data store is a web context's: a window that keeps its data apart
    // runs in a context of its own, set up as the shell's own.
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    // The context holds its own reference to the data manager.
    g_object_unref(data);
    webkit_web_context_set_sandbox_enabled(context, m_config.web_sandbox);
    // Before the context starts its first web process, which sees only what its sandbox
    // holds: without the program's fontconfig file it reads no configuration at all.
    // WebKit fails hard adding a path when the home folder does not exist: then none is
    // added, and the pages go without the program's faces.
    if (!m_config.web_readable_paths.empty() && !home_folder_exists())
        g_warning("the home folder %s does not exist: the web processes' sandbox gets none of the program's folders", g_get_home_dir());
    else
        for (auto const& path : m_config.web_readable_paths)
            webkit_web_context_add_path_to_sandbox(context, path.c_str(), TRUE);
    std::string scheme(local_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_local_request, this, nullptr);
    // Only local pages may load or link to local pages; remote pages cannot reach them.
    webkit_security_manager_register_uri_scheme_as_local(webkit_web_context_get_security_manager(context), scheme.c_str());
    return context;
}

// Windows with the same folder share one context. It is kept after its last window closes, and
// `clear_web_data` relies on that to tell whether a folder was used in this run.
WebKitWebContext* GtkShell::context_for(std::optional<std::filesystem::path> const& data_dir)
{
    if (!data_dir)
        return m_context;
    auto found = m_window_contexts.find(*data_dir);
    if (found == m_window_contexts.end())
        found = m_window_contexts.emplace(*data_dir, make_context(data_dir)).first;
    return found->second;
}

GtkShell::~GtkShell()
{
    // The link is cut first so that other threads stop reaching the shell while it is taken apart.
    // Windows go before the contexts they run in. Emptying the maps again after `run` does no
    // harm, and is needed when `run` was never called.
    m_link->cut();
    m_alive->store(false);
    m_trays.clear();
    m_windows.clear();
    if (m_loop)
        g_main_loop_unref(m_loop);
    if (m_context)
        g_object_unref(m_context);
    for (auto& [folder, context] : m_window_contexts)
        g_object_unref(context);
}

ShellExit GtkShell::run(std::function<Result<void>()> ready, std::function<void()> exiting)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    std::optional<Error> ready_error;
    // Lives on the stack of `run`. The idle source may point to it because `run` does not return
    // before the main context has been emptied.
    struct Start {
        GtkShell* shell;
        std::function<Result<void>()>* ready;
        std::optional<Error>* error;
    } start { this, &ready, &ready_error };
    g_idle_add_full(
        G_PRIORITY_HIGH, [](gpointer data) -> gboolean {
            auto* start = static_cast<Start*>(data);
            if (*start->ready) {
                auto result = (*start->ready)();
                if (!result) {
                    *start->error = std::move(result).error();
                    start->shell->post_quit(101, false);
                }
            }
            // Quitting a loop that is not running yet has no effect, so an `exit` called before
            // `run` would be lost without this test.
            if (start->shell->m_quit_requested.load())
                g_main_loop_quit(start->shell->m_loop);
            return G_SOURCE_REMOVE;
        },
        &start, nullptr);
    guint term = g_unix_signal_add(SIGTERM, on_stop_signal, this);
    guint interrupt = g_unix_signal_add(SIGINT, on_stop_signal, this);
    g_main_loop_run(m_loop);
    // Removed before the queue is emptied below: a stop signal arriving from here on no longer
    // changes a shell that is already ending.
    g_source_remove(term);
    g_source_remove(interrupt);
    if (exiting)
        exiting();
    // Read after `exiting`, so an exit code set in that callback still counts.
    ShellExit exit { m_exit_code.load(), m_restart.load(), std::move(ready_error) };
    // Jobs still queued are dropped (their replies freed here, on the main thread), then
    // the windows go.
    m_alive->store(false);
    while (g_main_context_iteration(nullptr, FALSE)) { }
    m_trays.clear();
    m_windows.clear();
    // Destroying the windows can queue further work, for example a close job from a window's
    // event. It is dropped here, while the shell still exists.
    while (g_main_context_iteration(nullptr, FALSE)) { }
    return exit;
}

void GtkShell::run_on_main(std::function<void()> job)
{
    // Always queued, never run here: g_main_context_invoke would run the job on the calling
    // thread whenever that thread could take the context (for instance before the loop runs).
    post_main_job(m_alive, std::move(job));
}

// May be called from any thread and after the shell has gone. Holding the lock while posting keeps
// `cut` from finishing in between, so the shell stays valid for the whole call.
void GtkShell::Link::post(std::function<void(Shell&)> job)
{
    {
        std::lock_guard guard(m_lock);
        if (m_shell && m_shell->m_alive->load()) {
            GtkShell* shell = m_shell;
            // The plain pointer is enough, since the job is skipped once `m_alive` is false.
            shell->run_on_main([shell, job = std::move(job)] { job(*shell); });
            return;
        }
    }
    // Dropped here, outside the lock: its destruction may tell a waiting thread.
    job = nullptr;
}

// Takes the link's lock and then the snapshot lock. Code holding the snapshot lock must not call
// the link, or the two could wait for each other.
std::optional<WindowSnapshot> GtkShell::Link::window_snapshot(std::string_view label) const
{
    std::lock_guard guard(m_lock);
    if (!m_shell)
        return std::nullopt;
    return m_shell->window_snapshot(label);
}

// Waits for a post or snapshot in progress. After it returns the link no longer touches the shell.
void GtkShell::Link::cut()
{
    std::lock_guard guard(m_lock);
    m_shell = nullptr;
}

// May be called from any thread. The values are stored before the loop is told to quit, because
// `run` reads them as soon as the loop returns. When called more than once, the last code and
// restart choice win.
void GtkShell::post_quit(int code, bool restart)
{
    m_exit_code.store(code);
    m_restart.store(restart);
    m_quit_requested.store(true);
    g_main_loop_quit(m_loop);
}

void GtkShell::exit(int code)
{
    post_quit(code, false);
}

// Stops the loop with the restart flag set and code 0. The process is not replaced here; the flag
// reaches the caller through the `ShellExit` of `run`.
void GtkShell::restart()
{
    post_quit(0, true);
}

Result<WebWindow*> GtkShell::create_window(WindowSpec description)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    if (description.label.empty())
        return fail(std::string("A window needs a label"));
    if (m_windows.contains(description.label))
        return fail("A window labelled " + description.label + " already exists");
    // Copied because `description` is moved into the window further down, while the label is still
    // needed as the map's key.
    std::string label = description.label;
    WindowEntry entry;
    entry.content.reset(webkit_user_content_manager_new());
    std::string script = m_user_script + description.init_script;
    // Top frame only, so embedded frames get neither the bridge nor its key. Injected at document
    // start, the bridge exists before the page's own scripts run.
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(entry.content.get(), user_script);
    webkit_user_script_unref(user_script);
    std::string handler(bridge_handler_name);
    webkit_user_content_manager_register_script_message_handler_with_reply(entry.content.get(), handler.c_str(), nullptr);
    // On the heap because the signal keeps this pointer: moving `entry` into the map must not
    // change the address.
    entry.target = std::make_unique<MessageTarget>(MessageTarget { this, label });
    std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(entry.content.get(), signal.c_str(), G_CALLBACK(on_page_message), entry.target.get());

    GtkWindowEvents events;
    // Listeners name handlers that live in the old document. Kept after a navigation, they would
    // send events to numbers the new document never registered.
    events.document_changed = [this](std::string const& changed) {
        if (auto found = m_windows.find(changed); found != m_windows.end())
            found->second.listeners.clear();
    };
    events.state_changed = [this](std::string const& changed) { update_snapshot(changed); };
    // Queued, since closing at once would destroy the window while it is still inside its own
    // event.
    events.closed = [this](std::string const& closed) { run_on_main([this, closed] { close_window(closed); }); };
    auto* context = context_for(description.web_data_dir);
    entry.window = std::make_unique<GtkWebWindow>(context, entry.content.get(), std::move(description), std::move(events));
    auto* window = entry.window.get();
    m_windows.emplace(label, std::move(entry));
    // Events raised while the window was being built found no entry in the map and were ignored,
    // so the first snapshot is taken here. The returned pointer is borrowed and ends with
    // `close_window` or the shell.
    update_snapshot(label);
    return window;
}

WebWindow* GtkShell::window(std::string_view label)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.window.get();
}

// An unknown label is ignored, so two queued close jobs for one window do no harm. `label` is read
// again after the erase and must not be a view into the entry being closed.
void GtkShell::close_window(std::string_view label)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    auto found = m_windows.find(label);
    if (found == m_windows.end())
        return;
    m_windows.erase(found);
    std::lock_guard guard(m_snapshot_lock);
    m_snapshots.erase(std::string(label));
}

// Three cases: no folder means the shell's own store, a folder used in this run is cleared through
// its context, and any other folder is deleted from disk.
void GtkShell::clear_web_data(std::optional<std::filesystem::path> const& web_data_dir, std::function<void(Result<void>)> done)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    WebKitWebContext* context = web_data_dir ? nullptr : m_context;
    if (web_data_dir) {
        if (auto found = m_window_contexts.find(*web_data_dir); found != m_window_contexts.end())
            context = found->second;
    }
    if (!context) {
        // No window used the store in this run, so no web process has it open: its folder
        // goes. (The web engine cannot clear a store before a window has used it.)
        std::error_code error;
        // A folder that does not exist is no error, so clearing it reports success.
        std::filesystem::remove_all(*web_data_dir, error);
        auto outcome = std::make_shared<Result<void>>();
        if (error)
            *outcome = fail(Error::message(fmt::format("{} を消せません: {}", web_data_dir->string(), error.message())));
        // `done` is queued here, so it does not run before this call returns. The shared pointer
        // lets the lambda, whose captures are constant, still move the result out.
        run_on_main([done = std::move(done), outcome] {
            if (done)
                done(std::move(*outcome));
        });
        return;
    }
    clear_website_data(webkit_web_context_get_website_data_manager(context), std::move(done));
}

// Returns a copy made under the lock and touches no GTK object, which is why it needs no
// main-thread assertion.
std::optional<WindowSnapshot> GtkShell::window_snapshot(std::string_view label) const
{
    std::lock_guard guard(m_snapshot_lock);
    auto found = m_snapshots.find(label);
    if (found == m_snapshots.end())
        return std::nullopt;
    return found->second;
}

// Sizes are in GDK's scaled units: a 3840x2160 monitor at scale 2 is listed as 1920x1080 with a
// scale factor of 2. The list is empty without a display.
std::vector<MonitorArea> GtkShell::monitors() const
{
    VELMARIN_ASSERT_MAIN_THREAD();
    std::vector<MonitorArea> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    int const count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area {};
        gdk_monitor_get_workarea(monitor, &area);
        GdkRectangle whole {};
        gdk_monitor_get_geometry(monitor, &whole);
        out.push_back(MonitorArea {
            .work_area = { area.x, area.y, area.width, area.height },
            .geometry = { whole.x, whole.y, whole.width, whole.height },
            .scale_factor = static_cast<double>(gdk_monitor_get_scale_factor(monitor)),
            // Without a primary monitor the first one stands for it.
            .primary = primary ? monitor == primary : i == 0,
        });
    }
    return out;
}

Result<Tray*> GtkShell::create_tray(TraySpec description)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    if (description.id.empty())
        return fail(std::string("A tray icon needs an id"));
    if (m_trays.contains(description.id))
        return fail("A tray icon with the id " + description.id + " already exists");
    // Copied before `description` is moved. The tray enters the map after it was created, so a
    // failure leaves the id free.
    std::string id = description.id;
    auto tray = TRY(GtkTray::create(std::move(description)));
    auto* raw = tray.get();
    m_trays.emplace(std::move(id), std::move(tray));
    return raw;
}

Tray* GtkShell::tray(std::string_view id)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    auto found = m_trays.find(id);
    return found == m_trays.end() ? nullptr : found->second.get();
}

void GtkShell::update_snapshot(std::string const& label)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    auto found = m_windows.find(label);
    if (found == m_windows.end())
        return;
    // The window is read on the main thread before the lock is taken, so readers on other threads
    // wait just for the assignment.
    auto const& window = *found->second.window;
    WindowSnapshot snapshot { window.current_url(), window.is_visible(), window.is_minimised(), window.native_window() };
    std::lock_guard guard(m_snapshot_lock);
    m_snapshots[label] = std::move(snapshot);
}

// Delivery is queued even when called on the main thread. Listeners are looked up when the job
// runs, so one added in the meantime hears the event too.
void GtkShell::emit(std::string name, std::string payload)
{
    run_on_main([this, name = std::move(name), payload = std::move(payload)] { deliver(std::nullopt, name, payload); });
}

void GtkShell::emit_to(std::string label, std::string name, std::string payload)
{
    run_on_main([this, label = std::move(label), name = std::move(name), payload = std::move(payload)] { deliver(label, name, payload); });
}

void GtkShell::deliver(std::optional<std::string> const& target, std::string const& name, std::string const& payload)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    for (auto& [label, entry] : m_windows) {
        for (auto const& listener : entry.listeners) {
            if (listener.event != name)
                continue;
            // An event for everyone reaches every listener; one for a label reaches the
            // listeners that named that label and those that listen to anything there.
            bool hears = !target || (listener.target ? *listener.target == *target : label == *target);
            if (!hears)
                continue;
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&builder, "{sv}", "handler", g_variant_new_uint32(listener.handler));
            g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(name.c_str()));
            g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_uint32(listener.id));
            g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
            entry.window->call_function(bridge_deliver_function(), g_variant_builder_end(&builder));
        }
    }
}

// Locked because the rules may change on one thread while `handle_message` checks a call on the
// main thread.
Result<void> GtkShell::add_capability(Capability capability)
{
    std::lock_guard guard(m_access_lock);
    return m_access.add_capability(capability, m_config.acl);
}

bool GtkShell::remove_capability(std::string_view identifier)
{
    std::lock_guard guard(m_access_lock);
    return m_access.remove_capability(identifier);
}

void GtkShell::on_local_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto* self = static_cast<GtkShell*>(data);
    // Parsing decodes the path, so "/a%20b.html" is looked up as "/a b.html"; query and fragment
    // are not passed on. An address that cannot be parsed gives null and ends as not found.
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    bool local = uri && g_strcmp0(g_uri_get_host(uri), "localhost") == 0 && g_uri_get_port(uri) == -1;
    std::string path = uri ? g_uri_get_path(uri) : "";
    if (uri)
        g_uri_unref(uri);
    std::optional<LocalFile> file;
    if (local && self->m_config.local_files)
        file = self->m_config.local_files(path);
    if (!file) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The response may be read after this function has returned, so the text is tied to the stream
    // and deleted with it. The stream's own release function is empty, as it would otherwise free
    // the text a second time.
    auto* body = new std::string(std::move(file->body));
    GInputStream* stream = g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()), [](gpointer) {});
    g_object_set_data_full(G_OBJECT(stream), "velmarin-body", body, [](gpointer text) { delete static_cast<std::string*>(text); });
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_content_type(response, file->mime_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // The type goes into the headers as well: WebKit checks scripts against them (nosniff).
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->mime_type.c_str());
    if (!file->content_security_policy.empty())
        soup_message_headers_append(headers, "Content-Security-Policy", file->content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The response takes over the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean GtkShell::on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* target = static_cast<MessageTarget*>(data);
    target->shell->handle_message(target->label, message, reply);
    // TRUE tells WebKit that the message is handled. The answer itself may follow later, through
    // the reference kept in `ReplyHandle`.
    return TRUE;
}

void GtkShell::handle_message(std::string const& label, JSCValue* message, WebKitScriptMessageReply* reply)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    auto found = m_windows.find(label);
    if (found == m_windows.end())
        return;
    auto& entry = found->second;
    auto handle = std::make_unique<ReplyHandle>(reply, jsc_value_get_context(message));
    std::optional<std::string> key, origin, name, args;
    if (jsc_value_is_object(message)) {
        key = string_property(message, "key");
        origin = string_property(message, "origin");
        name = string_property(message, "cmd");
        args = string_property(message, "args");
    }
    // Frames inside a page post without the run's key; nothing they send is read.
    if (!key || *key != m_key || !origin || !name || !args) {
        GtkPageReply(std::string("message"), std::move(handle), m_alive).reject("Invalid message to the program");
        return;
    }
    // Shared because a handler may keep the reply and answer later. If the last holder lets go
    // without answering, the destructor takes care of it.
    auto shared = std::make_shared<GtkPageReply>(*name, std::move(handle), m_alive);

    // The caller is the document the web view shows, never what the page says. A message
    // whose own origin differs was sent by a document that is no longer shown.
    PageCaller caller { entry.window->document_url(), label, false };
    caller.local = caller.url.starts_with(m_local_origin + "/");
    if (origin_of(caller.url) != *origin) {
        shared->reject(acl_refusal(*name));
        return;
    }
    {
        // The lock ends with this block, before any handler runs, so a command may itself add or
        // remove capabilities.
        std::lock_guard guard(m_access_lock);
        if (auto allowed = m_access.check(*name, caller); !allowed) {
            shared->reject(allowed.error().text());
            return;
        }
    }
    if (name->starts_with("plugin:event|")) {
        if (args->size() > max_event_args_bytes) {
            shared->reject("invalid args for command `" + *name + "`: too large");
            return;
        }
        GOwned<JSCValue> parsed(jsc_value_new_from_json(jsc_value_get_context(message), args->c_str()));
        handle_event_request(entry, *name, parsed.get(), shared);
        return;
    }
    // Names starting with "plugin:" are kept for the shell; those not handled above never reach
    // the program's handler.
    if (name->starts_with("plugin:") || !m_config.on_command) {
        shared->reject(command_not_found(*name));
        return;
    }
    // The call gets a copy of the reply pointer, so the rejection below still has one when the
    // handler returns false for a command it does not know.
    PageCall call { *name, std::move(*args), std::move(caller), shared };
    if (!m_config.on_command(std::move(call)))
        shared->reject(command_not_found(*name));
}

void GtkShell::handle_event_request(WindowEntry& entry, std::string const& request, JSCValue* args, std::shared_ptr<PageReply> reply)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    auto invalid = [&](std::string_view what) { reply->reject("invalid args for command `" + request + "`: " + std::string(what)); };
    if (!args || !jsc_value_is_object(args))
        return invalid("expected an object");
    auto event = string_property(args, "event");
    if (!event || !is_event_name(*event))
        return invalid("`event` must be a name of letters, digits, \"-\", \"/\", \":\" and \"_\"");

    // Two levels: the outer one is empty for a malformed target, the inner one when no label is
    // named. A missing target or kind "Any" gives the latter, "AnyLabel" with label "main" gives
    // "main", and "AnyLabel" without a label is malformed.
    auto target_label = [&]() -> std::optional<std::optional<std::string>> {
        GOwned<JSCValue> target(jsc_value_object_get_property(args, "target"));
        if (!target || jsc_value_is_undefined(target.get()))
            return std::optional<std::string> {};
        if (!jsc_value_is_object(target.get()))
            return std::nullopt;
        auto kind = string_property(target.get(), "kind");
        if (kind == "Any")
            return std::optional<std::string> {};
        if (kind == "AnyLabel") {
            if (auto label = string_property(target.get(), "label"))
                return std::optional<std::string>(*label);
        }
        return std::nullopt;
    };

    if (request == "plugin:event|listen") {
        auto handler = count_property(args, "handler");
        auto target = target_label();
        if (!handler || !target)
            return invalid("`handler` and `target` are required");
        // One counter serves all windows, so an id is not reused when a page reloads or another
        // window listens.
        auto id = m_next_listener++;
        entry.listeners.push_back(Listener { id, *event, *target, *handler });
        return reply->resolve(std::to_string(id));
    }
    if (request == "plugin:event|unlisten") {
        auto id = count_property(args, "eventId");
        if (!id)
            return invalid("`eventId` is required");
        // Searches this window's listeners alone and needs both id and event to match. An id that
        // matches nothing is still answered with success.
        std::erase_if(entry.listeners, [&](Listener const& listener) { return listener.id == *id && listener.event == *event; });
        return reply->resolve("null");
    }
    // The payload stays JSON text. A missing or undefined one, or a value that JSON cannot
    // express, is sent as "null".
    std::string payload = "null";
    GOwned<JSCValue> value(jsc_value_object_get_property(args, "payload"));
    if (value && !jsc_value_is_undefined(value.get())) {
        if (char* json = jsc_value_to_json(value.get(), 0)) {
            payload = json;
            g_free(json);
        }
    }
    if (request == "plugin:event|emit") {
        // The page is answered once the event is queued; the answer does not mean that a listener
        // has received it.
        emit(*event, std::move(payload));
        return reply->resolve("null");
    }
    if (request == "plugin:event|emit_to") {
        auto target = target_label();
        // Refuses a malformed target and also one that names no label, which would otherwise turn
        // into an event for everyone.
        if (!target || !*target)
            return invalid("`target` must name a label");
        emit_to(**target, *event, std::move(payload));
        return reply->resolve("null");
    }
    reply->reject(command_not_found(request));
}

// Replaces the process and returns only on failure. `args` becomes the complete argument list, so
// its first entry is the program name the new process sees; the file to run is found separately.
Result<void> restart_current_process(std::vector<std::string> const& args)
{
    std::vector<char*> argv;
    for (auto const& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    // `execv` finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    // The path, not the running file: after an update the path holds the new program.
    auto const program = TRY(executable_path());
    ::execv(program.c_str(), argv.data());
    return fail(Error::from_errno(errno, "execv " + program.string()));
}

}
