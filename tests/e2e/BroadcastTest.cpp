// The auctioneer's broadcast end to end with real processes: three murmur
// servers A, B and C locked to the auction house's speaker token, the
// auctioneer's client on A under Xvfb with a tone played into its microphone
// (a private PulseAudio server's default source), relays started by the
// client for the other servers of the server document, and command-line
// bidders recording what they hear.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "ChildProcess.h"
#include "GuiTestSupport.h"
#include "MurmurServer.h"
#include "PulseServer.h"
#include "SpeakerLock.h"
#include "ToneSignal.h"
#include "platform/CNamedMutex.h"
#include "platform/CProfileFile.h"
#include "platform/CX11WindowList.h"

using namespace gui_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStartMs = 30000;
constexpr const char* kTalkPassword = "voiceadmin";
constexpr const char* kTalkMutex = "zelto_tsclient_jp";
constexpr const char* kSuperUserPassword = "su-e2e";
constexpr const char* kSpeakerToken = "e2e-speaker-4b1d";
// The test murmurs' certificate, which the token may go to.
const std::string kServerCertificates =
    std::string("ServerCertificates=") + MurmurServer::CertificateFingerprint() + "\n";
// What each bidder must have heard of the tone: 3 s in 100 ms windows.
constexpr int kToneWindows = 30;
// A relay sees its stop value within 0.5 s, closes 1 s later, and its window
// destruction waits for the running 5 s supervision cycle; plus start-up slack.
constexpr int kRelayEndBoundMs = 2000 + 5000 + 2000;
// The null sink whose monitor is the sound server's default source: the microphone.
constexpr const char* kMicrophone = "microphone";
// Longer than the whole test, so the microphone hears the tone from the start to the end.
constexpr int kSignalSeconds = 240;

// One command-line bidder (zelto-listen) on a voice server, recording what it
// hears into a wave file; SIGTERM makes it close the recording and end.
ChildProcess::SOptions Listener(int port, const std::string& password, const std::string& record,
                                const std::string& output, int seconds) {
    return {.argv = {std::string(ZELTO_BINARY_DIR) + "/tools/listen/zelto-listen", "--host",
                     "127.0.0.1", "--port", std::to_string(port), "--password", password,
                     "--seconds", std::to_string(seconds), "--record", record},
            .outputPath = output};
}

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The talk mutex lives in the client's XDG_RUNTIME_DIR, which is its folder;
// the test looks there too while it runs.
class RuntimeFolderOverride {
public:
    explicit RuntimeFolderOverride(const std::string& folder) {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) m_strOld = old;
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    ~RuntimeFolderOverride() {
        if (m_strOld.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", m_strOld.c_str(), 1);
    }

private:
    std::string m_strOld;
};

// The relays running from the folder: their argument by pid.
std::map<pid_t, std::string> RelayArguments(const ClientFolder& folder, pid_t client) {
    std::map<pid_t, std::string> relays;
    for (pid_t pid : ProcessesUnder(folder.Path())) {
        const std::vector<std::string> args = ProcessArguments(pid);
        if (pid == client || args.empty()) continue;
        relays[pid] =
            args.size() == 2 ? args[1] : "(" + std::to_string(args.size()) + " arguments)";
    }
    return relays;
}

bool ShowsWindowFor(const std::string& display, int port) {
    const std::string caption = " : " + std::to_string(port) + "]";
    for (const auto& window : platform::CX11WindowList::Enumerate(display)) {
        if (window.bVisible && window.strTitleUtf8.find(caption) != std::string::npos) return true;
    }
    return false;
}

// What the client's server status window shows, as a screen reader reads it.
std::string StatusWindowText(pid_t client) {
    return WindowText(client, "Auction Server List").value_or("");
}

struct Recording {
    double silenceRms = 0;         // before talking started
    double silencePeak = 0;        // highest tone correlation before talking started
    int toneWindows = 0;           // 100 ms windows that carry the tone (correlation > 0.8)
    double medianCorrelation = 0;  // over those windows
};

// before: the recorded time (from the start of the file) that surely precedes any relay.
Recording Analyse(const std::vector<int16_t>& samples, double before) {
    constexpr size_t kWindow = tone_signal::kSampleRate / 10;
    Recording result;
    const size_t silenceEnd = static_cast<size_t>(before * tone_signal::kSampleRate);
    result.silenceRms = tone_signal::Rms(samples, 0, std::min(silenceEnd, samples.size()));
    std::vector<double> tone;
    for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        const double correlation = tone_signal::ToneCorrelation(samples, at, kWindow);
        if (at + kWindow <= silenceEnd) {
            result.silencePeak = std::max(result.silencePeak, correlation);
        } else if (correlation > 0.8) {
            tone.push_back(correlation);
        }
    }
    result.toneWindows = static_cast<int>(tone.size());
    if (!tone.empty()) {
        std::nth_element(tone.begin(), tone.begin() + static_cast<long>(tone.size() / 2),
                         tone.end());
        result.medianCorrelation = tone[tone.size() / 2];
    }
    return result;
}

class BroadcastTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (MurmurServer* server : {&m_ServerA, &m_ServerB, &m_ServerC}) {
            ASSERT_TRUE(server->Start()) << server->Output();
        }
        ASSERT_TRUE(m_Xvfb.Start()) << "Xvfb did not start";
        ASSERT_TRUE(m_Pulse.Start()) << m_Pulse.Output();
        ASSERT_TRUE(m_Pulse.Pactl({"set-default-source", std::string(kMicrophone) + ".monitor"}));
    }

    bool PressTalkButton(pid_t client) { return ClickTalkButton(m_Xvfb.Display(), client); }

    // Every server locked to the speaker token, as the auction house does.
    void LockServers(const std::string& folder) {
        const std::string tokenFile = folder + "/speaker-token";
        std::ofstream(tokenFile) << kSpeakerToken << "\n";
        for (MurmurServer* server : {&m_ServerA, &m_ServerB, &m_ServerC}) {
            std::string output;
            ASSERT_TRUE(LockToSpeakerToken(*server, tokenFile, output)) << output;
        }
    }

    // The auctioneer's client from `folder`, its microphone a wave file of `seconds` of the tone,
    // online on its own server; it answers the talk password and the talk's messages.
    ::testing::AssertionResult StartAuctioneer(ClientProcess& client, const ClientFolder& folder,
                                               int seconds) {
        const std::string signal = folder.Path() + "/auctioneer.wav";
        if (!tone_signal::WriteSignalWave(signal, seconds))
            return ::testing::AssertionFailure() << "no wave file " << signal;
        if (!client.Start(folder, m_Xvfb.Display(), {"-debug"},
                          std::string("text:") + kTalkPassword + ",ok,ok",
                          {"ZELTO_VOICE_CAPTURE=file:" + signal}))
            return ::testing::AssertionFailure() << "the client did not start";
        if (!WaitForPaneText(client.Pid(), 2, "OnLine(num：", kStartMs))
            return ::testing::AssertionFailure() << client.Output();
        return ::testing::AssertionSuccess();
    }

    MurmurServer m_ServerA{{.superUserPassword = kSuperUserPassword}};
    MurmurServer m_ServerB{{.superUserPassword = kSuperUserPassword}};
    MurmurServer m_ServerC{{.superUserPassword = kSuperUserPassword}};
    XvfbServer m_Xvfb;
    PulseServer m_Pulse{{kMicrophone}};
};

}  // namespace

