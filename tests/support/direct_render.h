#pragma once
#include <cstdint>
#include <vector>

#include "tests/support/mod_builder.h"

namespace pelzo::test {

// Renders a module with the engine alone, half after half as the player fills its buffer,
// without the card: the stream the mixer produces when `frequency_hz` is asked for (and so
// the card plays at the rate its time constant gives). `frames` output frames (mono bytes, or
// stereo byte pairs), with halves of `halfSize` bytes, or fewer when the song ends first: the
// stream then ends with the song's last frame.
std::vector<uint8_t> renderDirect(const ModSpec& tune, uint16_t frequency_hz, bool stereo,
                                  uint32_t frames, uint16_t halfSize = 30000, bool loop = false);

// The blocks the card plays of a stream that ends with the song's end: each one byte shorter
// than its half; half B's start one byte in when a Sound Blaster Pro plays stereo without /SB4.
// The last block runs from its half's usual first byte to the song's last byte.
std::vector<uint8_t> blocksOf(const std::vector<uint8_t>& stream, uint16_t halfSize, bool offsetB);

}  // namespace pelzo::test
