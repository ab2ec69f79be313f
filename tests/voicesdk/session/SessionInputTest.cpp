// What a server (or any user, through it) sends, fed to a session without a
// socket: broken voice costs only the packet, a broken control stream ends
// the connection.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <atomic>
#include <chrono>

#include "tests/support/SilentOpusFrame.h"
#include "tests/support/UnconnectedSession.h"
#include "tests/voicesdk/ServerMessages.h"
#include "voicesdk/session/CLogThrottle.h"
#include "voicesdk/session/CMumbleSession.h"
#include "voicesdk/session/LibLog.h"
#include "voicesdk/session/Nickname.h"
#include "voicesdk/wire/MumbleMessageType.h"
#include "voicesdk/wire/VoicePacket.h"

using namespace voicesdk;
using server_messages::Fields;

namespace {

struct SSinkLog {
    int delivered = 0;
};

// A relayed Opus packet: header, session 5, sequence 1, size field, frame.
std::vector<uint8_t> RelayedVoice(const std::vector<uint8_t>& frame, uint64_t sizeField) {
    std::vector<uint8_t> packet = {0x80, 0x05, 0x01};
    packet.push_back(static_cast<uint8_t>(0x80 | (sizeField >> 8)));
    packet.push_back(static_cast<uint8_t>(sizeField & 0xFF));
    packet.insert(packet.end(), frame.begin(), frame.end());
    return packet;
}

std::shared_ptr<CMumbleSession> NewSession(SSinkLog& log) {
    CMumbleSession::SSettings settings = UnconnectedSessionSettings();
    CMumbleSession::SVoiceSink sink;
    // Like the audio engine: a payload that is no Opus packet is refused.
    sink.onVoice = [&log](uint32_t, uint64_t, const uint8_t* data, size_t size, bool) {
        if (size > 0 && opus_packet_get_nb_samples(data, static_cast<opus_int32>(size), 48000) <= 0)
            return false;
        ++log.delivered;
        return true;
    };
    return CMumbleSession::CreateUnconnected(std::move(settings), std::move(sink), nullptr);
}

TEST(VoicesdkSessionInput, BrokenVoicePacketsAreDroppedAndCounted) {
    const std::vector<uint8_t> frame = SilentOpusFrame(960);
    ASSERT_FALSE(frame.empty());
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
    };
    const Case cases[] = {
        {"size beyond the data", RelayedVoice(frame, frame.size() + 40)},
        {"truncated header", {0x80, 0x05}},
        {"unknown codec", {0xA0, 0x05, 0x01, 0x02, 'a', 'b'}},
        {"empty", {}},
        {"no Opus frame", RelayedVoice({0xFF, 0xFF, 0xFF}, 3)},
    };
    SSinkLog log;
    std::shared_ptr<CMumbleSession> session = NewSession(log);
    ASSERT_TRUE(session);
    uint64_t dropped = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(
            session->HandleMessage(static_cast<uint16_t>(EMumbleMessage::UDPTunnel), c.packet),
            static_cast<unsigned>(ERROR_ok))
            << c.name;
        EXPECT_EQ(session->DroppedVoicePackets(), ++dropped) << c.name;
    }
    EXPECT_EQ(log.delivered, 0);
    // The voice that follows is heard.
    EXPECT_EQ(session->HandleMessage(static_cast<uint16_t>(EMumbleMessage::UDPTunnel),
                                     RelayedVoice(frame, frame.size())),
              static_cast<unsigned>(ERROR_ok));
    EXPECT_EQ(log.delivered, 1);
    EXPECT_EQ(session->DroppedVoicePackets(), dropped);
    // A control message that does not parse still ends the connection.
    EXPECT_EQ(
        session->HandleMessage(static_cast<uint16_t>(EMumbleMessage::UserState), {0x0A, 0x05}),
        static_cast<unsigned>(ERROR_connection_lost));
}

