#pragma once
#include <atomic>
#include <string>
#include <vector>

// Process-wide run options, fixed by ParseRunOptions at start before any
// thread exists and only read afterwards.
extern std::atomic<bool> g_bDebug;
extern bool g_bPing;
extern bool g_bTimeout;
extern bool g_bUrl;
extern bool g_bMenu;
// Size of the relay and override option buffers, terminating zero included.
constexpr size_t kRunOptionTextBytes = 100;
// Whole relay argument ("-tsclient00" + slot + host:port); non-empty = relay mode.
extern char g_szTsClient[kRunOptionTextBytes];
// Whole server-override argument ("-setserver" + host:port).
extern char g_szSetServer[kRunOptionTextBytes];

namespace core {

enum class RunMode { Viewer, Relay, ServerOverride };

// Sets the options to their start values, then applies each argument (argv[0]
// included) in order; the first matching test decides, a later relay or
// override argument replaces an earlier one. Relay and override arguments of
// 100 bytes or more do not fit the 100-byte buffers and are refused (ignored).
void ParseRunOptions(const std::vector<std::string>& args);
RunMode CurrentRunMode();
// True when the last ParseRunOptions refused a relay argument. Such a process
// was meant to be a hidden relay and must not go on as a visible viewer.
bool RelayArgumentRefused();

}  // namespace core
