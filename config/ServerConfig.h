#pragma once
#include <array>
#include <string>

namespace config {

// One voice server of the auction house's list.
struct ServerEntry {
    std::string strIp;
    int nPort = 0;
    int nType = 0;  // 0: relay runs from last/zelto.exe, else from this executable
    int nUserCount = 0;
    int nState = 1;  // 0 online, 1 (re)connecting
};

// The server configuration document, read once per view start-up.
struct ServerConfig {
    static constexpr int kMaxServers = 10;

    std::string strIp;
    int nPort = 0;
    int nType = 0;
    std::string strPwd;            // voice server password (clear after decryption)
    std::string strVoiceAdmin;     // talk password (clear after decryption)
    bool bVoiceAdminValid = true;  // false when the talk password failed to decode
    std::string strUrl;
    int nAppCount = 1;
    int nCheckPeriodMs = 5000;
    int nCountWaitMs = 0;
    std::array<ServerEntry, kMaxServers> aServers{};
    int nServerCount = 0;
};

}  // namespace config
