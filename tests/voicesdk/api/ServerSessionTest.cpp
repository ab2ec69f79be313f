// The library against a real murmur on loopback: connecting, refusals,
// counting users, losing the server, and hostile peers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "AudioTestSignals.h"
#include "HostileServer.h"
#include "RawMumbleClient.h"
#include "SdkFixture.h"
#include "TempFolder.h"
#include "WaitUntil.h"
#include "tests/voicesdk/ServerMessages.h"
#include "voicesdk/feed/CVoiceFeedReader.h"
#include "voicesdk/wire/CMumbleFraming.h"
#include "voicesdk/wire/VoicePacket.h"

namespace {

using std::chrono::seconds;

class ServerSession : public SdkFixture {};

TEST_F(ServerSession, ConnectsThroughEveryStatusAndCountsItself) {
    MurmurServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    const uint64 handler = Connect(server);
    ASSERT_NE(handler, 0u);
    ASSERT_TRUE(WaitEstablished(handler)) << server.Output();
    const std::vector<std::pair<int, unsigned>> expected = {{STATUS_CONNECTING, 0},
                                                            {STATUS_CONNECTED, 0},
                                                            {STATUS_CONNECTION_ESTABLISHING, 0},
                                                            {STATUS_CONNECTION_ESTABLISHED, 0}};
    EXPECT_EQ(SdkEvents::Instance().Statuses(handler), expected);
    EXPECT_EQ(ClientsOnline(handler), 1);
    anyID own = 0;
    ASSERT_EQ(ts3client_getClientID(handler, &own), ERROR_ok);
    EXPECT_EQ(Nickname(handler, own), "client");
    EXPECT_EQ(ts3client_requestServerVariables(handler), ERROR_ok);

    EXPECT_EQ(ts3client_stopConnection(handler, "leaving"), ERROR_ok);
    EXPECT_EQ(SdkEvents::Instance().Statuses(handler).back(),
              std::make_pair(static_cast<int>(STATUS_DISCONNECTED), 0u));
    EXPECT_EQ(ClientsOnline(handler), -1);
}

TEST_F(ServerSession, WrongPasswordIsRefusedWithItsOwnError) {
    MurmurServer server({.password = "right"});
    ASSERT_TRUE(server.Start()) << server.Output();
    const uint64 refused = Connect(server.Port(), "wrong");
    const auto error =
        SdkEvents::Instance().WaitForStatus(refused, STATUS_DISCONNECTED, seconds(15));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, static_cast<unsigned>(ERROR_server_connect_wrong_password));
    EXPECT_EQ(ClientsOnline(refused), -1);
}

// Murmur 1.3 mostly turns a client away from a full server by closing the
// connection before the TLS handshake ends, so the library can only tell that
// the connect failed; a server that says so gets ERROR_server_full.
TEST_F(ServerSession, FullServerFailsTheConnect) {
    MurmurServer server({.maxUsers = 1});
    ASSERT_TRUE(server.Start()) << server.Output();
    // The start waits until murmur has let go of its readiness probe: the first client
    // is the only one.
    const uint64 first = Connect(server);
    ASSERT_TRUE(WaitEstablished(first, seconds(10))) << server.Output();
    const uint64 refused = Connect(server);
    const auto error =
        SdkEvents::Instance().WaitForStatus(refused, STATUS_DISCONNECTED, seconds(30));
    ASSERT_TRUE(error.has_value()) << server.Output();
    EXPECT_TRUE(*error == ERROR_failed_connection_initialisation || *error == ERROR_server_full)
        << *error << "\n"
        << server.Output();
    EXPECT_EQ(ClientsOnline(first), 1);
}

// Every refusal a server can state has an error number of its own.
TEST_F(ServerSession, RefusalReasonsMapToDistinctErrors) {
    const std::pair<uint8_t, unsigned> reasons[] = {
        {4, ERROR_server_connect_wrong_password},  // WrongServerPW
        {3, ERROR_invalid_password},               // WrongUserPW
        {5, ERROR_client_nickname_inuse},          // UsernameInUse
        {6, ERROR_server_full},                    // ServerFull
    };
    for (const auto& [reason, expected] : reasons) {
        HostileServer refusing({0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x08, reason});
        const uint64 handler = Connect(refusing.Port(), "x");
        const auto error =
            SdkEvents::Instance().WaitForStatus(handler, STATUS_DISCONNECTED, seconds(15));
        ASSERT_TRUE(error.has_value()) << int(reason);
        EXPECT_EQ(*error, expected) << int(reason);
        char* text = nullptr;
        ASSERT_EQ(ts3client_getErrorMessage(*error, &text), ERROR_ok);
        EXPECT_STRNE(text, "");
        ts3client_freeMemory(text);
        ts3client_destroyServerConnectionHandler(handler);
    }
}

