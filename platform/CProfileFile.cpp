#include "platform/CProfileFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/NameText.h"

namespace platform {
namespace {

// Files beyond this size are read only up to it and never rewritten, so a
// runaway file cannot exhaust memory or be cut short by a write.
constexpr size_t kMaxFileBytes = 4u << 20;

std::string Unquote(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

bool ReadFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> buffer(64 * 1024);
    content.clear();
    while (in && content.size() < kMaxFileBytes) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        content.append(buffer.data(), static_cast<size_t>(in.gcount()));
    }
    if (content.size() > kMaxFileBytes) content.resize(kMaxFileBytes);
    return true;
}

std::vector<std::string> SplitLines(const std::string& content) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// "[name]" with optional blanks; the name is returned trimmed.
bool ParseSectionHeader(const std::string& line, std::string& name) {
    std::string trimmed = TrimBlanks(line);
    if (trimmed.size() < 2 || trimmed.front() != '[') return false;
    size_t close = trimmed.find(']');
    if (close == std::string::npos) return false;
    name = TrimBlanks(trimmed.substr(1, close - 1));
    return true;
}

bool ParseKeyLine(const std::string& line, std::string& key, std::string& value) {
    std::string trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() == ';') return false;
    size_t equals = trimmed.find('=');
    if (equals == std::string::npos) return false;
    key = TrimBlanks(trimmed.substr(0, equals));
    value = TrimBlanks(trimmed.substr(equals + 1));
    return true;
}

bool FindValue(const std::string& content, const std::string& section, const std::string& key,
               std::string& value) {
    const std::string wantedSection = FoldNameCase(TrimBlanks(section));
    const std::string wantedKey = FoldNameCase(TrimBlanks(key));
    bool inSection = false;
    for (const std::string& line : SplitLines(content)) {
        std::string name, lineKey, lineValue;
        if (ParseSectionHeader(line, name)) {
            if (inSection) return false;  // the first section of the name counts
            inSection = FoldNameCase(name) == wantedSection;
        } else if (inSection && ParseKeyLine(line, lineKey, lineValue) &&
                   FoldNameCase(lineKey) == wantedKey) {
            value = Unquote(lineValue);
            return true;
        }
    }
    return false;
}

std::string Replace(const std::string& content, const std::string& section, const std::string& key,
                    const std::string& value) {
    const std::string eol = content.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string wantedSection = FoldNameCase(TrimBlanks(section));
    const std::string wantedKey = FoldNameCase(TrimBlanks(key));
    const std::string newLine = TrimBlanks(key) + "=" + value;
    std::vector<std::string> lines = SplitLines(content);
    int sectionLine = -1, lastKeyLine = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string name, lineKey, lineValue;
        if (ParseSectionHeader(lines[i], name)) {
            if (sectionLine >= 0) break;
            if (FoldNameCase(name) == wantedSection)
                sectionLine = lastKeyLine = static_cast<int>(i);
        } else if (sectionLine >= 0 && ParseKeyLine(lines[i], lineKey, lineValue)) {
            if (FoldNameCase(lineKey) == wantedKey) {
                lines[i] = lineKey + "=" + value;  // the stored spelling of the name stays
                sectionLine = -2;                  // replaced in place
                break;
            }
            lastKeyLine = static_cast<int>(i);
        }
    }
    if (sectionLine == -1) {
        lines.push_back("[" + TrimBlanks(section) + "]");
        lines.push_back(newLine);
    } else if (sectionLine >= 0) {
        lines.insert(lines.begin() + lastKeyLine + 1, newLine);
    }
    std::string result;
    for (const std::string& line : lines) result += line + eol;
    return result;
}

bool WriteAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new file of a name no one can have planted (mkostemp: O_EXCL, mode 0600),
// renamed over the old one; a symlink at the path is replaced, never followed.
bool WriteWhole(const std::string& path, const std::string& content) {
    std::string temp = path + ".tmpXXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, content);
    if (close(fd) != 0 || !written || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Holds an exclusive lock on "<path>.lock" for the lifetime of the object, so
// that read-modify-write cycles of several processes follow each other whole.
// The lock is waited for only so long: a holder that never lets go (another
// process of the user, stuck or hostile) costs a caller at most that wait.
class WriteLock {
public:
    WriteLock(const std::string& path, int waitMs) {
        m_nFd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_nFd >= 0 && !LockWithin(waitMs)) {
            close(m_nFd);
            m_nFd = -1;
        }
    }
    ~WriteLock() {
        if (m_nFd >= 0) close(m_nFd);
    }
    bool Held() const { return m_nFd >= 0; }

private:
    bool LockWithin(int waitMs) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            if (flock(m_nFd, LOCK_EX | LOCK_NB) == 0) return true;
            if (errno != EWOULDBLOCK && errno != EINTR) return false;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    int m_nFd = -1;
};

bool IsWritableLine(const std::string& section, const std::string& key, const std::string& value) {
    // A line break in a value would break the file.
    return !TrimBlanks(section).empty() && !TrimBlanks(key).empty() &&
           value.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

std::string CProfileFile::GetString(const std::string& path, const std::string& section,
                                    const std::string& key, const std::string& defaultValue,
                                    size_t bufferSize) {
    std::string content, value;
    if (!ReadFile(path, content) || !FindValue(content, section, key, value)) value = defaultValue;
    if (bufferSize == 0) return std::string();
    if (value.size() > bufferSize - 1) value.resize(bufferSize - 1);
    return value;
}

int CProfileFile::GetInt(const std::string& path, const std::string& section,
                         const std::string& key, int defaultValue) {
    std::string value = GetString(path, section, key, std::string(), 1024);
    if (value.empty()) return defaultValue;
    // Blanks, an optional sign, then digits in base 10 (or 16 after "0x");
    // reading stops at the first other character.
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
    int base = 10;
    if (i + 1 < value.size() && value[i] == '0' && (value[i + 1] == 'x' || value[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    uint32_t result = 0;
    for (; i < value.size(); ++i) {
        char c = value[i];
        int digit = c >= '0' && c <= '9'                 ? c - '0'
                    : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
        if (digit < 0) break;
        result = result * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
    }
    if (negative) result = 0u - result;
    return static_cast<int>(result);
}

bool CProfileFile::WriteString(const std::string& path, const std::string& section,
                               const std::string& key, const std::string& value) {
    return WriteStrings(path, section, {{key, value}});
}

bool CProfileFile::WriteStrings(const std::string& path, const std::string& section,
                                const std::vector<std::pair<std::string, std::string>>& entries) {
    for (const auto& [key, value] : entries) {
        if (!IsWritableLine(section, key, value)) return false;
    }
    WriteLock lock(path, kLockWaitMs);
    if (!lock.Held()) return false;
    struct stat info {};
    std::string content;
    if (stat(path.c_str(), &info) == 0) {
        // A read-only file stays untouched, for root as well (access() would let root through).
        if (access(path.c_str(), W_OK) != 0 || (info.st_mode & 0222) == 0) return false;
        if (static_cast<size_t>(info.st_size) > kMaxFileBytes) return false;
        if (!ReadFile(path, content)) return false;
    }
    std::string updated = content;
    for (const auto& [key, value] : entries) updated = Replace(updated, section, key, value);
    // A file that holds these values already is left as it is; one that is no plain 0600 file of
    // its own (a symlink, a file others may read) is still replaced.
    struct stat own {};
    if (updated == content && lstat(path.c_str(), &own) == 0 && S_ISREG(own.st_mode) &&
        (own.st_mode & 07777) == 0600)
        return true;
    return WriteWhole(path, updated);
}

}  // namespace platform
