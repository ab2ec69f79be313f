#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A private folder, removed with everything in it when the object goes. Its
// name is `prefix` and a random tail, in `parent` (the system's temporary
// folder unless given; made when missing). Path() is empty when it could not
// be made.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "zelto-test-", const std::string& parent = "") {
        std::error_code error;
        const std::filesystem::path base = parent.empty()
                                               ? std::filesystem::temp_directory_path(error)
                                               : std::filesystem::path(parent);
        if (!parent.empty()) std::filesystem::create_directories(base, error);
        std::string pattern = (base / (prefix + "XXXXXX")).string();
        if (mkdtemp(pattern.data())) m_strPath = pattern;
    }
    ~TempFolder() {
        if (m_strPath.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(m_strPath, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_strPath; }
    std::string File(const std::string& name) const { return m_strPath + "/" + name; }
    // The bytes of every file in a subfolder, one after the other (the daily logs).
    std::string FilesText(const std::string& subfolder) const {
        std::string content;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(File(subfolder), error)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            content += text.str();
        }
        return content;
    }

private:
    std::string m_strPath;
};
