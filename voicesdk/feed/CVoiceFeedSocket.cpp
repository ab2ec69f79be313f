#include "voicesdk/feed/CVoiceFeedSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/RuntimeFolder.h"

namespace voicesdk {

namespace {
constexpr int kBacklog = 16;

// The socket's address through the opened folder: the folder checked once is the one used, and
// the address stays short however long the folder's own path is.
bool AddressIn(int folder, const std::string& name, sockaddr_un& address) {
    const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    if (path.size() >= sizeof(address.sun_path)) return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int NewSocket() { return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0); }

int ConnectIn(int folder, const std::string& name) {
    sockaddr_un address{};
    if (!AddressIn(folder, name, address)) return -1;
    const int fd = NewSocket();
    if (fd < 0) return -1;
    int rc;
    while ((rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address))) != 0 &&
           errno == EINTR) {
    }
    if (rc != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}
}  // namespace

bool CVoiceFeedSocket::Encode(const SFrame& frame, std::vector<uint8_t>& out) {
    out.clear();
    if (!frame.pData || frame.nSize == 0 || frame.nSize > kMaxFrameBytes ||
        frame.nSequenceStep < 1 || frame.nSequenceStep > kMaxSequenceStep)
        return false;
    out.push_back(frame.bTerminator ? kTerminatorFlag : 0);
    out.push_back(static_cast<uint8_t>(frame.nSequenceStep));
    out.insert(out.end(), frame.pData, frame.pData + frame.nSize);
    return true;
}

bool CVoiceFeedSocket::Decode(const uint8_t* message, size_t size, SFrame& frame) {
    if (!message || size <= kHeaderBytes || size > kHeaderBytes + kMaxFrameBytes) return false;
    if ((message[0] & ~kTerminatorFlag) != 0) return false;
    if (message[1] < 1 || message[1] > kMaxSequenceStep) return false;
    frame.pData = message + kHeaderBytes;
    frame.nSize = size - kHeaderBytes;
    frame.bTerminator = (message[0] & kTerminatorFlag) != 0;
    frame.nSequenceStep = message[1];
    return true;
}

int CVoiceFeedSocket::Connect(const std::string& name) {
    if (!platform::IsPlainName(name)) return -1;
    const int folder = platform::OpenRuntimeFolder();
    if (folder < 0) return -1;
    const int fd = ConnectIn(folder, name);
    close(folder);
    if (fd >= 0 && !PeerIsThisUser(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool CVoiceFeedSocket::PeerIsThisUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return length == sizeof(credentials) && credentials.uid == geteuid();
}

CVoiceFeedSocket::~CVoiceFeedSocket() {
    if (m_nFd >= 0) close(m_nFd);
    if (m_nFolder < 0) return;
    // Another feed may have replaced a file it took for stale; that one stays.
    struct stat info {};
    if (fstatat(m_nFolder, m_strName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISSOCK(info.st_mode) && info.st_ino == m_nInode)
        unlinkat(m_nFolder, m_strName.c_str(), 0);
    close(m_nFolder);
}

bool CVoiceFeedSocket::Listen(const std::string& name) {
    if (m_nFd >= 0 || !platform::IsPlainName(name)) return false;
    m_nFolder = platform::OpenRuntimeFolder();
    if (m_nFolder < 0) return false;
    m_strName = name;
    if (!BindOnce()) {
        if (errno != EADDRINUSE || !IsStale()) return false;
        unlinkat(m_nFolder, m_strName.c_str(), 0);
        if (!BindOnce()) return false;
    }
    struct stat info {};
    if (fstatat(m_nFolder, m_strName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    m_nInode = info.st_ino;
    return listen(m_nFd, kBacklog) == 0;
}

// Leaves m_nFd open and bound, or closed with errno of the bind.
bool CVoiceFeedSocket::BindOnce() {
    sockaddr_un address{};
    if (!AddressIn(m_nFolder, m_strName, address)) return false;
    m_nFd = NewSocket();
    if (m_nFd < 0) return false;
    // The folder is the user's alone already; the file says so too. bind gives the file the
    // socket's own mode (less the umask), so the mode is set on the descriptor beforehand and
    // never through a name, which could be a link by then.
    if (fchmod(m_nFd, 0600) == 0 &&
        bind(m_nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        return true;
    const int error = errno;
    close(m_nFd);
    m_nFd = -1;
    errno = error;
    return false;
}

// A socket file that refuses connections has no feed behind it any more.
bool CVoiceFeedSocket::IsStale() const {
    struct stat info {};
    if (fstatat(m_nFolder, m_strName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(info.st_mode))
        return false;
    const int fd = ConnectIn(m_nFolder, m_strName);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    return errno == ECONNREFUSED;
}

}  // namespace voicesdk
