/*
 * Wraps a WebKitWebView and turns its signals into the SEvents callbacks, with this object as the
 * signals' user data. A load passes OnDecidePolicy, then OnLoadFailed if it fails, then
 * OnLoadChanged, where two flags decide whether the finish is a document, must bring up the error
 * page, or is the error page itself. A request for a new window reaches OnCreate, which starts an
 * asynchronous script whose answer arrives later in OnFocusedHrefRead. In relay mode m_pWebView
 * stays null, which the public calls test for.
 */
#include "view/CBrowserWidget.h"

#include "core/CAddressPolicy.h"
#include "core/RunOptions.h"
#include "view/CErrorPageText.h"
#include "view/CWebContext.h"

namespace view {

using core::CAddressPolicy;

namespace {

// Gives the attribute as the page wrote it, so a relative link stays relative; with nothing
// focused or no such attribute the result is null, not a string.
const char* const kFocusedHrefScript =
    "document.activeElement && document.activeElement.getAttribute('href')";

// A missing request and a request without an address both give no value, which callers can tell
// from an empty address.
std::optional<std::string> UriOf(WebKitURIRequest* request) {
    const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri) return std::nullopt;
    return uri;
}

}  // namespace

CBrowserWidget::CBrowserWidget(SEvents events)
    : m_Events(std::move(events)), m_pCancellable(g_cancellable_new()) {
    // A relay's window is never shown: it gets an empty stand-in, and so no web or network
    // process starts for it.
    if (g_szTsClient[0] != '\0') {
        // New GTK widgets carry a floating reference; sinking it makes it ours, to be released in
        // the destructor even if a container held the box too.
        m_pStandIn = GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
        return;
    }
    m_pWebView = CWebContext::NewWebView();
    // The widget keeps its own reference, so its lifetime is this object's.
    g_object_ref_sink(m_pWebView);
    g_signal_connect(m_pWebView, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(m_pWebView, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(m_pWebView, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(m_pWebView, "create", G_CALLBACK(OnCreate), this);
}

CBrowserWidget::~CBrowserWidget() {
    // A pending script read still calls back after this object is gone; cancelling makes it arrive
    // as G_IO_ERROR_CANCELLED, the sign for OnFocusedHrefRead to leave its self pointer alone.
    g_cancellable_cancel(m_pCancellable);
    g_object_unref(m_pCancellable);
    if (m_pStandIn) {
        gtk_widget_destroy(m_pStandIn);
        g_object_unref(m_pStandIn);
        return;
    }
    // Must come before stop_loading, which can emit "load-failed" and so call back into an object
    // half destroyed.
    g_signal_handlers_disconnect_by_data(m_pWebView, this);
    webkit_web_view_stop_loading(m_pWebView);
    gtk_widget_destroy(GTK_WIDGET(m_pWebView));
    g_object_unref(m_pWebView);
}

GtkWidget* CBrowserWidget::Widget() const {
    return m_pWebView ? GTK_WIDGET(m_pWebView) : m_pStandIn;
}

void CBrowserWidget::Navigate(const std::string& url) {
    if (m_pWebView) webkit_web_view_load_uri(m_pWebView, url.c_str());
}

void CBrowserWidget::GoBack() {
    if (m_pWebView) webkit_web_view_go_back(m_pWebView);
}
void CBrowserWidget::GoForward() {
    if (m_pWebView) webkit_web_view_go_forward(m_pWebView);
}
void CBrowserWidget::Stop() {
    if (m_pWebView) webkit_web_view_stop_loading(m_pWebView);
}
void CBrowserWidget::Refresh() {
    if (m_pWebView) webkit_web_view_reload(m_pWebView);
}

void CBrowserWidget::Print(GtkWindow* owner) {
    if (!m_pWebView) return;
    WebKitPrintOperation* operation = webkit_print_operation_new(m_pWebView);
    webkit_print_operation_run_dialog(operation, owner);
    g_object_unref(operation);
}

void CBrowserWidget::ExecEditCommand(int oleCommandId) {
    const char* command = oleCommandId == 17   ? WEBKIT_EDITING_COMMAND_SELECT_ALL
                          : oleCommandId == 12 ? WEBKIT_EDITING_COMMAND_COPY
                          : oleCommandId == 13 ? WEBKIT_EDITING_COMMAND_PASTE
                          : oleCommandId == 11 ? WEBKIT_EDITING_COMMAND_CUT
                                               : nullptr;
    // A command number outside the four leaves the name null and ends here without effect.
    if (command && m_pWebView) webkit_web_view_execute_editing_command(m_pWebView, command);
}

std::string CBrowserWidget::CurrentUrl() const {
    // The view has no address before its first load, which becomes an empty string here.
    const gchar* uri = m_pWebView ? webkit_web_view_get_uri(m_pWebView) : nullptr;
    return uri ? uri : std::string();
}

gboolean CBrowserWidget::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
    // FALSE leaves the other decisions, on new windows and on responses, to WebKit's default
    // handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* widget = static_cast<CBrowserWidget*>(self);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (widget->m_Events.beforeNavigate) {
        widget->m_Events.beforeNavigate(UriOf(webkit_navigation_action_get_request(action)));
    }
    // Navigation is never cancelled or redirected.
    webkit_policy_decision_use(decision);
    // Tells WebKit the decision is made, so no further handler runs for it.
    return TRUE;
}

void CBrowserWidget::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* widget = static_cast<CBrowserWidget*>(self);
    // Must be called once for each finish, because it also clears the flags and may start the
    // error page.
    if (!widget->TakeFinishedAsDocument()) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    if (widget->m_Events.documentComplete) {
        widget->m_Events.documentComplete(uri ? uri : std::string());
    }
}

