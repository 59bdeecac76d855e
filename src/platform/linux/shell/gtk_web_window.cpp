// SPDX-License-Identifier: MIT
#include "platform/linux/shell/gtk_web_window.h"

#include "platform/shell/main_thread.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>

static_assert(__linux__, "Linux implementation");

namespace velmarin::platform::shell {

namespace {

struct EvalRequest {
    ScriptDone done;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<EvalRequest> request(static_cast<EvalRequest*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!request->done) {
        if (value)
            g_object_unref(value);
        if (error)
            g_error_free(error);
        return;
    }
    if (!value) {
        std::string text = error ? error->message : "the script failed";
        if (error)
            g_error_free(error);
        request->done(fail(std::move(text)));
        return;
    }
    std::string json = "null";
    if (!jsc_value_is_undefined(value)) {
        if (char* text = jsc_value_to_json(value, 0)) {
            json = text;
            g_free(text);
        }
    }
    g_object_unref(value);
    request->done(std::move(json));
}

struct ClearRequest {
    std::function<void(Result<void>)> done;
};

void on_data_cleared(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<ClearRequest> request(static_cast<ClearRequest*>(data));
    GError* error = nullptr;
    bool const cleared = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
    Result<void> outcome;
    if (!cleared)
        outcome = fail(std::string(error ? error->message : "the browsing data could not be cleared"));
    if (error)
        g_error_free(error);
    if (request->done)
        request->done(std::move(outcome));
}

/// When a silent load is asked for again: a third of the time after which it is reported,
/// and never as late as the report itself.
unsigned retry_after_s(unsigned report_after_s)
{
    return std::max(1u, report_after_s / 3);
}

void on_function_done(GObject* source, GAsyncResult* result, gpointer)
{
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
        g_object_unref(value);
}

}

void clear_website_data(WebKitWebsiteDataManager* manager, std::function<void(Result<void>)> done)
{
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_data_cleared, new ClearRequest { std::move(done) });
}

GtkWebWindow::GtkWebWindow(WebKitWebContext* context, WebKitUserContentManager* content, WindowSpec description, GtkWindowEvents events)
    : m_label(std::move(description.label))
    , m_hooks(std::move(description.hooks))
    , m_events(std::move(events))
    , m_load_report_after_s(static_cast<unsigned>(std::max<std::int64_t>(1, description.load_report_after.count())))
{
    VELMARIN_ASSERT_MAIN_THREAD();
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(m_window);
    gtk_window_set_title(GTK_WINDOW(m_window), description.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), description.geometry.width, description.geometry.height);
    if (description.min_width > 0 || description.min_height > 0)
        gtk_widget_set_size_request(m_window, description.min_width, description.min_height);
    if (description.background) {
        // Before the window is mapped: the desktop reads these when it first sees it.
        gtk_window_set_type_hint(GTK_WINDOW(m_window), GDK_WINDOW_TYPE_HINT_UTILITY);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(m_window), TRUE);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(m_window), TRUE);
        gtk_window_set_accept_focus(GTK_WINDOW(m_window), FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(m_window), FALSE);
        gtk_window_set_keep_below(GTK_WINDOW(m_window), TRUE);
    }
    if (description.centered)
        gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
    else
        gtk_window_move(GTK_WINDOW(m_window), description.geometry.x, description.geometry.y);

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // A page restored from the back/forward cache commits under the address it last wrote
    // through history, not the one it was loaded from: without the cache, going back loads
    // that address from the network, and what a page may call follows that document.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));

    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "notify::uri", G_CALLBACK(on_uri_changed), this);
    g_signal_connect(m_view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(m_window, "show", G_CALLBACK(on_visibility), this);
    g_signal_connect(m_window, "hide", G_CALLBACK(on_visibility), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);

    gtk_widget_show(GTK_WIDGET(m_view));
    if (description.visible)
        gtk_widget_show(m_window);
    if (!description.url.empty())
        load(description.url);
}

GtkWebWindow::~GtkWebWindow()
{
    stop_watching_load();
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_signal_handlers_disconnect_by_data(m_window, this);
    gtk_widget_destroy(m_window);
    g_object_unref(m_window);
}

Result<void> GtkWebWindow::navigate(std::string_view url)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    if (url.empty())
        return fail(std::string("no address to load"));
    load(std::string(url));
    return {};
}

void GtkWebWindow::load(std::string const& url)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    stop_watching_load();
    m_requested_url = url;
    m_load_watch = g_timeout_add_seconds(retry_after_s(m_load_report_after_s), on_load_stalled, this);
    // The web view takes the requested address as its own at once (and goes back to the
    // shown one when the request gives way to a newer one), long before the load starts
    // under a slow web process: none of that is a change of the shown document.
    m_provisional = true;
    webkit_web_view_load_uri(m_view, url.c_str());
}

