#pragma once
#include <memory>
#include <string>

namespace platform {

// A per-user named mutex with the semantics of a Windows named mutex: it
// exists while any handle to it is open (in any process) and vanishes with the
// last handle, also when a holder crashes. Built on file locks in the user's
// runtime folder (platform/RuntimeFolder.h); without a safe one the mutex
// cannot be created or opened (fails closed).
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

    // RuntimeFallbackFolderForTesting, for the mutex's tests.
    static std::string FallbackFolderForTesting(const std::string& base);

private:
    explicit CNamedMutex(int fd) : m_nFd(fd) {}
    int m_nFd;
};

}  // namespace platform