TEST_F(ServerSession, FiveClientsFromLoopbackAllStayAndCount) {
    MurmurServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    std::vector<uint64> handlers;
    for (int i = 0; i < 5; ++i) {
        handlers.push_back(Connect(server));
        ASSERT_TRUE(WaitEstablished(handlers.back())) << i;
    }
    for (uint64 handler : handlers) EXPECT_EQ(WaitForCount(handler, 5), 5);
    // Everyone is "client" to the program, whatever the server calls them.
    anyID own = 0;
    ASSERT_EQ(ts3client_getClientID(handlers[0], &own), ERROR_ok);
    ASSERT_EQ(ts3client_getClientID(handlers[4], &own), ERROR_ok);
    EXPECT_EQ(Nickname(handlers[0], own), "client");

    // A client leaving is counted out by the others: only a connection the server still
    // serves hears of it, so each of them stayed through all the connects.
    ASSERT_EQ(ts3client_stopConnection(handlers[2], "leaving"), ERROR_ok);
    for (size_t i = 0; i < handlers.size(); ++i) {
        if (i == 2) continue;
        EXPECT_EQ(WaitForCount(handlers[i], 4), 4) << i;
        EXPECT_EQ(SdkEvents::Instance().Statuses(handlers[i]).back().first,
                  STATUS_CONNECTION_ESTABLISHED)
            << i;
    }
}

// A reset connection is resumed by the library on the same handler: it reports connecting with
// the error that ended it, the count fails meanwhile, and once the server is back the handler is
// established again without the program starting anything.
TEST_F(ServerSession, ServerKilledIsResumedOnceItIsBack) {
    MurmurServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    const uint64 handler = Connect(server);
    ASSERT_TRUE(WaitEstablished(handler));
    SdkEvents::Instance().Clear();
    server.Kill();
    const auto error = SdkEvents::Instance().WaitForStatus(handler, STATUS_CONNECTING, seconds(10));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, static_cast<unsigned>(ERROR_connection_lost));
    EXPECT_EQ(ClientsOnline(handler), -1);
    int status = -1;
    ASSERT_EQ(ts3client_getConnectionStatus(handler, &status), ERROR_ok);
    EXPECT_EQ(status, STATUS_CONNECTING);

    ASSERT_TRUE(server.Restart()) << server.Output();
    ASSERT_TRUE(WaitEstablished(handler, seconds(30)));
    EXPECT_EQ(WaitForCount(handler, 1), 1);
    ASSERT_EQ(ts3client_getConnectionStatus(handler, &status), ERROR_ok);
    EXPECT_EQ(status, STATUS_CONNECTION_ESTABLISHED);
    for (const auto& [reported, code] : SdkEvents::Instance().Statuses(handler))
        EXPECT_NE(reported, STATUS_DISCONNECTED) << code;
}

TEST_F(ServerSession, ConnectToNothingFailsAtOnce) {
    const uint64 handler = Connect(1, "x");  // nothing listens on port 1 of loopback
    const auto error =
        SdkEvents::Instance().WaitForStatus(handler, STATUS_DISCONNECTED, seconds(10));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, static_cast<unsigned>(ERROR_failed_connection_initialisation));
}

// A peer that takes the TCP connection but never answers the handshake.
TEST_F(ServerSession, StalledHandshakeTimesOutAndStopDoesNotWait) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t port = ntohs(address.sin_port);

    const uint64 timedOut = Connect(port, "x");
    const auto error =
        SdkEvents::Instance().WaitForStatus(timedOut, STATUS_DISCONNECTED, seconds(20));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, static_cast<unsigned>(ERROR_failed_connection_initialisation));

    const uint64 stopped = Connect(port, "x");
    ASSERT_TRUE(SdkEvents::Instance().WaitForStatus(stopped, STATUS_CONNECTING, seconds(5)));
    EXPECT_EQ(ts3client_stopConnection(stopped, "leaving"), ERROR_ok);
    EXPECT_EQ(SdkEvents::Instance().Statuses(stopped).back(),
              std::make_pair(static_cast<int>(STATUS_DISCONNECTED), 0u));
    close(listener);
}

