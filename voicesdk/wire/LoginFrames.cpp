#include "voicesdk/wire/LoginFrames.h"

#include <sys/utsname.h>

#include "voicesdk/wire/CMumbleFraming.h"
#include "voicesdk/wire/MumbleControl.pb.h"

namespace voicesdk {

namespace {

namespace pb = zelto::mumble;

// Mumble 1.3.0: the protocol generation murmur 1.3 speaks, and the newest
// whose messages this library knows; a server sends nothing newer to it. In
// particular, servers from 1.5 on keep the legacy voice packets (tunnel and
// datagrams alike) for clients that announce a version below 1.5.
constexpr uint32_t kProtocolVersion = (1u << 16) | (3u << 8) | 0u;

std::string OsVersion() {
    utsname name{};
    if (uname(&name) != 0) return {};
    return std::string(name.release);
}

void AppendFrame(EMumbleMessage type, const std::string& bytes, std::vector<uint8_t>& frames) {
    const std::vector<uint8_t> frame =
        CMumbleFraming::Frame(type, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    frames.insert(frames.end(), frame.begin(), frame.end());
}

}  // namespace

std::vector<uint8_t> LoginFrames(const std::string& username, const std::string& password,
                                 const std::vector<std::string>& tokens) {
    pb::Version version;
    version.set_version(kProtocolVersion);
    version.set_release("zelto voicesdk");
    version.set_os("Linux");
    version.set_os_version(OsVersion());
    pb::Authenticate authenticate;
    authenticate.set_username(username);
    authenticate.set_password(password);
    for (const std::string& token : tokens) authenticate.add_tokens(token);
    authenticate.set_opus(true);
    std::vector<uint8_t> frames;
    AppendFrame(EMumbleMessage::Version, version.SerializeAsString(), frames);
    AppendFrame(EMumbleMessage::Authenticate, authenticate.SerializeAsString(), frames);
    return frames;
}

}  // namespace voicesdk
