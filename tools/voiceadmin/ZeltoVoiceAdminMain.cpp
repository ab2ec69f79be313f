// zelto-voice-admin: keeps a voice server's floor to the auctioneer. It logs
// in to a Mumble server as its SuperUser, with the program's own voice
// library, and sets or checks the rules of every channel (CSpeakerLock).
//
//   zelto-voice-admin fingerprint HOST:PORT
//   zelto-voice-admin lock HOST:PORT --token-file FILE [--fingerprint FP]
//   zelto-voice-admin check HOST:PORT [--fingerprint FP]
//
// `fingerprint` completes the TLS handshake only and prints the SHA-256
// fingerprint of the server's certificate, as config.ini's ServerCertificates
// takes it. `lock` and `check` send the password only to a server they
// trust: the one whose certificate --fingerprint names, or else the one
// recorded for the address at first contact in the list of known voice
// servers (CKnownServers); a server that presents another certificate is left
// before anything but the handshake was sent. First contact, and a
// --fingerprint that differs from the record, record the fingerprint and say
// so on standard error.
//
// The SuperUser password comes from ZELTO_SUPERUSER_PASSWORD or is typed at a
// prompt (a line of standard input when that is no terminal), never from an
// argument, so that it does not show in the process list; the speaker token
// likewise comes from a file. Exit status: 0 done (check: locked), 1 check:
// not locked, 2 anything that went wrong, with a message on standard error.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/voiceadmin/CKnownServers.h"
#include "tools/voiceadmin/CSpeakerLock.h"
#include "voicesdk/admin/CServerAdmin.h"
#include "voicesdk/transport/CertificateFingerprint.h"
#include "voicesdk/wire/AccessToken.h"

namespace AccessToken = voicesdk::AccessToken;
namespace CertificateFingerprint = voicesdk::CertificateFingerprint;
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
    std::string fingerprintText;  // --fingerprint as given
    std::optional<std::string> fingerprint;
};

int Usage() {
    std::cerr
        << "usage: zelto-voice-admin fingerprint HOST:PORT\n"
           "       zelto-voice-admin lock HOST:PORT --token-file FILE [--fingerprint FP]\n"
           "       zelto-voice-admin check HOST:PORT [--fingerprint FP]\n"
           "fingerprint prints the SHA-256 fingerprint of the server's certificate (what\n"
           "config.ini's ServerCertificates takes) and sends nothing but the TLS handshake.\n"
           "lock and check send the SuperUser password only to the server whose certificate\n"
           "has the fingerprint FP (64 hexadecimal digits, colons allowed) or, without\n"
           "--fingerprint, the one recorded for HOST:PORT at first contact in\n"
           "$XDG_CONFIG_HOME/zelto/voice-servers (~/.config/zelto/voice-servers); what they\n"
           "record is said on standard error.\n"
           "lock sets the root channel's rules and gives every channel that does not inherit\n"
           "them, or lets users without the token speak, the same rules after its own.\n"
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
        } else if (arg == "--fingerprint" && i + 1 < argc && args.fingerprintText.empty()) {
            args.fingerprintText = argv[++i];
            if (args.fingerprintText.empty()) return false;
        } else if (arg.rfind("--", 0) != 0 && args.address.empty()) {
            args.address = arg;
        } else {
            return false;
        }
    }
    if (args.address.empty()) return false;
    if (args.command == "fingerprint")
        return args.tokenFile.empty() && args.fingerprintText.empty();
    if (args.command == "lock") return !args.tokenFile.empty();
    return args.command == "check" && args.tokenFile.empty();
}

