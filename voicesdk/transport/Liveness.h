#pragma once
#include <chrono>
#include <cstdint>

// How the voice library tells a live connection from a lost one, and how it gets a lost one
// back. All of these times are here, side by side, because they only work together: the
// server's own timeout (murmur's "timeout", 30 s by default, checked every 15.5 s and counted
// from the last control message it got from us) bounds how long a silent session may be kept.
namespace voicesdk::Liveness {

// The first connect of a session: TCP connect and TLS handshake, then the server's welcome
// (ServerSync or Reject) from the start. Long, as a server under load may be slow to let us in
// and nothing better than waiting is left.
inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kEstablishTimeout{15};

// Control pings: murmur resets its timeout on every control message and answers each ping, so
// one every 5 s keeps the session and tells within a few seconds that answers stopped.
inline constexpr std::chrono::seconds kPingInterval{5};
// Two ping periods with nothing from the server on either path (control connection or voice
// datagrams) and it counts as away: the clients-online count fails, though the connection is
// kept in case it answers again.
inline constexpr std::chrono::seconds kAnswerTimeout{2 * kPingInterval};
// The control connection has brought nothing for this long: our pings do not reach the server
// or its answers do not reach us, and TCP's retransmission backoff (which doubles up to minutes)
// may well bring the next ping later than the server's 30 s timeout. The connection is given up
// and resumed with a fresh one, which replaces the old session on the server (same certificate,
// same name). After a dropout of up to about 15 s the backoff still gets a ping through well
// within this, so such a session is kept.
inline constexpr std::chrono::seconds kControlSilenceLimit{25};

// Voice datagram pings go out this often while the crypt state is keyed, whatever path voice
// takes, so a broken link is seen within kUdpTimeoutMs and a mended one within two intervals.
inline constexpr int64_t kUdpPingIntervalMs = 500;
// Four pings in a row lost on a lossy link (5 % each way) happen about once in a day of pings;
// a blocked path is left about two seconds after its last echo.
inline constexpr int64_t kUdpTimeoutMs = 2000;
// After a fall-back to the control connection, UDP is used again once this many echoes came
// back, so a link that lets a ping through now and then does not flap between the two.
inline constexpr int kEchoesToReturn = 2;
// While the server is silent on both paths for this long, the network thread looks (once per
// datagram ping) whether the address the connection was made from is still ours: one that went
// (Wi-Fi given way to a cable) never brings an answer again, and waiting for
// kControlSilenceLimit would cost half a minute of the auction.
inline constexpr int64_t kAddressCheckAfterMs = 1000;

// Resuming a lost connection: attempts start at most this far apart, the first at once, the
// next after kResumeFirstGap, doubling up to kResumeMaxGap, so a network that is back is used
// within about a second and a refusing one is not hammered.
inline constexpr std::chrono::milliseconds kResumeFirstGap{250};
inline constexpr std::chrono::milliseconds kResumeMaxGap{2000};
// One resume attempt's TCP connect and TLS handshake. The kernel resends a lost SYN after 1 s
// and then after 3 s more; an attempt that outlived the first resend is replaced by a fresh one,
// so while the network is away a SYN leaves about every second. A server on any link fit for
// voice answers well within it.
inline constexpr std::chrono::milliseconds kResumeAttemptTimeout{2000};
// The welcome may take as long as at the first connect: the server is reached by then.
inline constexpr std::chrono::seconds kResumeEstablishTimeout{kEstablishTimeout};
// About a minute and a half of attempts at the longest gap; by then the program's own
// supervision has long rebuilt the connection, and the library stops trying.
inline constexpr int kMaxResumeAttempts = 45;

}  // namespace voicesdk::Liveness
