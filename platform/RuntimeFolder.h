#pragma once
#include <string>

namespace platform {

// The folder of the user's own runtime files (the named mutexes, the voice feed's socket). Only a
// folder that belongs to this user and that no one else may enter (mode 0700) is used: anyone who
// could change it could hold or fake what lives there, or make the program create files where a
// symlink points. That is $XDG_RUNTIME_DIR when it is such a folder; otherwise the fallback
// <cache>/zelto/run, where <cache> is $XDG_CACHE_HOME (an absolute path) or ~/.cache: a place
// under the user's home, so no other user can claim its name first, and the same for every
// process of the user, so a talking client and its relays meet there. The fallback is made 0700
// when missing and never opened through a symlink. Returns the folder opened as a directory, or
// -1 when there is no safe one.
int OpenRuntimeFolder();

// A name that stays a plain entry of the folder: not empty, no '/', not "." or "..".
bool IsPlainName(const std::string& name);

// Puts the fallback folder under `base` instead of the user's cache folder (empty: back to the
// cache folder); returns the fallback folder's path.
std::string RuntimeFallbackFolderForTesting(const std::string& base);

}  // namespace platform
