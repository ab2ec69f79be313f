/*
 * Checks an RSA key given as hexadecimal texts and uses it to turn a hexadecimal number into text.
 * SetKey must succeed before Transform does any work, and m_bKeyUsable carries that result between
 * them. IsBelowModulus also parses the number into m_Input, which Transform then raises to D
 * modulo N and converts from digits to bytes. E takes part only in the key checks.
 */
#include "crypto/CRsaCipher.h"

#include <cstdio>
#include <new>
#include <vector>

namespace crypto {

namespace {
bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsHexText(const std::string& text) {
    for (char c : text) {
        if (!IsHexDigit(c)) return false;
    }
    return true;
}

// Digits after the leading ones that count as zero (FromHexText reads any
// non-digit as 0).
size_t SignificantDigits(const std::string& hex) {
    size_t first = 0;
    while (first < hex.size() && CBigNumber::HexDigitValue(hex[first]) == 0) ++first;
    return hex.size() - first;
}
}  // namespace

int CRsaCipher::SetKey(std::string n, std::string d, std::string e) {
    m_strN = std::move(n);
    m_strD = std::move(d);
    m_strE = std::move(e);
    return CheckKey();
}

int CRsaCipher::CheckKey() {
    // Cleared first, so a rejected new key does not leave the previous one in use.
    m_bKeyUsable = false;
    // Lengths are tested before parsing: 256 digits fill 32 words, which stays within the capacity
    // of CBigNumber.
    if (m_strN.size() > kMaxNDigits) return kNTooLong;
    if (m_strE.size() > kMaxEDigits) return kETooLong;
    if (m_strD.size() > kMaxDDigits) return kDTooLong;
    if (!IsHexText(m_strN)) return kNNotHex;
    if (!IsHexText(m_strE)) return kENotHex;
    if (!IsHexText(m_strD)) return kDNotHex;
    m_N.FromHexText(m_strN);
    m_D.FromHexText(m_strD);
    m_E.FromHexText(m_strE);
    // Empty texts pass the digit test and read as zero, so an empty N is refused here.
    if (m_N.Compare(m_E) <= 0 || m_N.Compare(m_D) <= 0) return kNNotAboveDE;
    m_bKeyUsable = !m_N.IsZero();
    return kKeyOk;
}

bool CRsaCipher::IsBelowModulus(const std::string& hex) {
    // Checked on the text first so that no value beyond capacity is formed.
    if (SignificantDigits(hex) > kMaxNDigits) return false;
    // Transform relies on this stored value, so the check has to run before PowMod.
    m_Input.FromHexText(hex);
    return m_Input.Compare(m_N) < 0;
}

int CRsaCipher::Transform(std::string input, std::string& output) {
    output.clear();
    if (!m_bKeyUsable) return kKeyRefused;
    if (!IsBelowModulus(input)) return kInputNotBelowN;
    m_Result = m_Input.PowMod(m_D, m_N);
    output = m_Result.ToHexText();
    const size_t digits = output.size();
    std::vector<unsigned char> bytes;
    try {
        // One byte for each pair of digits and one for the closing zero.
        bytes.assign(digits / 2 + 1, 0);
    } catch (const std::bad_alloc&) {
        // Unlike the refusals above, this failure leaves a message in output.
        output = "不能为pHexLen分配内存\n";
        return kNoBuffer;
    }
    HexToBytes(output.c_str(), static_cast<int>(digits) + 1, bytes.data());
    output.assign(reinterpret_cast<const char*>(bytes.data()));
    return kTransformOk;
}

void CRsaCipher::HexToBytes(const char* hex, int length, unsigned char* bytes) {
    std::printf("len:%d\n", length);
    std::fflush(stdout);
    const int digits = length - 1;
    int out = 0;
    // Pairs from the most significant end: an odd last digit is dropped.
    for (int i = 0; i + 1 < digits; i += 2) {
        // The digits '4' and '1' give 16 * 4 + 1 = 65, the letter A.
        bytes[out++] = static_cast<unsigned char>(16 * CBigNumber::HexDigitValue(hex[i]) +
                                                  CBigNumber::HexDigitValue(hex[i + 1]));
    }
    bytes[out] = 0;
}

}  // namespace crypto
