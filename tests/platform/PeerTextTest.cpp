/*
 * Checks, with tables of input and expected output, how PeerText makes text fit for a log line and
 * how it tells UTF-8 from other bytes. ForLog is tried on what it escapes, replaces and cuts,
 * IsUtf8 on the edges of well-formed encoding.
 */
#include <gtest/gtest.h>

#include "platform/PeerText.h"

using namespace platform;

TEST(PeerText, ForLogEscapesControlsAndCutsOnACharacter) {
    struct Case {
        const char* name;
        std::string text;
        size_t maxBytes;
        std::string logged;
    };
    // maxBytes bounds the text as written, while the marker counts input bytes. Three line feeds
    // with a bound of 5 show it: two escapes take 4 bytes, a third would make 6, so 1 input byte
    // is cut.
    const Case cases[] = {
        {"plain text stays", "permission denied", 256, "permission denied"},
        {"Chinese stays", "没有权限", 256, "没有权限"},
        {"empty", "", 256, ""},
        {"line breaks and tab", "a\r\nb\tc", 256, "a\\r\\nb\\tc"},
        {"other C0 and DEL", std::string("\x1B[2J\x7F\0z", 7), 256, "\\x1B[2J\\x7F\\x00z"},
        {"C1 and the separators", "a\xC2\x85z\xE2\x80\xA8\xE2\x80\xA9", 256,
         "a\\u0085z\\u2028\\u2029"},
        {"bytes that are no UTF-8", "a\xFF\xC0\xAF\xED\xA0\x80z", 256, "a??????z"},
        {"a cut sequence at the end", "ab\xE5\x9C", 256, "ab??"},
        {"exactly the bound", "abcd", 4, "abcd"},
        {"cut in ASCII", "abcdef", 4, "abcd[... 2 bytes cut]"},
        // 没 is three bytes: the bound of 4 keeps one of the two characters whole.
        {"cut before a character", "没有", 4, "没[... 3 bytes cut]"},
        {"cut before an escape", "abc\n", 4, "abc[... 1 bytes cut]"},
        {"an escape counts as written", "\n\n\n", 5, "\\n\\n[... 1 bytes cut]"},
    };
    for (const Case& c : cases) EXPECT_EQ(PeerText::ForLog(c.text, c.maxBytes), c.logged) << c.name;
}

TEST(PeerText, ForLogBoundsAHugeText) {
    const std::string huge(1 << 20, '\n');
    const std::string logged = PeerText::ForLog(huge);
    // The 32 bytes leave room for the marker, which needs 23 with a seven-digit count.
    EXPECT_LE(logged.size(), PeerText::kMaxLoggedBytes + 32);
    EXPECT_EQ(logged.find('\n'), std::string::npos);
    EXPECT_NE(logged.find("bytes cut]"), std::string::npos);
}

TEST(PeerText, IsUtf8AcceptsOnlyWellFormedText) {
    struct Case {
        const char* name;
        std::string bytes;
        bool utf8;
    };
    // F4 8F BF BF is U+10FFFF, the last code point, and F4 90 80 80 is one past it; C0 AF and E0
    // 80 AF both spell a slash in too many bytes.
    const Case cases[] = {
        {"empty", "", true},
        {"ascii", "{\"ip\":\"1\"}", true},
        {"Chinese", "拍卖会", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"code page 936 text", "\xC5\xC4\xC2\xF4", false},  // 拍卖
        {"stray continuation", "a\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut sequence", "\xE6\x8B", false},
    };
    for (const Case& c : cases) EXPECT_EQ(PeerText::IsUtf8(c.bytes), c.utf8) << c.name;
}
