/*
 * Renders modules without a card by driving EngineRig half after half, and cuts a rendered stream
 * into the blocks a card would play.
 */
#include "tests/support/direct_render.h"

#include "program/sound/output.h"
#include "tests/support/engine_fixture.h"

namespace pelzo::test {

std::vector<uint8_t> renderDirect(const ModSpec& tune, uint16_t frequency_hz, bool stereo,
                                  uint32_t frames, uint16_t halfSize, bool loop) {
  // The engine keeps time by the rate the card really plays at the frequency asked for.
  EngineRig rig(tune, cardRate(timeConstantFor(frequency_hz, stereo), stereo), halfSize);
  rig.options.loopModule = loop;
  std::vector<uint8_t> out;
  const uint32_t bytes = frames * (stereo ? 2 : 1);
  // Each pass rewinds the half and asks for 40000 frames, which the half's size caps.
  while (out.size() < bytes && !rig.output.songEnded) {
    rig.rewindHalf();
    std::vector<uint8_t> half = stereo ? rig.mixStereo(40000) : rig.mixMono(40000);
    out.insert(out.end(), half.begin(), half.end());
  }
  // Trims the final half to exactly `frames` frames.
  if (out.size() > bytes) out.resize(bytes);
  return out;
}

std::vector<uint8_t> blocksOf(const std::vector<uint8_t>& stream, uint16_t halfSize, bool offsetB) {
  std::vector<uint8_t> out;
  // Example with halfSize 4, 10 bytes and offsetB set: half 0 gives bytes 0-2, half 1 gives 5-7,
  // and half 2 is the last, giving 8-9.
  for (size_t half = 0; half * halfSize < stream.size(); ++half) {
    const size_t start = half * halfSize + ((half % 2 && offsetB) ? 1 : 0);
    const bool last = (half + 1) * halfSize >= stream.size();
    const size_t end = last ? stream.size() : start + halfSize - 1;
    out.insert(out.end(), stream.begin() + static_cast<long>(start),
               stream.begin() + static_cast<long>(end));
  }
  return out;
}

}  // namespace pelzo::test
