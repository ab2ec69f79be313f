#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ts3client.h"
#include "voicesdk/session/CServerState.h"
#include "voicesdk/wire/MumbleControl.pb.h"
#include "voicesdk/wire/MumbleMessageType.h"
#include "voicesdk/wire/VoicePacket.h"

// A server's control messages handed to the server's state as the session's network thread
// hands them: parsed by type, with the outcome the session gives each. Shared by the fuzzers
// that feed what a voice server sends.
namespace ServerStateInput {

// The error that ends the connection (ERROR_connection_lost), or ERROR_ok. Voice in the tunnel
// is parsed as the session parses it and costs only itself.
inline unsigned Apply(voicesdk::CServerState& server, uint16_t type,
                      const std::vector<uint8_t>& payload) {
    using voicesdk::CServerState;
    using voicesdk::EMumbleMessage;
    namespace pb = zelto::mumble;
    const auto parse = [&payload](auto& message) {
        return message.ParseFromArray(payload.data(), static_cast<int>(payload.size()));
    };
    switch (static_cast<EMumbleMessage>(type)) {
        case EMumbleMessage::UDPTunnel: {
            voicesdk::VoicePacket::SOpus packet;
            if (voicesdk::VoicePacket::ParseFromServer(payload.data(), payload.size(), packet) ==
                voicesdk::VoicePacket::EParse::Opus)
                (void)server.IsOwnSession(packet.session);
            return ERROR_ok;
        }
        case EMumbleMessage::ServerSync: {
            pb::ServerSync sync;
            if (!parse(sync) || !sync.has_session()) return ERROR_connection_lost;
            server.OnServerSync(sync.session());
            return ERROR_ok;
        }
        case EMumbleMessage::UserState: {
            pb::UserState state;
            if (!parse(state) || server.OnUserState(state).broken) return ERROR_connection_lost;
            return ERROR_ok;
        }
        case EMumbleMessage::UserRemove: {
            pb::UserRemove removal;
            if (!parse(removal) || server.OnUserRemove(removal).wasUs) return ERROR_connection_lost;
            return ERROR_ok;
        }
        case EMumbleMessage::ChannelState: {
            pb::ChannelState channel;
            if (!parse(channel) ||
                server.OnChannelState(channel) == CServerState::EChannel::TooMany)
                return ERROR_connection_lost;
            return ERROR_ok;
        }
        case EMumbleMessage::ChannelRemove: {
            pb::ChannelRemove removal;
            if (!parse(removal)) return ERROR_connection_lost;
            server.OnChannelRemove(removal);
            return ERROR_ok;
        }
        case EMumbleMessage::PermissionDenied: {
            pb::PermissionDenied denied;
            if (!parse(denied)) return ERROR_connection_lost;
            server.OnPermissionDenied(denied);
            return ERROR_ok;
        }
        case EMumbleMessage::Reject:
            return ERROR_connection_lost;  // a refusal ends it too, with an error of its own
        default:
            return type > static_cast<uint16_t>(EMumbleMessage::SuggestConfig)
                       ? static_cast<unsigned>(ERROR_connection_lost)
                       : static_cast<unsigned>(ERROR_ok);
    }
}

}  // namespace ServerStateInput
