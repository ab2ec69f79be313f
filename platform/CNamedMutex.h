#pragma once
#include <memory>
#include <string>

namespace platform {

// A per-user named mutex with the semantics of a Windows named mutex: it
// exists while any handle to it is open (in any process) and vanishes with the
// last handle, also when a holder crashes. Built on file locks in
// $XDG_RUNTIME_DIR, or without it in /tmp/zelto-<uid>, which counts only as
// a real folder of the user with mode 0700: otherwise the mutex cannot be
// created or opened (fails closed).
class CNamedMutex {
public:
    ~CNamedMutex();
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    // CreateMutex: a handle (null only when the lock file cannot be made);
    // existedBefore tells whether another handle was open already.
    static std::unique_ptr<CNamedMutex> Create(const std::string& name, bool& existedBefore);
    // OpenMutex: a handle, or null when the mutex does not exist.
    static std::unique_ptr<CNamedMutex> Open(const std::string& name);
    static bool Exists(const std::string& name);

    // Moves the /tmp of the fallback folder (empty: leaves it); returns the
    // fallback folder's path.
    static std::string FallbackFolderForTesting(const std::string& base);

private:
    explicit CNamedMutex(int fd) : m_nFd(fd) {}
    int m_nFd;
};

}  // namespace platform
