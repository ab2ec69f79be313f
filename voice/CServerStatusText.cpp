#include "voice/CServerStatusText.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "core/ProgramIds.h"
#include "voice/CRelayControlFile.h"
#include "voice/TextFormat.h"

namespace voice {

namespace VoiceState = core::ProgramIds::VoiceState;
using config::ServerConfig;
using config::ServerEntry;

bool CServerStatusText::IsOwnServer(const ServerConfig& config, const ServerEntry& entry) {
    return entry.strIp == config.strIp && entry.nPort == config.nPort;
}

// Every word is nine characters wide. Relays write only 0, 1 and 2; any other
// value read from the file is not "online", so it shows as "reconnect".
const char* CServerStatusText::StateWord(int state) {
    if (state == VoiceState::kOnline) return "online   ";
    return state == VoiceState::kRefused ? "refused  " : "reconnect";
}

std::string CServerStatusText::Refresh(ServerConfig& config, int ownVoiceState, int ownUserCount) {
    for (int i = 0; i < config.nServerCount; ++i) {
        ServerEntry& entry = config.aServers[static_cast<size_t>(i)];
        if (IsOwnServer(config, entry)) {
            entry.nState = ownVoiceState;
            entry.nUserCount = ownUserCount;
        } else {
            entry.nState = CRelayControlFile::ReadInt(CRelayControlFile::StatusKey(i), 1);
            entry.nUserCount = CRelayControlFile::ReadInt(CRelayControlFile::NumKey(i), 0);
        }
    }
    return Compose(config);
}

std::string CServerStatusText::Compose(const ServerConfig& config) {
    std::string text;
    // Relays write the counts into a file anyone of the user's processes can
    // change: their sum is taken wide and shown clamped to what "%d" shows.
    int64_t total = 0;
    for (int i = 0; i < config.nServerCount; ++i) {
        const ServerEntry& entry = config.aServers[static_cast<size_t>(i)];
        const char* format = IsOwnServer(config, entry)
                                 ? "ID(cur):%d,server：%s:%d,status：%s,num：%d"
                                 : "ID     :%d,server：%s:%d,status：%s,num：%d";
        text += FormatText(format, i, entry.strIp.c_str(), entry.nPort, StateWord(entry.nState),
                           entry.nUserCount);
        text += "\r\n";
        total += entry.nUserCount;
    }
    const int shownTotal = static_cast<int>(std::clamp<int64_t>(total, INT_MIN, INT_MAX));
    text += FormatText("num count：%d", shownTotal);
    text += "\r\n";
    return text;
}

}  // namespace voice
