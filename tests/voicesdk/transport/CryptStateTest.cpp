// The OCB2-AES128 state of the voice datagrams: the mode's published vectors, the datagram
// nonce's reconstruction (order, loss, lateness, replay, wrap, resync) and the countermeasure
// against the published OCB2 forgeries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "voicesdk/transport/CCryptStateOcb2.h"

using namespace voicesdk;

namespace {

using Bytes = std::vector<uint8_t>;
using Block = CCryptStateOcb2::Block;

constexpr size_t kBlockBytes = CCryptStateOcb2::kBlockBytes;

Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// first, first + 1, ... (wrapping at 256).
Bytes Counting(size_t size, uint8_t first) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The key of draft-krovetz-ocb-00's vectors, 000102...0f.
const Bytes kKey = Counting(16, 0x00);
const Bytes kClientNonce = FromHex("ffeeddccbbaa99887766554433221100");
const Bytes kServerNonce = FromHex("0123456789abcdef0123456789abcdef");

// A sender and the receiver of its datagrams, keyed as a client and its server.
class CryptLink : public ::testing::Test {
protected:
    void SetUp() override { Connect(kClientNonce); }

    void Connect(const Bytes& senderNonce) {
        ASSERT_TRUE(m_Sender.SetKey(Text(kKey), Text(senderNonce), Text(kServerNonce)));
        ASSERT_TRUE(m_Receiver.SetKey(Text(kKey), Text(kServerNonce), Text(senderNonce)));
    }

    Bytes Send(const Bytes& plain) { return m_Sender.Encrypt(plain.data(), plain.size()); }

    bool Receive(const Bytes& datagram) {
        return m_Receiver.Decrypt(datagram.data(), datagram.size(), m_Received);
    }

    std::vector<Bytes> SendMany(size_t count, const Bytes& plain) {
        std::vector<Bytes> datagrams;
        for (size_t i = 0; i < count; ++i) datagrams.push_back(Send(plain));
        return datagrams;
    }

    void ExpectStats(uint32_t good, uint32_t late, uint32_t lost) const {
        const CCryptStateOcb2::SStats stats = m_Receiver.Stats();
        EXPECT_EQ(stats.good, good);
        EXPECT_EQ(stats.late, late);
        EXPECT_EQ(stats.lost, lost);
    }

