#pragma once
#include "voicesdk/session/CMumbleSession.h"

// The settings of handler 1 for a server on loopback, as the program fills
// them, for the unconnected sessions of tests and fuzzers: they hand it what a
// server would send, and no socket or thread is involved.
inline voicesdk::CMumbleSession::SSettings UnconnectedSessionSettings() {
    voicesdk::CMumbleSession::SSettings settings;
    settings.handlerId = 1;
    settings.host = "127.0.0.1";
    settings.port = 64738;
    settings.nickname = "client";
    return settings;
}
