/*
 * Checks the cipher through its two calls: SetKey takes N, D and E as hex text and returns a code,
 * then Transform turns a hex number into bytes under that key. Most tests walk a table of cases,
 * and D = 1 makes the result predictable where only the handling of digits matters. A successful
 * Transform prints a line to stdout, so each call to it runs between CaptureStdout and
 * GetCapturedStdout.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/CRsaCipher.h"

using namespace crypto;

namespace {

// The longest N that SetKey takes, as 257 characters are refused, and the largest value of that
// length, so a number of up to 255 digits is below it.
const std::string kBigN(256, 'F');

// N must be strictly greater than both D and E: 10001 fails against an equal D, and 10002 passes D
// but fails against an E of FFFFF. An empty N fails this comparison too, while an empty E is
// accepted.
TEST(RsaCipher, SetKeyChecksInOrder) {
    struct Case {
        const char* name;
        std::string n, d, e;
        int code;
    } cases[] = {
        {"N of 257 characters", std::string(257, '1'), "10001", "", CRsaCipher::kNTooLong},
        {"N too long wins over D too long", std::string(257, '1'), std::string(11, '1'), "",
         CRsaCipher::kNTooLong},
        {"E of 257 characters", kBigN, "10001", std::string(257, '1'), CRsaCipher::kETooLong},
        {"D of 11 characters", kBigN, std::string(11, '1'), "", CRsaCipher::kDTooLong},
        {"N not hex", kBigN.substr(1) + "g", "10001", "", CRsaCipher::kNNotHex},
        {"E not hex", kBigN, "10001", "12x", CRsaCipher::kENotHex},
        {"D not hex", kBigN, "1000z", "", CRsaCipher::kDNotHex},
        {"N equal to D", "10001", "10001", "", CRsaCipher::kNNotAboveDE},
        {"N below E", "10002", "10001", "FFFFF", CRsaCipher::kNNotAboveDE},
        {"empty N", "", "10001", "", CRsaCipher::kNNotAboveDE},
        {"D with a leading zero", kBigN, "010001", "", CRsaCipher::kKeyOk},
        {"lower-case N", std::string(256, 'f'), "10001", "abc", CRsaCipher::kKeyOk},
        {"empty E", kBigN, "10001", "", CRsaCipher::kKeyOk},
    };
    for (const Case& c : cases) {
        CRsaCipher cipher;
        EXPECT_EQ(cipher.SetKey(c.n, c.d, c.e), c.code) << c.name;
    }
}

// With D = 1 the transform hands the number back unchanged, which isolates
// the pairing of digits into bytes.
TEST(RsaCipher, DigitsArePairedFromTheMostSignificantEnd) {
    struct Case {
        const char* input;
        const char* bytes;
    } cases[] = {
        {"4142", "AB"},     {"4a4b", "JK"},     // lower case reads like upper case
        {"414243", "ABC"},  {"0004142", "AB"},  // leading zeros vanish in the number
        {"54142", "T\x14"},  // odd digit count: pairs shift, the last digit drops
        {"41004243", "A"},   // bytes end at the first zero byte
    };
    CRsaCipher cipher;
    ASSERT_EQ(cipher.SetKey(kBigN, "1", ""), 0);
    for (const Case& c : cases) {
        std::string out;
        testing::internal::CaptureStdout();
        // EXPECT rather than ASSERT, because returning here would leave the capture open, and
        // googletest allows only one stdout capture at a time.
        EXPECT_EQ(cipher.Transform(c.input, out), CRsaCipher::kTransformOk);
        testing::internal::GetCapturedStdout();
        // The comparison covers the whole string, so 41004243 passes only if out holds exactly one
        // byte.
        EXPECT_EQ(out, c.bytes) << c.input;
    }
}

std::string TransformPrinting(CRsaCipher& cipher, const std::string& input) {
    std::string out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(cipher.Transform(input, out), CRsaCipher::kTransformOk) << input;
    return testing::internal::GetCapturedStdout();
}

// Under D = 1, 4142 comes back as four digits and shows 5. Empty input counts as the number 0,
// whose single digit shows 2.
TEST(RsaCipher, LengthLineCountsResultDigitsPlusOne) {
    struct Case {
        std::string input;
        const char* line;
    } cases[] = {
        {"0", "len:2\n"},
        {"", "len:2\n"},
        {"4142", "len:5\n"},
        {"54142", "len:6\n"},
        {std::string(255, 'E'), "len:256\n"},
    };
    CRsaCipher identity;
    ASSERT_EQ(identity.SetKey(kBigN, "1", ""), 0);
    for (const Case& c : cases) EXPECT_EQ(TransformPrinting(identity, c.input), c.line);

    // Zero stays zero under the deployed exponent: the result "0" shows 2.
    CRsaCipher deployed;
    ASSERT_EQ(deployed.SetKey(kBigN, "10001", ""), 0);
    EXPECT_EQ(TransformPrinting(deployed, "0"), "len:2\n");
}

TEST(RsaCipher, RefusesUnusableKeysAndOversizeNumbers) {
    struct Case {
        const char* name;
        std::string n, d, input;
        int code;
    } cases[] = {
        {"zero modulus", "0", "0", "4142", CRsaCipher::kKeyRefused},
        {"empty key", "", "", "4142", CRsaCipher::kKeyRefused},
        {"key failing an early check", std::string(257, '1'), "10001", "4142",
         CRsaCipher::kKeyRefused},
        {"number equal to N", "ABCDEF", "3", "abcdef", CRsaCipher::kInputNotBelowN},
        {"number above N", "ABCDEF", "3", "ABCDF0", CRsaCipher::kInputNotBelowN},
        {"257 significant digits", kBigN, "10001", std::string(257, '1'),
         CRsaCipher::kInputNotBelowN},
        {"far beyond capacity", kBigN, "10001", std::string(100000, '7'),
         CRsaCipher::kInputNotBelowN},
    };
    for (const Case& c : cases) {
        CRsaCipher cipher;
        // The code is not checked here, since some rows hold keys that SetKey rejects; Transform
        // must then answer kKeyRefused itself.
        cipher.SetKey(c.n, c.d, "");
        // Filled beforehand to prove that a refused call empties the output instead of leaving old
        // text in it.
        std::string out = "stale";
        testing::internal::CaptureStdout();
        EXPECT_EQ(cipher.Transform(c.input, out), c.code) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        EXPECT_EQ(out, "") << c.name;
    }
}

// The input has 304 characters, yet its value is just 4142, whereas 257 significant digits are
// refused.
TEST(RsaCipher, LeadingZerosDoNotCountTowardsTheLimit) {
    CRsaCipher cipher;
    ASSERT_EQ(cipher.SetKey(kBigN, "1", ""), 0);
    std::string out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(cipher.Transform(std::string(300, '0') + "4142", out), CRsaCipher::kTransformOk);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "AB");
}

}  // namespace