// The address as the list of known servers keys it: the host in lowercase,
// an IPv6 host in brackets.
std::string KnownAs(const Arguments& args) {
    std::string host = args.host;
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return host + ":" + std::to_string(args.port);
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
    } else if (const std::string problem = AccessToken::Problem(token); !problem.empty()) {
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

// Every channel the server announced, with its rules.
EResult ReadChannels(CServerAdmin& admin, CSpeakerLock::SChannels& channels) {
    channels.clear();
    std::map<uint32_t, CServerAdmin::SChannel> announced = admin.Channels();
    announced.try_emplace(CSpeakerLock::kRootChannel);
    for (const auto& [id, channel] : announced) {
        CSpeakerLock::SChannel& entry = channels[id];
        if (id != CSpeakerLock::kRootChannel) entry.nParent = channel.nParent;
        entry.strName = channel.strName;
        if (EResult result = admin.QueryRules(id, entry.rules); result != EResult::Ok)
            return result;
    }
    return EResult::Ok;
}

// "Root/side (speak, whisper), ...": the open channels and what they let
// users without a token do.
std::string OpenText(const CSpeakerLock::SChannels& channels, const std::vector<uint32_t>& open) {
    std::string text;
    for (uint32_t id : open) {
        text += (text.empty() ? "" : ", ") + CSpeakerLock::ChannelPath(channels, id) + " (" +
                CSpeakerLock::BitsText(CSpeakerLock::OpenBits(channels, id)) + ")";
    }
    return text;
}

int Lock(CServerAdmin& admin, const Arguments& args, const std::string& token) {
    CSpeakerLock::SChannels current;
    EResult result = ReadChannels(admin, current);
    CSpeakerLock::SChannels changed;
    if (result == EResult::Ok) changed = CSpeakerLock::LockedChannels(current, token);
    for (const auto& entry : changed) {
        if (result == EResult::Ok) result = admin.SetRules(entry.second.rules);
    }
    // Murmur does not answer a change: what it kept is read back.
    CSpeakerLock::SChannels kept;
    if (result == EResult::Ok) result = ReadChannels(admin, kept);
    if (result != EResult::Ok) return Fail(Explain(result, args, admin));
    const CSpeakerLock::SChannelRules& root = kept[CSpeakerLock::kRootChannel].rules;
    const CSpeakerLock::SVerdict verdict = CSpeakerLock::Judge(root);
    const bool tokenKept = std::any_of(root.aRules.begin(), root.aRules.end(), [&](const auto& r) {
        return r.strGroup == AccessToken::GroupName(token);
    });
    if (!verdict.bLocked || !tokenKept)
        return Fail(args.address + " did not keep the rules it was given");
    // The lock denies everything but changing the rules; a rule of the
    // house's that lets everyone do that is the house's to remove.
    if (const std::vector<uint32_t> open = CSpeakerLock::OpenChannels(kept); !open.empty())
        return Fail(args.address + " stays open after the lock: " + OpenText(kept, open) +
                    "; a rule of the server's own lets everyone change the rules there: remove "
                    "it, then lock again");
    std::cout << "locked " << args.address
              << ": the root channel's rules, for it and every sub-channel that inherits them:\n"
              << CSpeakerLock::Describe(root, UserNames(admin, root.aRules));
    std::string others;
    for (const auto& entry : changed) {
        if (entry.first != CSpeakerLock::kRootChannel)
            others += (others.empty() ? "" : ", ") + CSpeakerLock::ChannelPath(kept, entry.first);
    }
    if (!others.empty())
        std::cout << "  the same two rules after their own in the channels that do not inherit "
                     "them or let users without the token speak: "
                  << others << "\n";
    return kLocked;
}

int Check(CServerAdmin& admin, const Arguments& args) {
    CSpeakerLock::SChannels channels;
    const EResult result = ReadChannels(admin, channels);
    if (result != EResult::Ok) return Fail(Explain(result, args, admin));
    const CSpeakerLock::SVerdict verdict =
        CSpeakerLock::Judge(channels[CSpeakerLock::kRootChannel].rules);
    const std::vector<uint32_t> open = CSpeakerLock::OpenChannels(channels);
    if (verdict.bLocked && open.empty()) {
        std::cout << args.address << " is locked: everyone may enter and listen, and only holders "
                  << "of a speaker token may speak (" << verdict.nTokenRules << " token"
                  << (verdict.nTokenRules == 1 ? "" : "s") << ", " << channels.size() << " channel"
                  << (channels.size() == 1 ? "" : "s") << ")\n";
        return kLocked;
    }
    std::cout << args.address << " is not locked: ";
    if (!verdict.bLocked) {
        std::cout << verdict.strWhy;
        if (!verdict.aOthers.empty())
            std::cout << " ("
                      << CSpeakerLock::Owners(verdict.aOthers, UserNames(admin, verdict.aOthers))
                      << ")";
        if (!open.empty()) std::cout << "; ";
    }
    if (!open.empty())
        std::cout << "channels open to users without a speaker token: " << OpenText(channels, open);
    std::cout << "\n";
    return kNotLocked;
}

// Whether the connected server is the one the password may go to: the one
// --fingerprint names, else the one recorded for the address, else (first
// contact) any, which is then recorded. Says why not.
bool Trusted(const CServerAdmin& admin, const Arguments& args, CKnownServers& known) {
    const std::string& presented = admin.PeerFingerprint();
    const std::string address = KnownAs(args);
    const std::optional<std::string> recorded = known.Find(address);
    const std::string notSent = ": it may not be the house's server, so no password was sent";
    if (args.fingerprint && presented != *args.fingerprint) {
        Fail(args.address + " presented the certificate fingerprint " + presented +
             ", not the one given with --fingerprint (" + *args.fingerprint + ")" + notSent);
        return false;
    }
    if (!args.fingerprint && recorded && presented != *recorded) {
        Fail(args.address + " presented the certificate fingerprint " + presented +
             ", not the one recorded for it in " + known.Path() + " (" + *recorded + ")" + notSent +
             ". If its certificate was changed on purpose, check the new fingerprint on the "
             "server machine (zelto-voice-admin fingerprint " +
             args.address +
             " there, or openssl x509 -fingerprint -sha256 of murmur's certificate) and run "
             "again with --fingerprint and the new fingerprint");
        return false;
    }
    if (recorded == presented) return true;
    std::string error;
    if (!known.Record(address, presented, error)) {
        Fail(error);
        return false;
    }
    std::cerr << "zelto-voice-admin: "
              << (recorded ? "new certificate for " : "first contact with ") << args.address
              << ": recorded its certificate fingerprint " << presented << " in " << known.Path()
              << "\n";
    return true;
}

int PrintFingerprint(const Arguments& args) {
    CServerAdmin admin;
    const EResult connected = admin.Connect(args.host, args.port);
    if (connected != EResult::Ok) return Fail(Explain(connected, args, admin));
    std::cout << admin.PeerFingerprint() << "\n";
    return kLocked;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!Parse(argc, argv, args)) return Usage();
    if (!SplitAddress(args)) return Fail("HOST:PORT expected, not \"" + args.address + "\"");
    if (args.command == "fingerprint") return PrintFingerprint(args);
    if (!args.fingerprintText.empty()) {
        args.fingerprint = CertificateFingerprint::Parse(args.fingerprintText);
        if (!args.fingerprint)
            return Fail(
                "--fingerprint takes a SHA-256 fingerprint (64 hexadecimal digits, colons "
                "allowed), not \"" +
                args.fingerprintText + "\"");
    }
    std::string token, password, error;
    if (!args.tokenFile.empty() && !ReadToken(args.tokenFile, token, error)) return Fail(error);
    if (!ReadPassword(args.address, password, error)) return Fail(error);
    CKnownServers known(CKnownServers::DefaultFolder());
    if (!known.Load(error)) return Fail(error);

    CServerAdmin admin;
    const EResult connected = admin.Connect(args.host, args.port);
    if (connected != EResult::Ok) return Fail(Explain(connected, args, admin));
    if (!Trusted(admin, args, known)) return kFailed;
    const EResult login = admin.LogIn(kSuperUser, password);
    if (login != EResult::Ok) return Fail(Explain(login, args, admin));
    return args.command == "lock" ? Lock(admin, args, token) : Check(admin, args);
}
