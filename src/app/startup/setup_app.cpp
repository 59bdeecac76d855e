// SPDX-License-Identifier: MIT
#include "app/startup/setup_app.h"

#include "app/desk_cue/cue_desk.h"
#include "app/engine/background_workers.h"
#include "app/engine/clip_uploader.h"
#include "app/engine/engine.h"
#include "app/engine/kept_clips.h"
#include "app/engine/pending_first.h"
#include "app/engine/small_queue.h"
#include "app/engine/status.h"
#include "app/hotkey/hotkey_state.h"
#include "app/hotkey/hotkey_thread.h"
#include "app/login/login_completion.h"
#include "app/settings_file.h"
#include "app/startup/application.h"
#include "app/startup/boot_report.h"
#include "app/startup/main_window.h"
#include "app/startup/shell_engine_link.h"
#include "app/startup/toast_activation.h"
#include "app/startup/tray_menu.h"
#include "app/startup/webview_vis.h"
#include "app/update/program_install.h"
#include "app/update/self_update.h"
#include "app/update/update_loop.h"
#include "app/update/update_marker.h"
#include "app/vr/thread/vr_thread.h"
#include "core/diag.h"
#include "core/encoder/encoder_verdict.h"
#include "platform/folders.h"
#include "platform/system_info.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmarin {

