#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace voicesdk {

// Mumble's variable-length integer of the voice packets: a 64-bit signed value
// whose leading byte tells the length (1 to 9 bytes), with two short forms for
// negative numbers. Pure functions, so tests and fuzzers drive them directly.
namespace Varint {

// Appends the encoding of `value` to `out`, choosing the shortest form.
void Append(int64_t value, std::vector<uint8_t>& out);

// Decodes one value starting at data[pos] and advances pos past it.
// Returns false, leaving pos and value alone, when the bytes end too early
// or a negative form nests another one (never produced by an encoder).
bool Read(const uint8_t* data, size_t size, size_t& pos, int64_t& value);

}  // namespace Varint

}  // namespace voicesdk
