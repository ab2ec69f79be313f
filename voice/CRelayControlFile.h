#pragma once
#include <string>
#include <utility>
#include <vector>

namespace voice {

// The relay control file last/config.ini beside the executable, section
// "config", shared by a talking client and its relays. Slot N has the key
// "-tsclient00N" ("0" run, "1" end) and the report keys "<slot key>_status"
// and "<slot key>_num". The path is built afresh on every access, so a test
// that moves the executable folder moves the file with it.
class CRelayControlFile {
public:
    static std::string Path();
    static std::string SlotKey(int slot);
    static std::string StatusKey(int slot);
    static std::string NumKey(int slot);

    // False when the file could not be written now, for instance because
    // another process held its lock longer than the profile layer waits.
    static bool WriteKey(const std::string& key, const std::string& value);
    // All keys in one rewrite of the file, or none.
    static bool WriteKeys(const std::vector<std::pair<std::string, std::string>>& entries);
    static int ReadInt(const std::string& key, int defaultValue);
};

}  // namespace voice