void GtkWebWindow::stop_watching_load()
{
    if (m_load_watch != 0)
        g_source_remove(m_load_watch);
    m_load_watch = 0;
}

gboolean GtkWebWindow::on_load_stalled(gpointer data)
{
    auto* self = static_cast<GtkWebWindow*>(data);
    // Under load the web engine has been seen to end a page's starting process itself and
    // leave the load pending with nothing to carry it; a new request of the same address
    // starts a new process. The load is reported as before if this one stays silent too.
    self->m_load_watch = g_timeout_add_seconds(self->m_load_report_after_s - retry_after_s(self->m_load_report_after_s), on_load_silent, self);
    self->m_provisional = true;
    webkit_web_view_load_uri(self->m_view, self->m_requested_url.c_str());
    return G_SOURCE_REMOVE;
}

gboolean GtkWebWindow::on_load_silent(gpointer data)
{
    auto* self = static_cast<GtkWebWindow*>(data);
    self->m_load_watch = 0;
    auto const url = self->m_requested_url;
    if (self->m_hooks.load_failed)
        self->m_hooks.load_failed(url, fmt::format("nothing of it arrived within {} s", self->m_load_report_after_s));
    if (self->m_hooks.failed_load_page) {
        if (auto instead = self->m_hooks.failed_load_page(url))
            self->load(*instead);
    }
    return G_SOURCE_REMOVE;
}

void GtkWebWindow::evaluate_script(std::string_view script, ScriptDone done)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    auto* request = new EvalRequest { std::move(done) };
    webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, on_script_done, request);
}

void GtkWebWindow::clear_browsing_data(std::function<void(Result<void>)> done)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    // The manager holds the whole store.
    clear_website_data(webkit_web_view_get_website_data_manager(m_view), std::move(done));
}

void GtkWebWindow::call_function(std::string_view function_body, GVariant* arguments)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    webkit_web_view_call_async_javascript_function(m_view, function_body.data(), static_cast<gssize>(function_body.size()), arguments, nullptr, nullptr, nullptr, on_function_done, nullptr);
}

void GtkWebWindow::show()
{
    VELMARIN_ASSERT_MAIN_THREAD();
    gtk_widget_show(m_window);
}

void GtkWebWindow::hide()
{
    VELMARIN_ASSERT_MAIN_THREAD();
    gtk_widget_hide(m_window);
}

void GtkWebWindow::minimise()
{
    VELMARIN_ASSERT_MAIN_THREAD();
    gtk_window_iconify(GTK_WINDOW(m_window));
}

void GtkWebWindow::focus()
{
    VELMARIN_ASSERT_MAIN_THREAD();
    gtk_widget_show(m_window);
    gtk_window_deiconify(GTK_WINDOW(m_window));
    gtk_window_present(GTK_WINDOW(m_window));
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

bool GtkWebWindow::has_focus() const
{
    VELMARIN_ASSERT_MAIN_THREAD();
    return gtk_window_is_active(GTK_WINDOW(m_window));
}

std::uint64_t GtkWebWindow::native_window() const
{
    VELMARIN_ASSERT_MAIN_THREAD();
    return x11_window_of(m_window);
}

void GtkWebWindow::request_attention()
{
    VELMARIN_ASSERT_MAIN_THREAD();
    // Window managers clear the hint when the window gets the focus.
    gtk_window_set_urgency_hint(GTK_WINDOW(m_window), TRUE);
}

WindowGeometry GtkWebWindow::geometry() const
{
    VELMARIN_ASSERT_MAIN_THREAD();
    WindowGeometry geometry;
    gtk_window_get_position(GTK_WINDOW(m_window), &geometry.x, &geometry.y);
    gtk_window_get_size(GTK_WINDOW(m_window), &geometry.width, &geometry.height);
    return geometry;
}

WindowGeometry GtkWebWindow::frame_geometry() const
{
    VELMARIN_ASSERT_MAIN_THREAD();
    GdkWindow* native = gtk_widget_get_window(m_window);
    if (!native)
        return geometry();
    GdkRectangle frame {};
    gdk_window_get_frame_extents(native, &frame);
    return WindowGeometry { frame.x, frame.y, frame.width, frame.height };
}

double GtkWebWindow::scale_factor() const
{
    VELMARIN_ASSERT_MAIN_THREAD();
    return gtk_widget_get_scale_factor(m_window);
}

void GtkWebWindow::maximise()
{
    VELMARIN_ASSERT_MAIN_THREAD();
    gtk_window_maximize(GTK_WINDOW(m_window));
}

void GtkWebWindow::set_geometry(WindowGeometry geometry)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    gtk_window_move(GTK_WINDOW(m_window), geometry.x, geometry.y);
    gtk_window_resize(GTK_WINDOW(m_window), geometry.width > 0 ? geometry.width : 1, geometry.height > 0 ? geometry.height : 1);
}

