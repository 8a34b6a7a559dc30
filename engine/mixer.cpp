#include <algorithm>

#include "engine/engine.h"

namespace pelzo {
namespace {

// The fields of a channel that only the sequencer changes, held in registers between ticks.
// Block, mask and output shift are not among them: the keyboard may change those at any frame,
// so the frame loop reads them from the channel records every time.
struct Voice {
  uint32_t position;
  uint32_t fraction;
  uint32_t endOffset;
  uint32_t stepWhole;
  uint32_t stepFraction;
  uint32_t loopStart;
  uint32_t loopEnd;
  int volume;

  explicit Voice(const ChannelState& c)
      : position(c.position),
        fraction(c.fraction),
        endOffset(c.endOffset),
        stepWhole(c.step >> 8),
        stepFraction(c.step & 0xFF),
        loopStart(c.loopStart),
        loopEnd(c.loopEnd),
        volume(c.volume) {}

  void storeInto(ChannelState& c) const {
    c.position = position;
    c.fraction = static_cast<uint8_t>(fraction);
    c.endOffset = static_cast<uint16_t>(endOffset);
  }
};

// One channel's contribution to one frame, a signed byte (-32..31 at volume 64), before its
// enable mask. Advances the channel and handles the end of its sample.
[[gnu::always_inline]] inline int channelFrame(Voice& v, ChannelState& c, const uint8_t* ram) {
  const uint32_t block = c.sampleBlock;
  if (block == 0) return 0;
  const uint32_t fraction = v.fraction + v.stepFraction;
  v.fraction = fraction & 0xFF;
  v.position += v.stepWhole + (fraction >> 8);
  if (v.position >= v.endOffset) {
    if (v.loopStart == 0) {
      c.sampleBlock = 0;
      return 0;
    }
    // What the step carried past the end is dropped; the loop starts exactly at its start.
    v.endOffset = v.loopEnd;
    v.position = v.loopStart;
  }
  const int sample = static_cast<int8_t>(ram[block * 16 + v.position]);
  return (sample * v.volume) >> 8;  // floor: the high byte of the 16-bit product
}

}  // namespace

void Engine::mixMono(uint16_t frameLimit) {
  mix<false>(frameLimit);
}
void Engine::mixStereo(uint16_t frameLimit) {
  mix<true>(frameLimit);
}

template <bool kStereo>
void Engine::mix(uint16_t frameLimit) {
  DmaBuffer& out = output_;
  uint8_t* const ram = memory_.ram();
  uint32_t framesLeft = frameLimit;
  while (framesLeft != 0) {
    if (out.fillPointer >= out.fillEnd) {
      out.halfReady = 1;
      return;
    }
    if (--out.historyCountdown == 0) {
      out.historyCountdown = out.historyInterval;
      writeHistory();
    }

    // A run of frames up to the next event: the half full, the limit, the next tick or the
    // next history entry. Counters of 0 stand for 65536 frames, as 16-bit countdowns do.
    const uint32_t room = static_cast<uint32_t>(out.fillEnd - out.fillPointer);
    uint32_t frames = std::min(framesLeft, kStereo ? (room + 1) / 2 : room);
    frames =
        std::min<uint32_t>(frames, state_.samplesUntilTick ? state_.samplesUntilTick : 0x10000);
    frames = std::min<uint32_t>(frames, out.historyCountdown ? out.historyCountdown : 0x10000);

    Voice v1(channels_[0]), v2(channels_[1]), v3(channels_[2]), v4(channels_[3]);
    ChannelState& ch1 = channels_[0];
    ChannelState& ch2 = channels_[1];
    ChannelState& ch3 = channels_[2];
    ChannelState& ch4 = channels_[3];
    const uint32_t base = uint32_t{out.fillSegment} * 16;
    const uint32_t stride = out.scopeLaneStride;
    uint32_t fill = out.fillPointer;
    uint32_t scope = out.scopeWritePointer;
    for (uint32_t i = 0; i < frames; ++i) {
      const uint8_t c1 = static_cast<uint8_t>(channelFrame(v1, ch1, ram)) & ch1.enableMask;
      const uint8_t c2 = static_cast<uint8_t>(channelFrame(v2, ch2, ram)) & ch2.enableMask;
      const uint8_t c3 = static_cast<uint8_t>(channelFrame(v3, ch3, ram)) & ch3.enableMask;
      const uint8_t c4 = static_cast<uint8_t>(channelFrame(v4, ch4, ram)) & ch4.enableMask;
      if ((fill & (kStereo ? 7u : 3u)) == 0) {
        ram[base + static_cast<uint16_t>(scope)] = c2;
        ram[base + static_cast<uint16_t>(scope + stride)] = c1;
        ram[base + static_cast<uint16_t>(scope + 2 * stride)] = c4;
        ram[base + static_cast<uint16_t>(scope + 3 * stride)] = c3;
        ++scope;
      }
      const unsigned shift = state_.outputShift;
      if constexpr (kStereo) {
        const uint8_t first = static_cast<uint8_t>(2 * (c2 + c3) + 128);
        const uint8_t second = static_cast<uint8_t>(2 * (c1 + c4) + 128);
        ram[base + static_cast<uint16_t>(fill)] = static_cast<uint8_t>(first >> shift);
        ram[base + static_cast<uint16_t>(fill + 1)] = static_cast<uint8_t>(second >> shift);
        fill += 2;
      } else {
        const uint8_t sum = static_cast<uint8_t>(c1 + c2 + c3 + c4 + 128);
        ram[base + static_cast<uint16_t>(fill)] = static_cast<uint8_t>(sum >> shift);
        fill += 1;
      }
    }
    v1.storeInto(ch1);
    v2.storeInto(ch2);
    v3.storeInto(ch3);
    v4.storeInto(ch4);
    out.fillPointer = static_cast<uint16_t>(fill);
    out.scopeWritePointer = static_cast<uint16_t>(scope);
    framesLeft -= frames;
    out.historyCountdown = static_cast<uint16_t>(out.historyCountdown - (frames - 1));

    state_.samplesUntilTick = static_cast<uint16_t>(state_.samplesUntilTick - frames);
    if (state_.samplesUntilTick == 0) {
      state_.samplesUntilTick = state_.samplesPerTick;
      sequencerTick();
    }
  }
}

template void Engine::mix<false>(uint16_t);
template void Engine::mix<true>(uint16_t);

void Engine::writeHistory() {
  DmaBuffer& out = output_;
  // An area holds 100 entries; a half that would need more gets the first hundred, while the
  // levels go on falling in time with the sound.
  const bool room = out.vuHistoryCount + 4u <= DmaBuffer::kVuAreaBytes &&
                    out.vuHistoryWrite + 4u <= out.vuHistory.size() &&
                    out.positionHistoryWrite + 2u <= out.positionHistory.size();
  for (int k = 0; k < 4; ++k) {
    uint8_t& level = channels_[k].vuLevel;
    if (room) out.vuHistory[out.vuHistoryWrite + k] = level;
    if (level > 1) level -= 2;
  }
  if (!room) return;
  out.vuHistoryWrite += 4;
  out.vuHistoryCount += 4;
  const uint16_t position = state_.songPosition;
  out.positionHistory[out.positionHistoryWrite] =
      static_cast<uint8_t>(position == 0 ? 0 : position - 1);
  out.positionHistory[out.positionHistoryWrite + 1] = static_cast<uint8_t>(state_.rowCursor / 16);
  out.positionHistoryWrite += 2;
}

}  // namespace pelzo
