// The speaker token is used only from a settings file that no one but its
// user may read, judged by the mode of the file itself (a symlink's own mode
// does not count).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TempFolder.h"
#include "core/AppSettings.h"
#include "platform/ExeFolder.h"

namespace AppSettings = core::AppSettings;

namespace {

constexpr const char* kToken = "speaker-7f3a";

class SpeakerTokenTest : public ::testing::Test {
protected:
    // ReadSpeakerToken takes no path, so this override is what leads it to the config.ini in the
    // test's own folder.
    void SetUp() override { platform::OverrideExeFolderForTesting(m_Folder.Path() + "/"); }
    // The override outlives the fixture object, so it is cleared here for the tests that follow.
    void TearDown() override { platform::OverrideExeFolderForTesting(""); }
    // A settings file with `lines` and `mode`, at `name` in the folder.
    void WriteFile(const std::string& name, const std::string& lines, mode_t mode) const {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the mode changes; chmod then sets the exact mode whatever the umask.
        std::ofstream(m_Folder.File(name)) << "[config]\n" << lines;
        ASSERT_EQ(chmod(m_Folder.File(name).c_str(), mode), 0);
    }
    TempFolder m_Folder;
};

}  // namespace

TEST_F(SpeakerTokenTest, TokenOnlyFromAFileOthersCannotRead) {
    const std::string token = std::string("SpeakerToken=") + kToken + "\n";
    const struct {
        const char* name;
        std::string lines;
        mode_t mode;
        bool throughSymlink;
        std::string expected;
        // True only where a token was found and withheld: the 0644 file without one expects false.
        bool tooOpen;
    } cases[] = {
        {"0600", token, 0600, false, kToken, false},
        {"0400", token, 0400, false, kToken, false},
        {"0644", token, 0644, false, "", true},
        {"0640: the group reads", token, 0640, false, "", true},
        {"0604: others read", token, 0604, false, "", true},
        {"0644 without a token", "ConfigURL=http://127.0.0.1/a.json\n", 0644, false, "", false},
        {"symlink to a 0600 file", token, 0600, true, kToken, false},
        {"symlink to a 0644 file", token, 0644, true, "", true},
    };
    for (const auto& c : cases) {
        // Removes a link, not its target, and accepts a missing file. Without it the 0400 file
        // could refuse the next write, and the second symlink() would fail because the name
        // exists.
        std::filesystem::remove(m_Folder.File("config.ini"));
        WriteFile(c.throughSymlink ? "real.ini" : "config.ini", c.lines, c.mode);
        if (c.throughSymlink) {
            ASSERT_EQ(
                symlink(m_Folder.File("real.ini").c_str(), m_Folder.File("config.ini").c_str()), 0);
        }
        const AppSettings::SpeakerTokenSetting setting = AppSettings::ReadSpeakerToken();
        EXPECT_EQ(setting.strToken, c.expected) << c.name;
        EXPECT_EQ(setting.bTooOpen, c.tooOpen) << c.name;
        if (c.tooOpen) {
            // For the symlink to the 0644 file this is the target's 0644, while the path below is
            // still the link's.
            EXPECT_EQ(setting.nMode, static_cast<unsigned>(c.mode)) << c.name;
            EXPECT_EQ(setting.strPath, m_Folder.File("config.ini")) << c.name;
        }
    }
}

// Each test gets a new fixture, so the folder holds no config.ini here.
TEST_F(SpeakerTokenTest, NoFileGivesNoToken) {
    const AppSettings::SpeakerTokenSetting setting = AppSettings::ReadSpeakerToken();
    EXPECT_EQ(setting.strToken, "");
    EXPECT_FALSE(setting.bTooOpen);
}
