#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace voicesdk {

// A relay's end of a voice feed (CVoiceFeedPublisher): connects to the feed of a process of the
// same user and hands every frame it carries on, on a thread of its own, until the feed ends
// (the talking client closed it or died, or sent what no feed sends) or the reader goes. A talk
// spurt that the feed left open is then closed with one silent frame that carries the
// terminator flag, so the listeners see the talker stop at once.
//
// Threads: Open and the destructor from one thread; `deliver` runs on the reader's thread and
// must not destroy the reader.
class CVoiceFeedReader {
public:
    using Deliver =
        std::function<void(const uint8_t* frame, size_t size, bool terminator, int sequenceStep)>;

    explicit CVoiceFeedReader(Deliver deliver);
    ~CVoiceFeedReader();
    CVoiceFeedReader(const CVoiceFeedReader&) = delete;
    CVoiceFeedReader& operator=(const CVoiceFeedReader&) = delete;

    // Connects and starts reading; false, and Ended(), when no feed of this user is there.
    bool Open(const std::string& name);
    // The feed has ended, or was never there: nothing more comes.
    bool Ended() const { return m_bEnded.load(); }

private:
    void ReadLoop();
    void CloseOpenSpurt();

    const Deliver m_Deliver;
    int m_nFd = -1;
    std::atomic<bool> m_bEnded{true};
    // The reader thread's: whether the last frame left a spurt open, and its length.
    bool m_bInSpurt = false;
    int m_nSequenceStep = 1;
    std::thread m_Thread;
};

}  // namespace voicesdk
