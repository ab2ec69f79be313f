#pragma once
#include <string>

namespace platform {

// The folder of the user's own runtime files (the named mutexes, the voice feed's socket):
// $XDG_RUNTIME_DIR, which is the user's own by definition, or without it /tmp/zelto-<uid>. That
// fallback is shared with every user, so it counts only as a real folder (no symlink) that
// belongs to this user and that no one else may enter: anyone who made it first could otherwise
// hold or fake what lives there, or make the program create files where a symlink points. It is
// made so when missing. Returns the folder opened as a directory, or -1 when there is no safe one.
int OpenRuntimeFolder();

// A name that stays a plain entry of the folder: not empty, no '/', not "." or "..".
bool IsPlainName(const std::string& name);

// Moves the /tmp of the fallback folder (empty: leaves it); returns the fallback folder's path.
std::string RuntimeFallbackFolderForTesting(const std::string& base);

}  // namespace platform
