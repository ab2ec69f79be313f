#include "voicesdk/api/CConnectionHandler.h"

#include <algorithm>

#include "voicesdk/audio/CAudioEngine.h"
#include "voicesdk/audio/CFrameCopies.h"
#include "voicesdk/feed/CVoiceFeedPublisher.h"
#include "voicesdk/feed/CVoiceFeedReader.h"
#include "voicesdk/session/LibLog.h"
#include "voicesdk/transport/CIdentity.h"
#include "voicesdk/transport/CertificateFingerprint.h"
#include "voicesdk/wire/AccessToken.h"
#include "voicesdk/wire/VoicePacket.h"

namespace voicesdk {

namespace {

constexpr size_t kSelfVariables[] = {CLIENT_INPUT_MUTED, CLIENT_OUTPUT_MUTED,
                                     CLIENT_INPUT_DEACTIVATED};

bool IsSelfVariable(size_t flag) {
    for (size_t known : kSelfVariables) {
        if (known == flag) return true;
    }
    return false;
}

int ValueOr(const std::map<size_t, int>& values, size_t flag, int fallback) {
    const auto found = values.find(flag);
    return found == values.end() ? fallback : found->second;
}

// The C interface's result code for each answer of the audio engine.
struct SAudioResultCode {
    EAudioResult result;
    unsigned code;
};

constexpr SAudioResultCode kAudioResultCodes[] = {
    {EAudioResult::Ok, ERROR_ok},
    {EAudioResult::DeviceInUse, ERROR_sound_handler_has_device},
    {EAudioResult::NoCaptureDevice, ERROR_sound_could_not_open_capture_device},
    {EAudioResult::NoPlaybackDevice, ERROR_sound_could_not_open_playback_device},
    {EAudioResult::UnknownPreprocessor, ERROR_sound_invalid_preprocessor_identifier},
    {EAudioResult::BadPreprocessorValue, ERROR_sound_invalid_preprocessor_value},
    {EAudioResult::UnknownPlaybackSetting, ERROR_sound_invalid_playback_config},
    {EAudioResult::BadGain, ERROR_parameter_invalid},
    {EAudioResult::TooManyWaves, ERROR_sound_internal_error},
    {EAudioResult::WaveUnreadable, ERROR_sound_open_wave},
    {EAudioResult::WaveUnsupported, ERROR_sound_unsupported_wave},
};

unsigned ResultCode(EAudioResult result) {
    for (const SAudioResultCode& entry : kAudioResultCodes) {
        if (entry.result == result) return entry.code;
    }
    return ERROR_undefined;
}

}  // namespace

CConnectionHandler::CConnectionHandler(uint64 id, const ClientUIFunctions& callbacks)
    : m_nId(id), m_Callbacks(callbacks) {
    CAudioEngine::SCallbacks engineCallbacks;
    engineCallbacks.onEncodedFrame = [this](const uint8_t* data, size_t size, bool terminator) {
        OnEncodedFrame(data, size, terminator);
    };
    engineCallbacks.onFrameCopy = [this](const uint8_t* data, size_t size, int framesBack) {
        SendFrameCopy(data, size, framesBack,
                      m_pEngine->FrameMs() / VoicePacket::kMsPerSequenceStep);
    };
    engineCallbacks.onTalkStatus = [this](uint32_t session, bool talking) {
        OnTalkStatus(session, talking);
    };
    m_pEngine = std::make_unique<CAudioEngine>(std::move(engineCallbacks));
    // A new handler sends nothing until the program switches its input on.
    m_AppliedSelf[CLIENT_INPUT_DEACTIVATED] = 1;
    m_bInputBlocked = true;
    m_pEngine->SetInputDeactivated(true);
}

CConnectionHandler::~CConnectionHandler() {
    Shutdown();
    m_pEngine.reset();  // joins the engine's threads while the handler is still whole
}

void CConnectionHandler::Shutdown() {
    StopConnection();
    CloseCapture();
    m_pEngine->ClosePlayback();
}

unsigned CConnectionHandler::OpenCapture(const char* device) {
    return ResultCode(m_pEngine->OpenCapture(device));
}

unsigned CConnectionHandler::OpenCaptureFeed(const char* name) {
    if (!name) return ERROR_parameter_invalid;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_pFeedReader) return ERROR_sound_handler_has_device;
    }
    // The reader's thread alone uses the copies, which it holds as long as it runs.
    auto reader = std::make_unique<CVoiceFeedReader>(
        [this, copies = std::make_shared<std::unique_ptr<CFrameCopies>>()](
            const uint8_t* data, size_t size, bool terminator, int sequenceStep) {
            RelayFrame(*copies, data, size, terminator, sequenceStep);
        });
    const bool opened = reader->Open(name);
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (m_pFeedReader) {
        lock.unlock();
        return ERROR_sound_handler_has_device;  // the reader made here goes with this scope
    }
    // Kept also when the feed was not there, so the capture reports failing.
    m_pFeedReader = std::move(reader);
    return opened ? ERROR_ok : ERROR_sound_could_not_open_capture_device;
}

