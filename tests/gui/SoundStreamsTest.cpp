// The program's sound streams on a real (private) PulseAudio server, with the
// default devices: they say what they are, and a relay takes no sound device:
// it sends the talking client's voice feed and plays nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "GuiTestSupport.h"
#include "MurmurServer.h"
#include "PulseServer.h"
#include "platform/CProfileFile.h"

using namespace gui_test;

namespace {

// One stream of `pactl list sink-inputs` or `source-outputs`, by its properties.
using Streams = std::vector<std::map<std::string, std::string>>;

Streams ListStreams(const PulseServer& pulse, const char* kind) {
    Streams streams;
    std::remove((pulse.Folder() + "/tool.log").c_str());  // the tools' output is appended there
    if (!pulse.Pactl({"list", kind})) return streams;
    std::ifstream in(pulse.Folder() + "/tool.log");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Sink Input #", 0) == 0 || line.rfind("Source Output #", 0) == 0)
            streams.emplace_back();
        const size_t eq = line.find(" = \"");
        if (streams.empty() || eq == std::string::npos) continue;
        const size_t start = line.find_first_not_of(" \t");
        streams.back()[line.substr(start, eq - start)] = line.substr(eq + 4, line.size() - eq - 5);
    }
    return streams;
}

bool AllAnnounceThemselves(const Streams& streams) {
    for (const auto& properties : streams) {
        auto value = [&](const char* key) {
            const auto found = properties.find(key);
            return found == properties.end() ? std::string() : found->second;
        };
        if (value("media.role") != "phone" || value("application.name") != "Zelto Auction" ||
            value("application.icon_name") != "zelto")
            return false;
    }
    return !streams.empty();
}

}  // namespace

TEST(SoundStreamsTest, StreamsAnnounceAVoiceCallAndRelaysTakeNoSoundDevice) {
    PulseServer pulse({"zelto_mic", "zelto_speaker"});
    if (!pulse.Start()) GTEST_SKIP() << "no PulseAudio server could be started: " << pulse.Output();
    ASSERT_TRUE(pulse.Pactl({"set-default-source", "zelto_mic.monitor"}));
    ASSERT_TRUE(pulse.Pactl({"set-default-sink", "zelto_speaker"}));
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Start());
    MurmurServer servers[2];
    for (MurmurServer& server : servers) ASSERT_TRUE(server.Start()) << server.Output();
    AuctionSite site({.voicePort = servers[0].Port(),
                      .voicePassword = servers[0].Password(),
                      .servers = {{"127.0.0.1", std::to_string(servers[0].Port()), "1"},
                                  {"127.0.0.1", std::to_string(servers[1].Port()), "1"}}});
    ClientFolder folder(site.ConfigIni());
    ASSERT_TRUE(site.Ready() && folder.Ready());

    // The default devices of the private server, not the fixture's silent ones.
    ClientProcess auctioneer;
    ASSERT_TRUE(auctioneer.Start(
        folder, xvfb.Display(), {}, "text:talk-secret,ok",
        {"ZELTO_VOICE_CAPTURE=", "ZELTO_VOICE_PLAYBACK=", "PULSE_SERVER=" + pulse.Address()}));
    ASSERT_TRUE(WaitForPaneText(auctioneer.Pid(), 2, "OnLine(num：", 30000)) << auctioneer.Output();
    ASSERT_TRUE(ClickTalkButton(xvfb.Display(), auctioneer.Pid()));
    ASSERT_TRUE(auctioneer.WaitForOutput("text=Start Talking!", 10000)) << auctioneer.Output();

    // Only the auctioneer records and plays, also once its relay is online.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return platform::CProfileFile::GetString(folder.RelayControlPath(), "config",
                                                     "-tsclient001_status", "") == "0";
        },
        30000))
        << auctioneer.Output();
    const Streams recording = ListStreams(pulse, "source-outputs");
    const Streams playing = ListStreams(pulse, "sink-inputs");
    EXPECT_TRUE(AllAnnounceThemselves(recording));
    EXPECT_TRUE(AllAnnounceThemselves(playing));
    ASSERT_EQ(recording.size(), 1u) << "a relay opens no microphone";
    ASSERT_EQ(playing.size(), 1u) << "a relay opens no sound output";
    EXPECT_EQ(recording[0].at("application.process.id"), std::to_string(auctioneer.Pid()));
    EXPECT_EQ(playing[0].at("application.process.id"), std::to_string(auctioneer.Pid()));
}