// Wrong password and Cancel are refused; the right one starts relays for B and
// C that carry the tone to their bidders while the status window lists every
// server; the stop ends every relay and leaves its last report in the file. A
// relay started while nobody talks ends at once without a window, and an
// address text with a blank, a quote and a semicolon stays one inert argument.
TEST_F(BroadcastTest, TalkingReachesTheBiddersOfEveryServer) {
    const int portA = m_ServerA.Port(), portB = m_ServerB.Port(), portC = m_ServerC.Port();
    const std::string a = std::to_string(portA), b = std::to_string(portB),
                      c = std::to_string(portC);

    // The odd address needs the folder's name for its marker: make the folder
    // first with a placeholder document, then the real one.
    const std::string oddPrefix = "127.0.0.1 \"x\";touch ";
    std::unique_ptr<AuctionSite> site;
    std::unique_ptr<ClientFolder> folder;
    {
        AuctionSite placeholder({.voicePort = portA, .voicePassword = m_ServerA.Password()});
        ASSERT_TRUE(placeholder.Ready());
        folder = std::make_unique<ClientFolder>(placeholder.ConfigIni(), "e2e");
        ASSERT_TRUE(folder->Ready());
    }
    const std::string marker = folder->Path() + "/shell-ran";
    const std::string oddAddress = oddPrefix + marker;
    site =
        std::make_unique<AuctionSite>(AuctionSite::SOptions{.voicePort = portA,
                                                            .voicePassword = m_ServerA.Password(),
                                                            .servers = {{"127.0.0.1", a, "1"},
                                                                        {"127.0.0.1", b, "1"},
                                                                        {"127.0.0.1", c, "0"},
                                                                        {oddAddress, "1", "1"}},
                                                            .talkPassword = kTalkPassword});
    ASSERT_TRUE(site->Ready());
    {
        std::ofstream ini(folder->Path() + "/config.ini", std::ios::binary | std::ios::trunc);
        ini << site->ConfigIni(std::string("SpeakerToken=") + kSpeakerToken + "\n" +
                               kServerCertificates);
    }
    ASSERT_TRUE(folder->AddTypeZeroRelay());
    ASSERT_NO_FATAL_FAILURE(LockServers(folder->Path()));
    const std::string signal = folder->Path() + "/auctioneer.wav";
    ASSERT_TRUE(tone_signal::WriteSignalWave(signal, kSignalSeconds));
    const auto voice =
        m_Pulse.StartTool({"paplay", std::string("--device=") + kMicrophone, signal});
    ASSERT_TRUE(voice);
    RuntimeFolderOverride runtime(folder->Path());

    // The program's own choice of microphone (none given): the sound server's default source.
    ClientProcess client;
    ASSERT_TRUE(
        client.Start(*folder, m_Xvfb.Display(), {"-debug"},
                     std::string("text:wrong,ok,cancel,ok,text:") + kTalkPassword + ",ok,ok",
                     {"PULSE_SERVER=" + m_Pulse.Address(), "ZELTO_VOICE_CAPTURE="}));
    ASSERT_TRUE(WaitForWindow(m_Xvfb.Display(), " : " + a + "]", kStartMs)) << client.Output();
    ASSERT_TRUE(WaitForToolbar(client.Pid(), kStartMs)) << client.Output();
    ASSERT_TRUE(WaitForPaneText(client.Pid(), 2, "OnLine(num：", kStartMs)) << client.Output();

    // The bidders listen from before the first press on.
    ChildProcess listenerA, listenerB, listenerC;
    const std::string recordA = folder->Path() + "/heard-a.wav",
                      recordB = folder->Path() + "/heard-b.wav",
                      recordC = folder->Path() + "/heard-c.wav";
    ASSERT_TRUE(listenerA.Start(
        Listener(portA, m_ServerA.Password(), recordA, folder->Path() + "/listen-a.txt", 240)));
    ASSERT_TRUE(listenerB.Start(
        Listener(portB, m_ServerB.Password(), recordB, folder->Path() + "/listen-b.txt", 240)));
    ASSERT_TRUE(listenerC.Start(
        Listener(portC, m_ServerC.Password(), recordC, folder->Path() + "/listen-c.txt", 240)));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return listenerA.Output().find("clients online") != std::string::npos &&
                   listenerB.Output().find("clients online") != std::string::npos &&
                   listenerC.Output().find("clients online") != std::string::npos;
        },
        kStartMs))
        << listenerA.Output() << listenerB.Output() << listenerC.Output();

    // A relay while nobody talks: it connects, finds no talk mutex and ends with 0, unseen.
    {
        ClientProcess lonely;
        ASSERT_TRUE(lonely.Start(*folder, m_Xvfb.Display(), {"-tsclient001127.0.0.1:" + b}, "", {},
                                 "lonely-relay.txt"));
        bool windowSeen = false;
        std::optional<int> code;
        WaitUntil(
            [&] {
                windowSeen = windowSeen || ShowsWindowFor(m_Xvfb.Display(), portB);
                code = lonely.WaitForExit(0);
                return code.has_value();
            },
            kStartMs);
        ASSERT_TRUE(code) << lonely.Output();
        EXPECT_EQ(*code, 0) << lonely.Output();
        EXPECT_FALSE(windowSeen);
    }

    // Wrong password, then Cancel: refused, no mutex, no relay, button unchecked.
    for (int refused = 1; refused <= 2; ++refused) {
        ASSERT_TRUE(PressTalkButton(client.Pid()));
        ASSERT_TRUE(WaitUntil(
            [&] { return Count(client.Output(), "text=Check Error!") == refused; }, 10000))
            << client.Output();
        EXPECT_TRUE(WaitForToggleButton(client.Pid(), 0, false, 5000));
        EXPECT_FALSE(platform::CNamedMutex::Exists(kTalkMutex));
        EXPECT_TRUE(RelayArguments(*folder, client.Pid()).empty());
    }
    EXPECT_EQ(Count(client.Output(), "ZELTO_TEST_DIALOG CheckDlg caption=Check"), 2);

    // What each bidder recorded before the talk is silence: read from the
    // recordings themselves, not from the time since their start, as a
    // recorder that connected late on a busy machine has recorded less.
    const std::pair<const char*, std::string> records[] = {
        {"A", recordA}, {"B", recordB}, {"C", recordC}};
    std::map<std::string, double> before;
    for (const auto& [name, path] : records) {
        before[name] = static_cast<double>(tone_signal::ReadWaveSamples(path).size()) /
                       tone_signal::kSampleRate;
        EXPECT_GE(before[name], 1.0) << name << " recorded no silence before the talk";
    }

    // The right password: relays for B, C (type 0, through last/zelto.exe) and the odd address, not
    // A.
    ASSERT_TRUE(PressTalkButton(client.Pid()));
    ASSERT_TRUE(client.WaitForOutput("text=Start Talking!", 10000)) << client.Output();
    const auto talking = Clock::now();
    ASSERT_TRUE(WaitForToggleButton(client.Pid(), 0, true, 5000));
    EXPECT_TRUE(platform::CNamedMutex::Exists(kTalkMutex));
    const std::string oddArgument = "-tsclient003" + oddAddress + ":1";
    ASSERT_LT(oddArgument.size(), 100u) << "the relay keeps 99 bytes of its argument";
    const std::set<std::string> expected = {"-tsclient001127.0.0.1:" + b,
                                            "-tsclient002127.0.0.1:" + c, oddArgument};
    std::map<pid_t, std::string> relays;
    EXPECT_TRUE(WaitUntil(
        [&] {
            relays = RelayArguments(*folder, client.Pid());
            std::set<std::string> seen;
            for (const auto& [pid, argument] : relays) seen.insert(argument);
            return seen == expected;
        },
        10000))
        << "relays: " << relays.size() << "\n"
        << client.Output();
    EXPECT_TRUE(client.WaitForLog(
        *folder, "CMyBrowserView::Shell,  " + folder->Path() + "/last/zelto.exe", 5000));
    EXPECT_TRUE(client.WaitForLog(*folder, "CMyBrowserView::Shell,  " + oddArgument, 5000));

    // The status window: A from the own supervision, the others from the relays' reports.
    const std::string own = "ID(cur):0,server：127.0.0.1:" + a + ",status：online   ,num：2\n";
    const std::string statusText = std::string(
        own + "ID     :1,server：127.0.0.1:" + b + ",status：online   ,num：2\n" +
        "ID     :2,server：127.0.0.1:" + c + ",status：online   ,num：2\n" + "ID     :3,server：" +
        oddAddress + ":1,status：reconnect,num：0\n" + "num count：6\n");
    EXPECT_TRUE(WaitUntil([&] { return StatusWindowText(client.Pid()) == statusText; }, 45000, 200))
        << "last: " << StatusWindowText(client.Pid()) << "\nwanted: " << statusText;
    const long statusMs = MsSince(talking);
    EXPECT_TRUE(WaitForWindow(m_Xvfb.Display(), "Auction Server List", 1000));
    EXPECT_FALSE(ShowsWindowFor(m_Xvfb.Display(), portB) || ShowsWindowFor(m_Xvfb.Display(), portC))
        << "relays stay hidden";
    // One capture for every server: the relays send the client's voice feed.
    EXPECT_EQ(m_Pulse.Count("source-outputs"), 1);
    // A few seconds of the broadcast for the bidders: each recording holds
    // them (typically some 4 s after the status text is complete).
    std::map<std::string, int> toneWindows;
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (const auto& [name, path] : records) {
                toneWindows[name] =
                    Analyse(tone_signal::ReadWaveSamples(path), before[name]).toneWindows;
                if (toneWindows[name] < kToneWindows) return false;
            }
            return true;
        },
        30000, 250))
        << "tone windows heard: A " << toneWindows["A"] << ", B " << toneWindows["B"] << ", C "
        << toneWindows["C"];

    // Stop: the mutex goes, every relay ends and leaves its last report.
    ASSERT_TRUE(PressTalkButton(client.Pid()));
    ASSERT_TRUE(client.WaitForOutput("text=Stop Talking!", 10000)) << client.Output();
    const auto stopped = Clock::now();
    std::map<pid_t, long> endMs;
    WaitUntil(
        [&] {
            for (const auto& [pid, argument] : relays) {
                if (!endMs.count(pid) && kill(pid, 0) != 0) endMs[pid] = MsSince(stopped);
            }
            return endMs.size() == relays.size();
        },
        20000);
    EXPECT_TRUE(WaitUntil([&] { return !platform::CNamedMutex::Exists(kTalkMutex); }, 3000));
    EXPECT_TRUE(WaitForToggleButton(client.Pid(), 0, false, 5000));
    for (const auto& [pid, argument] : relays) {
        ASSERT_TRUE(endMs.count(pid)) << argument << " still runs";
        EXPECT_LE(endMs[pid], kRelayEndBoundMs) << argument;
        std::printf("relay %s ended %ld ms after the stop\n", argument.substr(0, 12).c_str(),
                    endMs[pid]);
    }
    const std::string file = folder->RelayControlPath();
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(platform::CProfileFile::GetString(file, "config",
                                                    "-tsclient00" + std::to_string(slot), ""),
                  "1");
    }
    const struct {
        const char* slot;
        const char* status;
        const char* num;
    } reports[] = {
        {"-tsclient001", "0", "2"}, {"-tsclient002", "0", "2"}, {"-tsclient003", "1", "0"}};
    for (const auto& report : reports) {
        EXPECT_EQ(platform::CProfileFile::GetString(file, "config",
                                                    std::string(report.slot) + "_status", ""),
                  report.status)
            << report.slot;
        EXPECT_EQ(platform::CProfileFile::GetString(file, "config",
                                                    std::string(report.slot) + "_num", ""),
                  report.num)
            << report.slot;
    }
    struct stat unused {};
    EXPECT_NE(stat(marker.c_str(), &unused), 0) << "the odd address ran a command";

    // What the bidders heard: silence before the talk, the tone while it lasted.
    ASSERT_TRUE(listenerA.Stop(10000));
    ASSERT_TRUE(listenerB.Stop(10000));
    ASSERT_TRUE(listenerC.Stop(10000));
    for (const auto& [name, path] : records) {
        const std::vector<int16_t> samples = tone_signal::ReadWaveSamples(path);
        ASSERT_GT(samples.size(), static_cast<size_t>(before[name] * tone_signal::kSampleRate))
            << name;
        const Recording heard = Analyse(samples, before[name]);
        std::printf(
            "listener %s: %.1f s recorded, silence rms %.1f (tone correlation %.2f), "
            "%d tone windows of 100 ms, median correlation %.3f\n",
            name, static_cast<double>(samples.size()) / tone_signal::kSampleRate, heard.silenceRms,
            heard.silencePeak, heard.toneWindows, heard.medianCorrelation);
        EXPECT_LT(heard.silenceRms, 50.0) << name;
        EXPECT_LT(heard.silencePeak, 0.5) << name;
        EXPECT_GE(heard.toneWindows, kToneWindows) << name << ": at least 3 s of the tone";
        EXPECT_GT(heard.medianCorrelation, 0.9) << name;
    }
    std::printf("status text complete %ld ms after the talk started\n", statusMs);

    // The token is a secret: not in the log, the relay control file or any output.
    for (const std::string& text :
         {folder->LogText(), ReadFile(folder->RelayControlPath()), client.Output()}) {
        EXPECT_EQ(text.find(kSpeakerToken), std::string::npos);
    }

    // Relays write to the client's output: a sanitizer build's findings in any process show there.
    for (const std::string& output :
         {client.Output(), ReadFile(folder->Path() + "/lonely-relay.txt"), listenerB.Output(),
          listenerC.Output()}) {
        EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
        EXPECT_EQ(output.find("runtime error:"), std::string::npos) << output;
    }
}

