// zelto-voice-admin against a real murmur whose SuperUser has a password:
// check on an open and a locked server, a lock that keeps the server's other
// rules and can be repeated, every channel judged and locked, the password
// kept from a server with another certificate, the list of known servers
// refused when it cannot be trusted, and bad input of every kind.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "ChildProcess.h"
#include "HostileServer.h"
#include "MurmurServer.h"
#include "TempFolder.h"
#include "WaitUntil.h"
#include "tools/voiceadmin/CSpeakerLock.h"
#include "voicesdk/admin/CServerAdmin.h"
#include "voicesdk/transport/CertificateFingerprint.h"
#include "voicesdk/wire/MumblePermission.h"

using voicesdk::CServerAdmin;

namespace {

// Given to the server and to the tool alike, and searched for in whatever a stranger's server
// received.
constexpr const char* kSuperUserPassword = "su-secret";
constexpr const char* kToken = "speaker-0f3a9c1e5b7d";

struct SRun {
    // Stays -1 when the program did not start or did not end in time, which differs from the
    // tool's codes: 0 for success or locked, 1 for not locked, 2 for an error.
    int exitCode = -1;
    std::string output;  // standard output and error
};

// A test certificate's fingerprint in the tool's own form, from the one openssl printed for
// it when the build was configured ("AB:CD:...").
std::string Fingerprint(const char* openssl) {
    // Text that cannot be parsed becomes an empty string; the fingerprint test rules that out by
    // asserting 64 characters.
    return voicesdk::CertificateFingerprint::Parse(openssl).value_or("");
}

// A file that cannot be opened reads as an empty string, so a comparison with the expected text
// fails rather than throws.
std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Once the client left: it sent nothing after the handshake, so no password. Under TLS 1.3
// the client is done with the handshake before the server has read its Finished message, so
// the tool may have exited before the server's side counts the handshake as served.
void ExpectNothingSent(const HostileServer& server, const std::string& what) {
    // Waits for the handshake and then for the client to leave before reading what arrived,
    // because bytes could still come in while the connection is open.
    EXPECT_TRUE(WaitUntil([&] { return server.Served(); }, 10000)) << what;
    EXPECT_TRUE(WaitUntil([&] { return server.ClientGone(); }, 10000)) << what;
    const std::vector<uint8_t> received = server.Received();
    const std::string text(received.begin(), received.end());
    // Checked apart from the emptiness below so that a failure says whether it was the password
    // that left.
    EXPECT_EQ(text.find(kSuperUserPassword), std::string::npos) << what << ": the password left";
    EXPECT_TRUE(received.empty()) << what << ": " << received.size() << " bytes sent";
}

// Every test gets its own server, folder and list of known servers, since GoogleTest builds a new
// fixture for each one. The tool runs as a separate process; the helpers here also log in
// directly, to arrange rules and to see what the tool really changed.
class VoiceAdminTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_Folder.Path().empty());
        ASSERT_TRUE(m_Server.Start()) << m_Server.Output();
        // The file ends with a line break, which is not part of the token and has to be dropped by
        // the tool.
        ASSERT_TRUE(WriteFile("token", std::string(kToken) + "\n"));
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(m_Server.Port()); }

    // The name is relative to the test's folder and may contain subfolders, but these must exist
    // already: opening the file does not create them.
    bool WriteFile(const std::string& name, const std::string& text) const {
        std::ofstream file(m_Folder.File(name), std::ios::binary | std::ios::trunc);
        file << text;
        return static_cast<bool>(file);
    }

    // The tool with these arguments; env entries replace the test's own. Its
    // list of known servers is the test's own (in config/) unless env names
    // another XDG_CONFIG_HOME.
    SRun Run(std::vector<std::string> args,
             std::vector<std::string> env = {std::string("ZELTO_SUPERUSER_PASSWORD=") +
                                             kSuperUserPassword},
             bool cleanEnvironment = false) {
        // The program's own path has to be the first element of argv.
        args.insert(args.begin(), ZELTO_VOICE_ADMIN_TOOL);
        return RunProgram(std::move(args), std::move(env), cleanEnvironment);
    }

    SRun RunProgram(std::vector<std::string> argv, std::vector<std::string> env,
                    bool cleanEnvironment) {
        // Without an entry of its own a run is pointed at the test's folder, so the tool does not
        // touch the list that belongs to the account running the tests. A test that names another
        // folder keeps it.
        if (std::none_of(env.begin(), env.end(), [](const std::string& entry) {
                return entry.starts_with("XDG_CONFIG_HOME=");
            }))
            env.push_back("XDG_CONFIG_HOME=" + m_Folder.File("config"));
        ChildProcess tool;
        SRun run;
        // Each run writes to a file of its own, tool-1, tool-2 and so on, so its output cannot mix
        // with that of an earlier run.
        if (!tool.Start({.argv = std::move(argv),
                         .env = std::move(env),
                         .cleanEnvironment = cleanEnvironment,
                         .outputPath = m_Folder.File("tool-" + std::to_string(++m_nRuns))}))
            return run;
        // A tool that hangs is given 30 seconds and then reported as -1.
        run.exitCode = tool.WaitForExit(30000).value_or(-1);
        run.output = tool.Output();
        return run;
    }

    // Logged in to the test's own server, whose certificate the test knows.
    bool LogIn(CServerAdmin& admin) {
        EXPECT_EQ(admin.Connect("127.0.0.1", m_Server.Port()), CServerAdmin::EResult::Ok)
            << admin.Detail();
        // Compared before the password is sent, and it shows that the library sees the certificate
        // the server was set up with.
        EXPECT_EQ(admin.PeerFingerprint(), Fingerprint(MurmurServer::CertificateFingerprint()));
        EXPECT_EQ(admin.LogIn("SuperUser", kSuperUserPassword), CServerAdmin::EResult::Ok)
            << admin.Detail();
        // HasFailure() covers the whole test so far, so an earlier failed EXPECT also makes this
        // return false.
        return !::testing::Test::HasFailure();
    }

    // A channel's rules as the server has them now.
    CSpeakerLock::SChannelRules Rules(uint32_t channel = 0) {
        // A new connection for each question, so the answer is the server's present state and not
        // something a login remembered. If the login fails, the rules come back empty with the
        // failure already recorded.
        CServerAdmin admin;
        CSpeakerLock::SChannelRules rules;
        if (LogIn(admin)) {
            EXPECT_EQ(admin.QueryRules(channel, rules), CServerAdmin::EResult::Ok)
                << admin.Detail();
        }
        return rules;
    }
    CSpeakerLock::SChannelRules RootRules() { return Rules(0); }

    TempFolder m_Folder{"zelto-voiceadmin-"};
    MurmurServer m_Server{{.superUserPassword = kSuperUserPassword}};
    int m_nRuns = 0;
};

