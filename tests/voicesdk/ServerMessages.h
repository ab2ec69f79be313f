#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// Control messages as a server writes them, for tests that play the server:
// protobuf fields of varints (and UserState's name) in the order given.
namespace server_messages {

inline void AppendVarint(std::vector<uint8_t>& bytes, uint64_t value) {
    for (; value >= 0x80; value >>= 7) bytes.push_back(static_cast<uint8_t>(value | 0x80));
    bytes.push_back(static_cast<uint8_t>(value));
}

inline std::vector<uint8_t> Fields(std::initializer_list<std::pair<int, uint64_t>> numbers,
                                   const std::string& name = std::string()) {
    std::vector<uint8_t> bytes;
    for (const auto& [number, value] : numbers) {
        AppendVarint(bytes, static_cast<uint64_t>(number) << 3);
        AppendVarint(bytes, value);
    }
    if (!name.empty()) {
        AppendVarint(bytes, (3u << 3) | 2u);  // field 3, length-delimited
        AppendVarint(bytes, name.size());
        bytes.insert(bytes.end(), name.begin(), name.end());
    }
    return bytes;
}

}  // namespace server_messages
