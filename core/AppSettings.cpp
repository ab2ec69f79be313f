#include "core/AppSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "core/CAddressPolicy.h"
#include "core/ProgramPlaces.h"
#include "platform/CProfileFile.h"
#include "platform/Cp936.h"
#include "platform/ExeFolder.h"
#include "platform/FileName.h"

namespace core {

namespace AppSettings {

// The embedded demo auction site listens on loopback; see tools/demo.
const char* const kDefaultConfigUrl = "http://127.0.0.1:8960/auction2.json";

namespace {

// A value runs to the end of its line, so no value is a line feed: it stands for a missing key.
const char* const kMissing = "\n";

// The value of the first settings file that has the key.
std::string FirstValue(const std::vector<std::string>& files, const char* key,
                       const std::string& fallback, size_t bufferSize) {
    for (const std::string& file : files) {
        std::string value =
            platform::CProfileFile::GetString(file, "config", key, kMissing, bufferSize);
        if (value != kMissing) return value;
    }
    return fallback;
}

// The file's texts are code page 936, as the program has always stored them; a value's bound
// counts those bytes.
std::string ReadConfig(const char* key, const std::string& fallback, size_t bufferSize) {
    return platform::Cp936ToUtf8(
        FirstValue(ProgramPlaces::SettingsFiles(), key, fallback, bufferSize));
}

}  // namespace

std::string SettingsPath() { return ProgramPlaces::SettingsFiles().front(); }
std::string RelayControlPath() { return ProgramPlaces::RelayControlFolder() + "config.ini"; }

std::string ConfigUrl() { return ReadConfig("ConfigURL", kDefaultConfigUrl, 280); }
bool MouseRightAllowed() { return ReadConfig("MouseRight", "false", 20) == "true"; }

// An ASCII address, whatever the file-name encoding.
std::string LocalStartPage() {
    return platform::FileNameToUri(platform::GetExeFolder() + "start.htm");
}

std::string HomeUrl() {
    const std::string url = ReadConfig("HomeURL", "", 280);
    return url.empty() ? LocalStartPage() : CAddressPolicy::PageToShow(url, "HomeURL");
}
std::string SearchUrl() {
    return CAddressPolicy::PageToShow(ReadConfig("SearchURL", "https://duckduckgo.com/", 280),
                                      "SearchURL");
}

// A key of 256 hexadecimal digits is the longest the decryptor accepts; the
// buffers leave room for it and its terminating zero.
std::string RsaModulus() { return ReadConfig("RsaN", "", 258); }
std::string RsaExponent() { return ReadConfig("RsaD", "10001", 258); }
std::string RsaSecondExponent() { return ReadConfig("RsaE", "", 258); }

// The token comes from the first settings file that has the key, and its mode
// is that of this file: the file is opened once, checked by its descriptor and
// read through it, so a name swapped in between (a symlink, a rename) changes
// neither. The buffer is longer than any token a voice server matches, so that
// one cut short by it is refused by the voice library rather than sent cut.
SpeakerTokenSetting ReadSpeakerToken() {
    SpeakerTokenSetting setting;
    for (const std::string& path : ProgramPlaces::SettingsFiles()) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        std::string token = kMissing;
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            token = platform::CProfileFile::GetString("/proc/self/fd/" + std::to_string(fd),
                                                      "config", "SpeakerToken", kMissing, 1024);
        }
        close(fd);
        if (token == kMissing) continue;
        token = platform::Cp936ToUtf8(token);
        if (token.empty()) return setting;
        if ((info.st_mode & 044) != 0) {
            setting.bTooOpen = true;
            setting.nMode = static_cast<unsigned>(info.st_mode & 07777);
            setting.strPath = path;
            return setting;
        }
        setting.strToken = std::move(token);
        return setting;
    }
    return setting;
}

// Room for forty fingerprints written with colons. A longer list is cut, which
// leaves a broken last entry or fewer servers: either way no server more than
// the file names is trusted.
std::string ServerCertificates() { return ReadConfig("ServerCertificates", "", 4096); }

}  // namespace AppSettings

}  // namespace core