unsigned CConnectionHandler::OpenPlayback(const char* device) {
    return ResultCode(m_pEngine->OpenPlayback(device));
}

unsigned CConnectionHandler::CloseCapture() {
    std::unique_ptr<CVoiceFeedReader> reader;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        reader.swap(m_pFeedReader);
    }
    reader.reset();
    m_pEngine->CloseCapture();
    return ERROR_ok;
}

unsigned CConnectionHandler::ClosePlayback() {
    m_pEngine->ClosePlayback();
    return ERROR_ok;
}

unsigned CConnectionHandler::SetPreProcessorValue(const char* ident, const char* value) {
    if (!ident || !value) return ERROR_parameter_invalid;
    return ResultCode(m_pEngine->SetPreProcessorValue(ident, value));
}

unsigned CConnectionHandler::SetPlaybackValue(const char* ident, const char* value) {
    if (!ident || !value) return ERROR_parameter_invalid;
    return ResultCode(m_pEngine->SetPlaybackValue(ident, value));
}

unsigned CConnectionHandler::PlayWaveFile(const char* path) {
    if (!path) return ERROR_parameter_invalid;
    return ResultCode(m_pEngine->PlayWaveFile(path));
}

unsigned CConnectionHandler::StartConnection(const char* identity, const char* host, unsigned port,
                                             const char* nickname, const char* serverPassword) {
    if (!identity || !host || !*host || !nickname || port == 0 || port > 65535)
        return ERROR_parameter_invalid;
    std::unique_ptr<CIdentity> parsed = CIdentity::FromText(identity);
    if (!parsed) return ERROR_client_could_not_validate_identity;

    CMumbleSession::SSettings settings;
    settings.handlerId = m_nId;
    settings.callbacks = m_Callbacks;
    settings.host = host;
    settings.port = static_cast<uint16_t>(port);
    settings.nickname = nickname;
    settings.password = serverPassword ? serverPassword : "";
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_strAccessToken.empty()) settings.accessTokens.push_back(m_strAccessToken);
        settings.serverCertificates = m_ServerCertificates;
    }
    CMumbleSession::SVoiceSink sink;
    CAudioEngine* engine = m_pEngine.get();
    sink.onVoice = [engine](uint32_t session, uint64_t sequence, const uint8_t* data, size_t size,
                            bool terminator) {
        return engine->OnVoicePacket(session, sequence, data, size, terminator);
    };
    sink.onUserGone = [engine](uint32_t session) { engine->RemoveSpeaker(session); };
    sink.onExpectedLoss = [engine](int percent) { engine->SetExpectedPacketLoss(percent); };
    sink.onPathLoss = [engine](bool seen) { engine->SetPathLossSeen(seen); };
    sink.onBandwidthLimit = [engine](int bits) { engine->SetBandwidthLimit(bits); };

    // A second start replaces the first connection rather than running two.
    StopConnection();
    std::shared_ptr<CMumbleSession> session =
        CMumbleSession::Start(std::move(settings), std::move(sink), std::move(parsed));
    if (!session) return ERROR_undefined;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pSession = std::move(session);
    return ERROR_ok;
}

unsigned CConnectionHandler::StopConnection() {
    std::shared_ptr<CMumbleSession> session;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        session.swap(m_pSession);
        m_TalkingClients.clear();
    }
    if (session) session->Stop();
    return ERROR_ok;
}

