#pragma once
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "view/CViewTalkUi.h"
#include "view/IViewHost.h"
#include "voice/CTalkBroadcast.h"
#include "voice/CVoiceState.h"

namespace view {

// The auction view's logic: start-up sequence, navigation events, commands,
// talking and shutdown. It knows no GTK; everything it needs from the window
// system goes through IViewHost. The GTK side creates one per child frame,
// calls OnInitialUpdate once, forwards events and commands, and calls
// OnDestroy when the view's window goes away.
//
// Threading: every method runs on the UI thread (the thread that constructed
// the view), except OnExitCommand, which the relay monitor thread may also
// call. The worker threads (supervision, idle, relay monitor) are joined by
// OnDestroy, or by the destructor when OnDestroy never ran, so none outlives
// the view.
class CMyBrowserView : public voice::CVoiceState {
public:
    explicit CMyBrowserView(IViewHost& host);
    virtual ~CMyBrowserView();

    // Start-up sequence.
    void OnInitialUpdate();
    bool IsBlockedUser();
    int CountClientWindows();
    void NavigateTo(const std::string& url);
    // Reads the server configuration document into m_Config; 0.
    int OnGetServerJson(const std::string& text);

    // Browser events (the GTK side reads the focused element's href first).
    void OnNewWindow2(const std::optional<std::string>& focusedHref);
    void BeforeNavigate2(const std::optional<std::string>& url);
    void OnDocumentComplete(const std::string& url);
    // The main document at `url` could not be loaded (the browser shows its
    // error page in its place): the address bar shows the address, the log
    // the failure.
    void OnNavigateError(const std::string& url, const std::string& reason);
    // Key-down with Ctrl state; true when consumed (Ctrl+A/C/V/X).
    bool PreTranslateKeyDown(unsigned keyCodeUpper, bool ctrlDown);

    // Commands (identifiers as in the resources).
    bool OnCommand(int commandId);  // true when the view handles the id
    void OnTalkToggle();
    void OnPlaybackToggle();
    void OnSoundTest();
    void OnExitCommand();
    void OnLoginPage();

    // What the message pane says while the voice cannot be heard: the speaker
    // token was not used (its settings file is open to others) or is withheld
    // (the settings name no server certificates, or not the own server's), the
    // own server does not let the talking auctioneer speak, or a wanted sound
    // device cannot be opened (the microphone while sending, the sound output);
    // empty when all is well.
    std::string VoiceNotice() const;

    void OnTimer(int timerId);
    void OnDestroy();

    // Talking.
    void StartTalking();
    void StopTalking();

    // The address of start.htm in the executable folder (AppSettings::LocalStartPage).
    static std::string LocalStartPage();
    // Host and port of a relay or override argument's tail: the host is the
    // text before the first colon (empty without one), the port is read as
    // atoi reads it after the colon (or from the whole text).
    static void SplitHostPort(const std::string& text, std::string& host, int& port);

    double m_dVersion = 3.0;

    static constexpr int kStatusTimer = 103;
    static constexpr int kCloseTimer = 101;

protected:
    IViewHost& m_Host;

private:
    bool ReadServerConfiguration();
    void ShowLocalStartPage();
    void TakeServerFromArguments();
    void ConnectVoice(bool relayMode);
    void StartWorkerThreads();
    void SetCaption();
    void ArmCloseTimer();
    void OnCloseTimer();
    void OnStatusTimer();
    void JoinWorkerThreads();
    void TellIfNoSoundOutput();

    CViewTalkUi m_TalkUi;
    voice::CTalkBroadcast m_Talk;
    std::thread::id m_UiThread;
    // Why the settings file's speaker token is not used (empty: it is, or
    // there is none); set at start-up, read by VoiceNotice, both on the UI thread.
    std::string m_strTokenNotice;
    // Work posted to the UI thread holds a weak reference and does nothing
    // once the view is gone.
    std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
    std::thread m_TsHideThread;
    std::thread m_TsClientThread;
    std::thread m_UserCmdThread;
    // The settings hold a speaker token and no server certificates, so no
    // server gets the token. UI thread only.
    bool m_bTokenWithoutCertificates = false;
};

}  // namespace view
