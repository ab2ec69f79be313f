#pragma once
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// A stand-in program for relays: a shell script that appends one line per
// start to "<script>.record" with its argument count and every argument.
// One printf per start, so starts running side by side never split a line.
class FakeLauncher {
public:
    explicit FakeLauncher(std::string path) : m_strPath(std::move(path)) {
        std::ofstream script(m_strPath);
        script << "#!/bin/sh\n"
                  "printf 'argc=%s' \"$#\" > \"$0.tmp.$$\"\n"
                  "for a in \"$@\"; do printf ' [%s]' \"$a\" >> \"$0.tmp.$$\"; done\n"
                  "printf '\\n' >> \"$0.tmp.$$\"\n"
                  "cat \"$0.tmp.$$\" >> \"$0.record\"; rm -f \"$0.tmp.$$\"\n";
        script.close();
        chmod(m_strPath.c_str(), 0755);
    }
    const std::string& Path() const { return m_strPath; }

    std::vector<std::string> Starts() const {
        std::ifstream in(m_strPath + ".record");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    std::string m_strPath;
};