unsigned CConnectionHandler::SetAccessToken(const char* token) {
    const std::string text = token ? token : "";
    if (!text.empty() && !AccessToken::Problem(text).empty()) return ERROR_parameter_invalid;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_strAccessToken = text;
    return ERROR_ok;
}

// A list that cannot be read as written is not guessed at: it trusts no one.
unsigned CConnectionHandler::SetServerCertificates(const char* fingerprints) {
    std::vector<std::string> parsed;
    std::string error;
    const bool valid =
        CertificateFingerprint::ParseList(fingerprints ? fingerprints : "", parsed, error);
    if (!valid)
        LibLog::Write(LibLog::ELevel::Error, "Connection",
                      "server certificates not used, no server gets the access token: " + error);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ServerCertificates = std::move(parsed);
    return valid ? ERROR_ok : ERROR_parameter_invalid;
}

unsigned CConnectionHandler::SpeechRefused(SpeechRefusal& refused) const {
    const std::shared_ptr<CMumbleSession> session = CurrentSession();
    if (!session || session->State() != CMumbleSession::EState::Established)
        return ERROR_not_connected;
    refused = session->TokenWithheld()   ? SPEECH_TOKEN_WITHHELD
              : session->SpeechRefused() ? SPEECH_REFUSED
                                         : SPEECH_ALLOWED;
    return ERROR_ok;
}

std::shared_ptr<CMumbleSession> CConnectionHandler::CurrentSession() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pSession;
}

unsigned CConnectionHandler::SetSelfVariable(size_t flag, int value) {
    if (!IsSelfVariable(flag) || (value != 0 && value != 1)) return ERROR_parameter_invalid;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_PendingSelf[flag] = value;
    return ERROR_ok;
}

// Applies the switches locally, where they take effect: the engine stops
// encoding (input) or playing (output). Works with or without a connection,
// so the switches set right after startConnection hold once it is up.
unsigned CConnectionHandler::FlushSelfUpdates() {
    bool inputOff = false;
    bool outputMuted = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const auto& [flag, value] : m_PendingSelf) m_AppliedSelf[flag] = value;
        m_PendingSelf.clear();
        inputOff = ValueOr(m_AppliedSelf, CLIENT_INPUT_DEACTIVATED, 0) != 0 ||
                   ValueOr(m_AppliedSelf, CLIENT_INPUT_MUTED, 0) != 0;
        outputMuted = ValueOr(m_AppliedSelf, CLIENT_OUTPUT_MUTED, 0) != 0;
    }
    m_bInputBlocked = inputOff;
    m_pEngine->SetInputDeactivated(inputOff);
    m_pEngine->SetOutputMuted(outputMuted);
    return ERROR_ok;
}

unsigned CConnectionHandler::CaptureState() const {
    return m_pEngine->CaptureFailing() || FeedEnded() ? ERROR_sound_could_not_open_capture_device
                                                      : ERROR_ok;
}

bool CConnectionHandler::FeedEnded() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pFeedReader && m_pFeedReader->Ended();
}

unsigned CConnectionHandler::PlaybackState() const {
    return m_pEngine->PlaybackFailing() ? ERROR_sound_could_not_open_playback_device : ERROR_ok;
}

int CConnectionHandler::ConnectionStatus() const {
    const std::shared_ptr<CMumbleSession> session = CurrentSession();
    return session ? static_cast<int>(session->State()) : STATUS_DISCONNECTED;
}

unsigned CConnectionHandler::ClientsOnline(int& count) const {
    const std::shared_ptr<CMumbleSession> session = CurrentSession();
    if (!session) return ERROR_not_connected;
    return session->ClientsOnline(count);
}

unsigned CConnectionHandler::VoiceTransport(VoiceTransportCounts& counts) const {
    const std::shared_ptr<CMumbleSession> session = CurrentSession();
    if (!session) return ERROR_not_connected;
    const CMumbleSession::SVoiceTransport transport = session->VoiceTransport();
    counts.sentUdp = transport.sentUdp;
    counts.sentTunnel = transport.sentTunnel;
    counts.receivedUdp = transport.receivedUdp;
    counts.receivedTunnel = transport.receivedTunnel;
    counts.droppedDatagrams = transport.droppedDatagrams;
    counts.udpActive = transport.udpActive ? 1 : 0;
    counts.resyncs = transport.resyncs;
    counts.udpSilences = transport.udpSilences;
    return ERROR_ok;
}

