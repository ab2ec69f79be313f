#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Cp936Text.h"
#include "TempFolder.h"
#include "core/RunOptions.h"
#include "platform/ExeFolder.h"

// A private folder that stands in for the executable's folder (with "log" and
// "last"), with the diagnostic log switched on and the named mutexes kept in
// the folder too, so that tests running side by side never meet.
class TestExeFolder {
public:
    struct SLogLine {
        std::string module;
        std::string message;
    };

    // namePrefix: the start of the folder's name (a file name), a random tail follows.
    explicit TestExeFolder(const std::string& namePrefix = "zelto-voice-") : m_Folder(namePrefix) {
        m_strPath = (m_Folder.Path().empty() ? std::string("/tmp") : m_Folder.Path()) + "/";
        std::filesystem::create_directories(m_strPath + "log");
        std::filesystem::create_directories(m_strPath + "last");
        std::filesystem::create_directories(m_strPath + "run");
        // A runtime folder counts only as the user's alone.
        std::filesystem::permissions(m_strPath + "run", std::filesystem::perms::owner_all);
        platform::OverrideExeFolderForTesting(m_strPath);
        setenv("XDG_RUNTIME_DIR", (m_strPath + "run").c_str(), 1);
        g_bDebug = true;
        g_szTsClient[0] = '\0';
        g_szSetServer[0] = '\0';
    }
    ~TestExeFolder() {
        g_bDebug = false;
        g_szTsClient[0] = '\0';
        g_szSetServer[0] = '\0';
        platform::OverrideExeFolderForTesting("");
    }

    const std::string& Path() const { return m_strPath; }  // ends with '/'
    std::string RelayControlFile() const { return m_strPath + "last/config.ini"; }

    TestExeFolder(const TestExeFolder&) = delete;
    TestExeFolder& operator=(const TestExeFolder&) = delete;

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The log's lines in order, read from code page 936 into UTF-8; a message
    // ending in a line feed leaves an empty line behind it in the file, which
    // is skipped.
    std::vector<SLogLine> LogLines() const {
        std::vector<SLogLine> lines;
        for (const auto& entry : std::filesystem::directory_iterator(m_strPath + "log")) {
            std::istringstream file(Cp936ToUtf8(ReadFile(entry.path().string())));
            std::string line;
            while (std::getline(file, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                size_t moduleStart = line.find("  ,");
                if (moduleStart == std::string::npos) continue;
                moduleStart += 3;
                size_t moduleEnd = line.find(",  ", moduleStart);
                if (moduleEnd == std::string::npos) continue;
                lines.push_back({line.substr(moduleStart, moduleEnd - moduleStart),
                                 line.substr(moduleEnd + 3)});
            }
        }
        return lines;
    }

    std::vector<std::string> Messages(const std::string& module) const {
        std::vector<std::string> messages;
        for (const SLogLine& line : LogLines())
            if (line.module == module) messages.push_back(line.message);
        return messages;
    }

private:
    TempFolder m_Folder;  // removed with the object
    std::string m_strPath;
};
