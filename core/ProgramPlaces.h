#pragma once
#include <string>
#include <vector>

namespace core {

// Where the program's files are. A program folder the user may write (a source
// install, the demo, a copy in the user's home) holds everything: the settings
// file, log/ and last/ beside the executable. A folder the user cannot write (a
// system-wide install) holds only what the program reads; what it writes goes
// to the user's own places instead:
//
//   settings   $XDG_CONFIG_HOME/zelto/config.ini (~/.config/zelto/config.ini),
//              over the house-wide /etc/zelto/config.ini: a key missing in the
//              user's file is taken from the house-wide one
//   log/       $XDG_STATE_HOME/zelto/log/ (~/.local/state/zelto/log/)
//   last/      $XDG_STATE_HOME/zelto/last/
//
// Whether the folder counts as writable is judged by its permission bits for
// this user and by a read-only mount; root's privilege to write anywhere does
// not count. The package's build (ZELTO_SYSTEM_INSTALL) never writes beside
// the executable, so root running it leaves /usr alone too.
namespace ProgramPlaces {

bool ProgramFolderWritable();

// The settings files in the order they are asked, the first that has a key
// giving its value.
std::vector<std::string> SettingsFiles();

// The folder of log/ and last/, ending with '/'.
std::string StateFolder();
std::string LogFolder();           // <state folder>log/
std::string RelayControlFolder();  // <state folder>last/

// What a server list entry of type 0 runs: the relay copy last/zelto.exe of a
// writable program folder; empty when there is none (a read-only program
// folder), and the running executable serves those entries too.
std::string RelayCopyPath();

// Makes the state folder's missing levels and last/ (with `withLog` log/ too),
// mode 0700; a failure shows later, when the folder is used.
void EnsureStateFolders(bool withLog);

// Tests put the house-wide settings file elsewhere (empty: back to /etc). Call
// before any other thread reads the settings.
void OverrideHouseSettingsForTesting(const std::string& path);

extern const char* const kHouseSettingsFile;

}  // namespace ProgramPlaces

}  // namespace core