unsigned CConnectionHandler::ClientName(anyID clientId, std::string& name) const {
    const std::shared_ptr<CMumbleSession> session = CurrentSession();
    if (!session) return ERROR_not_connected;
    return session->ClientName(clientId, name);
}

unsigned CConnectionHandler::OwnClientId(anyID& clientId) const {
    const std::shared_ptr<CMumbleSession> session = CurrentSession();
    if (!session) return ERROR_not_connected;
    return session->OwnClientId(clientId);
}

// What the microphone gives goes to the own server and to the relays' feed alike, when one is
// open, so every server carries the same frames.
void CConnectionHandler::OnEncodedFrame(const uint8_t* data, size_t size, bool terminator) {
    const int sequenceStep = m_pEngine->FrameMs() / VoicePacket::kMsPerSequenceStep;
    if (SendFrame(data, size, terminator, sequenceStep))
        CVoiceFeedPublisher::Publish(data, size, terminator, sequenceStep);
}

bool CConnectionHandler::SendFrame(const uint8_t* data, size_t size, bool terminator,
                                   int sequenceStep) {
    // The engine already stops encoding; this also covers frames in flight
    // when the switch changed. The silent frame that ends the spurt still
    // goes out, so listeners see the talker stop.
    if (m_bInputBlocked.load() && !terminator) return false;
    const std::shared_ptr<CMumbleSession> session = CurrentSession();
    // A server that does not let us speak would drop the voice: none is sent in vain. The
    // relays' servers may still take it, so the feed gets it all the same.
    if (session && !session->SpeechRefused())
        session->SendVoice(data, size, terminator, sequenceStep);
    return true;
}

// The relays' feed carries no copies: their own servers' paths are not ours. Each relay makes
// its own (RelayFrame).
void CConnectionHandler::SendFrameCopy(const uint8_t* data, size_t size, int framesBack,
                                       int sequenceStep) {
    if (m_bInputBlocked.load()) return;
    const std::shared_ptr<CMumbleSession> session = CurrentSession();
    if (session && !session->SpeechRefused())
        session->SendVoiceCopy(data, size, framesBack, sequenceStep);
}

// A frame of the voice feed goes to our server as the capture thread's frames go to the
// talker's, with second copies under the same rules: this connection's own server's limit and
// loss reports (the engine keeps them) and the same setting. A new frame length starts the
// copies afresh.
void CConnectionHandler::RelayFrame(std::unique_ptr<CFrameCopies>& copies, const uint8_t* data,
                                    size_t size, bool terminator, int sequenceStep) {
    SendFrame(data, size, terminator, sequenceStep);
    const int frameMs = std::max(sequenceStep, 1) * VoicePacket::kMsPerSequenceStep;
    if (!copies || copies->FrameMs() != frameMs) copies = std::make_unique<CFrameCopies>(frameMs);
    copies->SetWanted(m_pEngine->CopiesWanted());
    copies->SetLimit(m_pEngine->BandwidthLimit());
    copies->OnFrame(data, size, terminator,
                    [this, sequenceStep](const uint8_t* copy, size_t copySize, int framesBack) {
                        SendFrameCopy(copy, copySize, framesBack, sequenceStep);
                    });
}

void CConnectionHandler::OnTalkStatus(uint32_t session, bool talking) {
    std::optional<anyID> clientId;
    std::shared_ptr<CMumbleSession> current;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        current = m_pSession;
        if (!talking) {
            // The user may have left already; the id we announced still tells whom.
            const auto found = m_TalkingClients.find(session);
            if (found != m_TalkingClients.end()) {
                clientId = found->second;
                m_TalkingClients.erase(found);
            }
        }
    }
    if (talking && current) {
        clientId = current->ClientIdOf(session);
        if (clientId) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_TalkingClients[session] = *clientId;
        }
    }
    if (clientId && m_Callbacks.onTalkStatusChangeEvent) {
        m_Callbacks.onTalkStatusChangeEvent(m_nId, talking ? STATUS_TALKING : STATUS_NOT_TALKING, 0,
                                            *clientId);
    }
}

}  // namespace voicesdk
