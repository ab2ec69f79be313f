// zelto-voice-admin against a real murmur whose SuperUser has a password:
// check on an open and a locked server, a lock that keeps the server's other
// rules and can be repeated, and bad input of every kind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "ChildProcess.h"
#include "HostileServer.h"
#include "MurmurServer.h"
#include "TempFolder.h"
#include "tools/voiceadmin/CSpeakerLock.h"
#include "voicesdk/CServerAdmin.h"
#include "voicesdk/MumblePermission.h"

using voicesdk::CServerAdmin;

namespace {

// The server is started with this password and the tool is given the same one, so a login fails
// only where a case passes another.
constexpr const char* kSuperUserPassword = "su-secret";
constexpr const char* kToken = "speaker-0f3a9c1e5b7d";

// The exit code stays -1 when the program cannot be started or does not end in time, which no test
// here expects, so such a run cannot pass for a result of the tool.
struct SRun {
    int exitCode = -1;
    std::string output;  // standard output and error
};

// GoogleTest builds a new fixture for each test, so each one has a folder and a server of its own
// and begins with unlocked rules.
class VoiceAdminTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_Folder.Path().empty());
        ASSERT_TRUE(m_Server.Start()) << m_Server.Output();
        // The file ends in a newline, as an editor would leave it; the lock test therefore also
        // shows that one line end after the token is accepted.
        ASSERT_TRUE(WriteFile("token", std::string(kToken) + "\n"));
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(m_Server.Port()); }

    // Returns false when the file could not be opened or written. The stream closes on return, so
    // the text is on disk before a tool run reads it.
    bool WriteFile(const std::string& name, const std::string& text) const {
        std::ofstream file(m_Folder.File(name), std::ios::binary | std::ios::trunc);
        file << text;
        return static_cast<bool>(file);
    }

    // The tool with these arguments; env entries replace the test's own.
    SRun Run(std::vector<std::string> args,
             std::vector<std::string> env = {std::string("ZELTO_SUPERUSER_PASSWORD=") +
                                             kSuperUserPassword},
             bool cleanEnvironment = false) {
        // The path of the tool becomes argv[0]; callers pass only what follows it.
        args.insert(args.begin(), ZELTO_VOICE_ADMIN_TOOL);
        return RunProgram(std::move(args), std::move(env), cleanEnvironment);
    }

    // Kept apart from Run so that a test can start another program, such as a shell that pipes the
    // password into the tool.
    SRun RunProgram(std::vector<std::string> argv, std::vector<std::string> env,
                    bool cleanEnvironment) {
        ChildProcess tool;
        SRun run;
        // The counter gives each run an output file of its own (tool-1, tool-2 and so on), so text
        // of an earlier run cannot satisfy a later check.
        if (!tool.Start({.argv = std::move(argv),
                         .env = std::move(env),
                         .cleanEnvironment = cleanEnvironment,
                         .outputPath = m_Folder.File("tool-" + std::to_string(++m_nRuns))}))
            return run;
        // After 30 seconds without an exit the code becomes -1, so a tool that hangs fails the
        // check and does not block the suite.
        run.exitCode = tool.WaitForExit(30000).value_or(-1);
        run.output = tool.Output();
        return run;
    }

    // The root channel's rules as the server has them now.
    CSpeakerLock::SChannelRules RootRules() {
        CServerAdmin admin;
        CSpeakerLock::SChannelRules rules;
        // EXPECT is used because ASSERT cannot return from a function that has a result. After a
        // failed login or query the caller gets whatever rules holds, and the test is already
        // marked as failed.
        EXPECT_EQ(admin.LogIn("127.0.0.1", m_Server.Port(), "SuperUser", kSuperUserPassword),
                  CServerAdmin::EResult::Ok)
            << admin.Detail();
        // Channel 0 is the root channel, the one whose rules the lock changes.
        EXPECT_EQ(admin.QueryRules(0, rules), CServerAdmin::EResult::Ok) << admin.Detail();
        return rules;
    }

    TempFolder m_Folder{"zelto-voiceadmin-"};
    MurmurServer m_Server{{.superUserPassword = kSuperUserPassword}};
    int m_nRuns = 0;
};

// Writes one line per rule in the server's order, so two rule lists can be compared as text and an
// unchanged beginning shows up as a common prefix. The flags print as 1 or 0.
std::string RulesText(const CSpeakerLock::SChannelRules& rules) {
    std::string text;
    for (const auto& rule : rules.aRules) {
        text += (rule.nUserId ? "user " + std::to_string(*rule.nUserId) : "@" + rule.strGroup) +
                " here=" + std::to_string(rule.bApplyHere) +
                " subs=" + std::to_string(rule.bApplySubs) +
                " grant=" + std::to_string(rule.nGrant) + " deny=" + std::to_string(rule.nDeny) +
                "\n";
    }
    return text;
}

