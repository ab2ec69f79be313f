#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace voicesdk {

// The OCB2-AES128 state of Mumble's voice datagrams: the key from CryptSetup, one 16-byte nonce
// per direction, the receiver's replay history and its packet counts. A datagram is a 4-byte
// header (the low byte of the sender's nonce, then the first three bytes of the OCB tag)
// followed by the ciphertext, which is as long as the plaintext.
//
// The published OCB2 forgeries (Inoue, Minematsu et al., IACR eprint 2019/311) are countered as
// current Mumble servers and clients do: Encrypt flips the lowest bit of a second-to-last block
// whose first 15 bytes are zero (digital silence is full of them, so refusing them would mute
// the sender), and Decrypt refuses a final block that has the forgery's shape. A flipped
// datagram is an ordinary valid one, so murmur 1.3.4, which counters the same way, takes it.
//
// The key lives only inside the two OpenSSL cipher contexts (forward and inverse AES, keyed once
// by SetKey and reused for every block) and is never logged or handed out.
//
// Not thread-safe: every call, const ones included, must be serialized by the owner (the
// session holds its mutex around each). Sizes are not bounded here; the caller bounds them.
class CCryptStateOcb2 {
public:
    static constexpr size_t kKeyBytes = 16;
    static constexpr size_t kBlockBytes = 16;
    static constexpr size_t kNonceBytes = kBlockBytes;
    static constexpr size_t kTagBytes = kBlockBytes;
    // Bytes a datagram carries before the ciphertext.
    static constexpr size_t kHeaderBytes = 4;

    using Block = std::array<uint8_t, kBlockBytes>;

    // Datagrams received: accepted ones, those that came after a newer one, and the gaps in the
    // sequence (a late arrival fills its gap again). resync counts CountResync calls.
    struct SStats {
        uint32_t good = 0;
        uint32_t late = 0;
        uint32_t lost = 0;
        uint32_t resync = 0;
    };

    CCryptStateOcb2();
    ~CCryptStateOcb2();
    CCryptStateOcb2(const CCryptStateOcb2&) = delete;
    CCryptStateOcb2& operator=(const CCryptStateOcb2&) = delete;
    CCryptStateOcb2(CCryptStateOcb2&&) noexcept;
    CCryptStateOcb2& operator=(CCryptStateOcb2&&) noexcept;

    // Takes a new key with both nonces and forgets the replay history; the counts stay. A client
    // passes CryptSetup's client_nonce as encryptNonce and server_nonce as decryptNonce. Returns
    // false and changes nothing unless all three are 16 bytes (or OpenSSL refuses the key).
    bool SetKey(const std::string& key, const std::string& encryptNonce,
                const std::string& decryptNonce);
    // Resynchronizes the receiving side from a server_nonce; false unless 16 bytes.
    bool SetDecryptNonce(const std::string& nonce);
    // The sending side's nonce, the answer to a server's resync request.
    std::string EncryptNonce() const;
    std::string DecryptNonce() const;
    // True once a key is set (false again after the object was moved from).
    bool IsValid() const;

    // Advances the sending nonce and writes the datagram for `size` plaintext bytes, size + 4
    // bytes, to `out`. False only without a key.
    bool Encrypt(const uint8_t* plain, size_t size, uint8_t* out);
    // The same into a new buffer; empty without a key.
    std::vector<uint8_t> Encrypt(const uint8_t* plain, size_t size);

    // Authenticates and decrypts one datagram into `plain` (size - 4 bytes). Fails for datagrams
    // shorter than the header, for replays, for nonces more than 29 packets behind the newest
    // or more than 16 wraps of the low byte ahead, and when the tag does not match. A failure
    // leaves the receiving state as it was and never leaves unauthenticated plaintext in `plain`.
    bool Decrypt(const uint8_t* data, size_t size, uint8_t* plain);
    // The same into `plain`, resized to the plaintext (cleared on failure).
    bool Decrypt(const uint8_t* data, size_t size, std::vector<uint8_t>& plain);

    // Counts a resynchronization the owner asked for or answered.
    void CountResync() { ++m_Stats.resync; }
    SStats Stats() const { return m_Stats; }

    // The bare OCB2 mode with the current key, public for tests: `len` bytes from `plain` to
    // `out` under the 16-byte `nonce`, with the full 16-byte tag. With flipOnAttack false a
    // block that needs the countermeasure is encrypted unchanged and the call returns false,
    // so tests can build the forgery. False also without a key.
    bool OcbEncrypt(const uint8_t* plain, uint8_t* out, size_t len, const uint8_t* nonce,
                    uint8_t* tag, bool flipOnAttack = true);
    // The inverse; returns false when the final block has the forgery's shape (the caller still
    // compares the tag) or without a key.
    bool OcbDecrypt(const uint8_t* in, uint8_t* plain, size_t len, const uint8_t* nonce,
                    uint8_t* tag);

private:
    struct SCipherFree {
        void operator()(EVP_CIPHER_CTX* context) const;
    };
    using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, SCipherFree>;

    // How a datagram's nonce was placed against the newest one received.
    struct SNonceStep {
        int late = 0;
        int lost = 0;
        // A late datagram must not move the receiving nonce back.
        bool restore = false;
    };

    static CipherPtr MakeCipher(const std::string& key, bool forward);
    Block Transform(EVP_CIPHER_CTX* context, const Block& in);
    Block Encipher(const Block& in) { return Transform(m_pForward.get(), in); }
    Block Decipher(const Block& in) { return Transform(m_pInverse.get(), in); }
    Block Pad(const Block& delta, size_t finalBytes);
    void WriteTag(const Block& delta, const Block& checksum, uint8_t* tag);

    // Opens the datagram under `nonce`; on a tag mismatch clears `plain`.
    bool OpensUnder(const Block& nonce, const uint8_t* data, size_t size, uint8_t* plain);
    bool DecryptFarAhead(const uint8_t* data, size_t size, uint8_t* plain);
    bool PlaceDecryptNonce(uint8_t lowByte, SNonceStep& step);
    void MoveDecryptNonceForward(uint8_t lowByte);
    void MoveDecryptNonceBack(uint8_t lowByte);
    bool SeenBefore() const;
    void Count(const SNonceStep& step);

    CipherPtr m_pForward;
    CipherPtr m_pInverse;
    // Set by Transform when OpenSSL fails; the OCB calls report it.
    bool m_bCipherFailed = false;
    Block m_EncryptNonce{};
    Block m_DecryptNonce{};
    // Byte 1 of the last accepted nonce for each value of byte 0; an empty slot holds a value no
    // byte has, so it matches nothing.
    std::array<uint16_t, 256> m_DecryptHistory{};
    SStats m_Stats;
};

}  // namespace voicesdk
