// The pure parts of the Mumble wire: varints, control framing, voice packets,
// names on the server, identities.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "voicesdk/session/Nickname.h"
#include "voicesdk/transport/CIdentity.h"
#include "voicesdk/wire/CMumbleFraming.h"
#include "voicesdk/wire/Varint.h"
#include "voicesdk/wire/VoicePacket.h"

using namespace voicesdk;

namespace {

using Bytes = std::vector<uint8_t>;

struct VarintCase {
    int64_t value;
    Bytes encoding;
};

// Every length form and both negative forms, at their edges.
const VarintCase kVarints[] = {
    {0, {0x00}},
    {0x7F, {0x7F}},
    {0x80, {0x80, 0x80}},
    {0x3FFF, {0xBF, 0xFF}},
    {0x4000, {0xC0, 0x40, 0x00}},
    {0x1FFFFF, {0xDF, 0xFF, 0xFF}},
    {0x200000, {0xE0, 0x20, 0x00, 0x00}},
    {0xFFFFFFF, {0xEF, 0xFF, 0xFF, 0xFF}},
    {0x10000000, {0xF0, 0x10, 0x00, 0x00, 0x00}},
    {0xFFFFFFFF, {0xF0, 0xFF, 0xFF, 0xFF, 0xFF}},
    {0x100000000, {0xF4, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
    {-1, {0xFC}},
    {-4, {0xFF}},
    {-5, {0xF8, 0x04}},
    {INT64_MIN, {0xF4, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

TEST(MumbleVarint, EncodesEveryFormAsMumbleDoes) {
    for (const VarintCase& c : kVarints) {
        Bytes out;
        Varint::Append(c.value, out);
        EXPECT_EQ(out, c.encoding) << c.value;
    }
}

TEST(MumbleVarint, DecodesEveryFormAndAdvances) {
    for (const VarintCase& c : kVarints) {
        Bytes in = c.encoding;
        in.push_back(0x55);  // a following byte must stay unread
        size_t pos = 0;
        int64_t value = 0;
        ASSERT_TRUE(Varint::Read(in.data(), in.size(), pos, value)) << c.value;
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(pos, c.encoding.size());
    }
}

TEST(MumbleVarint, RefusesTruncatedAndNestedNegativeForms) {
    const Bytes bad[] = {{},
                         {0x80},
                         {0xC0, 0x00},
                         {0xE0, 0x00, 0x00},
                         {0xF0, 0x00, 0x00, 0x00},
                         {0xF4, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                         {0xF8},
                         {0xF8, 0xFC},
                         {0xF8, 0xF8, 0x00}};
    for (const Bytes& in : bad) {
        size_t pos = 0;
        int64_t value = 42;
        EXPECT_FALSE(Varint::Read(in.data(), in.size(), pos, value)) << in.size();
        EXPECT_EQ(pos, 0u);
        EXPECT_EQ(value, 42);
    }
}

TEST(MumbleFraming, FramesTypeAndLengthBigEndian) {
    const Bytes payload = {'x', 'y'};
    EXPECT_EQ(CMumbleFraming::Frame(EMumbleMessage::Ping, payload.data(), payload.size()),
              (Bytes{0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 'x', 'y'}));
}

TEST(MumbleFraming, ReassemblesFramesFromAnySplit) {
    Bytes stream;
    for (uint16_t type : {9, 1, 24}) {
        const Bytes payload(type * 3u, static_cast<uint8_t>(type));
        const Bytes frame = CMumbleFraming::Frame(static_cast<EMumbleMessage>(type), payload.data(),
                                                  payload.size());
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    stream.insert(stream.end(), {0x00, 0x05, 0x00, 0x00, 0x00, 0x00});  // an empty ServerSync
    for (size_t chunk : {1u, 5u, 7u, 1000u}) {
        CMumbleFraming reader;
        std::vector<std::pair<uint16_t, size_t>> frames;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            reader.Append(stream.data() + at, std::min(chunk, stream.size() - at));
            uint16_t type = 0;
            Bytes payload;
            while (reader.Next(type, payload) == CMumbleFraming::EResult::Frame)
                frames.emplace_back(type, payload.size());
        }
        const std::vector<std::pair<uint16_t, size_t>> expected = {
            {9, 27}, {1, 3}, {24, 72}, {5, 0}};
        EXPECT_EQ(frames, expected) << "chunk " << chunk;
    }
}

TEST(MumbleFraming, RefusesLengthAboveLimitForGood) {
    CMumbleFraming reader;
    const Bytes header = {0x00, 0x01, 0x00, 0x10, 0x00, 0x01};  // 1 MiB + 1
    reader.Append(header.data(), header.size());
    uint16_t type = 0;
    Bytes payload;
    EXPECT_EQ(reader.Next(type, payload), CMumbleFraming::EResult::TooLong);
    const Bytes ping = {0x00, 0x03, 0x00, 0x00, 0x00, 0x00};
    reader.Append(ping.data(), ping.size());
    EXPECT_EQ(reader.Next(type, payload), CMumbleFraming::EResult::TooLong);
}

TEST(MumbleVoicePacket, BuildsClientOpusPacket) {
    const Bytes frame = {'a', 'b', 'c'};
    EXPECT_EQ(VoicePacket::BuildOpus(7, frame.data(), frame.size(), true),
              (Bytes{0x80, 0x07, 0xA0, 0x03, 'a', 'b', 'c'}));
    EXPECT_EQ(VoicePacket::BuildOpus(0x80, frame.data(), frame.size(), false),
              (Bytes{0x80, 0x80, 0x80, 0x03, 'a', 'b', 'c'}));
    const Bytes tooLong(0x2000, 0);
    EXPECT_TRUE(VoicePacket::BuildOpus(1, tooLong.data(), tooLong.size(), false).empty());
}

TEST(MumbleVoicePacket, ParsesServerOpusPacket) {
    // Positional audio after the frame is allowed and ignored.
    const Bytes packet = {0x80, 0x05, 0x0A, 0xA0, 0x03, 'a', 'b', 'c', 0x01, 0x02};
    VoicePacket::SOpus opus;
    ASSERT_EQ(VoicePacket::ParseFromServer(packet.data(), packet.size(), opus),
              VoicePacket::EParse::Opus);
    EXPECT_EQ(opus.session, 5u);
    EXPECT_EQ(opus.sequence, 10u);
    EXPECT_EQ(opus.target, 0);
    EXPECT_TRUE(opus.terminator);
    EXPECT_EQ(std::string(opus.payload, opus.payload + opus.size), "abc");
}

TEST(MumbleVoicePacket, SortsOtherAndBrokenPackets) {
    struct Case {
        const char* name;
        Bytes packet;
        VoicePacket::EParse expected;
    };
    const Case cases[] = {
        {"empty", {}, VoicePacket::EParse::Malformed},
        {"voice ping", {0x20, 0x05}, VoicePacket::EParse::Ignored},
        {"celt", {0x00, 0x01, 0x02}, VoicePacket::EParse::Ignored},
        {"speex", {0x40, 0x01}, VoicePacket::EParse::Ignored},
        {"undefined codec", {0xA0, 0x01, 0x01, 0x00}, VoicePacket::EParse::Malformed},
        {"no session", {0x80}, VoicePacket::EParse::Malformed},
        {"no sequence", {0x80, 0x05}, VoicePacket::EParse::Malformed},
        {"no opus header", {0x80, 0x05, 0x01}, VoicePacket::EParse::Malformed},
        {"frame longer than packet",
         {0x80, 0x05, 0x01, 0x04, 'a', 'b'},
         VoicePacket::EParse::Malformed},
        {"negative session", {0x80, 0xFC, 0x01, 0x00}, VoicePacket::EParse::Malformed},
        {"session above 32 bits",
         {0x80, 0xF4, 0, 0, 0, 1, 0, 0, 0, 0, 0x01, 0x00},
         VoicePacket::EParse::Malformed},
        {"opus header above 14 bits",
         {0x80, 0x05, 0x01, 0xC0, 0x40, 0x00},
         VoicePacket::EParse::Malformed},
        {"terminator only", {0x80, 0x05, 0x01, 0xA0, 0x00}, VoicePacket::EParse::Opus},
    };
    for (const Case& c : cases) {
        VoicePacket::SOpus opus;
        EXPECT_EQ(VoicePacket::ParseFromServer(c.packet.data(), c.packet.size(), opus), c.expected)
            << c.name;
    }
}

TEST(VoicesdkNickname, AddsAndRemovesTheConnectionSuffix) {
    EXPECT_EQ(Nickname::OnServer("client", "0123abcdef99"), "client-0123ab");
    const std::pair<const char*, const char*> names[] = {
        {"client-0123ab", "client"},
        {"client", "client"},
        {"client-0123AB", "client-0123AB"},
        {"client-0123ag", "client-0123ag"},
        {"-0123ab", "-0123ab"},
        {"a-b-c0ffee", "a-b"},
        {"auctioneer", "auctioneer"},
    };
    for (const auto& [onServer, forProgram] : names) {
        EXPECT_EQ(Nickname::ForProgram(onServer), forProgram) << onServer;
    }
}

TEST(VoicesdkIdentity, RoundTripsAndEachIsNew) {
    const auto first = CIdentity::CreateText();
    const auto second = CIdentity::CreateText();
    ASSERT_TRUE(first && second);
    const auto a = CIdentity::FromText(*first);
    const auto b = CIdentity::FromText(*second);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Fingerprint().size(), 40u);
    EXPECT_NE(a->Fingerprint(), b->Fingerprint());
    EXPECT_EQ(CIdentity::FromText(*first)->Fingerprint(), a->Fingerprint());
}

TEST(VoicesdkIdentity, RefusesGarbageAndMismatchedPairs) {
    const std::string first = *CIdentity::CreateText();
    const std::string second = *CIdentity::CreateText();
    const std::string keyOfFirst = first.substr(0, first.find("-----BEGIN CERTIFICATE"));
    const std::string certOfSecond = second.substr(second.find("-----BEGIN CERTIFICATE"));
    for (const std::string& text : {std::string(), std::string("client"), keyOfFirst, certOfSecond,
                                    keyOfFirst + certOfSecond}) {
        EXPECT_EQ(CIdentity::FromText(text), nullptr) << text.size();
    }
}

}  // namespace
