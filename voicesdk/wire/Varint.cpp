/*
 * Converts 64-bit integers to and from a byte form in which the leading bits of the first byte
 * select the length. Append replaces negatives close to zero by their bitwise complement, which is
 * small, and leaves the byte layout to AppendUnsigned. Read runs ReadUnsigned on its own cursor
 * and publishes position and value only after the whole number has decoded.
 */
#include "voicesdk/wire/Varint.h"

namespace voicesdk {

namespace {

// Reads `count` big-endian bytes after data[pos].
bool ReadBigEndian(const uint8_t* data, size_t size, size_t& pos, int count, uint64_t& value) {
    // The subtraction cannot wrap because ReadUnsigned checks pos against size before it consumes
    // the lead byte, so pos is at most size here.
    if (size - pos < static_cast<size_t>(count)) return false;
    uint64_t result = 0;
    for (int i = 0; i < count; ++i) result = (result << 8) | data[pos + i];
    pos += count;
    value = result;
    return true;
}

void AppendUnsigned(uint64_t v, std::vector<uint8_t>& out) {
    auto put = [&out](uint64_t byte) { out.push_back(static_cast<uint8_t>(byte & 0xFF)); };
    if (v < 0x80) {
        put(v);
    } else if (v < 0x4000) {
        // Lead bits 10 leave 14 bits for the value: 300 (0x12C) becomes 0x81 0x2C. put keeps the
        // low byte only, so bits already written need no masking.
        put(0x80 | (v >> 8));
        put(v);
    } else if (v < 0x200000) {
        put(0xC0 | (v >> 16));
        put(v >> 8);
        put(v);
    } else if (v < 0x10000000) {
        put(0xE0 | (v >> 24));
        put(v >> 16);
        put(v >> 8);
        put(v);
    } else if (v < 0x100000000ULL) {
        put(0xF0);
        for (int shift = 24; shift >= 0; shift -= 8) put(v >> shift);
    } else {
        put(0xF4);
        for (int shift = 56; shift >= 0; shift -= 8) put(v >> shift);
    }
}

bool ReadUnsigned(const uint8_t* data, size_t size, size_t& pos, uint64_t& value,
                  bool allowNegativeForms) {
    if (pos >= size) return false;
    const uint8_t lead = data[pos++];
    uint64_t rest = 0;
    if ((lead & 0x80) == 0x00) {
        value = lead & 0x7F;
    } else if ((lead & 0xC0) == 0x80) {
        if (!ReadBigEndian(data, size, pos, 1, rest)) return false;
        value = (static_cast<uint64_t>(lead & 0x3F) << 8) | rest;
    } else if ((lead & 0xE0) == 0xC0) {
        if (!ReadBigEndian(data, size, pos, 2, rest)) return false;
        value = (static_cast<uint64_t>(lead & 0x1F) << 16) | rest;
    } else if ((lead & 0xF0) == 0xE0) {
        if (!ReadBigEndian(data, size, pos, 3, rest)) return false;
        value = (static_cast<uint64_t>(lead & 0x0F) << 24) | rest;
    } else {
        // Only the top six bits choose the form here; the low two matter just for 0xFC, where they
        // hold the value.
        switch (lead & 0xFC) {
            case 0xF0:
                if (!ReadBigEndian(data, size, pos, 4, value)) return false;
                break;
            case 0xF4:
                if (!ReadBigEndian(data, size, pos, 8, value)) return false;
                break;
            case 0xF8:
                if (!allowNegativeForms) return false;
                // The complement is a complete encoding of its own. Passing false stops a second
                // negative prefix, so input cannot drive the recursion deeper than one level.
                if (!ReadUnsigned(data, size, pos, rest, false)) return false;
                value = ~rest;
                break;
            default:  // 0xFC
                if (!allowNegativeForms) return false;
                value = ~static_cast<uint64_t>(lead & 0x03);
                break;
        }
    }
    return true;
}

}  // namespace

void Varint::Append(int64_t value, std::vector<uint8_t>& out) {
    uint64_t bits = static_cast<uint64_t>(value);
    // Small negative numbers get the inverted forms; others fall through to the
    // raw 8-byte form, which carries every bit pattern.
    if (value < 0 && ~bits < 0x100000000ULL) {
        bits = ~bits;
        // -1 has complement 0 and becomes the single byte 0xFC, -4 becomes 0xFF, and -5 needs the
        // prefix: 0xF8 0x04.
        if (bits <= 0x3) {
            out.push_back(static_cast<uint8_t>(0xFC | bits));
            return;
        }
        out.push_back(0xF8);
    }
    AppendUnsigned(bits, out);
}

bool Varint::Read(const uint8_t* data, size_t size, size_t& pos, int64_t& value) {
    size_t cursor = pos;
    uint64_t bits = 0;
    if (!ReadUnsigned(data, size, cursor, bits, true)) return false;
    pos = cursor;
    value = static_cast<int64_t>(bits);
    return true;
}

}  // namespace voicesdk
