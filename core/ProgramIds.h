// The program's identifiers, each written once: the command ids of the menu,
// the toolbar and the accelerators (resource numbers), the editing commands
// the view hands to the browser, the main window's title by which running
// clients count each other, and the named states the view shares with its
// worker threads. Headless; used by ui/, view/ and voice/.
#pragma once

namespace core {

namespace ProgramIds {

// Commands. The numbers are the resources' own.
enum Command : int {
    ID_VIEW_FORWARD = 32771,
    ID_VIEW_BACK = 32772,
    ID_VIEW_STOP = 32773,
    ID_VIEW_REFRESH = 32774,
    ID_VIEW_HOME = 32775,
    ID_VIEW_SEARCH = 32783,
    ID_HELP_SHOW = 32787,
    ID_EXIT = 32788,
    ID_LOGIN_PAGE = 32789,
    ID_PLAYBACK_TOGGLE = 32790,
    ID_TALK_TOGGLE = 32794,
    ID_SOUND_TEST = 32795,
    ID_NOTHING = 32796,  // no menu or toolbar item; its handler is empty
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_CLOSE = 57602,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_FILE_MRU_FILE1 = 57616,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
};

// Editing commands of the browser control (OLECMDID values).
enum EditCommand : int {
    OLECMDID_CUT = 11,
    OLECMDID_COPY = 12,
    OLECMDID_PASTE = 13,
    OLECMDID_SELECTALL = 17,
};

// The main window's title; other clients look for it to count running copies.
inline constexpr const char* kMainWindowTitle = "Dadadaz Idoroz Iroved";

// m_nThreadState.
namespace ThreadState {
inline constexpr int kRun = 1;
inline constexpr int kStopRequested = 2;
inline constexpr int kSupervisionEnded = 3;
}  // namespace ThreadState

// m_nVoiceState.
namespace VoiceState {
inline constexpr int kOnline = 0;
inline constexpr int kReconnect = 1;
// Only reported (status window, relay reports), never held: online, but the
// server does not let us speak.
inline constexpr int kRefused = 2;
}  // namespace VoiceState

// m_nCloseMode.
namespace CloseMode {
inline constexpr int kLeaveWithoutAsking = 0;
inline constexpr int kAsk = 1;
inline constexpr int kClosing = 2;
}  // namespace CloseMode

}  // namespace ProgramIds

}  // namespace core
