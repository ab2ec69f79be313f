#pragma once
#include <string>

namespace ui {

// The password dialog "Check": one hidden-character entry with OK and Cancel.
// After OK m_strPassword holds the typed text; after Cancel,
// or when the dialog is closed, it holds "=".
class CCheckDlg {
public:
    // Runs the dialog modally; returns IViewHost::IDOK or IDCANCEL.
    int DoModal();

    std::string m_strPassword;

private:
    void OnOK(const std::string& typedUtf8);
    void OnCancel();
};

}  // namespace ui
