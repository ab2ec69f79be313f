// A program folder the user cannot write holds only what the program reads:
// the settings come from the user's file over the house-wide one, and the log
// and the relay control file go to the user's state folder. A writable folder
// keeps everything beside the executable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "TempFolder.h"
#include "core/AppSettings.h"
#include "core/ProgramPlaces.h"
#include "core/RunOptions.h"
#include "core/WriteLog.h"
#include "platform/ExeFolder.h"

namespace AppSettings = core::AppSettings;
namespace ProgramPlaces = core::ProgramPlaces;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable (or removes it) for the object's life.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_strName(name) {
        if (const char* old = std::getenv(name)) m_Old = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_Old) {
            setenv(m_strName.c_str(), m_Old->c_str(), 1);
        } else {
            unsetenv(m_strName.c_str());
        }
    }

private:
    std::string m_strName;
    std::optional<std::string> m_Old;
};

std::string ModeOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", info.st_mode & 07777);
    return text;
}

void WriteSettings(const std::string& path, const std::string& lines, mode_t mode) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "[config]\n" << lines;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// A program folder (with its own config.ini) whose write permission the test
// chooses, and a home with the user's places in it.
class ProgramPlacesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_strProgram = m_Folder.File("program") + "/";
        m_strHome = m_Folder.File("home");
        fs::create_directories(m_strProgram);
        fs::create_directories(m_strHome);
        WriteSettings(m_strProgram + "config.ini", "ConfigURL=http://127.0.0.1:1/folder.json\n",
                      0600);
        platform::OverrideExeFolderForTesting(m_strProgram);
        ProgramPlaces::OverrideHouseSettingsForTesting(m_Folder.File("etc/zelto/config.ini"));
    }
    void TearDown() override {
        chmod(m_strProgram.c_str(), 0755);
        platform::OverrideExeFolderForTesting("");
        ProgramPlaces::OverrideHouseSettingsForTesting("");
        g_bDebug = false;
    }
    // Root's privilege does not count: a folder is writable by its permission bits.
    void ReadOnly() const { ASSERT_EQ(chmod(m_strProgram.c_str(), 0555), 0); }

    TempFolder m_Folder;
    std::string m_strProgram;
    std::string m_strHome;
    ScopedEnv m_Home{"HOME", std::nullopt};
    ScopedEnv m_Config{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv m_State{"XDG_STATE_HOME", std::nullopt};
};

}  // namespace

TEST_F(ProgramPlacesTest, PlacesFollowTheFolderAndTheXdgVariables) {
    const struct {
        const char* name;
        bool readOnly;
        std::optional<std::string> configHome;
        std::optional<std::string> stateHome;
        std::string settings;  // under the test's folder, "<program>" for the program folder
        std::string state;
    } cases[] = {
        {"writable folder", false, "/x/config", "/x/state", "<program>config.ini", "<program>"},
        {"read-only, defaults", true, std::nullopt, std::nullopt, "home/.config/zelto/config.ini",
         "home/.local/state/zelto/"},
        {"read-only, XDG variables", true, "<t>/cfg/", "<t>/st", "cfg/zelto/config.ini",
         "st/zelto/"},
        {"read-only, relative XDG variables are ignored", true, "cfg", "st",
         "home/.config/zelto/config.ini", "home/.local/state/zelto/"},
    };
    const std::string top = m_Folder.Path() + "/";
    auto expand = [&](std::string text) {
        if (text.rfind("<program>", 0) == 0) return m_strProgram + text.substr(9);
        if (text.rfind("<t>/", 0) == 0) return top + text.substr(4);
        return text;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chmod(m_strProgram.c_str(), c.readOnly ? 0555 : 0755);
        ScopedEnv home("HOME", m_strHome);
        ScopedEnv config("XDG_CONFIG_HOME",
                         c.configHome ? std::optional(expand(*c.configHome)) : std::nullopt);
        ScopedEnv state("XDG_STATE_HOME",
                        c.stateHome ? std::optional(expand(*c.stateHome)) : std::nullopt);
        const std::string settings = c.readOnly ? top + c.settings : expand(c.settings);
        const std::string stateFolder = c.readOnly ? top + c.state : expand(c.state);

        EXPECT_EQ(ProgramPlaces::ProgramFolderWritable(), !c.readOnly);
        EXPECT_EQ(AppSettings::SettingsPath(), settings);
        EXPECT_EQ(ProgramPlaces::SettingsFiles().size(), c.readOnly ? 2u : 1u);
        EXPECT_EQ(ProgramPlaces::LogFolder(), stateFolder + "log/");
        EXPECT_EQ(AppSettings::RelayControlPath(), stateFolder + "last/config.ini");
        EXPECT_EQ(ProgramPlaces::RelayCopyPath(),
                  c.readOnly ? std::string() : m_strProgram + "last/zelto.exe");
    }
}

