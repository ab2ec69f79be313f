#pragma once
#include "view/IViewHost.h"
#include "voice/ITalkUi.h"

namespace view {

// Answers the talk broadcast's questions through the view's window host: the
// password dialog "Check", message boxes with the caption "Auction", and the
// server status window.
class CViewTalkUi : public voice::ITalkUi {
public:
    explicit CViewTalkUi(IViewHost& host) : m_Host(host) {}

    bool AskTalkPassword(std::string& typed) override;
    void ShowTalkMessage(const std::string& text) override;
    void ShowStatusWindow(bool show) override;

private:
    IViewHost& m_Host;
};

}  // namespace view
