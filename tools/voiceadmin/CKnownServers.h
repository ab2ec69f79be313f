#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The voice servers zelto-voice-admin has met, each address with the SHA-256
// fingerprint of the certificate it presented the first time (or the one the
// house named since): the file `voice-servers` in a folder of the user's
// (`$XDG_CONFIG_HOME/zelto`, by default `~/.config/zelto`). One line per
// server, "HOST:PORT FINGERPRINT"; blank lines are allowed.
//
// The file is the user's own: it is never opened through a symbolic link, it
// and its folder must belong to the user and be writable by no one else, and
// a file that breaks these rules or cannot be read as above is refused (never
// overwritten). New files are made with mode 0600, new folders with 0700. A
// change replaces the file at once (a temporary file renamed over it) while
// the folder is locked, so two runs side by side lose nothing.
//
// One thread uses an object.
class CKnownServers {
public:
    // Larger than any house's list; a larger file is refused, not read.
    static constexpr size_t kMaxFileBytes = 1 << 20;
    static constexpr const char* kFileName = "voice-servers";

    explicit CKnownServers(std::string folder) : m_strFolder(std::move(folder)) {}

    // `$XDG_CONFIG_HOME/zelto` (an absolute XDG_CONFIG_HOME only), else
    // `$HOME/.config/zelto`; empty when neither names a folder.
    static std::string DefaultFolder();

    // Reads the file; a missing file (or folder) is an empty list. False with
    // `error` for a file that is refused.
    bool Load(std::string& error);
    // The fingerprint recorded for `address`, as Load() read it.
    std::optional<std::string> Find(const std::string& address) const;
    // Records `fingerprint` for `address` (added, or in place of the one
    // before), making the folder when missing.
    bool Record(const std::string& address, const std::string& fingerprint, std::string& error);
    std::string Path() const { return m_strFolder + "/" + kFileName; }

private:
    using SEntries = std::vector<std::pair<std::string, std::string>>;
    // The folder, opened without following a link; -1 with `error` set, or
    // with `error` empty when it is missing and not to be made.
    int OpenFolder(bool make, std::string& error) const;
    bool ReadFile(int folder, SEntries& entries, std::string& error) const;
    bool WriteFile(int folder, const SEntries& entries, std::string& error) const;

    std::string m_strFolder;
    SEntries m_Entries;
};
