// What the listeners of our channel lose of the server's datagrams on their own way from it,
// which the server's report of our uplink (its Ping counts) does not show. Murmur answers a
// UserStats request for a user of the asker's own channel with `from_server`: the good and lost
// counts of the server's datagrams as that user's client last reported them in its pings (every
// 5 s for Mumble's clients and ours). Those counts run up from the user's connect, so a figure
// comes from the change between two answers, as the uplink's does between two of the server's
// reports.
//
// A round asks a few listeners at a time, round-robin, so a full channel costs the server no
// more than kAskedPerRound small answers a round. Each listener's figure decays by half an
// answer at a time, as the uplink's does, and counts for kHoldMs after its last answer, so one
// who left or is no longer asked stops counting.
//
// Pure: it takes the channel's users, the answers and the time, and writes nothing. Owned and
// used by one thread (the session's network thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace voicesdk {

class CListenerLoss {
public:
    static constexpr size_t kAskedPerRound = 4;
    // How long an answer's figure counts: several rounds of a channel of a few dozen listeners.
    static constexpr int64_t kHoldMs = 60000;

    // The sessions to ask this round among `mates` (the other users of our channel, in any
    // order), going on from where the last round stopped. Listeners no longer among them are
    // forgotten.
    std::vector<uint32_t> NextRound(std::vector<uint32_t> mates);
    // An answer for `session`: its client's counts of the server's datagrams. Taken only for a
    // session asked for and not answered since (false otherwise: a server's answer to no
    // question is ignored). Counts that went back (the client's counters started again) are a
    // new start and give no figure.
    bool OnStats(uint32_t session, uint32_t good, uint32_t lost, int64_t nowMs);
    // The worst listener's loss lately in percent (0..100), 0 when none is known.
    int Percent(int64_t nowMs) const;
    // Forgets every listener (a new connection has other sessions).
    void Reset();

    // The share (percent) of our packets a listener misses when `uplinkPercent` are lost on
    // the way to the server and `listenerPercent` of the rest on the way from it.
    static int Combine(int uplinkPercent, int listenerPercent);

private:
    struct SListener {
        bool asked = false;    // a request is out and not answered yet
        bool counted = false;  // good and lost hold an earlier answer
        uint32_t good = 0;
        uint32_t lost = 0;
        int percent = 0;
        int64_t answeredMs = 0;  // when the last figure came; counts with percent > 0 only
    };

    std::map<uint32_t, SListener> m_Listeners;
    uint32_t m_nLastAsked = 0;  // the round-robin goes on after this session
};

}  // namespace voicesdk
