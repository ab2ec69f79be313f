#pragma once
#include <string>

#include "crypto/CBigNumber.h"

namespace crypto {

// The RSA step that turns a protected field of the server document into its
// Base64 text: the field's hexadecimal number raised to D modulo N, written
// out as bytes from the most significant end.
//
// Texts are narrow byte strings; lengths count bytes. One object serves one
// decryption run and is not shared between threads.
class CRsaCipher {
public:
    // Result codes of SetKey/CheckKey, in the order the checks run.
    enum EKeyCode {
        kKeyOk = 0,
        kNTooLong = -1,  // N text longer than 256 characters
        kETooLong = -2,  // E text longer than 256 characters
        kDTooLong = -3,  // D text longer than 10 characters
        kNNotHex = -4,
        kENotHex = -5,
        kDNotHex = -6,
        kNNotAboveDE = -7,  // N must be greater than both E and D
    };

    // Result codes of Transform.
    enum ETransformCode {
        kTransformOk = 0,
        kNoBuffer = -2,        // the byte buffer could not be obtained
        kKeyRefused = -3,      // no key passed CheckKey (or its modulus is zero)
        kInputNotBelowN = -4,  // the number is not below the modulus
    };

    static constexpr size_t kMaxNDigits = 256;
    static constexpr size_t kMaxEDigits = 256;
    static constexpr size_t kMaxDDigits = 10;

    int SetKey(std::string n, std::string d, std::string e);

    // output = bytes of (input^D mod N) as text, up to the first zero byte.
    // A refused transform (kKeyRefused, kInputNotBelowN) leaves output empty:
    // with an unusable key or an oversize number the reduction would run past
    // the value's capacity or, for a zero modulus, never end.
    int Transform(std::string input, std::string& output);

private:
    int CheckKey();
    // Writes "len:<length>" to standard output, then one byte per complete
    // pair of digits from the start of hex, then a zero byte. length is the
    // digit count plus one.
    static void HexToBytes(const char* hex, int length, unsigned char* bytes);
    bool IsBelowModulus(const std::string& hex);

    CBigNumber m_Result;
    CBigNumber m_Input;
    CBigNumber m_N;
    CBigNumber m_D;
    CBigNumber m_E;
    std::string m_strD;
    std::string m_strE;
    std::string m_strN;
    bool m_bKeyUsable = false;
};

}  // namespace crypto
