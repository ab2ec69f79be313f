#include "BenchOptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

const std::vector<int> kBothFrameLengths = {20, 10};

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

void BenchOptions::AddNumber(const char* name, int& value, int min, int max) {
    m_Numbers.push_back({name, &value, min, max, value});
}

void BenchOptions::AddWord(const char* name, std::string& value, std::vector<std::string> words) {
    m_Words.push_back({name, &value, std::move(words), value});
}

void BenchOptions::AddFrameLengths(std::vector<int>& frameMs, bool bothAllowed) {
    m_pFrameMs = &frameMs;
    m_DefaultFrameMs = frameMs;
    m_bBothAllowed = bothAllowed;
}

bool BenchOptions::Parse(int argc, char** argv) const {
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
    for (const SWord& word : m_Words) {
        if (name != word.strName) continue;
        if (std::find(word.Words.begin(), word.Words.end(), value) == word.Words.end())
            return false;
        *word.pValue = value;
        return true;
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

void BenchOptions::PrintUsage() const {
    std::string usage = "usage: " + m_strProgram;
    for (const SNumber& number : m_Numbers) {
        usage += " [" + number.strName + " N (" + std::to_string(number.nMin) + ".." +
                 std::to_string(number.nMax) + ", default " + std::to_string(number.nDefault) +
                 ")]";
    }
    for (const SWord& word : m_Words) {
        std::string words;
        for (const std::string& one : word.Words) words += (words.empty() ? "" : "|") + one;
        usage += " [" + word.strName + " " + words + " (default " + word.strDefault + ")]";
    }
    if (m_pFrameMs) {
        usage += m_bBothAllowed ? " [--frame-ms 10|20|both" : " [--frame-ms 10|20";
        if (m_DefaultFrameMs == kBothFrameLengths)
            usage += " (default both)";
        else if (m_DefaultFrameMs.size() == 1)
            usage += " (default " + std::to_string(m_DefaultFrameMs[0]) + ")";
        usage += "]";
    }
    std::fprintf(stderr, "%s\n", usage.c_str());
}
