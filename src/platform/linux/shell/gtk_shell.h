// SPDX-License-Identifier: MIT
// The shell on GTK 3 and WebKitGTK: the GLib main loop on the main thread, one web context
// per data store (the shell's own, and one for each folder that windows keep apart) with the
// local scheme, and one content manager per window carrying the bridge and the native
// message handler, so that every call is known by its window.
#pragma once

#include "platform/linux/shell/gtk_web_window.h"
#include "platform/shell/shell.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace velmarin::platform::shell {

class GtkShell final : public Shell {
public:
    static Result<std::unique_ptr<GtkShell>> create(ShellConfig config);
    ~GtkShell() override;

    /// Runs once; afterwards the shell answers nothing more.
    ShellExit run(std::function<Result<void>()> ready, std::function<void()> exiting) override;
    void run_on_main(std::function<void()> job) override;
    void exit(int code) override;
    void restart() override;

    Result<WebWindow*> create_window(WindowSpec description) override;
    WebWindow* window(std::string_view label) override;
    void close_window(std::string_view label) override;
    void clear_web_data(std::optional<std::filesystem::path> const& web_data_dir, std::function<void(Result<void>)> done) override;
    std::optional<WindowSnapshot> window_snapshot(std::string_view label) const override;

    std::shared_ptr<ShellLink> link() override { return m_link; }

    std::vector<MonitorArea> monitors() const override;
    Result<Tray*> create_tray(TraySpec description) override;
    Tray* tray(std::string_view id) override;

    void emit(std::string name, std::string payload) override;
    void emit_to(std::string label, std::string name, std::string payload) override;

    Result<void> add_capability(Capability capability) override;
    bool remove_capability(std::string_view identifier) override;

    std::string const& local_origin() const override { return m_local_origin; }
    std::string web_engine_version() const override;

private:
    struct Listener {
        std::uint32_t id;
        std::string event;
        std::optional<std::string> target;
        std::uint32_t handler;
    };
    struct MessageTarget {
        GtkShell* shell;
        std::string label;
    };
    struct GObjectUnref {
        void operator()(gpointer object) const
        {
            if (object)
                g_object_unref(object);
        }
    };
    // The content manager outlives the web view; its handler is cut from the target first.
    struct WindowEntry {
        std::unique_ptr<WebKitUserContentManager, GObjectUnref> content;
        std::unique_ptr<MessageTarget> target;
        std::unique_ptr<GtkWebWindow> window;
        std::vector<Listener> listeners;

        WindowEntry() = default;
        WindowEntry(WindowEntry&&) = default;
        WindowEntry& operator=(WindowEntry&&) = default;
        ~WindowEntry()
        {
            if (content && target)
                g_signal_handlers_disconnect_by_data(content.get(), target.get());
            window.reset();
        }
    };

    // The link's hold on the shell: cut under its lock before the shell goes.
    class Link final : public ShellLink {
    public:
        explicit Link(GtkShell* shell)
            : m_shell(shell)
        {
        }
        void post(std::function<void(Shell&)> job) override;
        std::optional<WindowSnapshot> window_snapshot(std::string_view label) const override;
        void cut();

    private:
        mutable std::mutex m_lock;
        GtkShell* m_shell;
    };

    explicit GtkShell(ShellConfig config);
    Result<void> start();
    /// A web context with its own data store in `data_dir` (none: kept in memory), the local
    /// scheme and the web processes' sandbox.
    WebKitWebContext* make_context(std::optional<std::filesystem::path> const& data_dir);
    /// The context of the store in `data_dir` (none: the shell's own), made on first use.
    WebKitWebContext* context_for(std::optional<std::filesystem::path> const& data_dir);

    static void on_local_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer target);
    void handle_message(std::string const& label, JSCValue* message, WebKitScriptMessageReply* reply);
    void handle_event_request(WindowEntry& entry, std::string const& request, JSCValue* args, std::shared_ptr<PageReply> reply);
    void deliver(std::optional<std::string> const& target, std::string const& name, std::string const& payload);
    void update_snapshot(std::string const& label);
    void post_quit(int code, bool restart);

    ShellConfig m_config;
    std::string m_key;
    std::string m_local_origin;
    std::string m_user_script;
    // The shell's own store, and the stores of windows that keep theirs apart, by folder.
    WebKitWebContext* m_context { nullptr };
    std::map<std::filesystem::path, WebKitWebContext*> m_window_contexts;
    GMainLoop* m_loop { nullptr };
    std::shared_ptr<std::atomic<bool>> m_alive;
    std::shared_ptr<Link> m_link;
    std::atomic<bool> m_quit_requested { false };
    std::atomic<int> m_exit_code { 0 };
    std::atomic<bool> m_restart { false };

    std::map<std::string, WindowEntry, std::less<>> m_windows;
    std::map<std::string, std::unique_ptr<Tray>, std::less<>> m_trays;
    std::uint32_t m_next_listener { 1 };

    mutable std::mutex m_snapshot_lock;
    std::map<std::string, WindowSnapshot, std::less<>> m_snapshots;

    mutable std::mutex m_access_lock;
    AccessTable m_access;
};

}
