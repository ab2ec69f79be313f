// Access tokens: which ones a Mumble server can store and match as written,
// and the login that presents them.
#include <gtest/gtest.h>

#include <algorithm>

#include "voicesdk/wire/AccessToken.h"
#include "voicesdk/wire/CMumbleFraming.h"
#include "voicesdk/wire/LoginFrames.h"

using namespace voicesdk;

namespace {

TEST(VoicesdkAccessToken, AcceptsOnlyWhatMurmurMatchesAsWritten) {
    const struct {
        std::string token;
        bool storable;
    } cases[] = {
        {"0f3a9c1e5b7d2a4c6e8f0a1b2c3d4e5f", true},
        {"Auction-House_2024.speaker+key=/", true},
        {"a#b!c~d$e", true},
        {std::string(AccessToken::kMaxLength, 'x'), true},
        {"", false},
        {std::string(AccessToken::kMaxLength + 1, 'x'), false},
        {"with blank", false},
        {"tab\there", false},
        {"line\nbreak", false},
        {"\x7f"
         "delete",
         false},
        {"caf\xc3\xa9", false},  // UTF-8, but not ASCII
        {"\xff\xfe", false},
        {"#group", false},
        {"!negated", false},
        {"~channel", false},
        {"$hash", false},
    };
    for (const auto& c : cases) {
        const std::string problem = AccessToken::Problem(c.token);
        EXPECT_EQ(problem.empty(), c.storable) << "\"" << c.token << "\": " << problem;
        if (!c.token.empty() && !problem.empty()) {
            EXPECT_EQ(problem.find(c.token), std::string::npos) << "a secret is never repeated";
        }
    }
    EXPECT_EQ(AccessToken::GroupName("abc"), "#abc");
    EXPECT_TRUE(AccessToken::IsGroupName("#abc"));
    EXPECT_FALSE(AccessToken::IsGroupName("#"));
    EXPECT_FALSE(AccessToken::IsGroupName("all"));
}

// The login is Version, then Authenticate with one tokens field (3) per token.
TEST(VoicesdkAccessToken, LoginPresentsEveryToken) {
    const std::vector<std::string> tokens = {"first-token", "second-token"};
    const std::vector<uint8_t> bytes = LoginFrames("client-abcdef", "pw", tokens);
    CMumbleFraming framing;
    framing.Append(bytes.data(), bytes.size());
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> frames;
    uint16_t type = 0;
    std::vector<uint8_t> payload;
    while (framing.Next(type, payload) == CMumbleFraming::EResult::Frame)
        frames.emplace_back(type, payload);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].first, static_cast<uint16_t>(EMumbleMessage::Version));
    EXPECT_EQ(frames[1].first, static_cast<uint16_t>(EMumbleMessage::Authenticate));
    for (const std::string& token : tokens) {
        std::vector<uint8_t> field = {0x1A, static_cast<uint8_t>(token.size())};
        field.insert(field.end(), token.begin(), token.end());
        const auto& login = frames[1].second;
        EXPECT_NE(std::search(login.begin(), login.end(), field.begin(), field.end()), login.end())
            << token;
    }
    const std::vector<uint8_t> none = LoginFrames("client-abcdef", "pw", {});
    EXPECT_EQ(none.size() + 2 * 2 + tokens[0].size() + tokens[1].size(), bytes.size());
}

}  // namespace
