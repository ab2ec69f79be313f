/*
 * Runs the key tool as a separate process and feeds its output to the client's own decryption, so
 * both sides must agree on the key and text formats. The genkey command comes first: it writes the
 * private key file that protect reads, and prints the settings that DecryptConfigFields needs to
 * undo protect.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "TempFolder.h"
#include "config/CConfigFieldDecryptor.h"

using namespace config;
using namespace crypto;

namespace {

// The status stays -1 if the pipe cannot be opened or the process did not exit normally.
struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs the tool through the shell with fixed, test-made arguments only.
ToolRun RunTool(const std::string& arguments) {
    ToolRun run;
    const std::string command =
        std::string("'") + ZELTO_PROTECT_TOOL + "' " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// Splits at the first equals sign, so a value may contain more of them; lines without one are
// skipped, and a repeated name keeps its last value.
std::map<std::string, std::string> SettingsOf(const std::string& lines) {
    std::map<std::string, std::string> settings;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) settings[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return settings;
}

std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

TEST(ZeltoProtectTool, GeneratedSettingsDecryptProtectedFields) {
    const TempFolder temp("zelto-protect-");
    ASSERT_FALSE(temp.Path().empty());
    const std::filesystem::path dir = temp.Path();
    const std::string keyFile = (dir / "key.pem").string();

    const ToolRun genkey = RunTool("genkey --out '" + keyFile + "'");
    ASSERT_EQ(genkey.status, 0);
    auto settings = SettingsOf(genkey.out);
    // Counted before the lookups below, because operator[] would add a missing name and change the
    // size.
    EXPECT_EQ(settings.size(), 3u);
    EXPECT_EQ(settings["RsaD"], "10001");
    EXPECT_EQ(settings["RsaE"], "");  // the private exponent never goes to the client
    EXPECT_EQ(settings["RsaN"].size(), 256u);
    struct stat st {};
    ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
    // Only the owner may read or write the private key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(RunTool("genkey --out '" + keyFile + "'").status, 0) << "must not overwrite a key";

    const ToolRun pwd = RunTool("protect --key '" + keyFile + "' hunter2");
    // No clear value is given, and /dev/null ends standard input at once, so the tool cannot wait
    // for typing.
    const ToolRun talk = RunTool("protect --key '" + keyFile + "' < /dev/null");
    ASSERT_EQ(pwd.status, 0);
    EXPECT_NE(talk.status, 0) << "an empty clear value is refused";
    EXPECT_NE(RunTool("protect --key '" + keyFile + "' " + std::string(94, 'x')).status, 0);

    ServerConfig cfg;
    // The line break that ends the tool's output is removed, as the field must hold hex digits
    // only.
    cfg.strPwd = Trimmed(pwd.out);
    cfg.strVoiceAdmin = Trimmed(RunTool("protect --key '" + keyFile + "' talk-now").out);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DecryptConfigFields(cfg, settings["RsaN"], settings["RsaD"], settings["RsaE"]), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cfg.strPwd, "hunter2");
    EXPECT_EQ(cfg.strVoiceAdmin, "talk-now");
    EXPECT_TRUE(cfg.bVoiceAdminValid);
}

}  // namespace
