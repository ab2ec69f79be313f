#include "platform/RuntimeFolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// Where the fallback folder is made instead of the user's cache folder; tests move it.
std::mutex g_fallbackMutex;
std::string g_fallbackBase;

std::string HomeFolder() {
    const char* home = getenv("HOME");
    if (home && home[0] == '/') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

// $XDG_CACHE_HOME counts only as an absolute path, as the XDG rules say; empty without a home.
std::string CacheFolder() {
    const char* cache = getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return cache;
    const std::string home = HomeFolder();
    return home.empty() ? home : home + "/.cache";
}

std::string FallbackBase() {
    {
        std::lock_guard<std::mutex> lock(g_fallbackMutex);
        if (!g_fallbackBase.empty()) return g_fallbackBase;
    }
    return CacheFolder();
}

// The user's alone: a folder of this user that no one else may enter or change.
bool IsPrivateFolder(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 07777) == 0700;
}

int KeepIfPrivate(int fd) {
    if (fd >= 0 && !IsPrivateFolder(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Makes every missing folder of `path` (0700, as the user's cache folder is made); the last
// step is the caller's.
void MakeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
    mkdir(path.c_str(), 0700);
}

// <base>/zelto/run: "run" is made and opened relative to its parent, never through a symlink.
int OpenFallbackFolder() {
    const std::string base = FallbackBase();
    if (base.empty()) return -1;
    const std::string parent = base + "/zelto";
    MakeFolders(parent);
    const int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return -1;
    mkdirat(parentFd, "run", 0700);
    const int fd = openat(parentFd, "run", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(parentFd);
    return KeepIfPrivate(fd);
}

}  // namespace

int OpenRuntimeFolder() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        const int fd = KeepIfPrivate(open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd >= 0) return fd;
    }
    return OpenFallbackFolder();
}

bool IsPlainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

std::string RuntimeFallbackFolderForTesting(const std::string& base) {
    {
        std::lock_guard<std::mutex> lock(g_fallbackMutex);
        g_fallbackBase = base;
    }
    const std::string folder = FallbackBase();
    return folder.empty() ? folder : folder + "/zelto/run";
}

}  // namespace platform