// The user's file wins key by key over the house-wide one; the program
// folder's own file is not read at all.
TEST_F(ProgramPlacesTest, UserSettingsOverTheHouseWideOnes) {
    ReadOnly();
    ScopedEnv home("HOME", m_strHome);
    const std::string user = m_strHome + "/.config/zelto/config.ini";
    const std::string house = m_Folder.File("etc/zelto/config.ini");
    EXPECT_EQ(AppSettings::ConfigUrl(), AppSettings::kDefaultConfigUrl) << "neither file yet";

    WriteSettings(house,
                  "ConfigURL=http://127.0.0.1:2/house.json\nSearchURL=http://127.0.0.1:2/find\n"
                  "MouseRight=true\n",
                  0644);
    EXPECT_EQ(AppSettings::ConfigUrl(), "http://127.0.0.1:2/house.json");
    WriteSettings(user, "ConfigURL=http://127.0.0.1:3/user.json\nMouseRight=false\n", 0600);
    EXPECT_EQ(AppSettings::ConfigUrl(), "http://127.0.0.1:3/user.json");
    EXPECT_EQ(AppSettings::SearchUrl(), "http://127.0.0.1:2/find") << "a key only the house has";
    EXPECT_FALSE(AppSettings::MouseRightAllowed()) << "the user's value, not the house's";

    // A token in the house-wide file, which every user may read, is not used.
    WriteSettings(house, "SpeakerToken=house-token\n", 0644);
    AppSettings::SpeakerTokenSetting token = AppSettings::ReadSpeakerToken();
    EXPECT_TRUE(token.bTooOpen);
    EXPECT_EQ(token.strPath, house);
    EXPECT_EQ(token.strToken, "");
    // The user's own token, from the user's file of mode 0600, is.
    WriteSettings(user, "SpeakerToken=user-token\n", 0600);
    token = AppSettings::ReadSpeakerToken();
    EXPECT_FALSE(token.bTooOpen);
    EXPECT_EQ(token.strToken, "user-token");
}

// What the program writes lands in the user's state folder, made the user's
// alone, and nothing lands in the program folder.
TEST_F(ProgramPlacesTest, LogAndRelayControlFolderInTheUsersStateFolder) {
    ReadOnly();
    ScopedEnv home("HOME", m_strHome);
    ScopedEnv state("XDG_STATE_HOME", m_Folder.File("state"));
    g_bDebug = true;
    ProgramPlaces::EnsureStateFolders(true);
    core::WriteLog("ProgramPlacesTest", "a line");

    const std::string zelto = m_Folder.File("state/zelto");
    for (const std::string& folder :
         {m_Folder.File("state"), zelto, zelto + "/log", zelto + "/last"})
        EXPECT_EQ(ModeOf(folder), "0700") << folder;
    EXPECT_NE(m_Folder.FilesText("state/zelto/log").find("ProgramPlacesTest,  a line"),
              std::string::npos);
    for (const auto& entry : fs::directory_iterator(m_strProgram))
        EXPECT_EQ(entry.path().filename(), "config.ini") << "the program folder gets nothing";
}
