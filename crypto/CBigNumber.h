#pragma once
#include <cstdint>
#include <string>

namespace crypto {

// Fixed-capacity unsigned integer of up to 35 words of 32 bits (1120 bits), just
// enough for the RSA transform of the server document's protected fields: a
// modulus of at most 256 hexadecimal digits (32 words) plus room for the
// intermediate values of PowMod (34 words).
//
// Value semantics: every arithmetic operation returns a new value and leaves
// its operands untouched. No heap storage, no sign, no error reporting. The
// caller keeps values within capacity; should a result still need more than
// 35 words, the words above capacity are dropped (arithmetic modulo 2^1120)
// rather than written past the array.
class CBigNumber {
public:
    static constexpr uint32_t kCapacity = 35;

    CBigNumber() = default;

    void SetValue(uint64_t v);
    int Compare(const CBigNumber& other) const;

    CBigNumber Add(const CBigNumber& other) const;
    CBigNumber AddWord(uint32_t w) const;
    CBigNumber Subtract(const CBigNumber& other) const;
    CBigNumber MultiplyWord(uint32_t w) const;
    CBigNumber Multiply(const CBigNumber& other) const;
    CBigNumber DivideWord(uint32_t w) const;    // w == 0 gives zero
    uint32_t ModWord(uint32_t w) const;         // w == 0 gives 0
    CBigNumber Mod(const CBigNumber& n) const;  // n == 0 gives zero

    void FromHexText(const std::string& text);
    std::string ToHexText() const;

    // this^e mod n. The highest bit of e counts as applied by starting from
    // the base itself, so exponents 0 and 1 return the base unreduced.
    CBigNumber PowMod(const CBigNumber& e, const CBigNumber& n) const;

    // '0'-'9', 'A'-'F', 'a'-'f' give 0 to 15; every other character gives 0.
    static uint32_t HexDigitValue(char c);

    bool IsZero() const { return m_nWordCount == 1 && m_Words[0] == 0; }
    uint32_t WordCount() const { return m_nWordCount; }
    uint32_t Word(uint32_t i) const { return i < kCapacity ? m_Words[i] : 0; }

private:
    uint32_t TopWord() const { return m_Words[m_nWordCount - 1]; }
    uint32_t BitLength() const;
    void Normalise();
    // Stores a carry out of the top word as a new top word, then normalises.
    void AppendCarry(uint64_t carry);
    CBigNumber ShiftedUpWords(uint32_t s) const;
    // (this * x) mod n, taking the words of x from the most significant down,
    // as the squaring and multiplying steps of PowMod do.
    CBigNumber MultiplyMod(const CBigNumber& x, const CBigNumber& n) const;

    uint32_t m_nWordCount = 1;
    uint32_t m_Words[kCapacity] = {};
};

}  // namespace crypto
