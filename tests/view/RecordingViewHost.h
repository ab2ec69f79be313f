#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "view/IViewHost.h"

// Thrown by ExitProcess so that a test sees the end of the process as an
// exception instead of losing the test runner.
struct ProcessExited {
    int code;
};

// A window host for the view's logic that records every call as a line and
// answers dialogs from scripted answers. Work posted to the UI thread waits
// until the test runs it (RunPosted), as a main loop would run it later.
class RecordingViewHost : public view::IViewHost {
public:
    // The line that a message box leaves in the record.
    static std::string BoxLine(const std::string& text, const std::string& caption, EBoxKind kind) {
        return "MessageBox(" + text + "|" + caption + "|" + std::to_string(static_cast<int>(kind)) +
               ")";
    }

    int MessageBox(const std::string& text, const std::string& caption, EBoxKind kind) override {
        Record(BoxLine(text, caption, kind));
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_BoxAnswers.empty()) return IDOK;
        const int answer = m_BoxAnswers.front();
        m_BoxAnswers.pop_front();
        return answer;
    }
    bool AskPassword(std::string& typed) override {
        Record("AskPassword");
        if (!m_bPasswordOk) return false;
        typed = m_strPassword;
        return true;
    }
    void Navigate(const std::string& url) override { Record("Navigate(" + url + ")"); }
    void RunBrowserCommand(EBrowserCommand command) override {
        Record("RunBrowserCommand(" + std::to_string(static_cast<int>(command)) + ")");
    }
    void ExecEditCommand(int id) override { Record("ExecEditCommand(" + std::to_string(id) + ")"); }
    void SetChildCaption(const std::string& caption) override {
        Record("SetChildCaption(" + caption + ")");
    }
    void SetAddressText(const std::string& text) override {
        Record("SetAddressText(" + text + ")");
    }
    void SetTimer(int id, int periodMs) override {
        Record("SetTimer(" + std::to_string(id) + "," + std::to_string(periodMs) + ")");
    }
    void KillTimer(int id) override { Record("KillTimer(" + std::to_string(id) + ")"); }
    void PostCloseToMainWindow() override { Record("PostCloseToMainWindow"); }
    void RunOnUiThread(std::function<void()> fn) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Posted.push_back(std::move(fn));
    }
    void SetToolbarButtonChecked(int index, bool checked) override {
        Record("SetToolbarButtonChecked(" + std::to_string(index) + "," + (checked ? "1" : "0") +
               ")");
    }
    void ShowStatusWindow(bool show) override {
        Record(std::string("ShowStatusWindow(") + (show ? "1" : "0") + ")");
    }
    void SetStatusText(const std::string& text) override { Record("SetStatusText(" + text + ")"); }
    std::vector<STopLevelWindow> EnumTopLevelWindows() override {
        Record("EnumTopLevelWindows");
        return m_Windows;
    }
    [[noreturn]] void ExitProcess(int code) override {
        Record("ExitProcess(" + std::to_string(code) + ")");
        throw ProcessExited{code};
    }

    void AnswerBoxes(std::vector<int> answers) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_BoxAnswers.assign(answers.begin(), answers.end());
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }
    std::vector<std::string> CallsStartingWith(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& call : Calls())
            if (call.rfind(prefix, 0) == 0) found.push_back(call);
        return found;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.clear();
    }
    size_t PostedCount() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Posted.size();
    }
    // Runs the posted work on the calling (test, "UI") thread.
    void RunPosted() {
        std::deque<std::function<void()>> posted;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            posted.swap(m_Posted);
        }
        for (auto& fn : posted) fn();
    }

    std::vector<STopLevelWindow> m_Windows;
    bool m_bPasswordOk = true;
    std::string m_strPassword;

private:
    void Record(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.push_back(call);
    }

    std::mutex m_Mutex;
    std::vector<std::string> m_Calls;
    std::deque<int> m_BoxAnswers;
    std::deque<std::function<void()>> m_Posted;
};