void GtkWebWindow::set_zoom(double zoom)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    if (std::isfinite(zoom) && zoom > 0)
        webkit_web_view_set_zoom_level(m_view, zoom);
}

double GtkWebWindow::zoom() const
{
    VELMARIN_ASSERT_MAIN_THREAD();
    return webkit_web_view_get_zoom_level(m_view);
}

void GtkWebWindow::dispatch_mouse_event(PageMouseEvent const& page_event)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    GtkWidget* widget = GTK_WIDGET(m_view);
    GdkWindow* target = gtk_widget_get_window(widget);
    if (!target || !std::isfinite(page_event.x) || !std::isfinite(page_event.y))
        return;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return;
    // The web view's own window takes the events at its logical pixels: CSS pixels times
    // the zoom. The web engine cuts a position to whole pixels on the way in; the nearest
    // pixel keeps the page's point on the CSS pixel asked for.
    double const zoom = webkit_web_view_get_zoom_level(m_view);
    double const x = std::round(page_event.x * zoom);
    double const y = std::round(page_event.y * zoom);
    gint origin_x = 0;
    gint origin_y = 0;
    gdk_window_get_origin(target, &origin_x, &origin_y);
    // The web engine tells clicks from double clicks by the buttons' times.
    auto const time = static_cast<guint32>(g_get_monotonic_time() / 1000);
    guint const state = page_event.left_held ? GDK_BUTTON1_MASK : 0;

    // The members every pointer event of the toolkit has, in its own record.
    auto place = [&](auto& record, guint32 stamp) {
        record.x = x;
        record.y = y;
        record.x_root = origin_x + x;
        record.y_root = origin_y + y;
        record.state = state;
        record.time = stamp;
        record.window = GDK_WINDOW(g_object_ref(target));
    };
    GdkEvent* event = nullptr;
    switch (page_event.kind) {
    case PageMouseEvent::Kind::Moved:
        event = gdk_event_new(GDK_MOTION_NOTIFY);
        place(event->motion, time);
        break;
    case PageMouseEvent::Kind::Pressed:
    case PageMouseEvent::Kind::Released:
        event = gdk_event_new(page_event.kind == PageMouseEvent::Kind::Pressed ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE);
        place(event->button, time);
        event->button.button = page_event.left_button ? GDK_BUTTON_PRIMARY : 0;
        break;
    case PageMouseEvent::Kind::Wheel: {
        if (!std::isfinite(page_event.delta_x) || !std::isfinite(page_event.delta_y))
            return;
        event = gdk_event_new(GDK_SCROLL);
        // Stamped "now" by the web engine: a wheel turn carries no click count to time.
        place(event->scroll, GDK_CURRENT_TIME);
        event->scroll.direction = GDK_SCROLL_SMOOTH;
        // A smooth step of 1 is one line of the web engine's, 40 of its pixels.
        constexpr double pixels_per_step = 40.0;
        event->scroll.delta_x = page_event.delta_x * zoom / pixels_per_step;
        event->scroll.delta_y = page_event.delta_y * zoom / pixels_per_step;
        break;
    }
    }
    gdk_event_set_device(event, pointer);
    gdk_event_set_source_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
}

void GtkWebWindow::set_title(std::string_view title)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    std::string text(title);
    gtk_window_set_title(GTK_WINDOW(m_window), text.c_str());
}

bool GtkWebWindow::is_visible() const
{
    VELMARIN_ASSERT_MAIN_THREAD();
    return gtk_widget_get_visible(m_window);
}

std::optional<std::string> GtkWebWindow::current_url() const
{
    VELMARIN_ASSERT_MAIN_THREAD();
    if (m_shown_url.empty())
        return std::nullopt;
    return m_shown_url;
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* self = static_cast<GtkWebWindow*>(data);
    char const* uri = webkit_web_view_get_uri(view);
    switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:
        self->m_provisional = true;
        break;
    case WEBKIT_LOAD_COMMITTED:
        self->stop_watching_load();
        self->m_provisional = false;
        self->m_document_url = uri ? uri : "";
        self->m_shown_url = self->m_document_url;
        if (self->m_events.document_changed)
            self->m_events.document_changed(self->m_label);
        if (self->m_events.state_changed)
            self->m_events.state_changed(self->m_label);
        break;
    case WEBKIT_LOAD_FINISHED:
        self->m_provisional = false;
        if (self->m_hooks.load_finished)
            self->m_hooks.load_finished(self->m_document_url);
        break;
    }
}