// One line per rule in the server's order, so that \"the old rules come first, unchanged\" becomes
// a plain prefix comparison. A rule for user 7 reads \"user 7 here=1 subs=1 grant=... deny=...\";
// whether it was inherited is not part of the text.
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
    // The tool did its work, so this is 1 for \"not locked\" and not the 2 of an error.
    EXPECT_EQ(open.exitCode, 1) << open.output;
    EXPECT_NE(open.output.find(Address() + " is not locked"), std::string::npos) << open.output;

    // A rule of the house's own for a group of its own, before the lock.
    {
        // The block ends this login before the tool makes its own.
        CServerAdmin admin;
        ASSERT_TRUE(LogIn(admin));
        CSpeakerLock::SChannelRules rules;
        ASSERT_EQ(admin.QueryRules(0, rules), CServerAdmin::EResult::Ok);
        CSpeakerLock::SRule helpers;
        helpers.strGroup = "helpers";
        helpers.nGrant = voicesdk::MumblePermission::kMove;
        // SetRules() takes the channel's whole list, so the new rule is added to what the server
        // returned; sending it alone would leave out the others.
        rules.aRules.push_back(helpers);
        ASSERT_EQ(admin.SetRules(rules), CServerAdmin::EResult::Ok);
    }
    // Taken after the house's rule was added, so the comparison below covers that rule too.
    const std::string before = RulesText(RootRules());

    const SRun locked = Run({"lock", Address(), "--token-file", m_Folder.File("token")});
    EXPECT_EQ(locked.exitCode, 0) << locked.output;
    EXPECT_NE(locked.output.find("locked " + Address()), std::string::npos) << locked.output;
    EXPECT_NE(locked.output.find("may not speak, whisper, write text or make channels"),
              std::string::npos)
        << locked.output;
    // The helpers' rule was appended last and therefore closes the list; the lock's own rules are
    // not named among the kept ones.
    EXPECT_NE(locked.output.find("other rules kept, in their order: @admin, @auth, @all, @helpers"),
              std::string::npos)
        << locked.output;
    EXPECT_EQ(locked.output.find(kToken), std::string::npos) << "the token is a secret";
    const std::string after = RulesText(RootRules());
    // The earlier text must be the start of the new one: the lock may add rules after the others
    // but not change, drop or reorder them.
    EXPECT_EQ(after.substr(0, before.size()), before) << after;

    // Locking again leaves the same rules; check says locked, also with the
    // password typed into a pipe instead of the environment.
    const SRun again = Run({"lock", "--token-file", m_Folder.File("token"), Address()});
    // Also shows that the option may stand before the address.
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(RulesText(RootRules()), after);
    const SRun check = Run({"check", Address()});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_NE(check.output.find(Address() + " is locked"), std::string::npos) << check.output;
    // The environment is built from nothing here, so the pipe is the one place the password can
    // come from.
    const SRun typed =
        RunProgram({"/bin/sh", "-c",
                    std::string("printf '%s\\n' ") + kSuperUserPassword + " | " +
                        ZELTO_VOICE_ADMIN_TOOL + " check " + Address()},
                   {"PATH=/usr/bin:/bin", "XDG_CONFIG_HOME=" + m_Folder.File("config")}, true);
    EXPECT_EQ(typed.exitCode, 0) << typed.output;

    // The rules are the server's: they outlast a restart.
    ASSERT_TRUE(m_Server.Restart()) << m_Server.Output();
    // Only the server was restarted, and no lock was run again in between.
    EXPECT_EQ(Run({"check", Address()}).exitCode, 0);
}

