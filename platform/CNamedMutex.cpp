#include "platform/CNamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/RuntimeFolder.h"

namespace platform {
namespace {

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
    if (!IsPlainName(name)) return nullptr;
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
    if (!IsPlainName(name)) return nullptr;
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
    return RuntimeFallbackFolderForTesting(base);
}

}  // namespace platform
