#include "view/CWebContext.h"

#include "core/CAddressPolicy.h"

namespace view {

using core::CAddressPolicy;

CWebContext::CWebContext()
    : m_pContext(webkit_web_context_new()), m_pSettings(webkit_settings_new()) {
    // Pages run in WebKit's bubblewrap sandbox: a web process taken over by a
    // hostile page sees no files of the user, only what the pages need. It
    // must be switched on before the first web process starts.
    webkit_web_context_set_sandbox_enabled(m_pContext, TRUE);
    g_signal_connect(m_pContext, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
    // The pages are the auction site's: no inspector for them.
    webkit_settings_set_enable_developer_extras(m_pSettings, FALSE);
}

CWebContext& CWebContext::Instance() {
    // Never destroyed: web views may still hold the context while the process ends.
    static CWebContext* const instance = new CWebContext();
    return *instance;
}

WebKitWebContext* CWebContext::Get() { return Instance().m_pContext; }

WebKitSettings* CWebContext::Settings() { return Instance().m_pSettings; }

WebKitWebView* CWebContext::NewWebView() {
    return WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", Get(), "settings", Settings(), nullptr));
}

// Links with a download attribute, and responses the view cannot show or that
// ask to be saved, all arrive here: nothing a page sends lands on disk.
void CWebContext::OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    CAddressPolicy::LogRefusedDownload(uri ? std::string(uri) : std::string());
    // Should the cancel come too late for a download already under way, it
    // still gets no place to write to.
    g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), nullptr);
    webkit_download_cancel(download);
}

gboolean CWebContext::OnDecideDestination(WebKitDownload* download, gchar*, gpointer) {
    webkit_download_cancel(download);
    return TRUE;
}

}  // namespace view