TEST_F(VoiceAdminTool, BadInputGetsAClearMessageAndAnErrorExit) {
    ASSERT_TRUE(WriteFile("empty", ""));
    ASSERT_TRUE(WriteFile("blank", "two words\n"));
    ASSERT_TRUE(WriteFile("marker", "#speaker\n"));
    ASSERT_TRUE(WriteFile("unicode", "sprecher-\xc3\xbc\n"));
    ASSERT_TRUE(WriteFile("two-lines", "first\nsecond\n"));
    // 5000 characters without a line break: the file must be refused for its length and not be cut
    // to a shorter token.
    ASSERT_TRUE(WriteFile("huge", std::string(5000, 'x')));
    // A folder can be opened for reading on Linux and fails at the read, which is a different path
    // from the missing file.
    ASSERT_EQ(mkdir(m_Folder.File("folder").c_str(), 0700), 0);
    const std::string password = std::string("ZELTO_SUPERUSER_PASSWORD=") + kSuperUserPassword;
    const std::string lock = "lock";
    // The message is looked for as a part of the output, so a case gives just the words that tell
    // its error from the others.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string message;
        // Set for the missing password: otherwise a variable inherited from the account running
        // the tests could supply one.
        bool cleanEnvironment = false;
    };
    const std::string token = m_Folder.File("token");
    // Peers that are no Mumble server: one that never welcomes the login, one
    // that answers it with garbage.
    HostileServer silent({});
    // A Mumble message begins with a two-byte type and a four-byte length. With all bytes 0xEE the
    // length reads as 4008636142, far beyond what a message may have.
    HostileServer garbage(std::vector<uint8_t>(64, 0xEE));
    const std::string silentAddress = "127.0.0.1:" + std::to_string(silent.Port());
    const std::string garbageAddress = "127.0.0.1:" + std::to_string(garbage.Port());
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
        {"fingerprint that is none",
         {"check", Address(), "--fingerprint", "0123abcd"},
         {password},
         "--fingerprint takes a SHA-256 fingerprint (64 hexadecimal digits, colons allowed), not "
         "\"0123abcd\""},
        {"fingerprint of a server that is not there",
         {"fingerprint", "127.0.0.1:1"},
         {},
         "cannot reach the voice server 127.0.0.1:1"},
        {"fingerprint with a token file",
         {"fingerprint", Address(), "--token-file", token},
         {},
         "usage: zelto-voice-admin"},
    };
    for (const Case& c : cases) {
        const SRun run = Run(c.args, c.env, c.cleanEnvironment);
        // Every error ends with 2, so a script can tell it from the 1 of a server that is simply
        // not locked.
        EXPECT_EQ(run.exitCode, 2) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << "\n" << run.output;
        // This is the content of the token file with a blank: the message may name the file and
        // the rule but not repeat the token.
        EXPECT_EQ(run.output.find("two words"), std::string::npos) << c.name << ": a secret shown";
    }
    // Nothing of that changed the server.
    EXPECT_EQ(Run({"check", Address()}).exitCode, 1);
}

