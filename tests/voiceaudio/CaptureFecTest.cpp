// The capture path's FEC copy follows the loss the network reports: in the encoder, and through
// the capture thread.
#include <gtest/gtest.h>

#include "AudioEngineFixture.h"
#include "OpusFrames.h"
#include "WaitUntil.h"
#include "ts3client.h"
#include "voicesdk/audio/CCaptureEncoder.h"

using namespace voicesdk;

namespace {
struct LossCase {
    const char* name;
    int reported;  // percent, as the network reports it
    int expected;  // what the encoder takes
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

const LossCase kNoLoss{"NoLoss", 0, 0};
const LossCase kFivePercent{"FivePercent", 5, 5};
}  // namespace

class CaptureEncoderLossTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(CaptureEncoderLossTest, SendsAnFecCopyExactlyWhenLossIsExpected) {
    CCaptureEncoder encoder(10);
    encoder.SetExpectedLoss(GetParam().reported);
    EXPECT_EQ(encoder.ExpectedLoss(), GetParam().expected);
    std::vector<int16_t> frame(encoder.FrameSamples());
    OpusFrames::Packets packets;
    const auto speech = AudioTest::SpeechLike(1.0);
    for (size_t pos = 0; pos + frame.size() <= speech.size(); pos += frame.size()) {
        std::copy_n(speech.begin() + static_cast<long>(pos), frame.size(), frame.begin());
        encoder.Process(frame.data(),
                        [&](const uint8_t* d, size_t n, bool) { packets.emplace_back(d, d + n); });
    }
    EXPECT_EQ(OpusFrames::CarriesFec(packets), GetParam().expected > 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureEncoderLossTest,
                         ::testing::Values(kNoLoss, LossCase{"Negative", -5, 0}, kFivePercent,
                                           LossCase{"AboveAll", 150, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

class CaptureExpectedLossTest : public AudioEngineFixture,
                                public ::testing::WithParamInterface<LossCase> {};

// Set from this thread, taken by the capture thread for the frames it encodes next.
TEST_P(CaptureExpectedLossTest, CaptureThreadSizesTheFecCopyForTheReportedLoss) {
    AudioTest::WriteWave(PathOf("in.wav"), AudioTest::SpeechLike(1.0));
    auto capture = MakeCapture();
    ASSERT_EQ(capture->SetPreProcessorValue("vad", "false"), EAudioResult::Ok);
    ASSERT_EQ(capture->SetPreProcessorValue("agc", "false"), EAudioResult::Ok);
    capture->SetExpectedPacketLoss(GetParam().reported);
    ASSERT_EQ(capture->Open(("fileonce:" + PathOf("in.wav")).c_str()), EAudioResult::Ok);
    // The second of speech, sent as it is read (typically a second after the open).
    const size_t speechFrames = static_cast<size_t>(1000 / capture->FrameMs());
    EXPECT_TRUE(WaitUntil([&] { return Sent().size() >= speechFrames; }, 30000));
    capture->Close();
    OpusFrames::Packets packets;
    for (const auto& p : Sent()) packets.push_back(p.data);
    ASSERT_GT(packets.size(), 20u);
    EXPECT_EQ(OpusFrames::CarriesFec(packets), GetParam().expected > 0);
}

// The range is the encoder's to keep (above); here only that the value gets there.
INSTANTIATE_TEST_SUITE_P(Cases, CaptureExpectedLossTest, ::testing::Values(kNoLoss, kFivePercent),
                         [](const auto& info) { return std::string(info.param.name); });