TEST_F(ServerSession, HostileServerBytesLoseTheConnection) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"absurd length", {0x00, 0x03, 0x7F, 0xFF, 0xFF, 0xFF}},
        {"unknown type", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"malformed UserState", {0x00, 0x09, 0x00, 0x00, 0x00, 0x02, 0x0A, 0x05}},
        {"garbage", std::vector<uint8_t>(64, 0xEE)},
    };
    for (const Case& c : cases) {
        HostileServer hostile(c.bytes);
        const uint64 handler = Connect(hostile.Port(), "x");
        const auto error =
            SdkEvents::Instance().WaitForStatus(handler, STATUS_DISCONNECTED, seconds(15));
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_EQ(*error, static_cast<unsigned>(ERROR_connection_lost)) << c.name;
        ts3client_destroyServerConnectionHandler(handler);
    }
}

// Standard error of this process goes to a file while the object lives.
class StderrToFile {
public:
    explicit StderrToFile(const std::string& path) {
        std::fflush(stderr);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file < 0) return;
        m_nSaved = dup(STDERR_FILENO);
        dup2(file, STDERR_FILENO);
        close(file);
    }
    ~StderrToFile() {
        if (m_nSaved < 0) return;
        std::fflush(stderr);
        dup2(m_nSaved, STDERR_FILENO);
        close(m_nSaved);
    }
    bool Redirected() const { return m_nSaved >= 0; }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

private:
    int m_nSaved = -1;
};

// The library's log lines on standard error, as the program has them with -debug.
class ServerTextLog : public SdkFixture {
protected:
    int LogTypes() const override { return LogType_CONSOLE; }
};