TEST_F(VoiceAdminTool, FingerprintIsTheServerCertificatesAndSendsNothingElse) {
    // Port 0 lets the system pick a free one, which is read back below.
    HostileServer stranger({}, 0);
    const std::string strangerAddress = "127.0.0.1:" + std::to_string(stranger.Port());
    struct Case {
        const char* name;
        std::string address;
        std::string fingerprint;
    };
    const Case cases[] = {
        {"murmur", Address(), Fingerprint(MurmurServer::CertificateFingerprint())},
        {"a stranger", strangerAddress, Fingerprint(HostileServer::CertificateFingerprint())},
    };
    // With equal certificates the two cases could not show that the tool prints the one it was
    // presented.
    ASSERT_NE(cases[0].fingerprint, cases[1].fingerprint);
    for (const Case& c : cases) {
        // SHA-256 gives 32 bytes, so 64 hexadecimal digits; this also catches a build-time text
        // that could not be parsed, which is empty.
        ASSERT_EQ(c.fingerprint.size(), 64u) << c.name;
        const SRun run = Run({"fingerprint", c.address}, {});
        EXPECT_EQ(run.exitCode, 0) << c.name << "\n" << run.output;
        // The whole output is compared, and it includes standard error, so no notice or warning
        // may come with the fingerprint.
        EXPECT_EQ(run.output, c.fingerprint + "\n") << c.name;
    }
    ExpectNothingSent(stranger, "fingerprint");
    // It needs no password and records nothing.
    EXPECT_FALSE(std::filesystem::exists(m_Folder.File("config")));
}

TEST_F(VoiceAdminTool, SendsNoPasswordToAServerWithAnotherCertificate) {
    const std::string known = Fingerprint(MurmurServer::CertificateFingerprint());
    const std::string other = Fingerprint(HostileServer::CertificateFingerprint());
    const std::string list = m_Folder.File("config/zelto/voice-servers");

    // First contact records the certificate, with the file's and folder's modes.
    const SRun first = Run({"check", Address()});
    // A new server is not locked; the code shows that the check went through after the certificate
    // was recorded.
    EXPECT_EQ(first.exitCode, 1) << first.output;
    EXPECT_NE(first.output.find("first contact with " + Address() +
                                ": recorded its certificate fingerprint " + known + " in " + list),
              std::string::npos)
        << first.output;
    // The complete file: one line with the address, a blank and the fingerprint.
    EXPECT_EQ(ReadText(list), Address() + " " + known + "\n");
    struct stat file {
    }, folder{};
    ASSERT_EQ(stat(list.c_str(), &file), 0);
    ASSERT_EQ(stat(m_Folder.File("config/zelto").c_str(), &folder), 0);
    // The mask removes the file type and keeps the permission bits: the owner alone may read and
    // write the list, and enter the folder.
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    // Known now, it says nothing of it again.
    const SRun second = Run({"check", Address()});
    EXPECT_EQ(second.exitCode, 1) << second.output;
    EXPECT_EQ(second.output.find("recorded"), std::string::npos) << second.output;

    // Another server at the address: the recorded certificate, then the one
    // --fingerprint names (in openssl's form), are not its own.
    m_Server.Stop();
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::string message;
    };
    // The first case relies on the list written above, the second names the expected certificate
    // on the command line. Both messages give the fingerprint presented and the one expected, and
    // where the expected one came from.
    const Case cases[] = {
        {"recorded",
         {},
         Address() + " presented the certificate fingerprint " + other +
             ", not the one recorded for it in " + list + " (" + known +
             "): it may not be the house's server, so no password was sent. If its certificate "
             "was changed on purpose"},
        {"named",
         {"--fingerprint", std::string(MurmurServer::CertificateFingerprint())},
         Address() + " presented the certificate fingerprint " + other +
             ", not the one given with --fingerprint (" + known + ")"},
    };
    for (const Case& c : cases) {
        // Takes over the port the stopped server used, so the address stays the same and the
        // certificate alone differs. It goes away at the end of each round, which frees the port
        // for the next one.
        HostileServer stranger({}, m_Server.Port());
        std::vector<std::string> args = {"check", Address()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // The password is in the environment of this run, so the tool had it and could have sent
        // it.
        const SRun run = Run(args);
        EXPECT_EQ(run.exitCode, 2) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << "\n" << run.output;
        ExpectNothingSent(stranger, c.name);
    }
    // The refused certificate must not replace the recorded one, or the next run would accept it.
    EXPECT_EQ(ReadText(list), Address() + " " + known + "\n");

    // The house's server back, named with --fingerprint in openssl's form.
    ASSERT_TRUE(m_Server.Start()) << m_Server.Output();
    const SRun named = Run(
        {"check", Address(), "--fingerprint", std::string(MurmurServer::CertificateFingerprint())});
    // 1 means that the login worked and the rules were judged; a refused certificate would give 2.
    EXPECT_EQ(named.exitCode, 1) << named.output;
}

