#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// Control messages as a server writes them, for tests that play the server:
// protobuf fields of varints (and UserState's name) in the order given, and
// text fields appended to them.
namespace server_messages {

inline void AppendVarint(std::vector<uint8_t>& bytes, uint64_t value) {
    for (; value >= 0x80; value >>= 7) bytes.push_back(static_cast<uint8_t>(value | 0x80));
    bytes.push_back(static_cast<uint8_t>(value));
}

// A length-delimited field (a string) with the given number.
inline void AppendText(std::vector<uint8_t>& bytes, int number, const std::string& text) {
    AppendVarint(bytes, (static_cast<uint64_t>(number) << 3) | 2u);
    AppendVarint(bytes, text.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
}

inline std::vector<uint8_t> Fields(std::initializer_list<std::pair<int, uint64_t>> numbers,
                                   const std::string& name = std::string()) {
    std::vector<uint8_t> bytes;
    for (const auto& [number, value] : numbers) {
        AppendVarint(bytes, static_cast<uint64_t>(number) << 3);
        AppendVarint(bytes, value);
    }
    if (!name.empty()) AppendText(bytes, 3, name);
    return bytes;
}

}  // namespace server_messages
