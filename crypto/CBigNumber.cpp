/*
 * Does unsigned arithmetic on 32-bit words stored least significant first. Words at and above
 * m_nWordCount are zero, and the top counted word is nonzero unless the value is zero, which has a
 * count of one. Comparison, the zero test and the quotient estimate in Mod depend on this, so
 * operations that may leave a zero top word normalise before returning. PowMod is built from
 * MultiplyMod, which multiplies word by word and reduces through Mod after each step to keep the
 * intermediates short.
 */
#include "crypto/CBigNumber.h"

#include <algorithm>

namespace crypto {

uint32_t CBigNumber::HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    return 0;  // anything else counts as the digit 0
}

void CBigNumber::SetValue(uint64_t v) {
    std::fill(std::begin(m_Words), std::end(m_Words), 0u);
    m_Words[0] = static_cast<uint32_t>(v);
    m_Words[1] = static_cast<uint32_t>(v >> 32);
    // Zero still counts one word, because TopWord reads index m_nWordCount - 1.
    m_nWordCount = m_Words[1] != 0 ? 2 : 1;
}

void CBigNumber::AppendCarry(uint64_t carry) {
    if (carry != 0 && m_nWordCount < kCapacity) {
        m_Words[m_nWordCount] = static_cast<uint32_t>(carry);
        ++m_nWordCount;
    }
    // Needed without a carry too: MultiplyWord(0) leaves only zero words under the old count.
    Normalise();
}

void CBigNumber::Normalise() {
    while (m_nWordCount > 1 && m_Words[m_nWordCount - 1] == 0) --m_nWordCount;
}

int CBigNumber::Compare(const CBigNumber& other) const {
    // A longer value is larger only because neither operand has a zero top word.
    if (m_nWordCount != other.m_nWordCount) return m_nWordCount > other.m_nWordCount ? 1 : -1;
    for (uint32_t i = m_nWordCount; i-- > 0;) {
        if (m_Words[i] != other.m_Words[i]) return m_Words[i] > other.m_Words[i] ? 1 : -1;
    }
    return 0;
}