TEST_F(VoiceAdminTool, RefusesAListOfKnownServersItCannotTrust) {
    // A correct entry for the real server, so that a refusal can come only from the state of the
    // file or folder and not from its fingerprint.
    const std::string line = Address() + " " + Fingerprint(MurmurServer::CertificateFingerprint());
    struct Case {
        const char* name;
        std::string text;                                 // the file's
        // Runs after the file is in place and returns whether the change succeeded; errno then
        // gives the reason in the assertion.
        std::function<bool(const std::string&)> arrange;  // given the zelto folder
        std::string message;
    };
    // For the cases in which the text alone is wrong.
    const auto plain = [](const std::string&) { return true; };
    const Case cases[] = {
        {"a line that is no entry", line + "\nnot an entry\n", plain,
         "voice-servers, line 2: not \"HOST:PORT FINGERPRINT\""},
        {"a second line for one server", line + "\n" + line + "\n", plain,
         "voice-servers, line 2: a second line for " + Address()},
        {"another user's file", line + "\n",
         [](const std::string& folder) {
             // Giving a file to another user needs root's rights; without them the assertion on
             // arrange ends the test.
             return chown((folder + "/voice-servers").c_str(), 65534, 65534) == 0;
         },
         "voice-servers belongs to another user; it is not used"},
        {"a file others may change", line + "\n",
         [](const std::string& folder) {
             return chmod((folder + "/voice-servers").c_str(), 0666) == 0;
         },
         "voice-servers may be changed by other users"},
        {"a link in the file's place", line + "\n",
         [](const std::string& folder) {
             // The link's target is relative and is resolved from the folder that holds the link,
             // so it leads to the renamed file.
             return rename((folder + "/voice-servers").c_str(), (folder + "/real").c_str()) == 0 &&
                    symlink("real", (folder + "/voice-servers").c_str()) == 0;
         },
         "voice-servers is a symbolic link; it is not followed"},
        {"a link in the folder's place", line + "\n",
         [](const std::string& folder) {
             // The whole folder moves aside and an absolute link takes its place; the list behind
             // it is still readable and correct, so the link alone is the reason to refuse.
             return rename(folder.c_str(), (folder + "-real").c_str()) == 0 &&
                    symlink((folder + "-real").c_str(), folder.c_str()) == 0;
         },
         "zelto is a symbolic link or no folder"},
    };
    int number = 0;
    for (const Case& c : cases) {
        // A folder of its own for each case, config-1, config-2 and so on, because arrange leaves
        // links and changed owners behind.
        const std::string config = m_Folder.File("config-" + std::to_string(++number));
        const std::string folder = config + "/zelto";
        ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_TRUE(WriteFile("config-" + std::to_string(number) + "/zelto/voice-servers", c.text));
        // Correct modes first, so that what arrange changes afterwards is the one thing wrong.
        ASSERT_EQ(chmod((folder + "/voice-servers").c_str(), 0600), 0);
        ASSERT_TRUE(c.arrange(folder)) << c.name << ": " << std::strerror(errno);
        // Both commands read the list before they log in, so both have to refuse it.
        const std::vector<std::string> runs[] = {
            {"check", Address()}, {"lock", Address(), "--token-file", m_Folder.File("token")}};
        for (const std::vector<std::string>& args : runs) {
            const SRun run =
                Run(args, {std::string("ZELTO_SUPERUSER_PASSWORD=") + kSuperUserPassword,
                           "XDG_CONFIG_HOME=" + config});
            EXPECT_EQ(run.exitCode, 2) << c.name << " " << args[0] << "\n" << run.output;
            EXPECT_NE(run.output.find(c.message), std::string::npos)
                << c.name << " " << args[0] << "\n"
                << run.output;
        }
        // Read through the links too: the tool must not repair or rewrite a list that it refuses.
        EXPECT_EQ(ReadText(folder + "/voice-servers"), c.text) << c.name << ": overwritten";
    }
    // Nothing of that locked the server.
    EXPECT_EQ(Run({"check", Address()}).exitCode, 1);
}

