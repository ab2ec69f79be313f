/*
 * Sends each diagnostic line to standard error, to a callback of the program, or to both, as a
 * process-wide mask decides. The mask and the callback are atomics that Write loads on each call;
 * until Configure sets the mask it is zero and Write drops everything.
 */
#include "voicesdk/session/LibLog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace voicesdk {

namespace {

using UserLogging = void (*)(const char*, int, const char*, uint64, const char*, const char*);

std::atomic<int> g_logTypes{0};
std::atomic<UserLogging> g_userLogging{nullptr};
std::mutex g_consoleMutex;

std::string TimeStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

void LibLog::Configure(int logTypes, UserLogging userLogging) {
    g_logTypes = logTypes;
    g_userLogging = userLogging;
}

void LibLog::Write(ELevel level, const std::string& channel, const std::string& message) {
    const int types = g_logTypes.load();
    // Leaving here spares a disabled log the time stamp and the string building.
    if ((types & (LogType_CONSOLE | LogType_USERLOGGING)) == 0) return;
    const std::string time = TimeStamp();
    const std::string line = time + "\t" + channel + "\t" + message;
    if (types & LogType_CONSOLE) {
        std::lock_guard<std::mutex> lock(g_consoleMutex);
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    // The console lock is released by now, so a callback that logs again cannot deadlock on it.
    const UserLogging userLogging = g_userLogging.load();
    if ((types & LogType_USERLOGGING) && userLogging) {
        userLogging(message.c_str(), static_cast<int>(level), channel.c_str(), 0, time.c_str(),
                    line.c_str());
    }
}

}  // namespace voicesdk
