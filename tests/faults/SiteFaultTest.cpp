// The auction site misbehaving while the real program fetches its server
// document at start: slow but within the fetch's bounds, garbage, a body
// without end, a redirect to itself, a TLS server on the plain port. Each
// start-up goes on as the fetch's outcome says, within a bounded time. Each
// client has an X server of its own: a failed fetch leaves the client limit
// at 1, so clients on one display would count each other.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "GuiTestSupport.h"
#include "ProcessStats.h"
#include "ScriptedSite.h"

using namespace gui_test;

namespace {

// The fetch's own bounds (15 s connect, 30 s stall, 60 s in all) are not
// reached by any of these sites; this bounds the whole start-up.
constexpr int kStartUpBoundMs = 45000;
const char* const kFetchErrorBox =
    "ZELTO_TEST_DIALOG MessageBox caption=Auction text=get server config file error, please check "
    "network!";

struct Case {
    const char* name;
    ScriptedSite::EFault fault;
    bool documentAccepted;  // false: the box, then the local start page
};

struct ClientRun {
    XvfbServer xvfb;
    std::unique_ptr<ScriptedSite> site;
    std::unique_ptr<ClientFolder> folder;
    ClientProcess client;
};

// The login page lives on the same site; only the document misbehaves. No
// voice server behind it: port 1 refuses.
const char* const kDocument =
    "{\"ip\":\"127.0.0.1\",\"port\":\"1\",\"type\":\"0\",\"pwd\":\"00\",\"url\":\"%SITE%/"
    "login.htm\","
    "\"voiceadmin\":\"00\",\"appcount\":\"3\",\"iplist\":[]}";

}  // namespace

TEST(SiteFaultTest, StartUpGoesOnWhateverTheSiteAnswers) {
    const Case cases[] = {
        {"slow", ScriptedSite::EFault::Slow, true},
        {"garbage", ScriptedSite::EFault::Garbage, false},
        {"endless body", ScriptedSite::EFault::EndlessBody, true},
        {"redirect loop", ScriptedSite::EFault::RedirectLoop, false},
        {"TLS on the plain port", ScriptedSite::EFault::TlsHandshake, false},
    };
    std::vector<std::unique_ptr<ClientRun>> runs;
    const auto started = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        auto run = std::make_unique<ClientRun>();
        ASSERT_TRUE(run->xvfb.Start()) << c.name;
        run->site = std::make_unique<ScriptedSite>(c.fault, kDocument);
        run->folder = std::make_unique<ClientFolder>(
            "[config]\nConfigURL=" + run->site->DocumentUrl() + "\n", "faults");
        ASSERT_TRUE(run->folder->Ready()) << c.name;
        ASSERT_TRUE(run->client.Start(*run->folder, run->xvfb.Display(), {"-debug"}, "ok,ok"))
            << c.name;
        runs.push_back(std::move(run));
    }

    for (size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        ClientRun& run = *runs[i];
        const std::string page = c.documentAccepted ? run.site->Url("/login.htm")
                                                    : "file://" + run.folder->Path() + "/start.htm";
        EXPECT_TRUE(run.client.WaitForLog(
            *run.folder, "CMyBrowserView::OnDocumentComplete,  " + page, kStartUpBoundMs))
            << c.name << "\n"
            << run.folder->LogText() << run.client.Output();
        const std::string output = run.client.Output();
        EXPECT_EQ(output.find(kFetchErrorBox) != std::string::npos, !c.documentAccepted)
            << c.name << output;
        EXPECT_EQ(run.site->DocumentRequests(), 1)
            << c.name << ": fetched once, no redirect followed";
        EXPECT_TRUE(ProcessStats::Alive(run.client.Pid())) << c.name;
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    std::printf("five faulty sites, start-ups done within %lld s\n",
                static_cast<long long>(seconds));

    // The endless body was left after the document's 2047 bytes; the sender
    // got no further than what the sockets buffer.
    const ScriptedSite& endless = *runs[2]->site;
    EXPECT_GT(endless.BodyBytesSent(), 2047u);
    EXPECT_LT(endless.BodyBytesSent(), 16u << 20);
}