// An auctioneer whose installation has the wrong speaker token, or the right
// one and not the servers' certificates: the locked servers do not carry the
// voice, and the auctioneer sees it, for the own server in the message pane
// (a withheld token at once and after talking too), for every server in the
// status window (a relay through its report).
TEST_F(BroadcastTest, RefusedAuctioneerSeesTheRefusal) {
    const std::string a = std::to_string(m_ServerA.Port()), b = std::to_string(m_ServerB.Port());
    const char* const kRefused = "语音服务器拒绝转播您的声音";
    const char* const kNotListed = "语音服务器的证书不在 config.ini 的 ServerCertificates 中";
    const struct {
        std::string strSettings;
        const char* szTalkingPane;
        const char* szRestingPane;
    } kCases[] = {
        {std::string("SpeakerToken=wrong-token\n") + kServerCertificates, kRefused, "就绪"},
        {std::string("SpeakerToken=") + kSpeakerToken +
             "\nServerCertificates=" + std::string(64, 'e') + "\n",
         kNotListed, kNotListed},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.strSettings);
        AuctionSite site({.voicePort = m_ServerA.Port(),
                          .voicePassword = m_ServerA.Password(),
                          .servers = {{"127.0.0.1", a, "1"}, {"127.0.0.1", b, "1"}},
                          .talkPassword = kTalkPassword});
        ASSERT_TRUE(site.Ready());
        ClientFolder folder(site.ConfigIni(c.strSettings), "e2e");
        ASSERT_TRUE(folder.Ready());
        ASSERT_NO_FATAL_FAILURE(LockServers(folder.Path()));
        RuntimeFolderOverride runtime(folder.Path());
        ClientProcess client;
        ASSERT_TRUE(StartAuctioneer(client, folder, 2));

        ASSERT_TRUE(PressTalkButton(client.Pid()));
        ASSERT_TRUE(client.WaitForOutput("text=Start Talking!", 10000)) << client.Output();
        // The button's prompt gives the pane back.
        ASSERT_TRUE(MovePointerToPage(m_Xvfb.Display(), client.Pid()));
        EXPECT_TRUE(WaitForPaneText(client.Pid(), 0, c.szTalkingPane, 10000)) << client.Output();
        const std::string statusText = std::string(
            "ID(cur):0,server：127.0.0.1:" + a + ",status：refused  ,num：1\n" +
            "ID     :1,server：127.0.0.1:" + b + ",status：refused  ,num：1\n" + "num count：2\n");
        EXPECT_TRUE(
            WaitUntil([&] { return StatusWindowText(client.Pid()) == statusText; }, 45000, 200))
            << "last: " << StatusWindowText(client.Pid()) << "\nwanted: " << statusText;
        EXPECT_EQ(platform::CProfileFile::GetString(folder.RelayControlPath(), "config",
                                                    "-tsclient001_status", ""),
                  "2");

        // Talking stops: the pane rests again, or still says why no token went.
        ASSERT_TRUE(PressTalkButton(client.Pid()));
        ASSERT_TRUE(client.WaitForOutput("text=Stop Talking!", 10000)) << client.Output();
        ASSERT_TRUE(MovePointerToPage(m_Xvfb.Display(), client.Pid()));
        EXPECT_TRUE(WaitForPaneText(client.Pid(), 0, c.szRestingPane, 5000)) << client.Output();
    }
}

