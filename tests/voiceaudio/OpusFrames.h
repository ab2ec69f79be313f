// Opus frames as the engine's capture path sends them with an open microphone, with the FEC copy
// sized for an expected loss, and a check for that copy.
#pragma once

#include <cstdint>
#include <vector>

namespace OpusFrames {

using Packets = std::vector<std::vector<uint8_t>>;

// 10 ms frames of `signal` from CCaptureEncoder, told to expect `expectedLoss` percent loss.
Packets Encode(const std::vector<int16_t>& signal, int expectedLoss);

// Whether any packet carries an FEC copy of the frame before it: decoding that frame from it
// then gives something else than the decoder's concealment.
bool CarriesFec(const Packets& packets);

// What a decoder fed every packet in order plays.
std::vector<int16_t> DecodeAll(const Packets& packets);

}  // namespace OpusFrames
