// zelto-voice-admin: keeps a voice server's floor to the auctioneer. It logs
// in to a Mumble server as its SuperUser, with the program's own voice
// library, and sets or checks the root channel's rules (CSpeakerLock).
//
//   zelto-voice-admin lock HOST:PORT --token-file FILE
//   zelto-voice-admin check HOST:PORT
//
// The SuperUser password comes from ZELTO_SUPERUSER_PASSWORD or is typed at a
// prompt (a line of standard input when that is no terminal), never from an
// argument, so that it does not show in the process list; the speaker token
// likewise comes from a file. Exit status: 0 done (check: locked), 1 check:
// not locked, 2 anything that went wrong, with a message on standard error.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tools/voiceadmin/CSpeakerLock.h"
#include "voicesdk/CAccessToken.h"
#include "voicesdk/CServerAdmin.h"

using voicesdk::CAccessToken;
using voicesdk::CServerAdmin;
using EResult = voicesdk::CServerAdmin::EResult;

namespace {

constexpr int kLocked = 0;
constexpr int kNotLocked = 1;
constexpr int kFailed = 2;
constexpr const char* kSuperUser = "SuperUser";
constexpr const char* kPasswordVariable = "ZELTO_SUPERUSER_PASSWORD";
// Longer than any token or password; what goes beyond is refused, not read.
constexpr size_t kMaxLine = 1024;

struct Arguments {
    std::string command;
    std::string address;  // HOST:PORT as given
    std::string host;
    uint16_t port = 0;
    std::string tokenFile;
};

int Usage() {
    std::cerr << "usage: zelto-voice-admin lock HOST:PORT --token-file FILE\n"
                 "       zelto-voice-admin check HOST:PORT\n"
                 "The SuperUser password is read from "
              << kPasswordVariable
              << " or typed at the prompt.\n"
                 "Exit status: 0 done (check: locked), 1 check: not locked, 2 an error.\n";
    return kFailed;
}

int Fail(const std::string& message) {
    std::cerr << "zelto-voice-admin: " << message << "\n";
    return kFailed;
}

// HOST:PORT, the port 1 to 65535; an IPv6 host in brackets.
bool SplitAddress(Arguments& args) {
    const size_t colon = args.address.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    args.host = args.address.substr(0, colon);
    if (args.host.size() > 2 && args.host.front() == '[' && args.host.back() == ']')
        args.host = args.host.substr(1, args.host.size() - 2);
    const std::string port = args.address.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long number = std::strtol(port.c_str(), nullptr, 10);
    if (number < 1 || number > 65535) return false;
    args.port = static_cast<uint16_t>(number);
    return true;
}

bool Parse(int argc, char** argv, Arguments& args) {
    if (argc < 3) return false;
    args.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--token-file" && i + 1 < argc && args.tokenFile.empty()) {
            args.tokenFile = argv[++i];
        } else if (arg.rfind("--", 0) != 0 && args.address.empty()) {
            args.address = arg;
        } else {
            return false;
        }
    }
    if (args.address.empty()) return false;
    if (args.command == "lock") return !args.tokenFile.empty();
    return args.command == "check" && args.tokenFile.empty();
}

// One line of at most kMaxLine bytes from `file`, without its line end.
bool ReadLine(std::FILE* file, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) {
        if (line.size() == kMaxLine) {
            tooLong = true;
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return !std::ferror(file);
}

// The token: the file's one line (its line end and blank lines after it aside).
bool ReadToken(const std::string& path, std::string& token, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot read the token file " + path + ": " + std::strerror(errno);
        return false;
    }
    char buffer[kMaxLine + 1];
    const size_t got = std::fread(buffer, 1, sizeof buffer, file);
    const int readError = std::ferror(file) ? errno : 0;
    std::fclose(file);
    token.assign(buffer, got);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    if (readError != 0) {
        error = "cannot read the token file " + path + ": " + std::strerror(readError);
    } else if (got > kMaxLine || token.find_first_of("\r\n") != std::string::npos) {
        error = "the token file " + path + " must hold the token alone, on one line";
    } else if (token.empty()) {
        error = "the token file " + path + " is empty";
    } else if (const std::string problem = CAccessToken::Problem(token); !problem.empty()) {
        error = "the token in " + path + " cannot be used: " + problem;
    }
    return error.empty();
}