TEST_F(VoiceAdminTool, JudgesAndLocksEveryChannel) {
    namespace Perm = voicesdk::MumblePermission;
    // The root locked as a lock of the root alone left it, and below it a
    // channel of its own rules where all may speak, with one that inherits them.
    uint32_t side = 0, inner = 0;
    {
        CServerAdmin admin;
        ASSERT_TRUE(LogIn(admin));
        ASSERT_EQ(admin.MakeChannel(0, "side", side), CServerAdmin::EResult::Ok) << admin.Detail();
        ASSERT_EQ(admin.MakeChannel(side, "inner", inner), CServerAdmin::EResult::Ok)
            << admin.Detail();
        // The channel list this login holds must already know the new channel and its parent.
        ASSERT_EQ(admin.Channels().at(inner).nParent, side);
        CSpeakerLock::SChannelRules root, rules;
        ASSERT_EQ(admin.QueryRules(0, root), CServerAdmin::EResult::Ok);
        // Locks the root through the library, not the tool, so the channels below stay as they
        // are.
        ASSERT_EQ(admin.SetRules(CSpeakerLock::Locked(root, kToken)), CServerAdmin::EResult::Ok);
        ASSERT_EQ(admin.QueryRules(side, rules), CServerAdmin::EResult::Ok) << admin.Detail();
        // Cuts side off from the root's lock; it then starts from murmur's defaults, to which the
        // rule below adds an explicit grant for all.
        rules.bInheritRules = false;
        CSpeakerLock::SRule everyone;
        everyone.strGroup = "all";
        everyone.nGrant = Perm::kSpeak;
        rules.aRules.push_back(everyone);
        ASSERT_EQ(admin.SetRules(rules), CServerAdmin::EResult::Ok);
    }
    const std::string sideRules = RulesText(Rules(side));

    const SRun open = Run({"check", Address()});
    EXPECT_EQ(open.exitCode, 1) << open.output;
    EXPECT_NE(open.output.find(Address() +
                               " is not locked: channels open to users without a speaker token: "),
              std::string::npos)
        << open.output;
    // The rule grants speech alone; whispering and text come from the defaults, since nothing is
    // inherited. The comma shows that another channel follows, and the line break below that inner
    // is the last.
    EXPECT_NE(open.output.find("/side (speak, whisper, write text), "), std::string::npos)
        << open.output;
    EXPECT_NE(open.output.find("/side/inner (speak, whisper, write text)\n"), std::string::npos)
        << open.output;

    const SRun locked = Run({"lock", Address(), "--token-file", m_Folder.File("token")});
    EXPECT_EQ(locked.exitCode, 0) << locked.output;
    EXPECT_NE(locked.output.find("let users without the token speak: "), std::string::npos)
        << locked.output;
    const SRun check = Run({"check", Address()});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // The root, side and inner make three channels, and all of them share the one token.
    EXPECT_NE(check.output.find("(1 token, 3 channels)"), std::string::npos) << check.output;
    // The channel keeps its own rules and its choice not to inherit; the
    // lock's come after them. The one that inherits needed nothing.
    const CSpeakerLock::SChannelRules after = Rules(side);
    EXPECT_FALSE(after.bInheritRules);
    // The channel's own grant for all stays in the list and is outranked by the lock's rules that
    // follow it.
    EXPECT_EQ(RulesText(after).substr(0, sideRules.size()), sideRules);
    // The grant for all and the lock's two rules. Rules marked as inherited belong to a parent and
    // are not counted.
    EXPECT_EQ(std::count_if(after.aRules.begin(), after.aRules.end(),
                            [](const CSpeakerLock::SRule& rule) { return !rule.bInherited; }),
              3)
        << RulesText(after);
    const CSpeakerLock::SChannelRules below = Rules(inner);
    // Inner is closed through side, so the lock must not have written rules of its own there.
    EXPECT_TRUE(std::none_of(below.aRules.begin(), below.aRules.end(),
                             [](const CSpeakerLock::SRule& rule) { return !rule.bInherited; }))
        << RulesText(below);
}

}  // namespace
