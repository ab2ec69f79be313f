#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace view {

// The view's browser control: a WebKitWebView with the events the auction view
// listens to; in relay mode an empty box, and every call does nothing. Addresses are UTF-8
// text on both sides. UI thread only.
class CBrowserWidget {
public:
    struct SEvents {
        // A navigation of the page or one of its frames is about to start.
        std::function<void(const std::optional<std::string>& url)> beforeNavigate;
        // The main document finished loading.
        std::function<void(const std::string& url)> documentComplete;
        // The page asks for a new window; the focused element's "href" text if any.
        std::function<void(const std::optional<std::string>& focusedHref)> newWindow;
        // The main document could not be loaded; the error page replaces it.
        std::function<void(const std::string& url, const std::string& reason)> navigateError;
    };

    explicit CBrowserWidget(SEvents events);
    ~CBrowserWidget();
    CBrowserWidget(const CBrowserWidget&) = delete;
    CBrowserWidget& operator=(const CBrowserWidget&) = delete;

    GtkWidget* Widget() const;

    void Navigate(const std::string& url);
    void GoBack();
    void GoForward();
    void Stop();
    void Refresh();
    void Print(GtkWindow* owner);
    // OLECMDID_SELECTALL (17), _COPY (12), _PASTE (13), _CUT (11); others do nothing.
    void ExecEditCommand(int oleCommandId);
    std::string CurrentUrl() const;

private:
    static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
    static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                 GError* error, gpointer self);
    // Whether the finished load is a page of the site (not a failed load or the error page).
    bool TakeFinishedAsDocument();
    static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void OnFocusedHrefRead(GObject* source, GAsyncResult* result, gpointer self);
    static void OpenInUserBrowser(const std::string& uriUtf8);

    SEvents m_Events;
    WebKitWebView* m_pWebView = nullptr;  // none in relay mode
    GtkWidget* m_pStandIn = nullptr;      // in its place in relay mode
    // Cancels a pending read of the focused element when the widget goes away.
    GCancellable* m_pCancellable;
    // A failed load still ends with "finished"; the error page shown for it
    // then loads under the failed address. Neither is a completed document.
    bool m_bLoadFailed = false;
    bool m_bErrorPageLoading = false;
    std::string m_strErrorPageHtml;  // UTF-8, shown once the failed load has finished
    std::string m_strFailedUri;      // UTF-8
};

}  // namespace view