// One relay's server goes away while the auctioneer talks (murmurd killed, as a crash or a lost
// link ends it) and comes back on its port: the relay's report reads reconnect meanwhile, then
// online with its users again, and the bidder there hears the talk again, without the talk
// button pressed a second time.
TEST_F(BroadcastTest, ARelaysServerThatComesBackCarriesTheTalkAgain) {
    const int portA = m_ServerA.Port(), portB = m_ServerB.Port();
    const std::string a = std::to_string(portA), b = std::to_string(portB);
    AuctionSite site({.voicePort = portA,
                      .voicePassword = m_ServerA.Password(),
                      .servers = {{"127.0.0.1", a, "1"}, {"127.0.0.1", b, "1"}},
                      .talkPassword = kTalkPassword});
    ASSERT_TRUE(site.Ready());
    ClientFolder folder(site.ConfigIni(), "e2e");
    ASSERT_TRUE(folder.Ready());
    RuntimeFolderOverride runtime(folder.Path());
    ClientProcess client;
    ASSERT_TRUE(StartAuctioneer(client, folder, kSignalSeconds));
    ChildProcess bidder;
    const std::string record = folder.Path() + "/heard-b.wav";
    ASSERT_TRUE(bidder.Start(
        Listener(portB, m_ServerB.Password(), record, folder.Path() + "/listen-b.txt", 240)));
    ASSERT_TRUE(bidder.WaitForOutput("clients online", kStartMs)) << bidder.Output();

    ASSERT_TRUE(PressTalkButton(client.Pid()));
    ASSERT_TRUE(client.WaitForOutput("text=Start Talking!", 10000)) << client.Output();
    const std::string file = folder.RelayControlPath();
    auto report = [&](const char* key) {
        return platform::CProfileFile::GetString(file, "config", std::string("-tsclient001") + key,
                                                 "");
    };
    auto online = [&] { return report("_status") == "0" && report("_num") == "2"; };
    ASSERT_TRUE(WaitUntil(online, 45000, 100))
        << "status " << report("_status") << ", num " << report("_num") << "\n"
        << client.Output();
    // The tone heard from `from` (seconds into the recording) on.
    auto toneWindowsFrom = [&](double from) {
        return Analyse(tone_signal::ReadWaveSamples(record), from).toneWindows;
    };
    ASSERT_TRUE(WaitUntil([&] { return toneWindowsFrom(0) >= 10; }, 30000, 250));

    m_ServerB.Kill();
    std::vector<std::string> reports;
    EXPECT_TRUE(WaitUntil(
        [&] {
            reports.push_back(report("_status") + "/" + report("_num"));
            return report("_status") == "1";
        },
        15000, 100))
        << "the relay's report while its server is away: " << reports.back();
    ASSERT_TRUE(m_ServerB.Restart()) << m_ServerB.Output();
    const auto restored = Clock::now();
    const double recordedAtRestore =
        static_cast<double>(tone_signal::ReadWaveSamples(record).size()) / tone_signal::kSampleRate;
    // Both watched in one loop, each time noted as it is first seen: the report follows the
    // relay's 5 s supervision cycle, the voice does not wait for it.
    long onlineMs = -1, heardMs = -1;
    int heard = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            if (onlineMs < 0 && online()) onlineMs = MsSince(restored);
            heard = toneWindowsFrom(recordedAtRestore);
            if (heardMs < 0 && heard >= 1) heardMs = MsSince(restored);
            return onlineMs >= 0 && heard >= 10;
        },
        30000, 100))
        << "status " << report("_status") << ", num " << report("_num") << "; " << heard
        << " tone windows heard on the server that came back";
    std::printf(
        "relay's report online %ld ms after its server came back, its bidder hears the "
        "talk after %ld ms\n",
        onlineMs, heardMs);
    EXPECT_EQ(Count(client.Output(), "text=Start Talking!"), 1) << "pressed once, not again";
    EXPECT_TRUE(platform::CNamedMutex::Exists(kTalkMutex));
    ASSERT_TRUE(PressTalkButton(client.Pid()));
    EXPECT_TRUE(client.WaitForOutput("text=Stop Talking!", 10000)) << client.Output();
    EXPECT_TRUE(bidder.Stop(10000));
}
