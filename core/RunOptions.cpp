#include "core/RunOptions.h"

#include <cstring>

std::atomic<bool> g_bDebug{false};
bool g_bPing = true;
bool g_bTimeout = false;
bool g_bUrl = false;
bool g_bMenu = false;
char g_szTsClient[kRunOptionTextBytes] = "";
char g_szSetServer[kRunOptionTextBytes] = "";

namespace core {

namespace {

bool g_bRelayArgumentRefused = false;

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Copies an argument into a 100-byte option buffer. An argument that does not
// fit is refused whole: a cut host or port would silently point the relay or
// the override at another server.
// False when refused.
bool CopyOption(char (&buffer)[kRunOptionTextBytes], const std::string& argument) {
    if (argument.size() >= sizeof(buffer)) return false;
    std::memcpy(buffer, argument.c_str(), argument.size() + 1);
    return true;
}

void ApplyArgument(const std::string& argument) {
    if (argument == "-debug") {
        g_bDebug = true;
    } else if (argument == "-noping") {
        g_bPing = false;
    } else if (argument == "-notimeout") {
        g_bTimeout = false;
    } else if (argument == "-url") {
        g_bUrl = true;
    } else if (argument == "-menu") {
        g_bMenu = true;
    } else if (StartsWith(argument, "-tsclient")) {
        if (!CopyOption(g_szTsClient, argument)) g_bRelayArgumentRefused = true;
    } else if (StartsWith(argument, "-setserver")) {
        CopyOption(g_szSetServer, argument);
    }
}

}  // namespace

void ParseRunOptions(const std::vector<std::string>& args) {
    g_bDebug = false;
    g_bPing = true;
    g_bTimeout = false;
    g_bUrl = false;
    g_bMenu = false;
    g_szTsClient[0] = '\0';
    g_szSetServer[0] = '\0';
    g_bRelayArgumentRefused = false;
    for (const std::string& argument : args) ApplyArgument(argument);
}

bool RelayArgumentRefused() { return g_bRelayArgumentRefused; }

RunMode CurrentRunMode() {
    if (g_szTsClient[0] != '\0') return RunMode::Relay;
    if (g_szSetServer[0] != '\0') return RunMode::ServerOverride;
    return RunMode::Viewer;
}

}  // namespace core
