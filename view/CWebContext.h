#pragma once
#include <webkit2/webkit2.h>

namespace view {

// The one web context of the program (WebKit's default context), set up
// before the first web view starts a web process: pages run in WebKit's
// bubblewrap sandbox, and they save nothing (every download is cancelled
// before it has a destination, and logged). UI thread only.
class CWebContext {
public:
    // The set-up context; the first call configures it.
    static WebKitWebContext* Get();

private:
    static void Configure(WebKitWebContext* context);
    static void OnDownloadStarted(WebKitWebContext* context, WebKitDownload* download, gpointer);
    static gboolean OnDecideDestination(WebKitDownload* download, gchar* suggestedName, gpointer);
};

}  // namespace view