    CCryptStateOcb2 m_Sender;
    CCryptStateOcb2 m_Receiver;
    Bytes m_Received;
    const Bytes m_Voice = Counting(27, 'a');
};

struct VectorCase {
    size_t length;
    const char* cipherText;
    const char* tag;
};

// draft-krovetz-ocb-00, key and nonce 000102...0f, message 00 01 02 ...
const VectorCase kVectors[] = {
    {0, "", "BF3108130773AD5EC70EC69E7875A7B0"},
    {40, "F75D6BC8B4DC8D66B836A2B08B32A6369F1CD3C5228D79FD6C267F5F6AA7B231C7DFB9D59951AE9C",
     "9DB0CDF880F73E3E10D4EB3217766688"},
};

TEST(CryptStateOcb2, MatchesThePublishedOcbVectors) {
    CCryptStateOcb2 state;
    ASSERT_TRUE(state.SetKey(Text(kKey), Text(kKey), Text(kKey)));
    for (const VectorCase& c : kVectors) {
        const Bytes plain = Counting(c.length, 0x00);
        Bytes cipher(c.length);
        Block tag{};
        ASSERT_TRUE(
            state.OcbEncrypt(plain.data(), cipher.data(), c.length, kKey.data(), tag.data()));
        EXPECT_EQ(cipher, FromHex(c.cipherText)) << c.length;
        EXPECT_EQ(Bytes(tag.begin(), tag.end()), FromHex(c.tag)) << c.length;

        Bytes opened(c.length);
        Block openedTag{};
        ASSERT_TRUE(state.OcbDecrypt(cipher.data(), opened.data(), c.length, kKey.data(),
                                     openedTag.data()));
        EXPECT_EQ(opened, plain);
        EXPECT_EQ(openedTag, tag);
    }
}

// The echo of a 100-byte UDP ping from murmur 1.3.4 (its first datagram under that key), with
// the key and server_nonce of its CryptSetup: the offsets of its blocks need the reduction of
// the doubling, which the vectors above never reach.
constexpr char kMurmurKey[] = "6a0011833d40d1ea58764f39bf7cc341";
constexpr char kMurmurServerNonce[] = "264053d48f319c306176ccd66217700a";
constexpr char kMurmurPing[] =
    "20a54dca182530bb1d6d132cded6237b2ed91e3f721fcb1971174494d6493c9d5c3460be31201e69fedaa0eee8b9"
    "997f5c7c2999fdafe593253cd654af4dfad71427a0aeb3fee9232f8af2211f9ee491c5b10becb5563bfc1e6f93"
    "427ecbc8fe2955e5cd";
constexpr char kMurmurEcho[] =
    "27cd0914b97af81f62d850fd2846e7d221cedce3105e57136557c33bc7213762f17ad2d99572efd938b3e420bf"
    "49f43a80fb485a8aecf03e16cc1125faf0fa67356ab925e19eaca349e4ef6eb67981a397e1c4bc61598831aec9"
    "bdc5b506e1f4ffcd8e8082b95dff";

TEST(CryptStateOcb2, OpensADatagramMurmurSent) {
    CCryptStateOcb2 state;
    ASSERT_TRUE(state.SetKey(Text(FromHex(kMurmurKey)), Text(kClientNonce),
                             Text(FromHex(kMurmurServerNonce))));
    const Bytes echo = FromHex(kMurmurEcho);
    Bytes plain;
    ASSERT_TRUE(state.Decrypt(echo.data(), echo.size(), plain));
    EXPECT_EQ(plain, FromHex(kMurmurPing));
}

TEST_F(CryptLink, EveryLengthRoundTrips) {
    for (size_t length = 0; length < 128; ++length) {
        const Bytes plain = Counting(length, 1);
        const Bytes datagram = Send(plain);
        ASSERT_EQ(datagram.size(), length + CCryptStateOcb2::kHeaderBytes);
        EXPECT_EQ(datagram[0], static_cast<uint8_t>(m_Sender.EncryptNonce()[0]));
        ASSERT_TRUE(Receive(datagram)) << length;
        EXPECT_EQ(m_Received, plain);
    }
    ExpectStats(128, 0, 0);
    // The nonce counts little-endian from byte 0: ff ee ... plus 128 carries into byte 1.
    EXPECT_EQ(m_Sender.EncryptNonce(), Text(FromHex("7fefddccbbaa99887766554433221100")));
}

TEST_F(CryptLink, AnyFlippedBitIsRefusedAndChangesNothing) {
    const Bytes datagram = Send(m_Voice);
    for (size_t bit = 0; bit < datagram.size() * 8; ++bit) {
        Bytes tampered = datagram;
        tampered[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(Receive(tampered)) << bit;
        EXPECT_TRUE(m_Received.empty());
    }
    ExpectStats(0, 0, 0);
    EXPECT_TRUE(Receive(datagram));
    EXPECT_TRUE(Receive(Send(m_Voice)));
    EXPECT_EQ(m_Received, m_Voice);
    ExpectStats(2, 0, 0);
}

TEST_F(CryptLink, ReplaysAreRefused) {
    // Twice round the low byte: the newest 29 replays are caught by the history, the older ones
    // by the window, the newest by its equal nonce.
    const std::vector<Bytes> datagrams = SendMany(512, m_Voice);
    for (const Bytes& datagram : datagrams) ASSERT_TRUE(Receive(datagram));
    for (size_t i = 0; i < datagrams.size(); ++i) EXPECT_FALSE(Receive(datagrams[i])) << i;
    ExpectStats(512, 0, 0);
    EXPECT_EQ(m_Receiver.DecryptNonce(), m_Sender.EncryptNonce());
}

// Low byte 0xF0 with 0xFF above it: the window straddles the wrap, so the newest datagram
// carries into byte 3 and the late ones before the wrap borrow back through bytes 1 to 3.
const Bytes kNoncesBeforeWindow[] = {
    FromHex("10000000000000000000000000000000"),
    FromHex("f0ffff00000000000000000000000000"),
};

TEST_F(CryptLink, LateDatagramsWithinTheWindowAreTakenAndCounted) {
    for (const Bytes& start : kNoncesBeforeWindow) {
        m_Receiver = CCryptStateOcb2();
        Connect(start);
        const std::vector<Bytes> datagrams = SendMany(32, m_Voice);
        ASSERT_TRUE(Receive(datagrams[30]));
        ExpectStats(1, 0, 30);
        for (size_t i = 29; i >= 1; --i) {
            ASSERT_TRUE(Receive(datagrams[i])) << i;
            EXPECT_EQ(m_Received, m_Voice);
        }
        ExpectStats(30, 29, 1);
        EXPECT_FALSE(Receive(datagrams[0]));  // 30 behind the newest
        EXPECT_FALSE(Receive(datagrams[15]));
        EXPECT_TRUE(Receive(datagrams[31]));
        ExpectStats(31, 29, 1);
        EXPECT_EQ(m_Receiver.DecryptNonce(), m_Sender.EncryptNonce());
    }
}

struct GapCase {
    size_t skipped;
    bool accepted;
};

// A datagram is placed ahead of the newest when its low byte is less than 128 further on (the
// low byte starts at 0xFF, so every gap here wraps it); further gaps, as a dropout of the path
// leaves, are found by trying whole wraps ahead, up to 16 of them.
const GapCase kGaps[] = {{0, true},
                         {1, true},
                         {14, true},
                         {126, true},
                         {128, true},
                         {200, true},
                         {255, true},
                         {256, true},
                         {600, true},
                         {1500, true},
                         {16 * 256 + 254, true},
                         {16 * 256 + 255, false}};

TEST_F(CryptLink, GapsAreCountedLostUpToSixteenWrapsOfTheLowByte) {
    for (const GapCase& c : kGaps) {
        m_Receiver = CCryptStateOcb2();
        Connect(kClientNonce);
        SendMany(c.skipped, m_Voice);
        EXPECT_EQ(Receive(Send(m_Voice)), c.accepted) << c.skipped;
        ExpectStats(c.accepted ? 1 : 0, 0, c.accepted ? static_cast<uint32_t>(c.skipped) : 0);
    }
}

TEST_F(CryptLink, NonceFollowsTheSenderAcrossManyWraps) {
    // 1920 datagrams of which every 15th arrives: the low byte wraps seven times.
    for (uint32_t round = 1; round <= 128; ++round) {
        SendMany(14, m_Voice);
        ASSERT_TRUE(Receive(Send(m_Voice))) << round;
        ExpectStats(round, 0, round * 14);
    }
    EXPECT_EQ(m_Receiver.DecryptNonce(), m_Sender.EncryptNonce());
}

// The XEX* shape: a first block of zeros but for the length of a full block, then any block.
Bytes XexStarMessage() {
    Bytes message(2 * kBlockBytes, 42);
    std::fill_n(message.begin(), kBlockBytes, 0);
    message[kBlockBytes - 1] = kBlockBytes * 8;
    return message;
}

struct SForgery {
    Bytes cipherText;
    Block tag;
};

// Turns the unprotected encryption of the XEX* message into a one-block message and its tag.
SForgery Forge(const Bytes& message, const Bytes& cipherText) {
    SForgery forgery{Bytes(cipherText.begin(), cipherText.begin() + kBlockBytes), {}};
    forgery.cipherText[kBlockBytes - 1] ^= kBlockBytes * 8;
    for (size_t i = 0; i < kBlockBytes; ++i) {
        forgery.tag[i] = message[kBlockBytes + i] ^ cipherText[kBlockBytes + i];
    }
    return forgery;
}

TEST(CryptStateOcb2, XexStarForgeryIsRefusedAndSilenceStillPasses) {
    CCryptStateOcb2 state;
    ASSERT_TRUE(state.SetKey(Text(kKey), Text(kClientNonce), Text(kClientNonce)));
    const Bytes message = XexStarMessage();
    Bytes cipherText(message.size());
    Block tag{};
    EXPECT_FALSE(state.OcbEncrypt(message.data(), cipherText.data(), message.size(),
                                  kClientNonce.data(), tag.data(), false));

    // Without the countermeasure the forged tag would be right.
    const SForgery forgery = Forge(message, cipherText);
    Bytes opened(kBlockBytes);
    Block openedTag{};
    EXPECT_FALSE(state.OcbDecrypt(forgery.cipherText.data(), opened.data(), kBlockBytes,
                                  kClientNonce.data(), openedTag.data()));
    EXPECT_EQ(openedTag, forgery.tag);

    // With it the message goes out with its low bit flipped.
    ASSERT_TRUE(state.OcbEncrypt(message.data(), cipherText.data(), message.size(),
                                 kClientNonce.data(), tag.data()));
    opened.resize(message.size());
    ASSERT_TRUE(state.OcbDecrypt(cipherText.data(), opened.data(), message.size(),
                                 kClientNonce.data(), openedTag.data()));
    EXPECT_EQ(openedTag, tag);
    Bytes flipped = message;
    flipped[0] ^= 1;
    EXPECT_EQ(opened, flipped);
}

TEST_F(CryptLink, SilenceIsSentWithOneBitFlippedAndForgedDatagramsAreRefused) {
    // Only the second-to-last block of 40 bytes of silence has the shape.
    const Bytes silence(40, 0);
    ASSERT_TRUE(Receive(Send(silence)));
    Bytes expected = silence;
    expected[kBlockBytes] = 1;
    EXPECT_EQ(m_Received, expected);

    const std::string sentNonce = m_Sender.EncryptNonce();
    Bytes nextNonce(sentNonce.begin(), sentNonce.end());
    ++nextNonce[0];
    const Bytes message = XexStarMessage();
    Bytes cipherText(message.size());
    Block tag{};
    EXPECT_FALSE(m_Sender.OcbEncrypt(message.data(), cipherText.data(), message.size(),
                                     nextNonce.data(), tag.data(), false));
    const SForgery forgery = Forge(message, cipherText);
    Bytes datagram = {nextNonce[0], forgery.tag[0], forgery.tag[1], forgery.tag[2]};
    datagram.insert(datagram.end(), forgery.cipherText.begin(), forgery.cipherText.end());
    EXPECT_FALSE(Receive(datagram));

    EXPECT_TRUE(Receive(Send(m_Voice)));
    ExpectStats(2, 0, 0);
}

TEST_F(CryptLink, ResyncRecoversADriftedNonce) {
    // Further on than the receiver searches: only a resync finds the sender's nonce again.
    SendMany(17 * 256, m_Voice);
    EXPECT_FALSE(Receive(Send(m_Voice)));
    ASSERT_TRUE(m_Receiver.SetDecryptNonce(m_Sender.EncryptNonce()));
    m_Receiver.CountResync();
    EXPECT_TRUE(Receive(Send(m_Voice)));
    EXPECT_EQ(m_Receiver.Stats().resync, 1u);

    // A resync past datagrams still on their way: they arrive late, and the loss they fill was
    // never counted, so it stays at zero.
    const std::vector<Bytes> inFlight = SendMany(3, m_Voice);
    ASSERT_TRUE(m_Receiver.SetDecryptNonce(m_Sender.EncryptNonce()));
    EXPECT_TRUE(Receive(inFlight[1]));
    ExpectStats(2, 1, 0);
}

TEST_F(CryptLink, ANewKeyStartsAFreshHistory) {
    // A late datagram whose nonce was taken under the previous key is not a replay.
    for (const Bytes& datagram : SendMany(3, m_Voice)) ASSERT_TRUE(Receive(datagram));
    Connect(kClientNonce);
    const std::vector<Bytes> datagrams = SendMany(3, m_Voice);
    EXPECT_TRUE(Receive(datagrams[2]));
    EXPECT_TRUE(Receive(datagrams[1]));
    ExpectStats(5, 1, 1);
}

struct KeyCase {
    size_t key;
    size_t encryptNonce;
    size_t decryptNonce;
};

const KeyCase kBadKeys[] = {{15, 16, 16}, {17, 16, 16}, {16, 0, 16}, {16, 16, 32}, {0, 0, 0}};

TEST_F(CryptLink, BadKeysAndShortDatagramsAreRefused) {
    CCryptStateOcb2 unkeyed;
    const std::string nonceBefore = m_Sender.EncryptNonce();
    for (const KeyCase& c : kBadKeys) {
        const std::string key(c.key, 'k');
        EXPECT_FALSE(unkeyed.SetKey(key, std::string(c.encryptNonce, 'e'),
                                    std::string(c.decryptNonce, 'd')));
        EXPECT_FALSE(unkeyed.IsValid());
        EXPECT_FALSE(m_Sender.SetKey(key, std::string(c.encryptNonce, 'e'),
                                     std::string(c.decryptNonce, 'd')));
    }
    EXPECT_EQ(m_Sender.EncryptNonce(), nonceBefore);
    EXPECT_FALSE(m_Receiver.SetDecryptNonce("short"));
    EXPECT_EQ(m_Receiver.DecryptNonce(), Text(kClientNonce));

    EXPECT_TRUE(unkeyed.Encrypt(m_Voice.data(), m_Voice.size()).empty());
    const Bytes datagram = Send(m_Voice);
    EXPECT_FALSE(unkeyed.Decrypt(datagram.data(), datagram.size(), m_Received));
    for (size_t size = 0; size < CCryptStateOcb2::kHeaderBytes; ++size) {
        EXPECT_FALSE(Receive(Bytes(datagram.begin(), datagram.begin() + size))) << size;
    }
    EXPECT_TRUE(Receive(datagram));

    CCryptStateOcb2 moved(std::move(m_Receiver));
    EXPECT_TRUE(moved.IsValid());
    EXPECT_FALSE(m_Receiver.IsValid());
}

}  // namespace
