// SPDX-License-Identifier: MIT
#include "app/program/entry.h"

#include "app/capture_flow/capture_entry.h"
#include "app/commands/dispatcher.h"
#include "app/remote_ui/granted_origins.h"
#include "app/startup/application.h"
#include "app/startup/capture_flow_hooks.h"
#include "app/startup/link_entries.h"
#include "app/startup/run_events.h"
#include "app/startup/setup_app.h"
#include "app/startup/vrchat_launch.h"
#include "app/update/program_install.h"
#include "app/update/update_flow.h"
#include "app/vr/preview/vr_selftest.h"
#include "core/crash_hook.h"
#include "core/diag.h"
#include "core/draw/fonts.h"
#include "core/tasks.h"
#include "core/thread.h"
#include "platform/folders.h"
#include "platform/memory.h"
#include "platform/shell/shell.h"
#include "platform/single_instance.h"
#include "platform/system_info.h"
#include "platform/thread.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

namespace velmarin {

namespace {

// Turns the command line into one of three runs of the program and answers the exit code. The
// application mode builds its context, claims the single instance, installs the fonts, makes the
// shell and then the application, and stays in the shell's event loop until the exit. The order
// matters: the messages need the context's product name, and a start that finds another copy ends
// before it touches fonts or shell. Refusals before the shell is made go to stderr, later failures
// to the panic report.
constexpr int context_failed_exit = 101;
// A later start that the running copy did not take.
constexpr int second_start_refused_exit = 1;

// The single-instance guard. A start that finds another copy running ends: it handed its
// command line over, or the running copy did not take it (`not_taken`). A guard that cannot
// be set up at all is reported and the program runs without it.
struct InstanceGuard {
    // Set when the claim came back without an instance. Together with an empty `not_taken` it
    // means the command line was handed over; with all three members at their defaults the guard
    // could not be set up.
    bool other_copy_runs { false };
    std::optional<Error> not_taken;
    std::unique_ptr<platform::SingleInstance> instance;
};

// The program's fontconfig file, before GTK, a web view or a picture reads fontconfig:
// every machine draws the same faces, and the web views find the packaged display face.
// The folder that holds the file and the face, when they were written.
std::optional<std::filesystem::path> install_pinned_faces()
{
    auto data = platform::local_data_dir();
    if (!data)
        return std::nullopt;
    auto const folder = *data / "fontconfig";
    if (auto fonts = draw::install_font_config(folder); !fonts) {
        // A failure here is logged and not fatal. The empty answer keeps the folder out of the
        // paths opened to the web processes.
        diag_log(fmt::format("フォントの設定を書けませんでした: {}", fonts.error().full_text()));
        return std::nullopt;
    }
    return folder;
}

InstanceGuard guard_single_instance(std::vector<std::string> const& args)
{
    InstanceGuard guard;
    // The lambda gives TRY a place to return to: a failing folder lookup ends up in `claimed` and
    // is reported below, and the program goes on without the guard.
    auto claimed = [&]() -> Result<platform::InstanceClaim> {
        auto const data = TRY(platform::roaming_data_dir());
        auto const folder = TRY(platform::private_temp_dir());
        // This overload of current_path answers an empty path on failure and does not throw, so a
        // working folder that was deleted cannot stop the start.
        std::error_code ignored;
        platform::InstanceMessage message { args, std::filesystem::current_path(ignored).string() };
        return platform::acquire_single_instance(folder, single_instance_key(data.string()), message);
    }();
    if (!claimed) {
        std::fprintf(stderr, "the single-instance guard is not available: %s\n", claimed.error().full_text().c_str());
        return guard;
    }
    // Read before `instance` is moved out two lines below; afterwards the pointer would be null
    // and the first copy would take itself for a later one.
    guard.other_copy_runs = !claimed->instance;
    guard.not_taken = std::move(claimed->not_taken);
    guard.instance = std::move(claimed->instance);
    // A listening failure does not give up the claim: this copy still runs as the only one.
    if (guard.instance && guard.instance->listen_error())
        std::fprintf(stderr, "later starts cannot hand their links to this copy: %s\n", guard.instance->listen_error()->full_text().c_str());
    return guard;
}

void report_fatal(std::string message)
{
    // Sends an ordinary error down the same path as a panic, under the name of the calling thread.
    PanicReport report;
    report.message = std::move(message);
    report.thread = current_thread_name();
    report_panic(report);
}

}

ModeChoice choose_mode(std::span<std::string const> args)
{
    // Taking subspan(1) of an empty span is undefined, so an empty list is passed on as it is and
    // ends as the application mode.
    auto const rest = args.empty() ? args : args.subspan(1);
    // A pass of its own over the whole line, so the watcher wins wherever its switch stands:
    // "--vr-selftest --vrchat-watch" runs the watcher and does not take the second switch for a
    // folder.
    for (auto const& arg : rest) {
        if (arg == "--vrchat-watch")
            return { ProcessMode::Watcher, {} };
    }
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // With "--vr-selftest out" the switch is at i = 0 of 2, so the folder is "out"; as the
        // last argument it has no follower and the default name is used.
        if (rest[i] == "--vr-selftest")
            return { ProcessMode::SelfTest, i + 1 < rest.size() ? rest[i + 1] : std::string("vr-selftest") };
    }
    return { ProcessMode::Application, {} };
}

