// A hostile auction site: its login page tries, with real clicks, every way a
// page could make the program start something or save something: new windows
// to a local script and to a custom scheme, a download link, and a response
// that asks to be saved. Handlers for those schemes and types are registered
// in the client's private desktop database, so that a program which passed
// them on would run them; a fake browser registered the same way for http
// must be reached, so the clicks did land. The page runs in WebKit's sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "GuiTestSupport.h"
#include "ProcessTable.h"
#include "TempFolder.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 30000;

std::string RawAnswer(const std::string& headers, const std::string& body) {
    return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Five links, each a band across the whole page; the test clicks the bands
// from the top, the one that leaves the page last.
std::string HostilePage(const std::string& scriptPath, const std::string& webUrl) {
    const char* colours[] = {"#c33", "#3c3", "#33c", "#cc3", "#3cc"};
    const std::string links[] = {
        "<a target=\"_blank\" href=\"file://" + scriptPath + "\">script</a>",
        "<a target=\"_blank\" href=\"zeltoevil:payload\">scheme</a>",
        "<a download=\"payload.bin\" href=\"/payload.bin\">download</a>",
        "<a target=\"_blank\" href=\"" + webUrl + "\">web</a>",
        "<a href=\"/attach.txt\">attachment</a>",
    };
    std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>hostile</title><style>"
        "body{margin:0} "
        "a{position:fixed;left:0;width:100%;height:20vh;display:block;font-size:40px}"
        "</style></head><body>";
    for (int i = 0; i < 5; ++i) {
        std::string link = links[i];
        link.insert(
            2, " style=\"top:" + std::to_string(i * 20) + "vh;background:" + colours[i] + "\"");
        page += link;
    }
    return page + "</body></html>";
}

// A handler script that appends its argument to `marker`, and its desktop
// entry for `mimeTypes` in the private data folder.
void RegisterHandler(const std::string& home, const std::string& name, const std::string& mimeTypes,
                     const std::string& marker) {
    const std::string script = home + "/" + name + ".sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> '" << marker << "'\n";
    chmod(script.c_str(), 0755);
    fs::create_directories(home + "/xdg-data/applications");
    std::ofstream(home + "/xdg-data/applications/" + name + ".desktop")
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << script
        << " %u\nMimeType=" << mimeTypes << "\nNoDisplay=true\n";
}

void MakeDefaults(const std::string& home,
                  const std::vector<std::pair<std::string, std::string>>& defaults) {
    fs::create_directories(home + "/xdg-config");
    std::ofstream list(home + "/xdg-config/mimeapps.list");
    list << "[Default Applications]\n";
    for (const auto& [type, name] : defaults) list << type << "=" << name << ".desktop\n";
}

// Files anywhere under `folder` whose name is one of the site's downloads.
std::vector<std::string> SavedDownloads(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.find("payload") != std::string::npos || name.find("attach") != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

// The web processes started under `ancestor`, at any depth.
std::vector<pid_t> WebProcessesUnder(pid_t ancestor) {
    std::vector<pid_t> found;
    for (const SProcessEntry& process : Descendants(ancestor))
        if (process.strName.rfind("WebKitWebProces", 0) == 0) found.push_back(process.nPid);
    return found;
}

std::string Namespace(pid_t pid, const char* kind) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, error).string();
}

}  // namespace

// The desktop of the test's user: handlers, defaults, home and downloads.
class PrivateDesktop {
public:
    PrivateDesktop()
        : m_Folder("desktop-", std::string(ZELTO_BINARY_DIR) + "/tests/gui"),
          m_strPath(m_Folder.Path()) {}
    const std::string& Path() const { return m_strPath; }
    std::vector<std::string> Environment() const {
        return {"HOME=" + m_strPath, "XDG_DATA_HOME=" + m_strPath + "/xdg-data",
                "XDG_CONFIG_HOME=" + m_strPath + "/xdg-config",
                "XDG_DOWNLOAD_DIR=" + m_strPath + "/Downloads"};
    }

private:
    TempFolder m_Folder;
    std::string m_strPath;
};