CBigNumber CBigNumber::Add(const CBigNumber& other) const {
    CBigNumber sum;
    sum.m_nWordCount = std::max(m_nWordCount, other.m_nWordCount);
    uint64_t carry = 0;
    for (uint32_t i = 0; i < sum.m_nWordCount; ++i) {
        // Words beyond an operand's count are zero by the invariant.
        const uint64_t s = uint64_t{m_Words[i]} + other.m_Words[i] + carry;
        sum.m_Words[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    sum.AppendCarry(carry);
    return sum;
}

CBigNumber CBigNumber::AddWord(uint32_t w) const {
    CBigNumber sum = *this;
    const uint64_t s = uint64_t{sum.m_Words[0]} + w;
    sum.m_Words[0] = static_cast<uint32_t>(s);
    // Without a carry out of word 0 the count cannot change, so the copy is already normalised.
    if ((s >> 32) == 0) return sum;
    uint32_t i = 1;
    while (i < kCapacity && sum.m_Words[i] == 0xFFFFFFFFu) sum.m_Words[i++] = 0;
    if (i < kCapacity) {
        // The carry ends in the first word that is not all ones; that word may lie just above the
        // old count, hence the max below.
        ++sum.m_Words[i];
        sum.m_nWordCount = std::max(sum.m_nWordCount, i + 1);
    }
    sum.Normalise();
    return sum;
}

CBigNumber CBigNumber::Subtract(const CBigNumber& other) const {
    CBigNumber diff;
    // There is no sign, so a difference that would be negative comes out as zero, just like an
    // equal pair.
    if (Compare(other) <= 0) return diff;
    diff.m_nWordCount = m_nWordCount;
    uint32_t borrow = 0;
    for (uint32_t i = 0; i < m_nWordCount; ++i) {
        const uint32_t a = m_Words[i];
        const uint32_t b = other.m_Words[i];
        diff.m_Words[i] = a - b - borrow;
        // Equal words borrow again only if a borrow came in: 0 - 0 - 1 stores 0xFFFFFFFF and
        // passes the borrow on.
        borrow = (a < b || (a == b && borrow != 0)) ? 1 : 0;
    }
    diff.Normalise();
    return diff;
}

CBigNumber CBigNumber::MultiplyWord(uint32_t w) const {
    CBigNumber product;
    product.m_nWordCount = m_nWordCount;
    uint64_t carry = 0;
    for (uint32_t i = 0; i < m_nWordCount; ++i) {
        const uint64_t p = uint64_t{m_Words[i]} * w + carry;
        product.m_Words[i] = static_cast<uint32_t>(p);
        carry = p >> 32;
    }
    product.AppendCarry(carry);
    return product;
}

CBigNumber CBigNumber::Multiply(const CBigNumber& other) const {
    if (other.m_nWordCount == 1) return MultiplyWord(other.m_Words[0]);
    const uint32_t la = m_nWordCount;
    const uint32_t lb = other.m_nWordCount;
    // The product has la + lb - 1 or la + lb words; the possible extra one is left in acc0 after
    // the loop.
    const uint32_t columns = std::min(la + lb - 1, kCapacity);
    CBigNumber product;
    // Product scanning: a three-word accumulator (acc0 low .. acc2 high)
    // collects every partial product of one column.
    uint64_t acc0 = 0, acc1 = 0, acc2 = 0;
    for (uint32_t k = 0; k < columns; ++k) {
        for (uint32_t i = 0; i < lb && i <= k; ++i) {
            if (k - i >= la) continue;
            const uint64_t p = uint64_t{m_Words[k - i]} * other.m_Words[i];
            // The halves are summed apart, and at most 35 of them meet in a column, so the 64-bit
            // sums cannot overflow.
            acc0 += p & 0xFFFFFFFFu;
            acc1 += p >> 32;
        }
        acc1 += acc0 >> 32;
        acc2 += acc1 >> 32;
        product.m_Words[k] = static_cast<uint32_t>(acc0);
        // Moves the accumulator down one word, so the carries of this column start the next.
        acc0 = acc1 & 0xFFFFFFFFu;
        acc1 = acc2;
        acc2 = 0;
    }
    product.m_nWordCount = columns;
    if (acc0 != 0 && columns < kCapacity) {
        product.m_Words[columns] = static_cast<uint32_t>(acc0);
        ++product.m_nWordCount;
    }
    product.Normalise();
    return product;
}

CBigNumber CBigNumber::DivideWord(uint32_t w) const {
    CBigNumber quotient;
    if (w == 0) return quotient;
    if (m_nWordCount == 1) {
        quotient.m_Words[0] = m_Words[0] / w;
        return quotient;
    }
    quotient = *this;
    uint64_t r = 0;
    for (uint32_t i = m_nWordCount; i-- > 0;) {
        // r is below w, so the two-word value fits 64 bits and its quotient fits one word.
        const uint64_t cur = (r << 32) | m_Words[i];
        quotient.m_Words[i] = static_cast<uint32_t>(cur / w);
        r = cur - (cur / w) * w;
    }
    quotient.Normalise();
    return quotient;
}

uint32_t CBigNumber::ModWord(uint32_t w) const {
    if (w == 0) return 0;
    if (m_nWordCount == 1) return m_Words[0] % w;
    uint64_t r = 0;
    for (uint32_t i = m_nWordCount; i-- > 0;) r = ((r << 32) | m_Words[i]) % w;
    return static_cast<uint32_t>(r);
}

CBigNumber CBigNumber::ShiftedUpWords(uint32_t s) const {
    if (s == 0 || IsZero()) return *this;
    CBigNumber shifted;
    const uint32_t count = std::min(m_nWordCount + s, kCapacity);
    // Words moved to or beyond kCapacity are dropped.
    for (uint32_t i = s; i < count; ++i) shifted.m_Words[i] = m_Words[i - s];
    shifted.m_nWordCount = count;
    shifted.Normalise();
    return shifted;
}

CBigNumber CBigNumber::Mod(const CBigNumber& n) const {
    if (n.IsZero()) return CBigNumber();  // a reduction by zero would never end
    CBigNumber r = *this;
    if (r.Compare(n) < 0) return r;
    const uint32_t t = n.TopWord();
    do {
        uint32_t s = r.m_nWordCount - n.m_nWordCount;
        const uint32_t top = r.TopWord();
        // With equal length and equal top words, r and n differ only in lower words, so one
        // subtraction leaves less than n.
        if (top == t && s == 0) return r.Subtract(n);
        uint64_t u = top;
        // The top word alone would give a quotient of zero here, so the next word is drawn in and
        // the shift shrinks by one. This keeps q at 1 or more, and every round makes r smaller.
        if (top <= t && s > 0) {
            u = (uint64_t{top} << 32) | r.m_Words[r.m_nWordCount - 2];
            --s;
        }
        // Dividing by t + 1 never overestimates the quotient digit; for
        // t = 0xFFFFFFFF the divisor is 2^32, computed in 64 bits.
        const uint64_t q = u / (uint64_t{t} + 1);
        CBigNumber factor;
        factor.SetValue(q);
        // For 100 mod 7, q is 100 / 8 = 12 and r becomes 16; then q is 2 and r becomes 2, which
        // ends the loop.
        r = r.Subtract(n.Multiply(factor).ShiftedUpWords(s));
    } while (r.Compare(n) >= 0);
    return r;
}

void CBigNumber::FromHexText(const std::string& text) {
    CBigNumber value;
    // "1A" goes from 0 to 1 to 1 * 16 + 10 = 26; empty text gives zero.
    for (char c : text) value = value.MultiplyWord(16).AddWord(HexDigitValue(c));
    *this = value;
}

std::string CBigNumber::ToHexText() const {
    static const char kDigits[] = "0123456789ABCDEF";
    if (IsZero()) return "0";
    std::string reversed;
    // Division yields the lowest digit first, so the text is built backwards and turned round at
    // the end.
    for (CBigNumber v = *this; !v.IsZero(); v = v.DivideWord(16))
        reversed += kDigits[v.ModWord(16)];
    return std::string(reversed.rbegin(), reversed.rend());
}

uint32_t CBigNumber::BitLength() const {
    uint32_t top = TopWord();
    uint32_t bits = 0;
    while (top != 0) {
        ++bits;
        top >>= 1;
    }
    return 32 * (m_nWordCount - 1) + bits;
}

CBigNumber CBigNumber::MultiplyMod(const CBigNumber& x, const CBigNumber& n) const {
    // Works from the top word of x down: y is reduced below n before each shift. With n and this
    // object at 32 words or fewer, the shifted y and the new partial product take up to 33 words
    // each, and their sum at most 34.
    CBigNumber y = MultiplyWord(x.TopWord()).Mod(n);
    for (uint32_t i = x.m_nWordCount - 1; i-- > 0;) {
        y = y.ShiftedUpWords(1).Add(MultiplyWord(x.m_Words[i])).Mod(n);
    }
    return y;
}

CBigNumber CBigNumber::PowMod(const CBigNumber& e, const CBigNumber& n) const {
    // Signed, since k - 2 is negative for exponents 0 and 1 and the loop must then not run.
    const int k = static_cast<int>(e.BitLength());
    CBigNumber x = *this;
    for (int i = k - 2; i >= 0; --i) {
        // For e = 5, binary 101, the first round squares to the 2nd power; the second squares to
        // the 4th and multiplies by the base to reach the 5th.
        x = x.MultiplyMod(x, n);
        if ((e.m_Words[i / 32] >> (i % 32)) & 1u) x = MultiplyMod(x, n);
    }
    return x;
}

}  // namespace crypto
