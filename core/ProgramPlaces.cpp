#include "core/ProgramPlaces.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/ExeFolder.h"

namespace core {

namespace ProgramPlaces {

const char* const kHouseSettingsFile = "/etc/zelto/config.ini";

namespace {

std::mutex g_houseMutex;
std::string g_houseOverride;

std::string HouseSettingsFile() {
    std::lock_guard<std::mutex> lock(g_houseMutex);
    return g_houseOverride.empty() ? std::string(kHouseSettingsFile) : g_houseOverride;
}

bool InOwnGroups(gid_t group) {
    if (group == getegid()) return true;
    gid_t groups[256];
    const int count = getgroups(256, groups);
    for (int i = 0; i < count; ++i)
        if (groups[i] == group) return true;
    return false;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return "/";
}

// An XDG base folder: the variable when it holds an absolute path, as the XDG
// rules say, else the default under the home folder. No trailing '/'.
std::string BaseFolder(const char* variable, const char* underHome) {
    const char* value = std::getenv(variable);
    std::string folder =
        value && value[0] == '/' ? std::string(value) : HomeFolder() + "/" + underHome;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

void MakeFolder(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
    mkdir(path.c_str(), 0700);
}

// Every missing level of `path` (absolute, ending with '/').
void MakeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        MakeFolder(path.substr(0, slash));
}

#ifdef ZELTO_SYSTEM_INSTALL
constexpr bool kSystemInstall = true;
#else
constexpr bool kSystemInstall = false;
#endif

}  // namespace

bool ProgramFolderWritable() {
    // The package's folder under /usr belongs to the system, also when root runs the program.
    if (kSystemInstall) return false;
    const std::string folder = platform::GetExeFolder();
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    struct statvfs mount {};
    if (statvfs(folder.c_str(), &mount) == 0 && (mount.f_flag & ST_RDONLY) != 0) return false;
    mode_t bit = S_IWOTH;
    if (info.st_uid == geteuid()) {
        bit = S_IWUSR;
    } else if (InOwnGroups(info.st_gid)) {
        bit = S_IWGRP;
    }
    return (info.st_mode & bit) != 0;
}

std::vector<std::string> SettingsFiles() {
    if (ProgramFolderWritable()) return {platform::GetExeFolder() + "config.ini"};
    return {BaseFolder("XDG_CONFIG_HOME", ".config") + "/zelto/config.ini", HouseSettingsFile()};
}

std::string StateFolder() {
    if (ProgramFolderWritable()) return platform::GetExeFolder();
    return BaseFolder("XDG_STATE_HOME", ".local/state") + "/zelto/";
}

std::string LogFolder() { return StateFolder() + "log/"; }
std::string RelayControlFolder() { return StateFolder() + "last/"; }

std::string RelayCopyPath() {
    return ProgramFolderWritable() ? platform::GetExeFolder() + "last/zelto.exe" : std::string();
}

void EnsureStateFolders(bool withLog) {
    const std::string state = StateFolder();
    if (!ProgramFolderWritable()) MakeFolders(state);
    MakeFolder(state + "last");
    if (withLog) MakeFolder(state + "log");
}

void OverrideHouseSettingsForTesting(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_houseMutex);
    g_houseOverride = path;
}

}  // namespace ProgramPlaces

}  // namespace core
