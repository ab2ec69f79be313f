#include "core/WriteLog.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "core/ProgramPlaces.h"
#include "core/RunOptions.h"
#include "platform/Cp936.h"

namespace core {

namespace {

timespec RealTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

std::atomic<LogClock> g_logClock{RealTime};

// The file is written as the Windows text mode writes it: every line feed
// becomes a carriage return and a line feed.
std::string ToTextMode(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

void WriteLog(const char* module, const char* message) {
    if (!g_bDebug) return;
    try {
        const timespec now = g_logClock.load()();
        tm local{};
        localtime_r(&now.tv_sec, &local);
        const unsigned year = static_cast<unsigned>(local.tm_year + 1900);
        const unsigned month = static_cast<unsigned>(local.tm_mon + 1);
        const unsigned day = static_cast<unsigned>(local.tm_mday);

        char fileName[64];
        std::snprintf(fileName, sizeof(fileName), "Log%.4u-%.2u-%.2u.txt", year, month, day);
        const std::string path = ProgramPlaces::LogFolder() + fileName;

        char stamp[64];
        std::snprintf(stamp, sizeof(stamp), "%.4u-%.2u-%.2u %.2u:%.2u:%.2u:%.3u", year, month, day,
                      static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                      static_cast<unsigned>(local.tm_sec),
                      static_cast<unsigned>(now.tv_nsec / 1000000));

        std::string line = std::string(stamp) + "  ," + (module ? module : "") + ",  " +
                           (message ? message : "") + "\n";
        // The log's lines are code page 936, as the people who read them expect.
        line = ToTextMode(platform::Utf8ToCp936(line));

        // One append of the whole line: concurrent writers of any thread or
        // process never split each other's lines.
        // The log holds the server document and every visited address: it is
        // the user's alone, and a symlink planted in its place is not followed.
        int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return;
        ssize_t written = write(fd, line.data(), line.size());
        (void)written;
        close(fd);
    } catch (...) {
        // A line that cannot be written is dropped.
    }
}

void SetLogClockForTesting(LogClock clock) { g_logClock = clock ? clock : RealTime; }

}  // namespace core