// Typed without echo at a terminal; a line of standard input otherwise.
bool ReadPassword(const std::string& address, std::string& password, std::string& error) {
    if (const char* given = std::getenv(kPasswordVariable)) {
        password = given;
        if (password.empty()) error = std::string(kPasswordVariable) + " is empty";
        return !password.empty();
    }
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios before{};
    if (terminal) {
        std::cerr << "SuperUser password for " << address << ": " << std::flush;
        tcgetattr(STDIN_FILENO, &before);
        termios quiet = before;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool tooLong = false;
    const bool read = ReadLine(stdin, password, tooLong);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
        std::cerr << "\n";
    }
    if (!read || tooLong || password.empty())
        error = "no SuperUser password given (set " + std::string(kPasswordVariable) +
                " or type it at the prompt)";
    return error.empty();
}

std::string Explain(EResult result, const Arguments& args, const CServerAdmin& admin) {
    const std::string& detail = admin.Detail();
    switch (result) {
        case EResult::Ok:
            return std::string();
        case EResult::Unreachable:
            return "cannot reach the voice server " + args.address + ": " + detail;
        case EResult::WrongPassword:
            return args.address + " did not accept the SuperUser password";
        case EResult::Refused:
            return args.address + " refused the SuperUser login: " + detail;
        case EResult::Denied:
            return args.address + " did not let SuperUser change its rules: " + detail;
        case EResult::NoAnswer:
            return args.address + " did not answer in time (" + detail + ")";
        case EResult::Broken:
            return "the connection to " + args.address + " broke: " + detail;
    }
    return detail;
}

// Names of the users `rules` name; a failed query leaves them unnamed.
std::map<uint32_t, std::string> UserNames(CServerAdmin& admin,
                                          const std::vector<CSpeakerLock::SRule>& rules) {
    std::map<uint32_t, std::string> names;
    const std::vector<uint32_t> users = CSpeakerLock::UsersIn(rules);
    if (!users.empty()) admin.QueryUserNames(users, names);
    return names;
}

int Lock(CServerAdmin& admin, const Arguments& args, const std::string& token) {
    CSpeakerLock::SChannelRules current;
    EResult result = admin.QueryRules(CSpeakerLock::kRootChannel, current);
    if (result == EResult::Ok) result = admin.SetRules(CSpeakerLock::Locked(current, token));
    // Murmur does not answer a change: what it kept is read back.
    CSpeakerLock::SChannelRules kept;
    if (result == EResult::Ok) result = admin.QueryRules(CSpeakerLock::kRootChannel, kept);
    if (result != EResult::Ok) return Fail(Explain(result, args, admin));
    const CSpeakerLock::SVerdict verdict = CSpeakerLock::Judge(kept);
    const bool tokenKept = std::any_of(kept.aRules.begin(), kept.aRules.end(), [&](const auto& r) {
        return r.strGroup == CAccessToken::GroupName(token);
    });
    if (!verdict.bLocked || !tokenKept)
        return Fail(args.address + " did not keep the rules it was given");
    std::cout << "locked " << args.address
              << ": the root channel's rules, for it and every sub-channel that inherits them:\n"
              << CSpeakerLock::Describe(kept, UserNames(admin, kept.aRules));
    return kLocked;
}

int Check(CServerAdmin& admin, const Arguments& args) {
    CSpeakerLock::SChannelRules rules;
    const EResult result = admin.QueryRules(CSpeakerLock::kRootChannel, rules);
    if (result != EResult::Ok) return Fail(Explain(result, args, admin));
    const CSpeakerLock::SVerdict verdict = CSpeakerLock::Judge(rules);
    if (verdict.bLocked) {
        std::cout << args.address << " is locked: everyone may enter and listen, and only holders "
                  << "of a speaker token may speak (" << verdict.nTokenRules << " token"
                  << (verdict.nTokenRules == 1 ? "" : "s") << ")\n";
        return kLocked;
    }
    std::cout << args.address << " is not locked: " << verdict.strWhy;
    if (!verdict.aOthers.empty())
        std::cout << " ("
                  << CSpeakerLock::Owners(verdict.aOthers, UserNames(admin, verdict.aOthers))
                  << ")";
    std::cout << "\n";
    return kNotLocked;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!Parse(argc, argv, args)) return Usage();
    if (!SplitAddress(args)) return Fail("HOST:PORT expected, not \"" + args.address + "\"");
    std::string token, password, error;
    if (!args.tokenFile.empty() && !ReadToken(args.tokenFile, token, error)) return Fail(error);
    if (!ReadPassword(args.address, password, error)) return Fail(error);

    CServerAdmin admin;
    const EResult login = admin.LogIn(args.host, args.port, kSuperUser, password);
    if (login != EResult::Ok) return Fail(Explain(login, args, admin));
    return args.command == "lock" ? Lock(admin, args, token) : Check(admin, args);
}
