#include "voicesdk/feed/CVoiceFeedPublisher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ts3client.h"

namespace voicesdk {

std::mutex CVoiceFeedPublisher::s_Mutex;
std::shared_ptr<CVoiceFeedPublisher> CVoiceFeedPublisher::s_pOpen;

unsigned CVoiceFeedPublisher::Open(const std::string& name) {
    std::lock_guard<std::mutex> lock(s_Mutex);
    if (s_pOpen) return ERROR_sound_handler_has_device;
    auto socket = std::make_unique<CVoiceFeedSocket>();
    if (!socket->Listen(name)) return ERROR_unable_to_bind_network_port;
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return ERROR_unable_to_bind_network_port;
    s_pOpen.reset(new CVoiceFeedPublisher(std::move(socket), wake));
    return ERROR_ok;
}

void CVoiceFeedPublisher::Close() {
    std::shared_ptr<CVoiceFeedPublisher> closing;
    {
        std::lock_guard<std::mutex> lock(s_Mutex);
        closing.swap(s_pOpen);
    }
    // A capture thread that still publishes holds its own reference; the last one ends the feed.
}

size_t CVoiceFeedPublisher::Readers() {
    std::shared_ptr<CVoiceFeedPublisher> feed;
    {
        std::lock_guard<std::mutex> lock(s_Mutex);
        feed = s_pOpen;
    }
    if (!feed) return 0;
    std::lock_guard<std::mutex> lock(feed->m_Mutex);
    return feed->m_Readers.size();
}

void CVoiceFeedPublisher::Publish(const uint8_t* frame, size_t size, bool terminator,
                                  int sequenceStep) {
    std::shared_ptr<CVoiceFeedPublisher> feed;
    {
        std::lock_guard<std::mutex> lock(s_Mutex);
        feed = s_pOpen;
    }
    if (!feed) return;
    std::lock_guard<std::mutex> lock(feed->m_Mutex);
    if (feed->m_Readers.empty() ||
        !CVoiceFeedSocket::Encode({frame, size, terminator, sequenceStep}, feed->m_Message))
        return;
    feed->Send(feed->m_Message);
}

CVoiceFeedPublisher::CVoiceFeedPublisher(std::unique_ptr<CVoiceFeedSocket> socket, int wakeFd)
    : m_pSocket(std::move(socket)), m_nWakeFd(wakeFd) {
    m_Thread = std::thread([this] { WatchLoop(); });
}

CVoiceFeedPublisher::~CVoiceFeedPublisher() {
    const uint64_t one = 1;
    if (write(m_nWakeFd, &one, sizeof(one)) < 0) {
        // The counter cannot overflow here; a failed write leaves nothing to undo.
    }
    m_Thread.join();
    for (int fd : m_Readers) close(fd);
    close(m_nWakeFd);
}

// Sleeps until a reader comes or leaves, or the feed ends; no periodic wake-up.
void CVoiceFeedPublisher::WatchLoop() {
    for (;;) {
        std::vector<pollfd> watched = {{m_nWakeFd, POLLIN, 0}, {m_pSocket->Fd(), POLLIN, 0}};
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            for (int fd : m_Readers) watched.push_back({fd, POLLIN, 0});
        }
        if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) return;
        if (watched[0].revents != 0) return;
        if (watched[1].revents & POLLIN) Accept();
        // A reader sends nothing: anything readable is its end (or junk, which ends it too).
        for (size_t i = 2; i < watched.size(); ++i) {
            if (watched[i].revents != 0) DropReader(watched[i].fd);
        }
    }
}

void CVoiceFeedPublisher::Accept() {
    const int fd = accept4(m_pSocket->Fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!CVoiceFeedSocket::PeerIsThisUser(fd) || m_Readers.size() >= kMaxReaders) {
        close(fd);
        return;
    }
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kReaderBufferBytes, sizeof(kReaderBufferBytes));
    m_Readers.push_back(fd);
}

void CVoiceFeedPublisher::DropReader(int fd) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = std::find(m_Readers.begin(), m_Readers.end(), fd);
    if (found == m_Readers.end()) return;
    m_Readers.erase(found);
    close(fd);
}

// Called with m_Mutex held. A full reader misses this frame; a broken one is left to the watch
// thread, which sees it hang up.
void CVoiceFeedPublisher::Send(const std::vector<uint8_t>& message) {
    for (int fd : m_Readers) {
        while (send(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
               errno == EINTR) {
        }
    }
}

}  // namespace voicesdk
