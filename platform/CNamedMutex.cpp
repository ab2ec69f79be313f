#include "platform/CNamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

// Where the /tmp fallback folder is made; tests move it.
std::mutex g_fallbackMutex;
std::string g_fallbackBase = "/tmp";

std::string FallbackFolder() {
    std::lock_guard<std::mutex> lock(g_fallbackMutex);
    return g_fallbackBase + "/zelto-" + std::to_string(getuid());
}

// The folder of the lock files, opened as a directory; -1 when there is no
// safe one. $XDG_RUNTIME_DIR is the user's own by definition. The fallback
// in /tmp is shared with every user, so it counts only as a real folder (no
// symlink) that belongs to this user and that no one else may enter: anyone
// who made it first could otherwise hold or fake the mutex, or make the
// program create files where a symlink points. It is made so when missing.
int OpenRuntimeFolder() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string folder = FallbackFolder();
    mkdir(folder.c_str(), 0700);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 07777) != 0700) {
        close(fd);
        return -1;
    }
    return fd;
}

bool IsSafeName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

int LockRetrying(int fd, int operation) {
    int rc;
    while ((rc = flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return rc;
}

// Opens a file of the runtime folder; the name itself is never followed.
int OpenIn(int folder, const std::string& name, int flags) {
    return openat(folder, name.c_str(), flags | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
}

class Guard {
public:
    Guard(int folder, const std::string& name) {
        m_nFd = OpenIn(folder, name + ".guard", O_CREAT);
        if (m_nFd >= 0) LockRetrying(m_nFd, LOCK_EX);
    }
    ~Guard() {
        if (m_nFd >= 0) close(m_nFd);
    }
    bool Held() const { return m_nFd >= 0; }

private:
    int m_nFd = -1;
};

// The runtime folder for one Create or Open.
class Folder {
public:
    Folder() : m_nFd(OpenRuntimeFolder()) {}
    ~Folder() {
        if (m_nFd >= 0) close(m_nFd);
    }
    int Fd() const { return m_nFd; }

private:
    int m_nFd;
};

// True when some handle holds the lock file open with a shared lock.
bool IsHeld(int fd) {
    if (LockRetrying(fd, LOCK_EX | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return false;
    }
    return true;
}

std::string LockName(const std::string& name) { return name + ".mutex"; }

}  // namespace

CNamedMutex::~CNamedMutex() {
    if (m_nFd >= 0) close(m_nFd);
}

// Each handle holds a shared lock on "<folder>/<name>.mutex"; the mutex
// exists while any shared lock is held. Create and Open serialise on
// "<name>.guard" so that the test "does anyone hold it?" and taking a handle
// are one step.
std::unique_ptr<CNamedMutex> CNamedMutex::Create(const std::string& name, bool& existedBefore) {
    existedBefore = false;
    if (!IsSafeName(name)) return nullptr;
    Folder folder;
    if (folder.Fd() < 0) return nullptr;
    Guard guard(folder.Fd(), name);
    if (!guard.Held()) return nullptr;
    int fd = OpenIn(folder.Fd(), LockName(name), O_CREAT);
    if (fd < 0) return nullptr;
    existedBefore = IsHeld(fd);
    if (LockRetrying(fd, LOCK_SH) != 0) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<CNamedMutex>(new CNamedMutex(fd));
}

std::unique_ptr<CNamedMutex> CNamedMutex::Open(const std::string& name) {
    if (!IsSafeName(name)) return nullptr;
    Folder folder;
    if (folder.Fd() < 0) return nullptr;
    Guard guard(folder.Fd(), name);
    if (!guard.Held()) return nullptr;
    int fd = OpenIn(folder.Fd(), LockName(name), 0);
    if (fd < 0) return nullptr;
    if (!IsHeld(fd) || LockRetrying(fd, LOCK_SH) != 0) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<CNamedMutex>(new CNamedMutex(fd));
}

bool CNamedMutex::Exists(const std::string& name) { return Open(name) != nullptr; }

std::string CNamedMutex::FallbackFolderForTesting(const std::string& base) {
    if (!base.empty()) {
        std::lock_guard<std::mutex> lock(g_fallbackMutex);
        g_fallbackBase = base;
    }
    return FallbackFolder();
}

}  // namespace platform
