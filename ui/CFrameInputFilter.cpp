/*
 * Decides from the key code, the Ctrl state and one fixed setting whether input is swallowed; it
 * remembers nothing between calls, so their order does not matter.
 */
#include "ui/CFrameInputFilter.h"

#include "core/ProgramIds.h"
#include "core/WriteLog.h"

namespace ui {

namespace ProgramIds = core::ProgramIds;
using core::WriteLog;

namespace {
const char* const kModule = "PreTranslateMessage";
}

bool CFrameInputFilter::SwallowKeyDown(unsigned keyCode, bool ctrlDown) const {
    if (keyCode == kKeyF5) {
        // Whatever else is held: Ctrl+F5 and Shift+F5 would refresh as well.
        WriteLog(kModule, "禁止F5键刷新");
        return true;
    }
    // Only upper-case letters match, so the caller must fold 'n' to 'N' first. Shift is not passed
    // in: Ctrl+Shift+N is swallowed too, a plain N is not.
    if (ctrlDown && (keyCode == 'N' || keyCode == 'O' || keyCode == 'P' || keyCode == 'S')) {
        WriteLog(kModule, "禁止CTRL+ N，O，P快捷键");
        return true;
    }
    return false;
}

int CFrameInputFilter::BrowserKeyCommand(unsigned keyCode, bool ctrlDown) {
    if (keyCode == kKeyF5) return ProgramIds::ID_VIEW_REFRESH;
    if (!ctrlDown) return 0;
    switch (keyCode) {
        case 'N':
            return ProgramIds::ID_FILE_NEW;
        case 'O':
            return ProgramIds::ID_FILE_OPEN;
        case 'S':
            return ProgramIds::ID_FILE_SAVE;
        case 'P':
            return ProgramIds::ID_FILE_PRINT;
        default:
            return 0;
    }
}

// The result is the setting inverted: m_bMouseRight true gives false, and the press goes on.
bool CFrameInputFilter::SwallowRightButtonDown() const {
    WriteLog(kModule, "禁止禁止鼠标右键");
    return !m_bMouseRight;
}

}  // namespace ui
