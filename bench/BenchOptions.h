#pragma once
#include <string>
#include <vector>

// The "--name value" options of a benchmark: whole numbers within a range, words
// from a list, and the frame lengths to run ("--frame-ms 10|20", or "both" where the benchmark
// can run both). The usage line comes from the same table.
class BenchOptions {
public:
    explicit BenchOptions(std::string program);

    // `value` holds the default until Parse() reads the option.
    void AddNumber(const char* name, int& value, int min, int max);
    // `value` holds the default (one of `words`) until Parse() reads the option.
    void AddWord(const char* name, std::string& value, std::vector<std::string> words);
    // `frameMs` holds the default; empty stands for the voice library's own.
    void AddFrameLengths(std::vector<int>& frameMs, bool bothAllowed);

    // False, with the usage on standard error, when the words do not fit.
    bool Parse(int argc, char** argv) const;

private:
    struct SNumber {
        std::string strName;
        int* pValue;
        int nMin;
        int nMax;
        int nDefault;
    };
    struct SWord {
        std::string strName;
        std::string* pValue;
        std::vector<std::string> Words;
        std::string strDefault;
    };
    bool ParseOne(const std::string& name, const std::string& value) const;
    void PrintUsage() const;

    std::string m_strProgram;
    std::vector<SNumber> m_Numbers;
    std::vector<SWord> m_Words;
    std::vector<int>* m_pFrameMs = nullptr;
    std::vector<int> m_DefaultFrameMs;
    bool m_bBothAllowed = false;
};