TEST_F(VoiceAdminTool, ChecksLocksAndKeepsTheServersOtherRules) {
    // A new server lets everyone speak.
    const SRun open = Run({"check", Address()});
    // Exit code 1 means that the check worked and found no lock; 0 means locked, and 2 is kept for
    // errors, as the bad input test shows.
    EXPECT_EQ(open.exitCode, 1) << open.output;
    EXPECT_NE(open.output.find(Address() + " is not locked"), std::string::npos) << open.output;

    // A rule of the house's own for a group of its own, before the lock.
    {
        // The block ends this login before the tool logs in as the same user.
        CServerAdmin admin;
        ASSERT_EQ(admin.LogIn("127.0.0.1", m_Server.Port(), "SuperUser", kSuperUserPassword),
                  CServerAdmin::EResult::Ok);
        CSpeakerLock::SChannelRules rules;
        ASSERT_EQ(admin.QueryRules(0, rules), CServerAdmin::EResult::Ok);
        CSpeakerLock::SRule helpers;
        helpers.strGroup = "helpers";
        helpers.nGrant = voicesdk::MumblePermission::kMove;
        // Appended last, so the tool's report further down must name @helpers after the server's
        // own three groups.
        rules.aRules.push_back(helpers);
        ASSERT_EQ(admin.SetRules(rules), CServerAdmin::EResult::Ok);
    }
    // Taken after the helpers rule was added, so that rule is part of what the lock has to keep.
    const std::string before = RulesText(RootRules());

    // The address comes before the option here and after it in the second lock below; both orders
    // must work.
    const SRun locked = Run({"lock", Address(), "--token-file", m_Folder.File("token")});
    EXPECT_EQ(locked.exitCode, 0) << locked.output;
    EXPECT_NE(locked.output.find("locked " + Address()), std::string::npos) << locked.output;
    EXPECT_NE(locked.output.find("may not speak, whisper, write text or make channels"),
              std::string::npos)
        << locked.output;
    EXPECT_NE(locked.output.find("other rules kept, in their order: @admin, @auth, @all, @helpers"),
              std::string::npos)
        << locked.output;
    // The output holds standard error as well, so the token must not appear in a message there
    // either.
    EXPECT_EQ(locked.output.find(kToken), std::string::npos) << "the token is a secret";
    const std::string after = RulesText(RootRules());
    // The old text must be an exact prefix of the new one: the lock may only append, not reorder
    // or alter the rules it found.
    EXPECT_EQ(after.substr(0, before.size()), before) << after;

    // Locking again leaves the same rules; check says locked, also with the
    // password typed into a pipe instead of the environment.
    const SRun again = Run({"lock", "--token-file", m_Folder.File("token"), Address()});
    EXPECT_EQ(again.exitCode, 0) << again.output;
    // The whole text is compared, so a second pair of lock rules, or the same rules in another
    // order, would fail.
    EXPECT_EQ(RulesText(RootRules()), after);
    const SRun check = Run({"check", Address()});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_NE(check.output.find(Address() + " is locked"), std::string::npos) << check.output;
    // The clean environment holds only PATH, so ZELTO_SUPERUSER_PASSWORD is absent and the tool
    // has to read its standard input. The exit status of a pipeline is that of its last command,
    // here the tool.
    const SRun typed = RunProgram({"/bin/sh", "-c",
                                   std::string("printf '%s\\n' ") + kSuperUserPassword + " | " +
                                       ZELTO_VOICE_ADMIN_TOOL + " check " + Address()},
                                  {"PATH=/usr/bin:/bin"}, true);
    EXPECT_EQ(typed.exitCode, 0) << typed.output;

    // The rules are the server's: they outlast a restart.
    ASSERT_TRUE(m_Server.Restart()) << m_Server.Output();
    // Address() asks the server for its port on each call, so it is right after the restart too.
    EXPECT_EQ(Run({"check", Address()}).exitCode, 0);
}

