#pragma once
#include <string>

#include "ChildProcess.h"
#include "MurmurServer.h"

// Locks a test murmur (started with a SuperUser password) to the speaker
// token in `tokenFile` with zelto-voice-admin of this build, as an auction
// house does; true when the tool says it did. Its output goes beside the
// token file, and so does its list of known voice servers (XDG_CONFIG_HOME),
// where it records the server's certificate at this first contact: a test
// never writes into the real home. For test executables (zelto_add_test gives
// ZELTO_BINARY_DIR).
inline bool LockToSpeakerToken(const MurmurServer& server, const std::string& tokenFile,
                               std::string& output) {
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    ChildProcess tool;
    if (!tool.Start({.argv = {std::string(ZELTO_BINARY_DIR) + "/tools/voiceadmin/zelto-voice-admin",
                              "lock", address, "--token-file", tokenFile},
                     .env = {"ZELTO_SUPERUSER_PASSWORD=" + server.SuperUserPassword(),
                             "XDG_CONFIG_HOME=" + tokenFile + "-config"},
                     .outputPath = tokenFile + "-lock-" + std::to_string(server.Port())}))
        return false;
    const bool locked = tool.WaitForExit(30000) == 0;
    output = tool.Output();
    return locked;
}
