#pragma once
#include <memory>
#include <string>
#include <vector>

namespace ui {
class CMainFrame;
}  // namespace ui

namespace app {

// The application object: fixes the run options, prepares the folders beside
// the executable, creates the main frame with its one document and view (whose
// start-up sequence runs before any window is shown), then shows the window
// maximized, or, in relay mode, hides it once the talking client's mutex is
// known to exist. UI thread only.
class CMyBrowserApp {
public:
    CMyBrowserApp();
    ~CMyBrowserApp();

    // True lets the main loop run; false ends the process.
    bool InitInstance(const std::vector<std::string>& args);
    // The main loop; returns the exit code once the main window has closed.
    int Run();

    ui::CMainFrame* MainFrame() const { return m_pMainFrame.get(); }

    static constexpr const char* kAppTitle = "Auction";

private:
    void InstallTerminateHandlers();

    std::unique_ptr<ui::CMainFrame> m_pMainFrame;
    std::vector<unsigned> m_SignalSources;  // GLib sources that hold the frame
};

}  // namespace app