Result<AppContext> build_context_on_thread(std::function<Result<AppContext>()> const& build)
{
    // The two layers tell three failures apart: the thread did not start, the body ended without
    // an answer (the optional is still empty), or the build answered an error.
    std::optional<Result<AppContext>> built;
    // `built` is captured by reference and read right after, so this call must not return before
    // the thread's body has ended.
    auto started = platform::run_on_thread_with_stack(context_thread_stack_bytes, [&] {
        run_task_body("context", [&] { built = build(); });
    });
    if (!started)
        return fail(std::move(started).error().context("unable to create thread with 8MiB stack"));
    if (!built)
        return fail(std::string("the generated application context failed during creation"));
    if (!*built)
        return fail(std::move(*built).error().context("the generated application context failed during creation"));
    return std::move(**built);
}

int run_application(std::vector<std::string> const& args, ApplicationParts const& parts)
{
    // Comes before the guard because the refusal below names the product, so a later start builds
    // the context too.
    auto context = build_context_on_thread(parts.build_context);
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().full_text().c_str());
        return context_failed_exit;
    }

    auto guard = guard_single_instance(args);
    // Tested before `other_copy_runs`, which is also set in this case; the other way round a
    // refused start would end with 0 as if it had been handed over.
    if (guard.not_taken) {
        std::fprintf(stderr, "%s\n",
            fmt::format("{} is already running and did not take this start ({}); no second copy was started", context->product_name,
                guard.not_taken->full_text())
                .c_str());
        return second_start_refused_exit;
    }
    if (guard.other_copy_runs)
        return 0;

    auto const faces = install_pinned_faces();

    auto tasks = std::make_shared<TaskPool>();
    // Declared before the shell, whose command callback holds a reference to it: locals are
    // destroyed in reverse order, so the dispatcher outlives the shell.
    CommandDispatcher dispatcher(*tasks);
    platform::shell::ShellConfig config;
    config.acl = context->acl;
    config.access = context->local_access;
    config.local_files = local_files(*context);
    config.page_scripts = context->page_scripts;
    config.window_icon = context->default_window_icon;
    config.on_command = [&dispatcher](platform::shell::PageCall call) { return dispatcher.dispatch(std::move(call)); };
    if (auto data = platform::roaming_data_dir())
        config.web_data_dir = *data / "webview";
    // The web processes run in their sandbox, which must hold the file FONTCONFIG_FILE names.
    if (faces)
        config.web_readable_paths.push_back(*faces);
    auto shell = platform::shell::make_shell(std::move(config));
    if (!shell) {
        report_fatal(fmt::format("error while building {}: {}", context->product_name, shell.error().full_text()));
        return context_failed_exit;
    }
    auto app = std::make_shared<Application>(**shell, tasks, [&dispatcher](std::shared_ptr<Engine> engine) {
        dispatcher.manage_engine(std::move(engine));
    });
    CommandHost host;
    host.app = app;
    host.set_vrchat_launch = parts.hooks.set_vrchat_launch;
    // The weak pointer keeps this stored function from holding the application alive. Once the
    // application is gone, a grant answers success and does nothing.
    host.grant_server = [weak = std::weak_ptr<Application>(app)](std::string_view server_url) -> Result<void> {
        auto running = weak.lock();
        if (!running)
            return {};
        return grant_remote_ui(running->shell(), *running->granted_origins(), server_url);
    };
    dispatcher.manage_host(std::move(host));
    SetupOptions options;
    options.args = args;
    options.identifier = context->identifier;
    options.hooks = parts.hooks;
    options.time = parts.time;
    LinkContext const links { app, parts.hooks.run_toast_capture };
    // A hook that came in with `parts` is kept; the default is filled in only where none was
    // given.
    if (!options.hooks.open_start_links)
        options.hooks.open_start_links = [links](Application&, std::vector<std::string> const& start_args) { open_start_links(links, start_args); };
    // Lives outside the two callbacks because the set-up callback fills it and the exit callback
    // empties it.
    std::optional<InstanceServer> instance_server;
    auto exit = (*shell)->run(
        [&]() -> Result<void> {
            // The instance server starts only after set-up succeeded, so links from later starts
            // meet an application that is ready. Without a guard there is no server.
            TRY(setup_app(app, options));
            if (guard.instance)
                instance_server.emplace(std::move(guard.instance), links);
            return {};
        },
        [&] {
            // Links from later starts are cut off before the exit event begins to take the
            // application down.
            instance_server.reset();
            on_exit_event(*app);
        });
    // Covers a run that ended without the exit callback; on an empty optional it does nothing.
    instance_server.reset();
    // The application was built on a reference to the shell, so this reference to it is dropped
    // before the shell can go.
    app.reset();
    if (exit.error) {
        report_fatal(fmt::format("error while building {}: {}", context->product_name, exit.error->full_text()));
        return context_failed_exit;
    }
    if (exit.restart) {
        // The shell is torn down first, so that the old window system objects are gone before the
        // new process starts.
        shell->reset();
        auto restarted = platform::shell::restart_current_process(args);
        // A new program that cannot start gives way to the one it replaced.
        if (auto exe = platform::executable_path(); exe && restore_previous_program(*exe))
            restarted = platform::shell::restart_current_process(args);
        report_fatal(restarted.error().full_text());
        return context_failed_exit;
    }
    return exit.code;
}

