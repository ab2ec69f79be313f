#pragma once
#include <functional>
#include <optional>
#include <string>

namespace net {

// What the frame's 200 ms status timer reads from the active view.
struct StatusTickInput {
    bool bHasActiveView = false;
    std::string strVoiceServerIp;  // the view's ServerConfig::strIp
    int nVoiceState = 0;           // the view's m_nVoiceState: 0 on line, 1 reconnecting
    int nUserCount = 0;            // the view's m_nUserCount
    // The site-login variant of pane 1 (only with g_bTimeout): a logged-in flag and
    // the user's name.
    bool bLoggedIn = false;
    std::string strUserName;
};

// Texts the timer puts into the status bar this tick; a pane
// without a value keeps what it shows. Each one written is redrawn at once.
struct StatusPanes {
    std::optional<std::string> pane1;
    std::optional<std::string> pane2;
};

// The logic of the main frame's status timer: hands the voice server address
// to the ping thread, smooths g_nPingResult and composes
// "<state>(num：<users>) Ping：<ms>", or "... Ping：无法探测" where no ICMP
// socket can be opened. Lives on the user-interface thread.
//
// The main frame owns one CPingMonitor and one composer built with
// [&monitor](const std::string& host) { monitor.SetHost(host); }, g_bPing and
// g_bTimeout; it starts the monitor in its creation when g_bPing is set, and
// calls Tick() from its 200 ms timer, writing every pane the result names.
class CPingStatusComposer {
public:
    // Receives the host for the ping thread every tick there is an active view
    // (CPingMonitor::SetHost); may be empty when pinging is off.
    using HostHandOver = std::function<void(const std::string& host)>;

    // `bPing` and `bTimeout` are the run options g_bPing and g_bTimeout.
    CPingStatusComposer(HostHandOver handOver, bool bPing, bool bTimeout);

    StatusPanes Tick(const StatusTickInput& input);

    // One smoothing step with the latest measurement: a new value shows for
    // one tick as the mean with the previous one; 0 shows as 8.
    int SmoothPing(int latestPingResult);

    static std::string ComposeStatusText(int voiceState, int userCount, int shownPing);

    const std::string& StatusText() const { return m_strStatusText; }
    int ShownPing() const { return m_nShownPing; }

private:
    static std::string SiteStatusText(const StatusTickInput& input);

    HostHandOver m_HandOver;
    bool m_bPing;
    bool m_bTimeout;
    std::string m_strPingHost;
    std::string m_strStatusText;
    int m_nShownPing = 0;
    // The value of g_nPingResult the display last took in.
    int m_nPrevPingResult = 0;
};

}  // namespace net
