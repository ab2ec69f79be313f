#pragma once
#include <string>
#include <vector>

// The "--name value" options of a benchmark: whole numbers within a range, one
// word of a few, a comma-separated choice of a few words, and the frame lengths
// to run ("--frame-ms 10|20", or "both" where the benchmark can run both). The
// usage line comes from the same table.
class BenchOptions {
public:
    explicit BenchOptions(std::string program);

    // `value` holds the default until Parse() reads the option.
    void AddNumber(const char* name, int& value, int min, int max);
    // `value` holds the default, one of `words`.
    void AddWord(const char* name, std::string& value, std::vector<std::string> words);
    // One or more of `words`, comma-separated, each once, in the order given; `values` holds
    // the default.
    void AddWordList(const char* name, std::vector<std::string>& values,
                     std::vector<std::string> words);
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
    struct SWords {
        std::string strName;
        std::vector<std::string> Words;
        std::string* pValue;                // AddWord's
        std::vector<std::string>* pValues;  // AddWordList's
        std::string strDefault;
    };
    bool ParseOne(const std::string& name, const std::string& value) const;
    static bool ParseWords(const SWords& option, const std::string& value);
    void PrintUsage() const;

    std::string m_strProgram;
    std::vector<SNumber> m_Numbers;
    std::vector<SWords> m_Words;
    std::vector<int>* m_pFrameMs = nullptr;
    std::vector<int> m_DefaultFrameMs;
    bool m_bBothAllowed = false;
};