namespace {

// Runs the start sequence: checks the channel, loads the stored state, builds the Engine from it,
// starts the background work and then makes the tray and the main window. The state moves one way:
// load_state fills a LoadedState, setup_app reads from it what the log and the boot report need,
// and make_engine consumes it. The order matters because later steps use what earlier ones set,
// such as the language, the log path and the managed Engine. The hotkey callbacks ask the
// Application for the Engine at each call, so they do nothing while there is none.
constexpr std::string_view staging_suffix = ".staging";
constexpr std::int64_t main_attention_delay_ms = 500;

// The state files as set-up loads them, before the Engine exists.
struct LoadedState {
    // `data_dir` is the roaming folder with the settings, the guest queue and the kept clip;
    // `local_dir` holds the clips, the log and the tray's icon.
    std::filesystem::path data_dir;
    std::filesystem::path local_dir;
    LoadedSettings settings;
    ServerUrlHold server_url;
    LoadedClipList guest_queue;
    std::optional<PendingFirst> kept_clip;
};

// Only a data folder that cannot be found makes this fail; the file loaders give plain values, so
// their trouble does not end the start here.
Result<LoadedState> load_state()
{
    LoadedState loaded;
    loaded.data_dir = TRY(platform::roaming_data_dir());
    loaded.local_dir = TRY(platform::local_data_dir());
    loaded.settings = read_settings_file(loaded.data_dir / "settings.json");
    auto const& settings = loaded.settings.settings;
    set_current_lang(ui_language(settings.lang ? std::optional<std::string_view>(*settings.lang) : std::nullopt));
    // Once the language is set: the reason goes to the log in the player's language.
    loaded.server_url = hold_server_url(loaded.settings.settings);
    loaded.guest_queue = load_clip_list(loaded.data_dir / "trial_queue.json", loaded.data_dir / "trial_queue");
    loaded.kept_clip = load_kept_clip(loaded.data_dir / "first_run");
    return loaded;
}

// The thread "velmarin-hotkey" on the desktop's display; without the display or the thread
// the hotkey stays "off" and the reason is logged.
void start_hotkey_thread(Application& app, std::function<std::optional<std::string>(Engine&)> run_capture)
{
    auto hotkey = platform::open_global_hotkey();
    if (!hotkey) {
        diag_log(fmt::format("[hotkey] キーボードのショートカットを待てません: {}", hotkey.error().full_text()));
        return;
    }
    HotkeyThread::Handlers handlers;
    // The hotkey's state is part of what the pages are told, so a registration result is followed
    // by a new status.
    handlers.registered = [&app] {
        if (auto engine = app.engine())
            emit_status(*engine);
    };
    // The capture runs as a task, so the hotkey thread is free for the next press. Each task takes
    // its own copy of `run_capture` and its own handle on the Engine, because the handler stays in
    // use after it returns.
    handlers.pressed = [&app, run_capture = std::move(run_capture)] {
        auto engine = app.engine();
        if (!engine)
            return;
        spawn_task(*engine, "hotkey-capture", [engine, run_capture] { hotkey_capture_task(*engine, run_capture); });
    };
    auto thread = HotkeyThread::start(std::move(*hotkey), std::move(handlers));
    if (!thread) {
        diag_log(fmt::format("[hotkey] スレッドを作れません: {}", thread.error().full_text()));
        return;
    }
    // The Application keeps the thread from here on; otherwise the handle would end with this
    // function.
    app.keep_hotkey_thread(std::move(*thread));
}

// Shows the main window; half a second later, a window that still lacks the focus asks for
// the player's attention.
void show_main_then_onboard(std::weak_ptr<Application> const& weak, Engine& engine)
{
    auto app = weak.lock();
    if (!app)
        return;
    // The closures hold the Application weakly, so neither a posted call nor the waiting timer
    // keeps it alive; each one locks the handle again when it runs.
    app->run_on_main([weak] {
        if (auto app = weak.lock())
            show_main_window(*app);
    });
    engine.timer.after(main_attention_delay_ms, "main-attention", [weak] {
        auto app = weak.lock();
        if (!app)
            return;
        // The timer's callback only posts: the focus is looked up on the main thread, at the
        // moment the request would be made, and a window closed meanwhile is skipped.
        app->run_on_main([weak] {
            auto app = weak.lock();
            auto* window = app ? app->shell().window("main") : nullptr;
            if (window && !window->has_focus())
                window->request_attention();
        });
    });
}

std::shared_ptr<Engine> make_engine(std::shared_ptr<Application> const& app, SetupOptions const& options, LoadedState loaded)
{
    // A reference into `loaded`, valid to read only until the settings are moved into the
    // EngineState below.
    auto const& settings = loaded.settings.settings;
    auto vr = std::make_shared<VrShared>(settings.vr_overlay, VrInputPriority { settings.vr_input_priority, settings.vr_input_priority_ours });
    auto small_queue = std::make_shared<SmallQueue>(loaded.data_dir / small_pending_file_name, loaded.local_dir / "small",
        load_small_pending(loaded.data_dir / small_pending_file_name));
    auto toasts = std::make_shared<Toasts>(options.notification_bus);
    toasts->set_activation(std::make_shared<ShellToastActivation>(app, options.hooks.run_toast_capture, options.hooks.request_update_install));

    Engine::Parts parts;
    parts.app = std::make_shared<ShellEngineLink>(app);
    parts.show_main_then_onboard = [weak = std::weak_ptr<Application>(app)](Engine& engine) { show_main_then_onboard(weak, engine); };
    parts.paths = EnginePaths {
        .settings_path = loaded.data_dir / "settings.json",
        .clips_dir = loaded.local_dir / "clips",
        .trial_queue_path = loaded.data_dir / "trial_queue.json",
        .trial_queue_dir = loaded.data_dir / "trial_queue",
        .first_run_dir = loaded.data_dir / "first_run",
    };
    parts.vr = std::move(vr);
    // The Engine and the default uploader share this one queue, so what one puts in the other
    // sees. An uploader given by the hooks is used as it is and does not receive the queue here.
    parts.small_queue = small_queue;
    // Set before the uploader is made, which takes the same clock.
    parts.time = options.time ? options.time : system_time_source();
    auto uploader = options.hooks.uploader ? options.hooks.uploader : std::make_shared<ClipUploader>(small_queue, parts.time);
    parts.tasks = app->tasks();
    parts.capture_hooks = options.hooks.capture_hooks;
    parts.run_retake_task = options.hooks.run_retake_task;
    parts.uploader = std::move(uploader);
    parts.toasts = std::move(toasts);
    std::weak_ptr<Application> weak_app = app;
    // The Application is given the Engine, and the Engine holds this object, so a strong handle
    // here would close a circle of owners.
    parts.self_update = std::make_shared<SelfUpdate>(options.hooks.make_updater, [weak_app] {
        if (auto owner = weak_app.lock())
            owner->shell().restart();
    });

    // From here on `settings` refers to a moved-from value; anything that needs a setting has to
    // be built above.
    EngineState initial(std::move(loaded.settings.settings));
    initial.guest_queue = std::move(loaded.guest_queue.clips);
    initial.kept_clip = std::move(loaded.kept_clip);
    return std::make_shared<Engine>(std::move(parts), std::move(initial));
}

Result<void> make_tray(Application& app, std::filesystem::path const& local_dir)
{
    auto const lang = current_lang();
    platform::shell::TraySpec description;
    description.id = std::string(tray_icon_id);
    // This is the file register_intl_identity writes, so that step has to come before the tray on
    // a first start.
    description.icon = local_dir / toast_icon_file_name;
    description.tooltip = std::string(product_name(lang));
    description.menu = build_tray_menu(app, lang);
    description.on_menu = [&app](std::string const& id) { on_tray_menu_event(app, id); };
    description.on_icon = [&app](platform::shell::TrayIconEvent const& event) { on_tray_icon_event(app, event); };
    description.secondary_activation_item = "open";
    TRY(app.shell().create_tray(std::move(description)));
    return {};
}

}

