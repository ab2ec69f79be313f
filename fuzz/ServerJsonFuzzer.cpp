// Arbitrary bytes as the server configuration document.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/ServerJsonReader.h"

using namespace config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The fetch keeps at most 2047 bytes and hands them on as a zero-terminated text.
    std::string text(reinterpret_cast<const char*>(data), size < 2047 ? size : 2047);
    text = text.c_str();
    ServerConfig config;
    ReadServerJson(text, config);
    if (config.nServerCount < 0 || config.nServerCount > ServerConfig::kMaxServers)
        __builtin_trap();
    return 0;
}
