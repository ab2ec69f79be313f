#include <gtest/gtest.h>

#include "platform/Cp936.h"

TEST(Cp936, ConvertsBothWaysAndSurvivesBrokenBytes) {
    const std::string utf8 = "\xE5\x9C\xB0\xE5\x9D\x80\xEF\xBC\x9A";  // 地址：
    const std::string gbk = "\xB5\xD8\xD6\xB7\xA3\xBA";
    EXPECT_EQ(platform::Utf8ToGbk(utf8), gbk);
    EXPECT_EQ(platform::GbkToUtf8(gbk), utf8);
    EXPECT_EQ(std::string("地址："), gbk) << "string literals are compiled to code page 936";
    EXPECT_EQ(platform::GbkToUtf8("ab\xFF"
                                  "c"),
              "ab?c");
    EXPECT_EQ(platform::GbkToUtf8("ab\xB5"), "ab?");
}
