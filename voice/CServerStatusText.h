#pragma once
#include <string>

#include "config/ServerConfig.h"

namespace voice {

// The text of the server status window, rebuilt by the view's timer 103: one
// line per server of the list with its state and clients online, then the
// total. Lines are ended by "\r\n".
class CServerStatusText {
public:
    // Takes the own server's values from the supervision and every other
    // entry's from its relay's reports in the relay control file, stores them
    // in the entries' nState/nUserCount, and returns the composed text.
    static std::string Refresh(config::ServerConfig& config, int ownVoiceState, int ownUserCount);
    static std::string Compose(const config::ServerConfig& config);
    static bool IsOwnServer(const config::ServerConfig& config, const config::ServerEntry& entry);

private:
    static const char* StateWord(int state);
};

}  // namespace voice
