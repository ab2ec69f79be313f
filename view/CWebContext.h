#pragma once
#include <webkit2/webkit2.h>

namespace view {

// The program's own web context and the settings every web view of it gets,
// made before the first web view starts a web process. WebKit's default
// context is left alone: what is set here (the sandbox, the refused downloads,
// the settings) stays with the program's views and leaks to no other view of
// the process. Pages run in WebKit's bubblewrap sandbox and save nothing
// (every download is cancelled before it has a destination, and logged).
// Made on first use and kept for the life of the process. UI thread only.
class CWebContext {
public:
    // The set-up context; the first call makes it.
    static WebKitWebContext* Get();
    // The settings shared by the program's web views.
    static WebKitSettings* Settings();
    // A new web view on this context with these settings (a floating reference).
    static WebKitWebView* NewWebView();

private:
    CWebContext();
    static CWebContext& Instance();
    static void OnDownloadStarted(WebKitWebContext* context, WebKitDownload* download, gpointer);
    static gboolean OnDecideDestination(WebKitDownload* download, gchar* suggestedName, gpointer);

    WebKitWebContext* m_pContext;
    WebKitSettings* m_pSettings;
};

}  // namespace view
