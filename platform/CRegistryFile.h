#pragma once
#include <optional>
#include <string>

namespace platform {

// Stand-in for the current user's registry: a file in .reg syntax,
// $XDG_CONFIG_HOME/zelto/registry.reg (default ~/.config/zelto/registry.reg).
// String values ("1") come back as their bytes; dword:XXXXXXXX values as their
// four little-endian bytes, so a number never equals a text.
class CRegistryFile {
public:
    static std::string Path();
    // The value's bytes, or nothing when the file, the key or the value is
    // missing, or the value is longer than maxBytes.
    static std::optional<std::string> ReadValue(const std::string& keyPath,
                                                const std::string& valueName, size_t maxBytes);
};

}  // namespace platform