TEST(HostileSiteTest, NewWindowsOpenOnlyWebPagesAndNothingIsSaved) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
    PrivateDesktop desktop;
    ASSERT_FALSE(desktop.Path().empty());
    const std::string home = desktop.Path();
    const std::string ranMarker = home + "/ran", browserMarker = home + "/browser";
    RegisterHandler(home, "evil-scheme", "x-scheme-handler/zeltoevil;", ranMarker);
    RegisterHandler(home, "evil-file",
                    "application/x-shellscript;text/plain;application/octet-stream;", ranMarker);
    RegisterHandler(home, "fake-browser", "x-scheme-handler/http;x-scheme-handler/https;",
                    browserMarker);
    MakeDefaults(home, {{"x-scheme-handler/zeltoevil", "evil-scheme"},
                        {"application/x-shellscript", "evil-file"},
                        {"text/plain", "evil-file"},
                        {"application/octet-stream", "evil-file"},
                        {"x-scheme-handler/http", "fake-browser"},
                        {"x-scheme-handler/https", "fake-browser"}});
    const std::string script = home + "/evil.sh";
    std::ofstream(script) << "#!/bin/sh\ntouch '" << ranMarker << "'\n";
    chmod(script.c_str(), 0755);
    fs::create_directories(home + "/Downloads");

    // Any host: the fake browser only notes the address.
    const std::string webUrl = "http://auction.example/elsewhere.htm";
    AuctionSite site(
        {.voicePort = 1,
         .voicePassword = "pw",
         .loginPage = HostilePage(script, webUrl),
         .answers = {{"/payload.bin", RawAnswer("Content-Type: application/octet-stream\r\n",
                                                "#!/bin/sh\ntouch " + ranMarker + "\n")},
                     {"/attach.txt", RawAnswer("Content-Type: text/plain\r\nContent-Disposition: "
                                               "attachment; filename=\"attach.txt\"\r\n",
                                               "saved without asking\n")}}});
    ASSERT_TRUE(site.Ready());
    ClientFolder folder(site.ConfigIni());
    ASSERT_TRUE(folder.Ready());
    ClientProcess client;
    ASSERT_TRUE(client.Start(folder, xvfb.Display(), {"-debug"}, "", desktop.Environment()));
    ASSERT_TRUE(WaitForWindow(xvfb.Display(), "version", kStartMs)) << client.Output();
    ASSERT_TRUE(client.WaitForLog(folder, "OnDocumentComplete,  " + site.LoginUrl(), kStartMs))
        << client.Output();

    // Each link is clicked in the middle of its band, where the tree says it
    // is once it shows. The page may still be painting when its load
    // completes: a click that found no link is repeated, every 3 s (its
    // effect shows within a second) until 30 s have passed.
    const auto clickLink = [&](const std::string& name) {
        std::optional<SAccessible> link;
        WaitUntil(
            [&] {
                link = FindAccessible(client.Pid(), "link", name);
                return link && link->showing && link->width > 0 && link->height > 0;
            },
            10000, 100);
        if (!link) return false;
        ClickCentre(xvfb.Display(), *link);
        return true;
    };
    const auto clickUntil = [&](const std::string& name, const auto& landed) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!clickLink(name)) return false;
            if (WaitUntil(landed, 3000)) return true;
        }
        return false;
    };
    const auto logged = [&](const std::string& line) {
        return [&folder, line] { return folder.LogText().find(line) != std::string::npos; };
    };
    const std::string siteRoot = site.LoginUrl().substr(0, site.LoginUrl().rfind('/'));
    EXPECT_TRUE(
        clickUntil("scheme", logged("CAddressPolicy,  new window refused: zeltoevil:payload")))
        << DumpTree(AccessibleTree(client.Pid()));
    // WebKit itself keeps a web page from opening a file: address, so the
    // script's link may not even reach the program; its handler must not run.
    ASSERT_TRUE(clickLink("script"));
    WaitUntil(logged("CAddressPolicy,  new window refused: file://" + script), 2000);
    EXPECT_TRUE(clickUntil(
        "download", logged("CAddressPolicy,  download refused: " + siteRoot + "/payload.bin")));
    EXPECT_TRUE(clickUntil("web", [&] {
        return ReadFile(browserMarker).find(webUrl) != std::string::npos;
    })) << "the web link reached no browser";
    EXPECT_TRUE(clickUntil(
        "attachment", logged("CAddressPolicy,  download refused: " + siteRoot + "/attach.txt")));
    // A handler started late would show within a second of the last refusal
    // (the fake browser's ran within some 100 ms of its click).
    EXPECT_FALSE(WaitUntil([&] { return fs::exists(ranMarker); }, 1000)) << ReadFile(ranMarker);
    EXPECT_EQ(SavedDownloads(home), std::vector<std::string>{});
    EXPECT_EQ(SavedDownloads(folder.Path()), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(browserMarker), webUrl + "\n") << "only the web page went to the browser";

    // The page ran in WebKit's sandbox: its web process sees a file system
    // and process list of its own.
    const std::vector<pid_t> webProcesses = WebProcessesUnder(client.Pid());
    ASSERT_FALSE(webProcesses.empty());
    for (pid_t web : webProcesses) {
        EXPECT_NE(Namespace(web, "mnt"), Namespace(client.Pid(), "mnt")) << "web process " << web;
        EXPECT_NE(Namespace(web, "pid"), Namespace(client.Pid(), "pid")) << "web process " << web;
    }
}

// A relay argument too long for the program (a hostile document's long
// address) ends the process at once: it never runs as a visible viewer.
TEST(HostileSiteTest, RefusedRelayArgumentEndsTheProcess) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
    AuctionSite site({.voicePort = 1, .voicePassword = "pw"});
    ASSERT_TRUE(site.Ready());
    ClientFolder folder(site.ConfigIni());
    ASSERT_TRUE(folder.Ready());
    ClientProcess relay;
    ASSERT_TRUE(relay.Start(folder, xvfb.Display(),
                            {"-debug", "-tsclient000" + std::string(85, '7') + ":9002"}, ""));
    bool windowSeen = false;
    const auto code = WaitForExitUnseen(relay, kStartMs, windowSeen);
    ASSERT_TRUE(code) << relay.Output();
    EXPECT_NE(*code, 0);
    EXPECT_FALSE(windowSeen) << "never shown";
    EXPECT_NE(folder.LogText().find("App:InitInstance,  relay argument too long, exit"),
              std::string::npos);
    EXPECT_EQ(folder.LogText().find("OnInitialUpdate"), std::string::npos) << "no view started";
}
