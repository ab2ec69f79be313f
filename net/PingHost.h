#pragma once
#include <atomic>

#include "platform/IClock.h"

// The latest round-trip time in milliseconds, or a probe error value
// (-1, 1002..1006, see CIcmpProbe). Written by the ping thread, read by the
// frame's status timer; 0 at start.
extern std::atomic<int> g_nPingResult;

namespace net {

// One whole echo probe of `host` (dotted IPv4 text) over the kernel's ICMP
// socket, leaving its results in g_nPingResult. Blocks for about 2 to 11
// seconds. Returns 1 when the probe ran to its end, 0 on failure.
int PingHost(const char* host);

// The same with pauses and tick count taken from `clock`.
int PingHost(const char* host, platform::IClock& clock);

}  // namespace net
