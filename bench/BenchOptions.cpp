/*
 * Reads a benchmark's command line into variables that the caller owns. The Add calls store
 * pointers to those variables in tables, together with a copy of their present values; Parse then
 * takes the words in pairs and writes through the pointers. The usage line is built from the same
 * tables when a pair does not fit. The variables must outlive the Parse call, and pairs read
 * before a failing one have already changed theirs.
 */
#include "BenchOptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

const std::vector<int> kBothFrameLengths = {20, 10};

std::string Joined(const std::vector<std::string>& words, const char* separator) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
    return text;
}

bool Contains(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Leaves `value` as it was on failure. "12x" is refused because the conversion stops at the x, and
// errno is cleared first since strtol sets it on overflow but does not reset it.
bool ReadWholeNumber(const std::string& text, int min, int max, int& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || number < min || number > max) return false;
    value = static_cast<int>(number);
    return true;
}

}  // namespace

BenchOptions::BenchOptions(std::string program) : m_strProgram(std::move(program)) {}

// The last field copies the default now, so the usage line can still show it after Parse has
// overwritten the variable.
void BenchOptions::AddNumber(const char* name, int& value, int min, int max) {
    m_Numbers.push_back({name, &value, min, max, value});
}

void BenchOptions::AddWord(const char* name, std::string& value, std::vector<std::string> words) {
    m_Words.push_back({name, std::move(words), &value, nullptr, value});
}

void BenchOptions::AddWordList(const char* name, std::vector<std::string>& values,
                               std::vector<std::string> words) {
    m_Words.push_back({name, std::move(words), nullptr, &values, Joined(values, ",")});
}

void BenchOptions::AddFrameLengths(std::vector<int>& frameMs, bool bothAllowed) {
    m_pFrameMs = &frameMs;
    m_DefaultFrameMs = frameMs;
    m_bBothAllowed = bothAllowed;
}

bool BenchOptions::Parse(int argc, char** argv) const {
    // argc counts the program name too, so whole pairs make it odd: 5 for two options, while 4
    // means a name without its value. No options at all (1) fits and keeps the defaults.
    bool fits = argc % 2 == 1;
    for (int i = 1; fits && i + 1 < argc; i += 2) fits = ParseOne(argv[i], argv[i + 1]);
    if (!fits) PrintUsage();
    return fits;
}

bool BenchOptions::ParseOne(const std::string& name, const std::string& value) const {
    for (const SNumber& number : m_Numbers) {
        if (name == number.strName)
            return ReadWholeNumber(value, number.nMin, number.nMax, *number.pValue);
    }
    for (const SWords& words : m_Words) {
        if (name == words.strName) return ParseWords(words, value);
    }
    if (name != "--frame-ms" || !m_pFrameMs) return false;
    if (value == "10" || value == "20") {
        *m_pFrameMs = {std::atoi(value.c_str())};
        return true;
    }
    if (value != "both" || !m_bBothAllowed) return false;
    *m_pFrameMs = kBothFrameLengths;
    return true;
}

bool BenchOptions::ParseWords(const SWords& option, const std::string& value) {
    if (option.pValue) {
        if (!Contains(option.Words, value)) return false;
        *option.pValue = value;
        return true;
    }
    std::vector<std::string> chosen;
    // For "a,b" start goes 0, 2, 4 and the loop ends. The <= gives "a," a second round with an
    // empty word, which is refused unless the table lists it.
    for (size_t start = 0; start <= value.size();) {
        const size_t end = std::min(value.find(',', start), value.size());
        const std::string word = value.substr(start, end - start);
        // A repeated word fails as an unknown one does. The caller's list is assigned after the
        // loop, so a refused value leaves it whole.
        if (!Contains(option.Words, word) || Contains(chosen, word)) return false;
        chosen.push_back(word);
        start = end + 1;
    }
    *option.pValues = chosen;
    return true;
}

void BenchOptions::PrintUsage() const {
    std::string usage = "usage: " + m_strProgram;
    for (const SNumber& number : m_Numbers) {
        usage += " [" + number.strName + " N (" + std::to_string(number.nMin) + ".." +
                 std::to_string(number.nMax) + ", default " + std::to_string(number.nDefault) +
                 ")]";
    }
    for (const SWords& words : m_Words) {
        usage += " [" + words.strName + " " + Joined(words.Words, words.pValue ? "|" : ",") +
                 (words.pValue ? "" : " (any of them)") + " (default " + words.strDefault + ")]";
    }
    if (m_pFrameMs) {
        usage += m_bBothAllowed ? " [--frame-ms 10|20|both" : " [--frame-ms 10|20";
        // The comparison includes the order, 20 before 10. An empty default matches neither case
        // and prints no default.
        if (m_DefaultFrameMs == kBothFrameLengths)
            usage += " (default both)";
        else if (m_DefaultFrameMs.size() == 1)
            usage += " (default " + std::to_string(m_DefaultFrameMs[0]) + ")";
        usage += "]";
    }
    std::fprintf(stderr, "%s\n", usage.c_str());
}
