#pragma once
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Private-profile (INI) files with the rules of the Windows profile functions:
// section and key names match without regard to letter case, the first match
// counts, values run to the end of the line (surrounding blanks and one pair of
// quotes removed), the file is created on the first write, and all other keys
// and sections are kept.
//
// Writes are whole and race-free across processes: each write takes an
// exclusive lock on a companion lock file, reads the current file, writes a new
// file beside it and renames it into place. Readers never see a torn file.
// The lock is waited for at most kLockWaitMs; a write that did not get it is
// not done (false), and the caller may try again later. Files are made 0600.
class CProfileFile {
public:
    // GetPrivateProfileStringA: at most bufferSize - 1 bytes of the value.
    static std::string GetString(const std::string& path, const std::string& section,
                                 const std::string& key, const std::string& defaultValue,
                                 size_t bufferSize = 4096);
    // GetPrivateProfileIntA: leading blanks, optional sign, decimal digits (or 0x
    // hexadecimal); a present key without digits gives 0; a missing key gives the default.
    static int GetInt(const std::string& path, const std::string& section, const std::string& key,
                      int defaultValue);
    // WritePrivateProfileStringA. False when the file cannot be written.
    static bool WriteString(const std::string& path, const std::string& section,
                            const std::string& key, const std::string& value);
    // Several keys of one section in one locked rewrite: all or none. A file
    // that holds these values already is not rewritten (a relay reports the
    // same values twice a second).
    static bool WriteStrings(const std::string& path, const std::string& section,
                             const std::vector<std::pair<std::string, std::string>>& entries);

    static constexpr int kLockWaitMs = 200;
};

}  // namespace platform
