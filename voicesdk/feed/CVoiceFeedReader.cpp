#include "voicesdk/feed/CVoiceFeedReader.h"

#include <opus/opus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "voicesdk/audio/AudioFormat.h"
#include "voicesdk/feed/CVoiceFeedSocket.h"

namespace voicesdk {

CVoiceFeedReader::CVoiceFeedReader(Deliver deliver) : m_Deliver(std::move(deliver)) {}

// Shutting the socket down ends the thread's wait in recv as the feed's own end would.
CVoiceFeedReader::~CVoiceFeedReader() {
    if (m_Thread.joinable()) {
        shutdown(m_nFd, SHUT_RDWR);
        m_Thread.join();
    }
    if (m_nFd >= 0) close(m_nFd);
}

bool CVoiceFeedReader::Open(const std::string& name) {
    if (m_nFd >= 0) return false;
    m_nFd = CVoiceFeedSocket::Connect(name);
    if (m_nFd < 0) return false;
    m_bEnded = false;
    m_Thread = std::thread([this] { ReadLoop(); });
    return true;
}

// Sleeps in recv until a frame comes: one wake-up and one call per frame.
void CVoiceFeedReader::ReadLoop() {
    std::vector<uint8_t> message(CVoiceFeedSocket::kHeaderBytes + CVoiceFeedSocket::kMaxFrameBytes +
                                 1);
    for (;;) {
        const ssize_t size = recv(m_nFd, message.data(), message.size(), 0);
        if (size < 0 && errno == EINTR) continue;
        CVoiceFeedSocket::SFrame frame;
        // The end of the feed (0), a broken socket, or a message no feed sends.
        if (size <= 0 ||
            !CVoiceFeedSocket::Decode(message.data(), static_cast<size_t>(size), frame))
            break;
        m_bInSpurt = !frame.bTerminator;
        m_nSequenceStep = frame.nSequenceStep;
        m_Deliver(frame.pData, frame.nSize, frame.bTerminator, frame.nSequenceStep);
    }
    CloseOpenSpurt();
    m_bEnded = true;
}

void CVoiceFeedReader::CloseOpenSpurt() {
    if (!m_bInSpurt) return;
    m_bInSpurt = false;
    int error = 0;
    OpusEncoder* encoder =
        opus_encoder_create(AudioFormat::kSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (!encoder) return;
    const std::vector<int16_t> silence(AudioFormat::kSamplesPer10Ms *
                                       static_cast<size_t>(m_nSequenceStep));
    std::vector<uint8_t> packet(CVoiceFeedSocket::kMaxFrameBytes);
    const opus_int32 size = opus_encode(encoder, silence.data(), static_cast<int>(silence.size()),
                                        packet.data(), static_cast<opus_int32>(packet.size()));
    opus_encoder_destroy(encoder);
    if (size > 0) m_Deliver(packet.data(), static_cast<size_t>(size), true, m_nSequenceStep);
}

}  // namespace voicesdk
