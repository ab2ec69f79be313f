// What a server (or any user, through it) sends, as a session reads it from a hostile TLS peer
// on loopback: broken voice costs only the packet, a broken control stream ends the
// connection, and a server that repeats itself is written to the log only a few times a
// second. What the messages mean to the server's state is ServerStateTest's.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "HostileServer.h"
#include "tests/support/SilentOpusFrame.h"
#include "tests/support/WaitUntil.h"
#include "tests/voicesdk/ServerMessages.h"
#include "voicesdk/session/CLogThrottle.h"
#include "voicesdk/session/CMumbleSession.h"
#include "voicesdk/session/LibLog.h"
#include "voicesdk/wire/CMumbleFraming.h"
#include "voicesdk/wire/MumbleMessageType.h"

using namespace voicesdk;
using server_messages::Fields;

namespace {

// A session's status reports: its callback is a plain function, as the C interface's are.
std::atomic<int> g_status{-1};
std::atomic<unsigned> g_statusError{0};

void OnStatus(uint64, int status, unsigned error) {
    g_statusError = error;
    g_status = status;
}

// A relayed Opus packet: header, session 5, sequence 1, size field, frame.
std::vector<uint8_t> RelayedVoice(const std::vector<uint8_t>& frame, uint64_t sizeField) {
    std::vector<uint8_t> packet = {0x80, 0x05, 0x01};
    packet.push_back(static_cast<uint8_t>(0x80 | (sizeField >> 8)));
    packet.push_back(static_cast<uint8_t>(sizeField & 0xFF));
    packet.insert(packet.end(), frame.begin(), frame.end());
    return packet;
}

void Append(std::vector<uint8_t>& script, EMumbleMessage type,
            const std::vector<uint8_t>& payload) {
    const std::vector<uint8_t> frame = CMumbleFraming::Frame(type, payload.data(), payload.size());
    script.insert(script.end(), frame.begin(), frame.end());
}

// A session connected to `server` on loopback whose voice goes to `delivered`; like the audio
// engine, its sink refuses a payload that is no Opus packet.
std::shared_ptr<CMumbleSession> Connect(const HostileServer& server, std::atomic<int>& delivered) {
    const std::optional<std::string> identity = CIdentity::CreateText();
    if (!identity) return nullptr;
    CMumbleSession::SSettings settings;
    settings.handlerId = 1;
    settings.callbacks.onConnectStatusChangeEvent = OnStatus;
    settings.host = "127.0.0.1";
    settings.port = server.Port();
    settings.nickname = "client";
    CMumbleSession::SVoiceSink sink;
    sink.onVoice = [&delivered](uint32_t, uint64_t, const uint8_t* data, size_t size, bool) {
        if (size > 0 && opus_packet_get_nb_samples(data, static_cast<opus_int32>(size), 48000) <= 0)
            return false;
        ++delivered;
        return true;
    };
    g_status = -1;
    return CMumbleSession::Start(std::move(settings), std::move(sink),
                                 CIdentity::FromText(*identity));
}

bool WaitDisconnected() {
    return WaitUntil([] { return g_status.load() == STATUS_DISCONNECTED; }, 30000);
}

TEST(VoicesdkSessionInput, BrokenVoicePacketsAreDroppedAndCountedAndABrokenStreamEndsIt) {
    const std::vector<uint8_t> frame = SilentOpusFrame(960);
    ASSERT_FALSE(frame.empty());
    const std::vector<std::vector<uint8_t>> broken = {
        RelayedVoice(frame, frame.size() + 40),  // size beyond the data
        {0x80, 0x05},                            // truncated header
        {0xA0, 0x05, 0x01, 0x02, 'a', 'b'},      // unknown codec
        {},                                      // empty
        RelayedVoice({0xFF, 0xFF, 0xFF}, 3),     // no Opus frame
    };
    std::vector<uint8_t> script;
    for (const std::vector<uint8_t>& packet : broken)
        Append(script, EMumbleMessage::UDPTunnel, packet);
    // The voice that follows is heard; then a control message that does not parse.
    Append(script, EMumbleMessage::UDPTunnel, RelayedVoice(frame, frame.size()));
    Append(script, EMumbleMessage::UserState, {0x0A, 0x05});

    HostileServer server(script);
    std::atomic<int> delivered{0};
    std::shared_ptr<CMumbleSession> session = Connect(server, delivered);
    ASSERT_TRUE(session);
    ASSERT_TRUE(WaitDisconnected());
    EXPECT_EQ(g_statusError.load(), static_cast<unsigned>(ERROR_connection_lost));
    EXPECT_EQ(session->DroppedVoicePackets(), broken.size());
    EXPECT_EQ(delivered.load(), 1);
    session->Stop();
}

std::atomic<int> g_serverTextLines{0};

// Counts the lines of the kinds the server's repetitions make us write.
void CountLine(const char* message, int, const char*, uint64, const char*, const char*) {
    const std::string line = message ? message : "";
    for (const char* kind :
         {"permission denied", "the server denied us speech", "the server does not let us speak"}) {
        if (line.find(kind) != std::string::npos) ++g_serverTextLines;
    }
}

// A server that denies us speech and lets us speak again, over and over, makes the library say
// so only a few times a second.
TEST(VoicesdkSessionInput, ServerRepeatingItselfIsLoggedAFewTimesASecond) {
    constexpr uint64_t kOwn = 9, kSpeak = 0x8, kDenied = 1;
    constexpr int kRounds = 20000;
    std::vector<uint8_t> script;
    Append(script, EMumbleMessage::ServerSync, Fields({{1, kOwn}}));
    const std::vector<uint8_t> denial = Fields({{1, kSpeak}, {5, kDenied}});
    const std::vector<uint8_t> suppressed = Fields({{1, kOwn}, {8, 1}});
    const std::vector<uint8_t> speaking = Fields({{1, kOwn}, {8, 0}});
    for (int round = 0; round < kRounds; ++round) {
        Append(script, EMumbleMessage::PermissionDenied, denial);
        Append(script, EMumbleMessage::UserState, speaking);
        Append(script, EMumbleMessage::UserState, suppressed);
        Append(script, EMumbleMessage::UserState, speaking);
    }
    // A refusal ends it, and is not resumed.
    Append(script, EMumbleMessage::Reject, Fields({{1, 0}}));

    g_serverTextLines = 0;
    LibLog::Configure(LogType_USERLOGGING, CountLine);
    const auto started = std::chrono::steady_clock::now();
    HostileServer server(script);
    std::atomic<int> delivered{0};
    std::shared_ptr<CMumbleSession> session = Connect(server, delivered);
    ASSERT_TRUE(session);
    const bool ended = WaitDisconnected();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    session->Stop();
    LibLog::Configure(0, nullptr);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(server.Served());
    // Three kinds of line: the denial, the denial about speech, and the suppression; each gets
    // its burst, one line a second after it, and the count of those held back at the end.
    const int64_t bound = 3 * (CLogThrottle::kBurst + seconds + 2);
    EXPECT_GT(g_serverTextLines.load(), 0);
    EXPECT_LE(g_serverTextLines.load(), bound) << "in " << seconds << " s";
}

}  // namespace