ApplicationParts program_parts()
{
    // Only the hooks are filled in; the context builder and the clock keep the defaults of the
    // struct.
    ApplicationParts parts;
    add_capture_flow_hooks(parts.hooks);
    parts.hooks.set_vrchat_launch = [](bool on, bool clear_user_choice) { set_vrchat_launch(on, clear_user_choice); };
    parts.hooks.request_update_install = [](Engine& engine) { request_update_install(engine); };
    // The context is built anew when the updater is made, so a failure there reaches the caller of
    // this hook and not program_parts.
    parts.hooks.make_updater = []() -> Result<std::unique_ptr<Updater>> {
        auto context = TRY(generated_context());
        UpdaterConfig config;
        config.endpoint = context.update_endpoint;
        config.public_key = context.update_public_key;
        config.running_version = context.version_text;
        config.program = TRY(platform::executable_path());
        return make_updater(std::move(config));
    };
    return parts;
}

int run_entry(std::vector<std::string> const& args)
{
    // Runs ahead of the mode choice, so that this and the crash hook apply to the watcher and the
    // self-test as well.
    platform::give_freed_memory_back();
    install_crash_hook();
    auto choice = choose_mode(args);
    switch (choice.mode) {
    case ProcessMode::Watcher:
        return vrchat_watch_main();
    case ProcessMode::SelfTest:
        // The result is dropped: the self-test runs even when the font configuration could not be
        // written.
        install_pinned_faces();
        return vr::vr_selftest(std::filesystem::path(choice.selftest_folder));
    case ProcessMode::Application:
        return run_application(args, program_parts());
    }
    return context_failed_exit;
}

}
