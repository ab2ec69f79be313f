/*
 * Hands out scripted dialog answers from one string, filled from the environment on first use and
 * then consumed from the front. Active asks the environment on each call and gates both reporting
 * and answering, but the list itself is not read again. Without ZELTO_TEST_HOOKS the three
 * functions are stubs.
 */
#include "ui/CTestHooks.h"

#include <cstdio>
#include <cstdlib>

namespace ui {

#ifdef ZELTO_TEST_HOOKS
namespace {

// The answers not used yet; read once from the environment.
std::string& PendingAnswers() {
    static std::string pending = [] {
        const char* answers = std::getenv("ZELTO_TEST_DIALOG_ANSWERS");
        return std::string(answers ? answers : "");
    }();
    return pending;
}

}  // namespace

bool CTestHooks::Active() { return std::getenv("ZELTO_TEST_DIALOG_ANSWERS") != nullptr; }

void CTestHooks::ReportDialog(const std::string& kind, const std::string& captionUtf8,
                              const std::string& textUtf8) {
    if (!Active()) return;
    std::printf("ZELTO_TEST_DIALOG %s caption=%s text=%s\n", kind.c_str(), captionUtf8.c_str(),
                textUtf8.c_str());
    // Output to a pipe is buffered, so without the flush a waiting reader would not get the line
    // yet.
    std::fflush(stdout);
}

std::optional<std::string> CTestHooks::NextAnswer() {
    if (!Active()) return std::nullopt;
    std::string& pending = PendingAnswers();
    if (pending.empty()) return std::nullopt;
    size_t comma = pending.find(',');
    // "ok,cancel" gives "ok" and leaves "cancel"; without a comma, npos makes substr take all that
    // is left.
    std::string answer = pending.substr(0, comma);
    pending = comma == std::string::npos ? std::string() : pending.substr(comma + 1);
    return answer;
}
#else
bool CTestHooks::Active() { return false; }
void CTestHooks::ReportDialog(const std::string&, const std::string&, const std::string&) {}
std::optional<std::string> CTestHooks::NextAnswer() { return std::nullopt; }
#endif

}  // namespace ui