// Whether the server lets us speak, from what it says of us: our state (also
// before its welcome names our session), and its denials.
TEST(VoicesdkSessionInput, SpeechRefusedFollowsWhatTheServerSaysOfUs) {
    using M = EMumbleMessage;
    constexpr uint64_t kOwn = 9, kOther = 4, kSpeak = 0x8, kText = 0x200, kDenied = 1;
    const std::string ownName = Nickname::OnServer("client", "");
    const std::pair<M, std::vector<uint8_t>> welcome = {M::ServerSync, Fields({{1, kOwn}})};
    struct Case {
        const char* name;
        std::vector<std::pair<M, std::vector<uint8_t>>> messages;
        bool refused;
    };
    const Case cases[] = {
        {"suppressed before the welcome",
         {{M::UserState, Fields({{1, kOwn}, {8, 1}}, ownName)}},
         true},
        {"another user suppressed",
         {{M::UserState, Fields({{1, kOther}, {8, 1}}, "bidder")}},
         false},
        {"suppressed, then let speak",
         {{M::UserState, Fields({{1, kOwn}, {8, 1}}, ownName)},
          welcome,
          {M::UserState, Fields({{1, kOwn}, {8, 0}})}},
         false},
        {"muted by an administrator", {welcome, {M::UserState, Fields({{1, kOwn}, {6, 1}})}}, true},
        {"deafened by an administrator",
         {welcome, {M::UserState, Fields({{1, kOwn}, {7, 1}})}},
         true},
        {"our name on another session after the welcome",
         {welcome, {M::UserState, Fields({{1, kOther}, {8, 1}}, ownName)}},
         false},
        {"speech denied to us",
         {welcome, {M::PermissionDenied, Fields({{1, kSpeak}, {3, kOwn}, {5, kDenied}})}},
         true},
        {"speech denied, naming no one",
         {welcome, {M::PermissionDenied, Fields({{1, kSpeak}, {5, kDenied}})}},
         true},
        {"speech denied to another user",
         {welcome, {M::PermissionDenied, Fields({{1, kSpeak}, {3, kOther}, {5, kDenied}})}},
         false},
        {"text denied to us",
         {welcome, {M::PermissionDenied, Fields({{1, kText}, {3, kOwn}, {5, kDenied}})}},
         false},
        {"speech denied, then let speak",
         {welcome,
          {M::PermissionDenied, Fields({{1, kSpeak}, {5, kDenied}})},
          {M::UserState, Fields({{1, kOwn}, {8, 0}})}},
         false},
    };
    for (const Case& c : cases) {
        SSinkLog log;
        std::shared_ptr<CMumbleSession> session = NewSession(log);
        ASSERT_TRUE(session);
        for (const auto& [type, payload] : c.messages) {
            EXPECT_EQ(session->HandleMessage(static_cast<uint16_t>(type), payload),
                      static_cast<unsigned>(ERROR_ok))
                << c.name;
        }
        EXPECT_EQ(session->SpeechRefused(), c.refused) << c.name;
    }
}

std::atomic<int> g_loggedLines{0};

void CountLine(const char*, int, const char*, uint64, const char*, const char*) { ++g_loggedLines; }

// A server that denies us speech and lets us speak again, over and over, makes the library say
// so only a few times a second.
TEST(VoicesdkSessionInput, ServerRepeatingItselfIsLoggedAFewTimesASecond) {
    using M = EMumbleMessage;
    constexpr uint64_t kOwn = 9, kSpeak = 0x8, kDenied = 1;
    constexpr int kRounds = 20000;
    SSinkLog log;
    std::shared_ptr<CMumbleSession> session = NewSession(log);
    ASSERT_TRUE(session);
    g_loggedLines = 0;
    LibLog::Configure(LogType_USERLOGGING, CountLine);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(session->HandleMessage(static_cast<uint16_t>(M::ServerSync), Fields({{1, kOwn}})),
              static_cast<unsigned>(ERROR_ok));
    const std::vector<uint8_t> denial = Fields({{1, kSpeak}, {5, kDenied}});
    const std::vector<uint8_t> suppressed = Fields({{1, kOwn}, {8, 1}});
    const std::vector<uint8_t> speaking = Fields({{1, kOwn}, {8, 0}});
    for (int round = 0; round < kRounds; ++round) {
        session->HandleMessage(static_cast<uint16_t>(M::PermissionDenied), denial);
        session->HandleMessage(static_cast<uint16_t>(M::UserState), speaking);
        session->HandleMessage(static_cast<uint16_t>(M::UserState), suppressed);
        session->HandleMessage(static_cast<uint16_t>(M::UserState), speaking);
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    LibLog::Configure(0, nullptr);
    // Three kinds of line: the denial, the denial about speech, and the suppression.
    const int64_t bound = 3 * (CLogThrottle::kBurst + seconds + 1);
    EXPECT_GT(g_loggedLines.load(), 0);
    EXPECT_LE(g_loggedLines.load(), bound) << "in " << seconds << " s";
}

}  // namespace
