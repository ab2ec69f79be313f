#pragma once
#include <string>

#include "ts3client.h"

namespace voicesdk {

// The library's own diagnostics, routed by the log-type mask given to
// ts3client_initClientLib: LogType_CONSOLE writes to standard error,
// LogType_USERLOGGING calls onUserLoggingMessageEvent. LogType_FILE is
// accepted but writes nothing (the program passes no log folder).
// Thread-safe.
namespace LibLog {

enum class ELevel { Critical = 0, Error = 1, Warning = 2, Debug = 3, Info = 4 };

void Configure(int logTypes, void (*userLogging)(const char*, int, const char*, uint64, const char*,
                                                 const char*));
void Write(ELevel level, const std::string& channel, const std::string& message);

}  // namespace LibLog

}  // namespace voicesdk
