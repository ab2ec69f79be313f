#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace voicesdk {

// The local socket of a voice feed: a sequenced-packet Unix socket named in the user's runtime
// folder (platform/RuntimeFolder.h), one message per voice frame. Only processes of one user
// meet through it: the folder and the socket file are the user's alone, and each side checks
// the other's credentials besides, so a reader of another user is not served and a feed of
// another user is not read (root passes the file modes; the checks do not let it pass).
//
// An object is the listening side, the feed's owner: it removes the socket file when it goes,
// if the file is still the one it made. Used by one thread at a time.
class CVoiceFeedSocket {
public:
    // A message: flags, the frame's length in 10 ms units (Mumble's sequence step), the Opus
    // frame.
    static constexpr size_t kHeaderBytes = 2;
    static constexpr uint8_t kTerminatorFlag = 0x01;
    static constexpr size_t kMaxFrameBytes = 1275;  // Opus's largest packet for one frame
    static constexpr int kMaxSequenceStep = 12;     // 120 ms, Opus's longest packet
    struct SFrame {
        const uint8_t* pData = nullptr;
        size_t nSize = 0;
        bool bTerminator = false;
        int nSequenceStep = 0;
    };

    // Appends the message of one frame to `out` (cleared first); false for a frame out of range.
    static bool Encode(const SFrame& frame, std::vector<uint8_t>& out);
    // False for a message that no feed sends; `frame` then points into `message`.
    static bool Decode(const uint8_t* message, size_t size, SFrame& frame);

    // Connects to the feed `name` of this user; -1 when there is none, when `name` is no plain
    // file name, or when the socket there belongs to another user.
    static int Connect(const std::string& name);
    // Whether the peer of a connected socket runs as this process's user.
    static bool PeerIsThisUser(int fd);

    CVoiceFeedSocket() = default;
    ~CVoiceFeedSocket();
    CVoiceFeedSocket(const CVoiceFeedSocket&) = delete;
    CVoiceFeedSocket& operator=(const CVoiceFeedSocket&) = delete;

    // Makes the socket `name` and listens on it. A socket file that no feed listens on any more
    // (its owner died) is replaced; one that a running feed holds is left alone (false).
    bool Listen(const std::string& name);
    int Fd() const { return m_nFd; }

private:
    bool BindOnce();
    bool IsStale() const;

    int m_nFolder = -1;
    int m_nFd = -1;
    std::string m_strName;
    ino_t m_nInode = 0;
};

}  // namespace voicesdk