// A server that repeats a denial of the largest size, whose reason carries line breaks and a
// forged log line, and then refuses us the same way: standard error gets a few short lines, each
// one of the library's own, that still count every denial.
TEST_F(ServerTextLog, AStormOfHugeDenialsWritesAFewHarmlessLines) {
    using server_messages::AppendText;
    using server_messages::Fields;
    using voicesdk::CMumbleFraming;
    using voicesdk::EMumbleMessage;
    const std::string forged = "2027-01-01 00:00:00\tConnection\tforged by the server";
    constexpr int kDenials = 24;
    std::vector<uint8_t> denial = Fields({{5, 0}});  // type Text: not about speech
    std::string reason = "no\r\n" + forged + "\r\n";
    reason.resize(CMumbleFraming::kMaxPayload - 16, 'x');
    AppendText(denial, 4, reason);
    ASSERT_LE(denial.size(), CMumbleFraming::kMaxPayload);
    std::vector<uint8_t> script;
    for (int i = 0; i < kDenials; ++i) {
        const std::vector<uint8_t> frame =
            CMumbleFraming::Frame(EMumbleMessage::PermissionDenied, denial.data(), denial.size());
        script.insert(script.end(), frame.begin(), frame.end());
    }
    std::vector<uint8_t> refusal = Fields({{1, 0}});
    AppendText(refusal, 2, "go\n" + forged);
    const std::vector<uint8_t> reject =
        CMumbleFraming::Frame(EMumbleMessage::Reject, refusal.data(), refusal.size());
    script.insert(script.end(), reject.begin(), reject.end());

    const TempFolder temp("zelto-storm-");
    ASSERT_FALSE(temp.Path().empty());
    const std::string path = temp.Path() + "/stderr.txt";
    {
        HostileServer hostile(script);
        StderrToFile capture(path);
        ASSERT_TRUE(capture.Redirected());
        const uint64 handler = Connect(hostile.Port(), "x");
        ASSERT_NE(handler, 0u);
        // The refusal comes after every denial, and the held-back count is written before the
        // session says it is gone.
        const auto error =
            SdkEvents::Instance().WaitForStatus(handler, STATUS_DISCONNECTED, seconds(60));
        ASSERT_TRUE(error.has_value());
        EXPECT_TRUE(hostile.Served());
        ts3client_destroyServerConnectionHandler(handler);
    }
    std::ifstream file(path, std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    const std::string logged = buffer.str();
    EXPECT_LT(logged.size(), 64u * 1024u) << "each denial was " << reason.size() << " bytes";
    EXPECT_EQ(logged.find('\r'), std::string::npos);

    const std::string head = logged.substr(0, 4096);  // what a failure shows of it
    std::istringstream lines(logged);
    std::string line;
    int foreignLines = 0;  // begin with the forged stamp, or lack the library's fields
    int denialsWritten = 0;
    uint64_t denialsHeld = 0;
    int refusals = 0;
    while (std::getline(lines, line)) {
        if (line.rfind(forged.substr(0, 19), 0) == 0 || line.find("\tConnection\t") == line.npos)
            ++foreignLines;
        if (line.find("permission denied: no\\r\\n2027-01-01 00:00:00\\tConnection\\tforged") !=
            line.npos)
            ++denialsWritten;
        if (line.find("server refused us: go\\n2027-01-01") != line.npos) ++refusals;
        const size_t more = line.find(" more like this)");
        const size_t open = line.rfind('(', more);
        if (line.find("permission denied") != line.npos && more != line.npos && open != line.npos)
            denialsHeld += std::stoull(line.substr(open + 1, more - open - 1));
    }
    EXPECT_EQ(foreignLines, 0) << head;
    EXPECT_GE(denialsWritten, 1) << head;
    EXPECT_LT(denialsWritten, kDenials) << head;
    EXPECT_EQ(denialsWritten + denialsHeld, static_cast<uint64_t>(kDenials))
        << "every denial is written or counted\n"
        << head;
    EXPECT_EQ(refusals, 1) << head;
}

// Any user of a server can send voice that murmur relays to everyone; broken
// packets of each kind from one must neither drop our listener and talker nor
// stop the voice between them.
TEST_F(ServerSession, BrokenVoiceFromAUserCostsOnlyThosePackets) {
    MurmurServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    const TempFolder temp("zelto-broken-");
    ASSERT_FALSE(temp.Path().empty());
    const std::string& folder = temp.Path();
    AudioTest::WriteWave(folder + "/talk.wav", AudioTest::Sine(440, 1.0, 8000));

    const uint64 listener = Connect(server);
    ASSERT_EQ(ts3client_openPlaybackDevice(listener, "", ("file:" + folder + "/heard.wav").c_str()),
              ERROR_ok);
    const uint64 talker = Connect(server);
    ASSERT_TRUE(WaitEstablished(listener) && WaitEstablished(talker));
    RawMumbleClient hostile;
    ASSERT_TRUE(hostile.Connect(server.Port(), server.Password(), "hostile")) << server.Output();
    ASSERT_EQ(WaitForCount(listener, 3), 3);

    // Client-side packets: header, then (no session) sequence, size field, data.
    const std::vector<std::vector<uint8_t>> broken = {
        {0x80, 0x01, 0x20, 0x00, 'a', 'b'},                // size field far beyond the data
        {0x80, 0x01, 0x83, 0xFF, 'a'},                     // the same, with the terminator bit
        {0x80, 0x01, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // no Opus frame
        {0x80},                                            // nothing after the header
        {0xA0, 0x01, 0x02, 'a', 'b'},                      // an unknown codec
    };
    for (int round = 0; round < 20; ++round) {
        for (const auto& packet : broken) hostile.SendVoicePacket(packet);
    }
    ASSERT_EQ(ts3client_setPreProcessorConfigValue(talker, "vad", "false"), ERROR_ok);
    ASSERT_EQ(ts3client_setPreProcessorConfigValue(talker, "agc", "false"), ERROR_ok);
    ASSERT_EQ(ts3client_setClientSelfVariableAsInt(talker, CLIENT_INPUT_DEACTIVATED, 0), ERROR_ok);
    ASSERT_EQ(ts3client_flushClientSelfUpdates(talker, nullptr), ERROR_ok);
    ASSERT_EQ(ts3client_openCaptureDevice(talker, "", ("file:" + folder + "/talk.wav").c_str()),
              ERROR_ok);
    // The looped tone plays at the listener, whose recording is read as it grows: a second of
    // it (typically 1.1 s after the open), then the broken packets in the middle of speech, and
    // a second more of it after them.
    const auto heardSoFar = [&] {
        return AudioTest::TrimQuiet(AudioTest::ReadWave(folder + "/heard.wav")).size();
    };
    ASSERT_TRUE(WaitUntil([&] { return heardSoFar() > AudioTest::kRate; }, 30000, 50));
    for (const auto& packet : broken) hostile.SendVoicePacket(packet);
    const size_t heardBefore = heardSoFar();
    EXPECT_TRUE(WaitUntil([&] { return heardSoFar() > heardBefore + AudioTest::kRate; }, 30000, 50))
        << "the voice goes on after the broken packets";

    for (uint64 handler : {listener, talker}) {
        EXPECT_EQ(SdkEvents::Instance().Statuses(handler).back().first,
                  STATUS_CONNECTION_ESTABLISHED)
            << handler;
    }
    EXPECT_EQ(ClientsOnline(listener), 3);
    ASSERT_EQ(ts3client_destroyServerConnectionHandler(talker), ERROR_ok);
    ASSERT_EQ(ts3client_destroyServerConnectionHandler(listener),
              ERROR_ok);  // closes the recording
    const std::vector<int16_t> heard =
        AudioTest::TrimQuiet(AudioTest::ReadWave(folder + "/heard.wav"));
    EXPECT_GT(heard.size(), static_cast<size_t>(AudioTest::kRate * 2));
    EXPECT_GT(AudioTest::SteadyToneAmplitude(heard, 440), 4000);
}

// Opus voice packets in the tunnel (UDPTunnel messages) in what a client sent;
// the tunnel's pings are no voice.
int VoiceFramesIn(const std::vector<uint8_t>& sent) {
    voicesdk::CMumbleFraming framing;
    framing.Append(sent.data(), sent.size());
    uint16_t type = 0;
    std::vector<uint8_t> payload;
    int frames = 0;
    while (framing.Next(type, payload) == voicesdk::CMumbleFraming::EResult::Frame) {
        const auto opus = static_cast<uint8_t>(voicesdk::VoicePacket::ECodec::Opus);
        if (type == static_cast<uint16_t>(voicesdk::EMumbleMessage::UDPTunnel) &&
            !payload.empty() && (payload[0] >> 5) == opus)
            ++frames;
    }
    return frames;
}

// This process's voice feed, in a runtime folder of its own while it lives.
struct PrivateVoiceFeed {
    explicit PrivateVoiceFeed(const char* name) {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadRuntime = old != nullptr;
        if (old) savedRuntime = old;
        if (runtime.Path().empty()) return;
        setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
        opened = ts3client_openVoiceFeed(name) == ERROR_ok;
    }
    ~PrivateVoiceFeed() {
        ts3client_closeVoiceFeed();
        if (hadRuntime)
            setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    PrivateVoiceFeed(const PrivateVoiceFeed&) = delete;
    PrivateVoiceFeed& operator=(const PrivateVoiceFeed&) = delete;

    TempFolder runtime{"zelto-refused-feed-"};
    std::string savedRuntime;
    bool hadRuntime = false;
    bool opened = false;
};

// A server that suppresses us (as murmur does where we may not speak) gets
// none of the voice it would drop, and the library says so; one that lets us
// speak gets it. The process's voice feed shows how much was encoded: each
// frame reaches it after it went to the server, or was held back.
TEST_F(ServerSession, NoVoiceIsSentToAServerThatRefusesIt) {
    using server_messages::Fields;
    using voicesdk::CMumbleFraming;
    using voicesdk::EMumbleMessage;
    constexpr const char* kFeed = "refused.feed";
    constexpr int kFedFrames = 25;  // half a second at 20 ms a frame
    const TempFolder temp("zelto-refused-");
    ASSERT_FALSE(temp.Path().empty());
    const std::string talk = temp.Path() + "/talk.wav";
    AudioTest::WriteWave(talk, AudioTest::Sine(440, 1.0, 8000));
    const PrivateVoiceFeed feed(kFeed);
    ASSERT_TRUE(feed.opened);
    std::atomic<int> fed{0};
    voicesdk::CVoiceFeedReader reader([&](const uint8_t*, size_t, bool, int) { ++fed; });
    ASSERT_TRUE(reader.Open(kFeed));
    for (const bool suppressed : {true, false}) {
        const std::vector<uint8_t> sync = Fields({{1, 9}});
        const std::vector<uint8_t> state = Fields({{1, 9}, {8, suppressed ? 1u : 0u}});
        std::vector<uint8_t> script =
            CMumbleFraming::Frame(EMumbleMessage::ServerSync, sync.data(), sync.size());
        const std::vector<uint8_t> ownState =
            CMumbleFraming::Frame(EMumbleMessage::UserState, state.data(), state.size());
        script.insert(script.end(), ownState.begin(), ownState.end());
        HostileServer server(script);
        const uint64 talker = Connect(server.Port(), "x");
        ASSERT_NE(talker, 0u);
        ASSERT_EQ(ts3client_setPreProcessorConfigValue(talker, "vad", "false"), ERROR_ok);
        ASSERT_EQ(ts3client_setClientSelfVariableAsInt(talker, CLIENT_INPUT_DEACTIVATED, 0),
                  ERROR_ok);
        ASSERT_EQ(ts3client_flushClientSelfUpdates(talker, nullptr), ERROR_ok);
        ASSERT_EQ(ts3client_openPlaybackDevice(talker, "", "null"), ERROR_ok);
        ASSERT_TRUE(WaitEstablished(talker)) << suppressed;
        // The refusal comes with the server's UserState, right after its ServerSync.
        const int expectedRefusal = suppressed ? 1 : 0;
        int refused = -1;
        EXPECT_TRUE(WaitUntil(
            [&] {
                return ts3client_getSpeechRefused(talker, &refused) == ERROR_ok &&
                       refused == expectedRefusal;
            },
            10000))
            << refused;
        const int fedBefore = fed.load();
        ASSERT_EQ(ts3client_openCaptureDevice(talker, "", ("file:" + talk).c_str()), ERROR_ok);
        ASSERT_TRUE(WaitUntil([&] { return fed.load() >= fedBefore + kFedFrames; }, 30000))
            << "the microphone is encoded";
        if (suppressed) {
            EXPECT_EQ(VoiceFramesIn(server.Received()), 0);
        } else {
            EXPECT_TRUE(WaitUntil([&] { return VoiceFramesIn(server.Received()) > 20; }, 10000))
                << VoiceFramesIn(server.Received());
        }
        ASSERT_EQ(ts3client_destroyServerConnectionHandler(talker), ERROR_ok);
    }
    EXPECT_EQ(ts3client_getSpeechRefused(1, nullptr),
              static_cast<unsigned>(ERROR_parameter_invalid));
}

// The access token goes only to a server whose certificate is among the
// handler's server certificates. Any other gets the login with the server
// password and without the token, and the connection counts as refused. A
// malformed list trusts no server, not even one it names.
TEST_F(ServerSession, TheTokenGoesOnlyToAServerWithAListedCertificate) {
    using server_messages::Fields;
    using voicesdk::CMumbleFraming;
    using voicesdk::EMumbleMessage;
    const std::string token = "house-token-5e1f";
    const std::string password = "voice-pw-93";
    const std::string murmur = MurmurServer::CertificateFingerprint();
    const std::string own = HostileServer::CertificateFingerprint();
    const struct {
        std::string strCertificates;
        bool bPresented;
    } kCases[] = {
        {"", false},
        {murmur, false},
        {own + ",not-a-fingerprint", false},
        {murmur + ", " + own, true},
    };
    const std::vector<uint8_t> sync = Fields({{1, 9}});
    const std::vector<uint8_t> script =
        CMumbleFraming::Frame(EMumbleMessage::ServerSync, sync.data(), sync.size());
    for (const auto& c : kCases) {
        HostileServer server(script);
        const uint64 handler = ConnectWithToken(server.Port(), password, token, c.strCertificates);
        ASSERT_NE(handler, 0u) << c.strCertificates;
        ASSERT_TRUE(WaitEstablished(handler)) << c.strCertificates;
        const auto sent = [&] {
            const std::vector<uint8_t> received = server.Received();
            return std::string(received.begin(), received.end());
        };
        // Version and Authenticate go in one write, which arrives whole.
        ASSERT_TRUE(WaitUntil([&] { return sent().find(password) != std::string::npos; }, 10000))
            << c.strCertificates;
        EXPECT_EQ(sent().find(token) != std::string::npos, c.bPresented) << c.strCertificates;
        int refused = -1;
        EXPECT_EQ(ts3client_getSpeechRefused(handler, &refused), ERROR_ok);
        EXPECT_EQ(refused, c.bPresented ? SPEECH_ALLOWED : SPEECH_TOKEN_WITHHELD)
            << c.strCertificates;
        ASSERT_EQ(ts3client_destroyServerConnectionHandler(handler), ERROR_ok);
    }
}

// A server that hangs with its connections open (SIGSTOP) stops answering
// pings: within about two ping periods it counts as not answering and the
// count fails; once it answers again the same connection counts again.
TEST_F(ServerSession, HungServerIsNoticedAndAServerThatAnswersAgainIsKept) {
    MurmurServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    const uint64 handler = Connect(server);
    ASSERT_TRUE(WaitEstablished(handler));
    ASSERT_EQ(WaitForCount(handler, 1), 1);
    ASSERT_TRUE(server.Signal(SIGSTOP));
    const auto hung = std::chrono::steady_clock::now();
    // Typically noticed 10 s after the hang: the answer timeout after the last message, which
    // the answers to the voice path's pings bring every half second. The bound is far beyond
    // that, and short of what a TCP time-out would take.
    const bool noticed = WaitUntil([&] { return ClientsOnline(handler) < 0; }, 60000, 100);
    const auto noticedAfter = std::chrono::steady_clock::now() - hung;
    ASSERT_TRUE(server.Signal(SIGCONT));
    ASSERT_TRUE(noticed);
    EXPECT_LE(noticedAfter, seconds(30));
    EXPECT_EQ(WaitForCount(handler, 1), 1) << "the connection that waited is counted again";
    EXPECT_EQ(SdkEvents::Instance().Statuses(handler).back().first, STATUS_CONNECTION_ESTABLISHED);
}

// The supervision thread stops while the status callback is still running on
// the library's thread; the stop must neither deadlock nor crash.
TEST_F(ServerSession, StopWhileCallbackRunsFromAnotherThread) {
    MurmurServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    for (int round = 0; round < 5; ++round) {
        const uint64 handler = Connect(server);
        ASSERT_NE(handler, 0u);
        std::thread stopper([handler] { ts3client_stopConnection(handler, "leaving"); });
        // Meanwhile this thread queries the handler, as the UI thread may.
        for (int i = 0; i < 100; ++i) {
            int count = 0;
            ts3client_getServerVariableAsInt(handler, VIRTUALSERVER_CLIENTS_ONLINE, &count);
        }
        stopper.join();
        EXPECT_EQ(SdkEvents::Instance().Statuses(handler).back().first, STATUS_DISCONNECTED);
        EXPECT_EQ(ts3client_destroyServerConnectionHandler(handler), ERROR_ok);
    }
}

// The wrapper's reconnect: stop, destroy handler, destroy library, init again.
TEST_F(ServerSession, TwentyStopInitCyclesEachConnect) {
    MurmurServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    for (int cycle = 0; cycle < 20; ++cycle) {
        const uint64 handler = Connect(server);
        EXPECT_EQ(handler, 1u) << "the first handler after init is 1";
        ASSERT_TRUE(WaitEstablished(handler)) << cycle;
        EXPECT_EQ(WaitForCount(handler, 1), 1) << cycle;
        ASSERT_EQ(ts3client_stopConnection(handler, "leaving"), ERROR_ok);
        ASSERT_EQ(ts3client_destroyServerConnectionHandler(handler), ERROR_ok);
        ASSERT_EQ(ts3client_destroyClientLib(), ERROR_ok);
        SdkEvents::Instance().Clear();
        const ClientUIFunctions callbacks = SdkEvents::Callbacks();
        ASSERT_EQ(ts3client_initClientLib(&callbacks, nullptr, 0, nullptr, "./"), ERROR_ok);
    }
}

}  // namespace