bool launched_minimized(std::vector<std::string> const& args)
{
    return std::ranges::any_of(args, [](std::string const& arg) { return arg == "--minimized"; });
}

Result<void> check_channel(std::string_view identifier, bool staging_build)
{
    // Both sides are truth values that must agree. "jp.halvorsett.velmarin" gives false, which
    // passes with `staging_build` false; with ".staging" appended it gives true, and the same
    // build is refused.
    if (identifier.ends_with(staging_suffix) == staging_build)
        return {};
    diag_log(fmt::format("[boot] 識別子 {} とビルドの種類（staging={}）が合いません。起動しません", identifier, staging_build ? "true" : "false"));
    return fail(std::string("identifier and VELMARIN_CHANNEL do not match (see src/channel)"));
}

BackgroundWorkers program_background_workers(StartupHooks const& hooks)
{
    auto workers = built_background_workers();
    add_update_workers(workers);
    workers.vr_thread = program_vr_thread();
    workers.desk_cue = desk_cue_loop;
    // The hook comes last and gets the filled set, so it can add to the workers above or replace
    // them.
    if (hooks.add_capture_workers)
        hooks.add_capture_workers(workers);
    return workers;
}

Result<void> setup_app(std::shared_ptr<Application> const& app, SetupOptions const& options)
{
    // Checked before anything is registered, read or written, so a mismatched build leaves the
    // other channel's files and desktop entries alone.
    TRY(check_channel(options.identifier, options.staging_build));
    register_intl_identity();

    auto loaded = TRY(load_state());
    set_diag_log_path(loaded.local_dir / diag_log_file_name);
    // The guest queue was read before the log had its path.
    for (auto const& line : loaded.guest_queue.log_lines)
        diag_log(line);

    // `minimized` is what the command line asked and goes into the boot report; `start_hidden` is
    // what is done. Right after an update, "--minimized" gives true && !true, which is false, so
    // the window opens visibly.
    bool const minimized = launched_minimized(options.args);
    // Read before the boot report consumes the update marker.
    bool const start_hidden = minimized && !just_updated();
    // The report and the server address line read `loaded`, so they must stay above make_engine,
    // which takes it over.
    write_boot_report(loaded.settings.settings, loaded.settings.token, minimized);
    if (auto line = server_url_hold_line(loaded.server_url))
        diag_log(*line);
    // This start is the new program: the one it replaced is no longer needed.
    if (auto exe = platform::executable_path())
        forget_previous_program(*exe);
    load_encoder_verdict(loaded.data_dir);

    // Copied because `loaded` is moved away on the next line and the tray still needs the folder.
    auto const local_dir = loaded.local_dir;
    auto engine = make_engine(app, options, std::move(loaded));
    // Runs before the background work starts, since it may turn the setting off and save it.
    reconcile_vrchat_launch(*engine, options.hooks.set_vrchat_launch);
    resume_stored_login(*engine);
    start_background_workers(engine, program_background_workers(options.hooks));
    // Copies the text in one statement, so the state lock is released before the hotkey steps
    // below.
    auto const hotkey = lock_state(*engine)->settings.capture_hotkey;
    // No origin holds the commands yet: the remote web UI grants the server's when it opens "main".
    app->manage_engine(engine);
    // The text is in place before the thread's first registration reads it.
    store_hotkey_text(hotkey);
    // Comes after manage_engine because a press or a registration result finds the Engine through
    // the Application; before that it would be dropped.
    if (options.hooks.start_capture_hotkey)
        options.hooks.start_capture_hotkey(*app, hotkey);
    else
        start_hotkey_thread(*app, options.hooks.run_hotkey_capture);
    register_link_scheme();
    refresh_autostart_entry();
    // The links are handed over once the Engine is managed, so their handling can reach it.
    if (options.hooks.open_start_links)
        options.hooks.open_start_links(*app, options.args);
    // A tray that cannot be made ends the start, as a hidden window could then not be brought back
    // from it; the window is therefore opened after it.
    TRY(make_tray(*app, local_dir));

    if (options.hooks.open_main_window)
        options.hooks.open_main_window(*app, start_hidden);
    else
        open_main_window(*app, start_hidden);
    set_webview_visible(app);
    return {};
}

}
