// SPDX-License-Identifier: MIT
// A GTK window holding one WebKit web view: the shell's window by label.
#pragma once

#include "platform/shell/web_window.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velmarin::platform::shell {

/// The X window of `widget`'s own window; 0 before it is realised or on another backend.
std::uint64_t x11_window_of(GtkWidget* widget);

/// Clears everything `manager` holds (a time span of 0 clears all, not only the newest
/// data) and hands the outcome to `done` on the main thread.
void clear_website_data(WebKitWebsiteDataManager* manager, std::function<void(Result<void>)> done);

/// What the window tells its shell.
struct GtkWindowEvents {
    /// A new top document was committed (listeners of the old one are gone).
    std::function<void(std::string const& label)> document_changed;
    /// Address or visibility changed.
    std::function<void(std::string const& label)> state_changed;
    /// The window is being closed for good.
    std::function<void(std::string const& label)> closed;
};

class GtkWebWindow final : public WebWindow {
public:
    /// Builds the window and its web view; `content` carries the user scripts and the
    /// message handler of this window. Shows it when the description says so.
    GtkWebWindow(WebKitWebContext* context, WebKitUserContentManager* content, WindowSpec description, GtkWindowEvents events);
    ~GtkWebWindow() override;
    GtkWebWindow(GtkWebWindow const&) = delete;
    GtkWebWindow& operator=(GtkWebWindow const&) = delete;

    std::string const& label() const override { return m_label; }
    Result<void> navigate(std::string_view url) override;
    void evaluate_script(std::string_view script, ScriptDone done = {}) override;
    void show() override;
    void hide() override;
    void minimise() override;
    void focus() override;
    bool has_focus() const override;
    void request_attention() override;
    std::uint64_t native_window() const override;
    void clear_browsing_data(std::function<void(Result<void>)> done) override;
    WindowGeometry geometry() const override;
    WindowGeometry frame_geometry() const override;
    void set_geometry(WindowGeometry geometry) override;
    double scale_factor() const override;
    bool is_maximised() const override { return m_maximised; }
    void maximise() override;
    void set_title(std::string_view title) override;
    bool is_visible() const override;
    bool is_minimised() const override { return m_minimised; }
    std::optional<std::string> current_url() const override;
    void set_content_visible(bool visible) override { m_content_visible = visible; }
    std::optional<bool> content_visible() const override { return m_content_visible; }
    void set_zoom(double zoom) override;
    double zoom() const override;
    void dispatch_mouse_event(PageMouseEvent const& event) override;

    /// The address the top document was loaded from: what calls from the page are judged
    /// by. A page's own changes of its address (history API, fragment) never move it, nor
    /// does a navigation that has started and not yet committed (the old document still
    /// runs then).
    std::string const& document_url() const { return m_document_url; }
    WebKitWebView* web_view() const { return m_view; }
    /// Calls `function_body` in the page with `arguments` (a GVariant dictionary; a
    /// floating reference is taken).
    void call_function(std::string_view function_body, GVariant* arguments);

private:
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_uri_changed(GObject*, GParamSpec*, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error, gpointer self);
    static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent* event, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void on_visibility(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean on_load_silent(gpointer self);
    static gboolean on_load_stalled(gpointer self);
    /// Loads `url`, watching that something of it arrives in time.
    void load(std::string const& url);
    void stop_watching_load();

    std::string m_label;
    WindowHooks m_hooks;
    GtkWindowEvents m_events;
    GtkWidget* m_window { nullptr };
    WebKitWebView* m_view { nullptr };
    std::string m_document_url;
    // What the address bar would show: the loaded address as the page changed it since.
    std::string m_shown_url;
    bool m_provisional { false };
    /// The address last asked for, and the timer that reports it when nothing of it came.
    std::string m_requested_url;
    unsigned m_load_report_after_s { 30 };
    guint m_load_watch { 0 };
    bool m_minimised { false };
    bool m_maximised { false };
    std::optional<bool> m_content_visible;
};

}