void GtkWebWindow::on_uri_changed(GObject*, GParamSpec*, gpointer data)
{
    auto* self = static_cast<GtkWebWindow*>(data);
    // While a navigation is pending the address is the new document's, not yet shown; only
    // a change within the committed document (history API, fragment) is taken here, and
    // only as what is shown: the document is still the one that was loaded.
    if (self->m_provisional || self->m_document_url.empty())
        return;
    char const* uri = webkit_web_view_get_uri(self->m_view);
    self->m_shown_url = uri ? uri : "";
    if (self->m_events.state_changed)
        self->m_events.state_changed(self->m_label);
}

gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data)
{
    auto* self = static_cast<GtkWebWindow*>(data);
    // A load cut short by a newer one, or refused by the navigation policy, is no failure:
    // what the newer load does is still watched.
    bool const replaced = error
        && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
            || g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE));
    if (replaced)
        return FALSE;
    // The committed document (if any) stays; a later change of its address counts again.
    self->m_provisional = false;
    // A navigation the policy refuses, let through in case it was a frame's (see
    // `on_decide_policy`), that failed before its answer: no error page replaces the
    // document, and nothing failed that the window asked for.
    if (self->m_hooks.navigation_policy && !self->m_hooks.navigation_policy(NavigationRequest { uri ? uri : "", false }))
        return TRUE;
    self->stop_watching_load();
    std::string const url = uri ? uri : "";
    if (self->m_hooks.load_failed)
        self->m_hooks.load_failed(url, error ? error->message : "unknown error");
    if (self->m_hooks.failed_load_page) {
        // Loaded here, in place of the error page, which would otherwise replace it.
        if (auto instead = self->m_hooks.failed_load_page(url)) {
            self->load(*instead);
            return TRUE;
        }
    }
    return FALSE; // the web view shows its own error page
}

void GtkWebWindow::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* self = static_cast<GtkWebWindow*>(data);
    self->m_provisional = false;
    self->stop_watching_load();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !self->m_hooks.page_process_ended)
        return;
    // The address being shown or loaded, committed or not.
    char const* uri = webkit_web_view_get_uri(view);
    self->m_hooks.page_process_ended(uri ? uri : "", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed");
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* self = static_cast<GtkWebWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // The answer of a navigation tells whether it is the top document's. One that the
        // policy refuses came through only because it might have been a frame's (below).
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!self->m_hooks.navigation_policy || !webkit_response_policy_decision_is_main_frame_main_resource(response))
            return FALSE;
        char const* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (self->m_hooks.navigation_policy(NavigationRequest { uri ? uri : "", false }))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string url = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No page opens a window of its own; the program decides what the address means.
        webkit_policy_decision_ignore(decision);
        if (self->m_hooks.new_window_requested)
            self->m_hooks.new_window_requested(url);
        return TRUE;
    }
    if (self->m_hooks.navigation_policy) {
        NavigationRequest request { url, webkit_navigation_action_is_user_gesture(action) != FALSE };
        // The web view does not say here whether the navigation is the top document's or a
        // frame's. What the player clicked is taken as the top document's; anything else
        // goes on, and the top document's is refused when its answer arrives (above), so
        // that frames of other origins load under the web view's own rules.
        if (!self->m_hooks.navigation_policy(request) && request.user_gesture) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    // window.open (which the web view allows only from the player's click): no window is
    // made; the program decides what the address means, as for links to a new window.
    auto* self = static_cast<GtkWebWindow*>(data);
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (self->m_hooks.new_window_requested)
        self->m_hooks.new_window_requested(uri ? uri : "");
    return nullptr;
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* self = static_cast<GtkWebWindow*>(data);
    if (self->m_hooks.close_requested && self->m_hooks.close_requested())
        return TRUE;
    // The shell destroys the window (later, outside this signal).
    if (self->m_events.closed)
        self->m_events.closed(self->m_label);
    return TRUE;
}

gboolean GtkWebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    auto* self = static_cast<GtkWebWindow*>(data);
    self->m_minimised = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    bool const maximised = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    bool const maximised_changed = maximised != self->m_maximised;
    self->m_maximised = maximised;
    if (self->m_events.state_changed)
        self->m_events.state_changed(self->m_label);
    if (maximised_changed && self->m_hooks.geometry_changed)
        self->m_hooks.geometry_changed();
    return FALSE;
}

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data)
{
    auto* self = static_cast<GtkWebWindow*>(data);
    if (self->m_hooks.geometry_changed)
        self->m_hooks.geometry_changed();
    return FALSE;
}

void GtkWebWindow::on_visibility(GtkWidget*, gpointer data)
{
    auto* self = static_cast<GtkWebWindow*>(data);
    if (self->m_events.state_changed)
        self->m_events.state_changed(self->m_label);
}

}
