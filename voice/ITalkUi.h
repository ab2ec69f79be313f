#pragma once
#include <string>

namespace voice {

// What the talk broadcast asks of the user interface. The view answers it
// through its window host; tests answer it themselves. Texts are UTF-8.
class ITalkUi {
public:
    virtual ~ITalkUi() = default;
    // The password dialog "Check": true after OK with the typed text, false
    // after Cancel.
    virtual bool AskTalkPassword(std::string& typed) = 0;
    // A modal box with an OK button only, caption "Auction".
    virtual void ShowTalkMessage(const std::string& text) = 0;
    virtual void ShowStatusWindow(bool show) = 0;
};

}  // namespace voice
