#pragma once
#include <time.h>

namespace core {

// Appends one line "<time stamp>  ,<module>,  <message>\r\n" to the daily file
// log/LogYYYY-MM-DD.txt of the state folder (beside the executable, or the user's own
// where the program folder is read-only: core/ProgramPlaces.h), only while g_bDebug is set.
// Module and message are UTF-8; the file gets them in code page 936. Callable from any thread and
// any process: each line is one append, so lines never interleave. Never fails towards the caller.
void WriteLog(const char* module, const char* message);

// Tests fix the clock the log reads (CLOCK_REALTIME by default; null restores it).
using LogClock = timespec (*)();
void SetLogClockForTesting(LogClock clock);

}  // namespace core
