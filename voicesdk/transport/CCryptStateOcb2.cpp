#include "voicesdk/transport/CCryptStateOcb2.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace voicesdk {

namespace {

using Block = CCryptStateOcb2::Block;
constexpr size_t kBlock = CCryptStateOcb2::kBlockBytes;
// Datagrams up to this many packets behind the newest are still taken (Mumble's window).
constexpr int kMaxLateDistance = 29;
// How many wraps of the low byte a datagram may come ahead of the newest one: a path that was
// silent for a while (a dropout, a suspended laptop) finds its voice again without waiting for
// a resync over a TCP connection that may still be backing off. 16 wraps are 4096 datagrams,
// 80 s of voice at 50 packets a second; each refused datagram costs as many trial decryptions.
constexpr int kMaxWrapsAhead = 16;
// No byte has this value, so an empty history slot matches no nonce.
constexpr uint16_t kNoHistory = 0x100;
// OCB2 compares only the header's share of the tag.
constexpr size_t kWireTagBytes = CCryptStateOcb2::kHeaderBytes - 1;

Block Xor(const Block& a, const Block& b) {
    Block result;
    for (size_t i = 0; i < kBlock; ++i) result[i] = a[i] ^ b[i];
    return result;
}

// Multiplication by x in GF(2^128) with the block read as a big-endian number: OCB's doubling,
// which moves the offset from one block to the next.
Block Double(const Block& block) {
    Block result;
    for (size_t i = 0; i + 1 < kBlock; ++i) {
        result[i] = static_cast<uint8_t>((block[i] << 1) | (block[i + 1] >> 7));
    }
    const uint8_t reduction = (block[0] & 0x80) ? 0x87 : 0x00;
    result[kBlock - 1] = static_cast<uint8_t>((block[kBlock - 1] << 1) ^ reduction);
    return result;
}

// Multiplication by x + 1, which turns the last offset into the tag's.
Block Triple(const Block& block) { return Xor(block, Double(block)); }

// The final block's length in bits as a 128-bit big-endian number.
Block LengthBlock(size_t bytes) {
    Block result{};
    const uint64_t bits = static_cast<uint64_t>(bytes) * 8;
    for (size_t i = 0; i < sizeof bits; ++i) {
        result[kBlock - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    return result;
}

Block Load(const uint8_t* bytes) {
    Block block;
    std::copy_n(bytes, kBlock, block.begin());
    return block;
}

void Store(const Block& block, uint8_t* out, size_t bytes) {
    std::copy_n(block.begin(), bytes, out);
}

// True when the first 15 bytes agree: the attacks need a block equal to an offset up to the
// length byte, or zero up to it.
bool SameButLastByte(const Block& a, const Block& b) {
    return std::equal(a.begin(), a.end() - 1, b.begin());
}

bool ReadBlock(const std::string& text, Block& block) {
    if (text.size() != kBlock) return false;
    std::transform(text.begin(), text.end(), block.begin(),
                   [](char c) { return static_cast<uint8_t>(c); });
    return true;
}

std::string BlockText(const Block& block) {
    return std::string(reinterpret_cast<const char*>(block.data()), block.size());
}

// Adds one to the nonce read as a little-endian number from byte `first` on.
void IncrementFrom(Block& nonce, size_t first) {
    for (size_t i = first; i < kBlock; ++i) {
        if (++nonce[i] != 0) return;
    }
}

void DecrementFrom(Block& nonce, size_t first) {
    for (size_t i = first; i < kBlock; ++i) {
        if (nonce[i]-- != 0) return;
    }
}

// How far the received low byte is ahead of the current one, in -128..128. A jump of exactly 128
// reads as ahead when the low byte does not wrap and as behind when it does, as in Mumble.
int WrappedDistance(uint8_t current, uint8_t received) {
    int distance = static_cast<int>(received) - static_cast<int>(current);
    if (distance > 128) distance -= 256;
    if (distance < -128) distance += 256;
    return distance;
}

// Adds a signed change to a count that never goes below zero.
uint32_t Adjusted(uint32_t count, int change) {
    if (change >= 0) return count + static_cast<uint32_t>(change);
    const uint32_t drop = static_cast<uint32_t>(-change);
    return count > drop ? count - drop : 0;
}

}  // namespace

void CCryptStateOcb2::SCipherFree::operator()(EVP_CIPHER_CTX* context) const {
    EVP_CIPHER_CTX_free(context);
}

CCryptStateOcb2::CCryptStateOcb2() { m_DecryptHistory.fill(kNoHistory); }

CCryptStateOcb2::~CCryptStateOcb2() = default;
CCryptStateOcb2::CCryptStateOcb2(CCryptStateOcb2&&) noexcept = default;
CCryptStateOcb2& CCryptStateOcb2::operator=(CCryptStateOcb2&&) noexcept = default;

CCryptStateOcb2::CipherPtr CCryptStateOcb2::MakeCipher(const std::string& key, bool forward) {
    CipherPtr context(EVP_CIPHER_CTX_new());
    if (!context) return nullptr;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    // ECB over single blocks without padding: every update returns its block at once.
    if (EVP_CipherInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, keyBytes, nullptr,
                          forward ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        return nullptr;
    }
    return context;
}

bool CCryptStateOcb2::SetKey(const std::string& key, const std::string& encryptNonce,
                             const std::string& decryptNonce) {
    Block encrypt;
    Block decrypt;
    if (key.size() != kKeyBytes || !ReadBlock(encryptNonce, encrypt) ||
        !ReadBlock(decryptNonce, decrypt)) {
        return false;
    }
    CipherPtr forward = MakeCipher(key, true);
    CipherPtr inverse = MakeCipher(key, false);
    if (!forward || !inverse) return false;
    m_pForward = std::move(forward);
    m_pInverse = std::move(inverse);
    m_EncryptNonce = encrypt;
    m_DecryptNonce = decrypt;
    m_DecryptHistory.fill(kNoHistory);
    return true;
}

bool CCryptStateOcb2::SetDecryptNonce(const std::string& nonce) {
    return ReadBlock(nonce, m_DecryptNonce);
}

std::string CCryptStateOcb2::EncryptNonce() const { return BlockText(m_EncryptNonce); }

std::string CCryptStateOcb2::DecryptNonce() const { return BlockText(m_DecryptNonce); }

bool CCryptStateOcb2::IsValid() const { return m_pForward && m_pInverse; }

CCryptStateOcb2::Block CCryptStateOcb2::Transform(EVP_CIPHER_CTX* context, const Block& in) {
    Block out{};
    int written = 0;
    if (EVP_CipherUpdate(context, out.data(), &written, in.data(), static_cast<int>(kBlock)) != 1 ||
        written != static_cast<int>(kBlock)) {
        m_bCipherFailed = true;
    }
    return out;
}

CCryptStateOcb2::Block CCryptStateOcb2::Pad(const Block& delta, size_t finalBytes) {
    return Encipher(Xor(LengthBlock(finalBytes), delta));
}

void CCryptStateOcb2::WriteTag(const Block& delta, const Block& checksum, uint8_t* tag) {
    Store(Encipher(Xor(Triple(delta), checksum)), tag, kBlock);
}

bool CCryptStateOcb2::OcbEncrypt(const uint8_t* plain, uint8_t* out, size_t len,
                                 const uint8_t* nonce, uint8_t* tag, bool flipOnAttack) {
    if (!IsValid()) return false;
    m_bCipherFailed = false;
    bool refused = false;
    Block delta = Encipher(Load(nonce));
    Block checksum{};
    for (; len > kBlock; len -= kBlock, plain += kBlock, out += kBlock) {
        Block block = Load(plain);
        // The forgery needs a second-to-last block of zeros up to its last byte. The flipped bit
        // enters both the cipher and the checksum, so the receiver gets a valid datagram whose
        // plaintext differs in one low bit.
        if (len <= 2 * kBlock && SameButLastByte(block, Block{})) {
            if (flipOnAttack) {
                block[0] ^= 0x01;
            } else {
                refused = true;
            }
        }
        delta = Double(delta);
        Store(Xor(delta, Encipher(Xor(delta, block))), out, kBlock);
        checksum = Xor(checksum, block);
    }
    delta = Double(delta);
    const Block pad = Pad(delta, len);
    // The final block is the plaintext's rest padded with the pad's own bytes.
    Block last = pad;
    std::copy_n(plain, len, last.begin());
    checksum = Xor(checksum, last);
    Store(Xor(last, pad), out, len);
    WriteTag(delta, checksum, tag);
    return !refused && !m_bCipherFailed;
}

bool CCryptStateOcb2::OcbDecrypt(const uint8_t* in, uint8_t* plain, size_t len,
                                 const uint8_t* nonce, uint8_t* tag) {
    if (!IsValid()) return false;
    m_bCipherFailed = false;
    Block delta = Encipher(Load(nonce));
    Block checksum{};
    for (; len > kBlock; len -= kBlock, in += kBlock, plain += kBlock) {
        delta = Double(delta);
        const Block block = Xor(delta, Decipher(Xor(delta, Load(in))));
        Store(block, plain, kBlock);
        checksum = Xor(checksum, block);
    }
    delta = Double(delta);
    Block last{};
    std::copy_n(in, len, last.begin());
    last = Xor(last, Pad(delta, len));
    checksum = Xor(checksum, last);
    Store(last, plain, len);
    // A forged datagram's final block deciphers to its offset (the length byte aside). The whole
    // padded block is compared, so short final blocks are caught as well.
    const bool forged = SameButLastByte(last, delta);
    WriteTag(delta, checksum, tag);
    return !forged && !m_bCipherFailed;
}

bool CCryptStateOcb2::Encrypt(const uint8_t* plain, size_t size, uint8_t* out) {
    if (!IsValid()) return false;
    IncrementFrom(m_EncryptNonce, 0);
    Block tag;
    if (!OcbEncrypt(plain, out + kHeaderBytes, size, m_EncryptNonce.data(), tag.data())) {
        return false;
    }
    out[0] = m_EncryptNonce[0];
    std::copy_n(tag.begin(), kWireTagBytes, out + 1);
    return true;
}

std::vector<uint8_t> CCryptStateOcb2::Encrypt(const uint8_t* plain, size_t size) {
    std::vector<uint8_t> datagram(size + kHeaderBytes);
    if (!Encrypt(plain, size, datagram.data())) datagram.clear();
    return datagram;
}

bool CCryptStateOcb2::Decrypt(const uint8_t* data, size_t size, uint8_t* plain) {
    if (!IsValid() || size < kHeaderBytes) return false;
    const Block saved = m_DecryptNonce;
    SNonceStep step;
    if (!PlaceDecryptNonce(data[0], step)) {
        m_DecryptNonce = saved;
        return DecryptFarAhead(data, size, plain);
    }
    if (!OpensUnder(m_DecryptNonce, data, size, plain)) {
        m_DecryptNonce = saved;
        return DecryptFarAhead(data, size, plain);
    }
    m_DecryptHistory[m_DecryptNonce[0]] = m_DecryptNonce[1];
    if (step.restore) m_DecryptNonce = saved;
    Count(step);
    return true;
}

bool CCryptStateOcb2::OpensUnder(const Block& nonce, const uint8_t* data, size_t size,
                                 uint8_t* plain) {
    const size_t length = size - kHeaderBytes;
    Block tag;
    const bool opened = OcbDecrypt(data + kHeaderBytes, plain, length, nonce.data(), tag.data());
    if (opened && CRYPTO_memcmp(tag.data(), data + 1, kWireTagBytes) == 0) return true;
    std::fill_n(plain, length, 0);
    return false;
}

// Tries the nonces whole wraps further on than the low byte placed it. A nonce ahead of the
// newest one accepted cannot have been accepted before, so no replay gets through here; the
// tag decides which nonce, if any, the sender used.
bool CCryptStateOcb2::DecryptFarAhead(const uint8_t* data, size_t size, uint8_t* plain) {
    const int ahead = (data[0] - m_DecryptNonce[0] + 256) % 256;
    Block nonce = m_DecryptNonce;
    nonce[0] = data[0];
    if (data[0] < m_DecryptNonce[0]) IncrementFrom(nonce, 1);
    for (int wraps = 0; wraps <= kMaxWrapsAhead; ++wraps) {
        if (wraps > 0) IncrementFrom(nonce, 1);
        // Already tried by the ordinary placement, or the newest nonce itself.
        if (wraps == 0 && (ahead == 0 || ahead < 128)) continue;
        if (!OpensUnder(nonce, data, size, plain)) continue;
        m_DecryptNonce = nonce;
        m_DecryptHistory[nonce[0]] = nonce[1];
        SNonceStep step;
        step.lost = ahead + 256 * wraps - 1;
        Count(step);
        return true;
    }
    return false;
}

bool CCryptStateOcb2::Decrypt(const uint8_t* data, size_t size, std::vector<uint8_t>& plain) {
    plain.resize(size < kHeaderBytes ? 0 : size - kHeaderBytes);
    if (Decrypt(data, size, plain.data())) return true;
    plain.clear();
    return false;
}

// Rebuilds the sender's full nonce from its low byte, as Mumble does: the next one in order,
// one further ahead after lost datagrams (carrying into the higher bytes when the low byte
// wrapped), or one a little behind for a late datagram. Anything else, and a nonce already
// accepted, is refused.
bool CCryptStateOcb2::PlaceDecryptNonce(uint8_t lowByte, SNonceStep& step) {
    const int distance = WrappedDistance(m_DecryptNonce[0], lowByte);
    if (distance == 1) {
        // The next datagram in order cannot have been seen: Mumble skips the history here.
        MoveDecryptNonceForward(lowByte);
        return true;
    }
    if (distance > 1) {
        step.lost = distance - 1;
        MoveDecryptNonceForward(lowByte);
    } else if (distance < 0 && distance >= -kMaxLateDistance) {
        step.late = 1;
        step.lost = -1;
        step.restore = true;
        MoveDecryptNonceBack(lowByte);
    } else {
        return false;
    }
    return !SeenBefore();
}

void CCryptStateOcb2::MoveDecryptNonceForward(uint8_t lowByte) {
    const bool wrapped = lowByte < m_DecryptNonce[0];
    m_DecryptNonce[0] = lowByte;
    if (wrapped) IncrementFrom(m_DecryptNonce, 1);
}

void CCryptStateOcb2::MoveDecryptNonceBack(uint8_t lowByte) {
    const bool wrapped = lowByte > m_DecryptNonce[0];
    m_DecryptNonce[0] = lowByte;
    if (wrapped) DecrementFrom(m_DecryptNonce, 1);
}

bool CCryptStateOcb2::SeenBefore() const {
    return m_DecryptHistory[m_DecryptNonce[0]] == m_DecryptNonce[1];
}

void CCryptStateOcb2::Count(const SNonceStep& step) {
    ++m_Stats.good;
    m_Stats.late = Adjusted(m_Stats.late, step.late);
    m_Stats.lost = Adjusted(m_Stats.lost, step.lost);
}

}  // namespace voicesdk
