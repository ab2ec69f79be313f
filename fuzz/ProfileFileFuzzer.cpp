// Arbitrary bytes as a settings or relay control file: every read must give a
// defined answer, and a write must keep every other key readable as before.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/CProfileFile.h"

using platform::CProfileFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/zelto-fuzz-profile-" + std::to_string(getpid()) + ".ini";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string before = CProfileFile::GetString(path, "config", "ConfigURL", "dflt", 280);
    CProfileFile::GetInt(path, "config", "-tsclient003", 1);
    CProfileFile::GetString(path, "other", "k", "", 20);
    if (CProfileFile::WriteString(path, "config", "-tsclient003_num", "12")) {
        if (CProfileFile::GetInt(path, "config", "-tsclient003_num", -1) != 12) __builtin_trap();
        if (CProfileFile::GetString(path, "config", "ConfigURL", "dflt", 280) != before)
            __builtin_trap();
    }
    std::remove(path.c_str());
    std::remove((path + ".lock").c_str());
    return 0;
}
