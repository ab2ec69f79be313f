#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "voicesdk/feed/CVoiceFeedSocket.h"

namespace voicesdk {

// The talking client's voice feed: every frame the process encodes from its microphone goes to
// each relay process of the same user that reads the feed (CVoiceFeedReader), so the microphone
// is captured and encoded once for all servers, and every server carries the same frames at the
// same moment. One per process, open from Open() to Close(), independent of the client
// library's init and destroy: a reconnect of the talking client's own connection leaves the
// relays' feed open, and they only receive nothing while it lasts.
//
// Threads: Open, Close and Publish from any thread (Publish from the capture threads); a thread
// of the feed's own accepts readers and notices those that leave. A reader that does not keep up
// loses frames rather than holding the capture thread.
class CVoiceFeedPublisher {
public:
    static constexpr size_t kMaxReaders = 16;
    // What waits for a reader that does not read: a few hundred milliseconds of voice.
    static constexpr int kReaderBufferBytes = 16384;

    // ERROR_ok; ERROR_unable_to_bind_network_port when the socket cannot be made (no safe runtime
    // folder, or a running feed holds the name); ERROR_sound_handler_has_device when this process
    // has a feed open already.
    static unsigned Open(const std::string& name);
    // Ends the feed: every reader sees it end.
    static void Close();
    // Readers of the open feed now (0 without one).
    static size_t Readers();
    // Hands one encoded frame to every reader of the open feed, if one is open.
    static void Publish(const uint8_t* frame, size_t size, bool terminator, int sequenceStep);

    ~CVoiceFeedPublisher();
    CVoiceFeedPublisher(const CVoiceFeedPublisher&) = delete;
    CVoiceFeedPublisher& operator=(const CVoiceFeedPublisher&) = delete;

private:
    CVoiceFeedPublisher(std::unique_ptr<CVoiceFeedSocket> socket, int wakeFd);
    void WatchLoop();
    void Accept();
    void DropReader(int fd);
    void Send(const std::vector<uint8_t>& message);

    static std::mutex s_Mutex;  // guards s_pOpen
    static std::shared_ptr<CVoiceFeedPublisher> s_pOpen;

    const std::unique_ptr<CVoiceFeedSocket> m_pSocket;
    const int m_nWakeFd;
    std::mutex m_Mutex;  // guards m_Readers and m_Message
    std::vector<int> m_Readers;
    std::vector<uint8_t> m_Message;
    std::thread m_Thread;
};

}  // namespace voicesdk
