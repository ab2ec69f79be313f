#pragma once
#include <cstdint>

namespace voicesdk {

// Permission bits of a Mumble server's access rules (the grant and deny masks
// of ACL entries, the permission of PermissionDenied). The numbers are on the
// wire and in servers' databases: never renumber.
namespace MumblePermission {
inline constexpr uint32_t kWrite = 0x1;  // change the rules; implies most of the others
inline constexpr uint32_t kTraverse = 0x2;
inline constexpr uint32_t kEnter = 0x4;
inline constexpr uint32_t kSpeak = 0x8;
inline constexpr uint32_t kMuteDeafen = 0x10;
inline constexpr uint32_t kMove = 0x20;
inline constexpr uint32_t kMakeChannel = 0x40;
inline constexpr uint32_t kLinkChannel = 0x80;
inline constexpr uint32_t kWhisper = 0x100;
inline constexpr uint32_t kTextMessage = 0x200;
inline constexpr uint32_t kMakeTempChannel = 0x400;
}  // namespace MumblePermission

}  // namespace voicesdk
