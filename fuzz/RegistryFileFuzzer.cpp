// Arbitrary bytes as the per-user .reg file that holds the blocked-user
// marker: every read gives a defined answer within its size, twice the same.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/CRegistryFile.h"

using platform::CRegistryFile;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// A private configuration folder for this process, made once.
const std::string& RegistryPath() {
    static const std::string path = [] {
        const std::string home = "/tmp/zelto-fuzz-reg-" + std::to_string(getpid());
        std::filesystem::create_directories(home + "/zelto");
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        return CRegistryFile::Path();
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(RegistryPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    struct Query {
        const char* key;
        const char* name;
        size_t maxBytes;
    } queries[] = {{"Software\\Microsoft", "zelto", 256},
                   {"software\\MICROSOFT", "ZELTO", 4},
                   {"Software", "x", 1}};
    for (const Query& q : queries) {
        const auto value = CRegistryFile::ReadValue(q.key, q.name, q.maxBytes);
        Require(!value || value->size() <= q.maxBytes);
        Require(CRegistryFile::ReadValue(q.key, q.name, q.maxBytes) == value);
    }
    return 0;
}