TEST_F(VoiceAdminTool, BadInputGetsAClearMessageAndAnErrorExit) {
    ASSERT_TRUE(WriteFile("empty", ""));
    ASSERT_TRUE(WriteFile("blank", "two words\n"));
    ASSERT_TRUE(WriteFile("marker", "#speaker\n"));
    // The two bytes are one letter in UTF-8, both above the ASCII range.
    ASSERT_TRUE(WriteFile("unicode", "sprecher-\xc3\xbc\n"));
    ASSERT_TRUE(WriteFile("two-lines", "first\nsecond\n"));
    // 5000 characters without a line end get the same message as a file of two lines.
    ASSERT_TRUE(WriteFile("huge", std::string(5000, 'x')));
    // Opening a folder for reading can succeed on Linux and fail only at the read, so this reaches
    // a different error than a missing file does.
    ASSERT_EQ(mkdir(m_Folder.File("folder").c_str(), 0700), 0);
    const std::string password = std::string("ZELTO_SUPERUSER_PASSWORD=") + kSuperUserPassword;
    const std::string lock = "lock";
    // env replaces the default that Run would pass, so each row must bring its own password entry.
    // cleanEnvironment has a default and is named only by the row that needs the variable to be
    // absent.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string message;
        bool cleanEnvironment = false;
    };
    const std::string token = m_Folder.File("token");
    // Peers that are no Mumble server: one that never welcomes the login, one
    // that answers it with garbage.
    HostileServer silent({});
    // A Mumble message begins with a type of two bytes and a length of four. Filled with 0xEE the
    // length reads 0xEEEEEEEE, about four thousand million bytes, hence the complaint about a
    // message too long.
    HostileServer garbage(std::vector<uint8_t>(64, 0xEE));
    const std::string silentAddress = "127.0.0.1:" + std::to_string(silent.Port());
    const std::string garbageAddress = "127.0.0.1:" + std::to_string(garbage.Port());
    // The rows fail at different stages: some at the command line, some at the token file or the
    // password, some only at the server. Port 1 is expected to have no listener, and 70000 lies
    // above 65535, the highest port. Rows with a file problem use the right address and password,
    // so that nothing else can be the cause.
    const Case cases[] = {
        {"wrong password",
         {"check", Address()},
         {"ZELTO_SUPERUSER_PASSWORD=wrong"},
         "did not accept the SuperUser password"},
        {"unreachable server",
         {"check", "127.0.0.1:1"},
         {password},
         "cannot reach the voice server 127.0.0.1:1: connect: Connection refused"},
        {"server that never answers",
         {"check", silentAddress},
         {password},
         silentAddress + " did not answer in time"},
        {"server that sends garbage",
         {"check", garbageAddress},
         {password},
         "the connection to " + garbageAddress + " broke: the server sent a message too long"},
        {"empty token file",
         {lock, Address(), "--token-file", m_Folder.File("empty")},
         {password},
         "is empty"},
        {"missing token file",
         {lock, Address(), "--token-file", m_Folder.File("missing")},
         {password},
         "cannot read the token file " + m_Folder.File("missing") + ": No such file or directory"},
        {"token file that is a folder",
         {lock, Address(), "--token-file", m_Folder.File("folder")},
         {password},
         "cannot read the token file " + m_Folder.File("folder") + ": Is a directory"},
        {"token with a blank",
         {lock, Address(), "--token-file", m_Folder.File("blank")},
         {password},
         "cannot be used: the token may hold only printable ASCII characters, without blanks"},
        {"token beginning with a marker",
         {lock, Address(), "--token-file", m_Folder.File("marker")},
         {password},
         "cannot be used: the token may not begin with !, ~, # or $"},
        {"token beyond ASCII",
         {lock, Address(), "--token-file", m_Folder.File("unicode")},
         {password},
         "printable ASCII"},
        {"token file of two lines",
         {lock, Address(), "--token-file", m_Folder.File("two-lines")},
         {password},
         "must hold the token alone, on one line"},
        {"token file far too long",
         {lock, Address(), "--token-file", m_Folder.File("huge")},
         {password},
         "must hold the token alone, on one line"},
        {"no password anywhere",
         {"check", Address()},
         {"PATH=/usr/bin:/bin"},
         "no SuperUser password given",
         true},
        {"empty password", {"check", Address()}, {"ZELTO_SUPERUSER_PASSWORD="}, "is empty"},
        {"no port", {"check", "127.0.0.1"}, {password}, "HOST:PORT expected"},
        {"port out of range", {"check", "127.0.0.1:70000"}, {password}, "HOST:PORT expected"},
        {"no host", {"check", ":64738"}, {password}, "HOST:PORT expected"},
        {"no command", {}, {password}, "usage: zelto-voice-admin"},
        {"unknown command", {"unlock", Address()}, {password}, "usage: zelto-voice-admin"},
        {"lock without a token file", {lock, Address()}, {password}, "usage: zelto-voice-admin"},
        {"check with a token file",
         {"check", Address(), "--token-file", token},
         {password},
         "usage: zelto-voice-admin"},
        {"two addresses", {"check", Address(), Address()}, {password}, "usage: zelto-voice-admin"},
    };
    for (const Case& c : cases) {
        const SRun run = Run(c.args, c.env, c.cleanEnvironment);
        // Exit code 2 keeps a failure apart from 1, the honest answer that a server is not locked.
        EXPECT_EQ(run.exitCode, 2) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << "\n" << run.output;
        // This is the content of the blank token file. A message may say what is wrong with a
        // token but must not quote it.
        EXPECT_EQ(run.output.find("two words"), std::string::npos) << c.name << ": a secret shown";
    }
    // Nothing of that changed the server.
    EXPECT_EQ(Run({"check", Address()}).exitCode, 1);
}

}  // namespace
