// The echo probe's logic, driven through a scripted socket and a manual clock.
#include <gtest/gtest.h>

#include <string>

#include "net/CIcmpProbe.h"
#include "net/InternetChecksum.h"
#include "net/PingHost.h"
#include "tests/net/CScriptedIcmpSocket.h"

namespace {

using Status = net::IIcmpSocket::EReceiveStatus;

constexpr uint32_t kProcessId = 0x12345;  // above 65535: only 0x2345 goes out
constexpr uint16_t kOwnId = 0x2345;
// Put into the result before a run, so that a run which stores nothing can be told from one which
// stores 0 or an error code.
constexpr int kUntouched = 4242;

ScriptedReceive Reply(uint16_t identifier, uint32_t delayMs, size_t length = 64, uint8_t type = 0) {
    return {Status::Datagram, MakeDatagram(type, identifier, length), delayMs};
}

std::string Repeat(const std::string& line, int times) {
    std::string all;
    for (int index = 0; index < times; ++index) all += line;
    return all;
}

// One run of the probe: the script and socket settings that go in, then the return value, stored
// result, printed text and the numbers of sends and pauses that must come out.
struct ProbeCase {
    const char* name;
    const char* host;
    std::deque<ScriptedReceive> script;
    int failingSend;
    int kernelIdentifier;  // -1: raw socket
    int expectedReturn;
    int expectedResult;
    std::string expectedOutput;
    size_t expectedSends;
    size_t expectedPauses;
};

// Cases are named by their name alone in test listings.
void PrintTo(const ProbeCase& row, std::ostream* out) { *out << row.name; }

std::deque<ScriptedReceive> TenReplies() {
    std::deque<ScriptedReceive> script;
    for (int index = 0; index < 10; ++index) script.push_back(Reply(kOwnId, 20));
    return script;
}

// The first number is the whole datagram, the second what is left after 32 bytes: 20 of IP header,
// 8 of ICMP header and 4 of time stamp. So 64 gives 32, and the 32-byte datagram below gives 0.
const std::string kReply20 = "64 bytes replay from 10.0.0.7 : bytes=32 time=20ms\n";

// The table must stay below kReply20, which its rows read while both are initialised in order.
// Expected pauses are one more than the reply lines printed: 11 for ten replies, 1 for a refused
// host. Delays of skipped replies count towards the printed time, so 3 ms for a foreign identifier
// and 4 ms for the right one print 7 ms. A 0 ms answer prints nothing and ends a run, so several
// rows use it as their last reply.
const ProbeCase kCases[] = {
    {"TenRepliesSequenceZeroToNine", "10.0.0.7", TenReplies(), -1, -1, 1, 20, Repeat(kReply20, 10),
     10, 11},
    {"ZeroMillisecondAnswerEndsTheCall",
     "10.0.0.7",
     {Reply(kOwnId, 0), Reply(kOwnId, 5)},
     -1,
     -1,
     1,
     0,
     "",
     1,
     1},
    {"ReplyWithAnotherIdentifierIsSkipped",
     "10.0.0.7",
     {Reply(kOwnId + 1, 3), Reply(kOwnId, 4), Reply(kOwnId, 0)},
     -1,
     -1,
     1,
     0,
     "64 bytes replay from 10.0.0.7 : bytes=32 time=7ms\n",
     2,
     2},
    {"DatagramOf31BytesIsTooShort",
     "10.0.0.7",
     {Reply(kOwnId, 2, 31)},
     -1,
     -1,
     0,
     1004,
     "To less recv bytes!\n",
     1,
     1},
    {"DatagramOf32BytesPasses",
     "10.0.0.7",
     {Reply(kOwnId, 9, 32), Reply(kOwnId, 0)},
     -1,
     -1,
     1,
     0,
     "32 bytes replay from 10.0.0.7 : bytes=0 time=9ms\n",
     2,
     2},
    {"Type3MessageEndsTheProbe",
     "10.0.0.7",
     {Reply(kOwnId, 1, 56, 3), Reply(kOwnId, 2)},
     -1,
     -1,
     0,
     1005,
     "Not ICMP respond type!\n",
     1,
     1},
    {"SilentHostTimesOut", "10.0.0.7", {}, -1, -1, 0, 1002, "Request Timeout\n", 1, 1},
    {"ReceiveFailure",
     "10.0.0.7",
     {{Status::Failed, {}, 0}},
     -1,
     -1,
     0,
     1003,
     "recvfrom error!\n",
     1,
     1},
    {"InterruptedWaitLeavesTheResult",
     "10.0.0.7",
     {{Status::Interrupted, {}, 0}},
     -1,
     -1,
     0,
     kUntouched,
     "",
     1,
     1},
    {"SendFailure", "10.0.0.7", {Reply(kOwnId, 1)}, 0, -1, 0, -1, "sendto error!\n", 1, 1},
    {"SendFailureAfterTwoReplies", "10.0.0.7", TenReplies(), 2, -1, 0, -1,
     Repeat(kReply20, 2) + "sendto error!\n", 3, 3},
    {"DatagramSocketMatchesTheKernelIdentifier",
     "10.0.0.7",
     {Reply(kOwnId, 3), Reply(0xBEEF, 5), Reply(0xBEEF, 0)},
     -1,
     0xBEEF,
     1,
     0,
     "64 bytes replay from 10.0.0.7 : bytes=32 time=8ms\n",
     2,
     2},
    {"HostNameIsRefusedWithoutLookUp",
     "voice.example.com",
     {},
     -1,
     -1,
     0,
     -1,
     "sendto error!\n",
     0,
     1},
    {"ShortFormAddressIsRefused", "127.1", {}, -1, -1, 0, -1, "sendto error!\n", 0, 1},
};

class IcmpProbeTable : public testing::TestWithParam<ProbeCase> {};

// The request as specified: type 8, code 0, identifier, sequence, time stamp,
// 32 bytes of 'E', little-endian fields and a checksum that verifies.
void ExpectRequest(const std::vector<uint8_t>& request, uint16_t sequence, uint32_t tick) {
    // 8 bytes of ICMP header, 4 of time stamp and 32 of filler. The assertion leaves this function
    // before a shorter request could be read past its end.
    ASSERT_EQ(request.size(), 44u);
    EXPECT_EQ(request[0], 8);
    EXPECT_EQ(request[1], 0);
    // This holds for the datagram socket row too: the kernel's identifier changes only which
    // replies match, not what the probe writes.
    EXPECT_EQ(request[4] | (request[5] << 8), kOwnId);
    EXPECT_EQ(request[6] | (request[7] << 8), sequence);
    // The top byte is cast first because a plain uint8_t is promoted to int, and a value of 128 or
    // more would be shifted into the sign bit.
    const uint32_t stamp = request[8] | (request[9] << 8) | (request[10] << 16) |
                           (static_cast<uint32_t>(request[11]) << 24);
    EXPECT_EQ(stamp, tick);
    for (size_t index = 12; index < 44; ++index) EXPECT_EQ(request[index], 0x45);
    EXPECT_EQ(net::InternetChecksum(request.data(), request.size()), 0)
        << "a request with a valid checksum sums to zero";
}

TEST_P(IcmpProbeTable, ResultOutputAndRelease) {
    const ProbeCase& row = GetParam();
    SocketRecord record;
    CManualClock clock;
    std::atomic<int> result{kUntouched};
    net::CIcmpProbe probe(
        [&] {
            // The script is copied from the const row, so the socket can use up its own copy and
            // the table stays as it is.
            return std::make_unique<CScriptedIcmpSocket>(record, clock, row.script, row.failingSend,
                                                         row.kernelIdentifier);
        },
        clock, kProcessId, result);

    // The probe prints to standard output, so the capture has to be started before the run and
    // fetched before the checks.
    testing::internal::CaptureStdout();
    const int returned = probe.Run(row.host);
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(returned, row.expectedReturn);
    EXPECT_EQ(result.load(), row.expectedResult);
    EXPECT_EQ(output, row.expectedOutput);
    ASSERT_EQ(record.sent.size(), row.expectedSends);
    for (size_t index = 0; index < record.sent.size(); ++index) {
        // A request's place in the record is its expected sequence number, starting at 0, and its
        // stamp must be the clock's tick at the moment of sending.
        ExpectRequest(record.sent[index], static_cast<uint16_t>(index), record.sentAtTick[index]);
    }
    // Compares the number of pauses and their length at once: each must be 1000 ms.
    EXPECT_EQ(clock.Pauses(), std::vector<int>(row.expectedPauses, 1000));
    EXPECT_EQ(record.closed, record.opened) << "the socket is released on every way out";
    // Rows with a refused host send nothing, so the receive timeout is not checked for them.
    if (row.expectedSends > 0) {
        EXPECT_EQ(record.receiveTimeoutMs, 1000);
    }
}

// The row name becomes part of the test name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Outcomes, IcmpProbeTable, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Stands outside the table because its factory returns a null pointer in place of a scripted
// socket. The run must then return 0 and store 1006, with the message as its only output.
TEST(IcmpProbe, SocketThatCannotBeOpenedSetsNoSocket) {
    CManualClock clock;
    std::atomic<int> result{kUntouched};
    net::CIcmpProbe probe([] { return std::unique_ptr<net::IIcmpSocket>(); }, clock, kProcessId,
                          result);
    testing::internal::CaptureStdout();
    EXPECT_EQ(probe.Run("10.0.0.7"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Create socket error!\n");
    EXPECT_EQ(result.load(), 1006);
}

}  // namespace