gboolean CBrowserWidget::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                      gpointer self) {
    auto* widget = static_cast<CBrowserWidget*>(self);
    // Only marks the failure: the "finished" event for the same load is still to come, and
    // TakeFinishedAsDocument acts on it there. The other flag is dropped because an error page
    // that was itself interrupted will not finish, and a flag left set would swallow the next real
    // document.
    widget->m_bLoadFailed = true;
    widget->m_bErrorPageLoading = false;
    // A load stopped or replaced by another, or handed to a download, is no failure to show.
    if (!uri || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        // No page text has been stored, so the coming finish merely clears the flag and what is
        // shown stays.
        return FALSE;
    }
    const std::string address = uri;
    const std::string reason = error ? error->message : "";
    widget->m_strFailedUri = uri;
    widget->m_strErrorPageHtml = CErrorPageText::Build(address, reason);
    if (widget->m_Events.navigateError) widget->m_Events.navigateError(address, reason);
    // TRUE keeps WebKit from putting up its own error page.
    return TRUE;
}

bool CBrowserWidget::TakeFinishedAsDocument() {
    // For a failed address this method runs twice: the first finish finds m_bLoadFailed and loads
    // the error page, the second finds m_bErrorPageLoading. Both return false, and the next good
    // load returns true.
    if (m_bLoadFailed) {
        m_bLoadFailed = false;
        if (!m_strErrorPageHtml.empty()) {
            // Under the failed address, so that reloading it tries the page again.
            m_bErrorPageLoading = true;
            webkit_web_view_load_alternate_html(m_pWebView, m_strErrorPageHtml.c_str(),
                                                m_strFailedUri.c_str(), nullptr);
            // Left filled, the old page would come up again after a later load that was merely
            // cancelled, since that sets the flag without storing a text.
            m_strErrorPageHtml.clear();
        }
        return false;
    }
    if (m_bErrorPageLoading) {
        m_bErrorPageLoading = false;
        return false;
    }
    return true;
}

GtkWidget* CBrowserWidget::OnCreate(WebKitWebView* view, WebKitNavigationAction* action,
                                    gpointer self) {
    auto* widget = static_cast<CBrowserWidget*>(self);
    // The answer comes through the main loop after this method has returned, so the newWindow
    // event follows the opening of the browser below.
    webkit_web_view_evaluate_javascript(view, kFocusedHrefScript, -1, nullptr, nullptr,
                                        widget->m_pCancellable, OnFocusedHrefRead, widget);
    // The page gets no window of ours: a web address opens in the user's own
    // browser, as the desktop's browser control opened a window of its own.
    // Any other scheme would start whatever program the desktop has for it.
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && *uri && CAddressPolicy::MayOpenInUserBrowser(uri)) OpenInUserBrowser(uri);
    // Null tells WebKit that no new view was made for the page.
    return nullptr;
}

void CBrowserWidget::OnFocusedHrefRead(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        // A cancelled read means the widget is gone: touch nothing of it.
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
        if (cancelled) return;
        // A script that failed for another reason still reports the new window, just without a
        // link.
        auto* widget = static_cast<CBrowserWidget*>(self);
        if (widget->m_Events.newWindow) widget->m_Events.newWindow(std::nullopt);
        return;
    }
    std::optional<std::string> href;
    // Without this check a null result would be converted to the text "null" and pass for a link.
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        href = text;
        g_free(text);
    }
    g_object_unref(value);
    auto* widget = static_cast<CBrowserWidget*>(self);
    if (widget->m_Events.newWindow) widget->m_Events.newWindow(href);
}

void CBrowserWidget::OpenInUserBrowser(const std::string& uriUtf8) {
    GError* error = nullptr;
    // A failed launch is reported on standard error and otherwise ignored; the page stays as it
    // is.
    if (!g_app_info_launch_default_for_uri(uriUtf8.c_str(), nullptr, &error)) {
        g_printerr("no browser for %s: %s\n", uriUtf8.c_str(), error ? error->message : "");
        if (error) g_error_free(error);
    }
}

}  // namespace view
