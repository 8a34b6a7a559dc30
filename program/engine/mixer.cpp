#include <algorithm>

#include "program/engine/engine.h"

namespace pelzo {
namespace {

// A playing channel between two ticks. The sample position and its fraction are kept together
// as one 48.16 fixed-point linear address (block * 16 + position, then the fraction in the low
// 16 bits), so that adding the 16.16 step carries the fraction into the position, and the end
// test is one compare. The fields the keyboard may change (block, mask, output shift) are
// still read from the records on every frame.
struct Voice {
  uint64_t at = 0;    // (linear address of the byte read last) << 16 | fraction
  uint64_t end = 0;   // (linear address of endOffset) << 16
  uint32_t base = 0;  // the block's linear address
  uint32_t step = 0;  // the sequencer changes step and volume only at ticks, between runs
  int32_t volume = 0;
  bool active = false;

  explicit Voice(const ChannelState& c) {
    if (c.sampleBlock == 0) return;  // only the sequencer starts a channel, between runs
    active = true;
    base = uint32_t{c.sampleBlock} * 16;
    at = (uint64_t{base + c.position} << 16) | c.fraction;
    end = uint64_t{base + c.endOffset} << 16;
    step = c.step;
    volume = c.volume;
  }

  void storeInto(ChannelState& c) const {
    if (!active) return;
    c.position = static_cast<uint32_t>(at >> 16) - base;
    c.fraction = static_cast<uint16_t>(at);
  }
};

// One channel's contribution to one frame, a signed byte (-32..31 at volume 64), before its
// enable mask. Advances the channel and handles the end of its sample.
[[gnu::always_inline]] inline uint8_t channelFrame(Voice& v, ChannelState& c, const uint8_t* ram) {
  if (c.sampleBlock == 0) return 0;
  v.at += v.step;
  if (v.at >= v.end) [[unlikely]] {
    // The loader gives every loop a length; one without would end the sample here.
    if (c.loopStart == 0 || c.loopEnd <= c.loopStart) {
      c.sampleBlock = 0;
      return 0;
    }
    // The loop keeps its phase: what the step carried past the end is carried into the loop,
    // fraction and all, so a short loop plays at its true pitch.
    uint64_t past = v.at - v.end;
    const uint64_t length = uint64_t{static_cast<uint32_t>(c.loopEnd - c.loopStart)} << 16;
    if (past >= length) past %= length;
    c.endOffset = c.loopEnd;
    v.end = uint64_t{v.base + c.loopEnd} << 16;
    v.at = (uint64_t{v.base + c.loopStart} << 16) + past;
  }
  const int sample = static_cast<int8_t>(ram[v.at >> 16]);
  return static_cast<uint8_t>((sample * v.volume) >> 8);  // floor: the product's high byte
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
  uint32_t framesLeft = frameLimit;
  while (framesLeft != 0) {
    if (out.fillPointer >= out.fillEnd || out.songEnded) {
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

    mixRun<kStereo>(frames);
    framesLeft -= frames;
    out.historyCountdown = static_cast<uint16_t>(out.historyCountdown - (frames - 1));

    state_.samplesUntilTick = static_cast<uint16_t>(state_.samplesUntilTick - frames);
    if (state_.samplesUntilTick == 0) {
      state_.samplesUntilTick = state_.samplesPerTick;
      if (state_.tickCountdown == 1 && state_.songPosition > module_.songLength) {
        // The next tick would decode the first row after the song: every frame so far,
        // the whole last row included, is the song's, and the half ends here.
        out.songEndPointer = out.fillPointer;
        out.songEnded = 1;
        out.halfReady = 1;
        return;
      }
      sequencerTick();
    }
  }
}

// Frames between two events, none of which can come inside the run: the four channels, their
// scope samples and the mixed output.
template <bool kStereo>
void Engine::mixRun(uint32_t frames) {
  DmaBuffer& out = output_;
  uint8_t* const ram = memory_.ram();
  ChannelState& ch1 = channels_[0];
  ChannelState& ch2 = channels_[1];
  ChannelState& ch3 = channels_[2];
  ChannelState& ch4 = channels_[3];
  Voice v1(ch1), v2(ch2), v3(ch3), v4(ch4);
  const uint32_t base = uint32_t{out.fillSegment} * 16;
  std::array<uint32_t, 4> lane{};
  for (size_t k = 0; k < lane.size(); ++k)
    lane[k] = DmaBuffer::kScopeLaneOfChannel[k] * uint32_t{out.scopeLaneStride};
  // The run ends before the half does, so the audio offsets stay inside the segment.
  uint8_t* const half = ram + base;
  uint32_t fill = out.fillPointer;
  const uint32_t fillStop = fill + (kStereo ? 2 : 1) * frames;
  uint32_t scope = out.scopeWritePointer;
  while (fill != fillStop) {
    const uint8_t c1 = channelFrame(v1, ch1, ram) & ch1.enableMask;
    const uint8_t c2 = channelFrame(v2, ch2, ram) & ch2.enableMask;
    const uint8_t c3 = channelFrame(v3, ch3, ram) & ch3.enableMask;
    const uint8_t c4 = channelFrame(v4, ch4, ram) & ch4.enableMask;
    if ((fill & (kStereo ? 7u : 3u)) == 0) {
      ram[base + static_cast<uint16_t>(scope + lane[0])] = c1;
      ram[base + static_cast<uint16_t>(scope + lane[1])] = c2;
      ram[base + static_cast<uint16_t>(scope + lane[2])] = c3;
      ram[base + static_cast<uint16_t>(scope + lane[3])] = c4;
      ++scope;
    }
    const unsigned shift = state_.outputShift;
    if constexpr (kStereo) {
      half[fill] = static_cast<uint8_t>(static_cast<uint8_t>(2 * (c2 + c3) + 128) >> shift);
      half[fill + 1] = static_cast<uint8_t>(static_cast<uint8_t>(2 * (c1 + c4) + 128) >> shift);
      fill += 2;
    } else {
      half[fill] = static_cast<uint8_t>(static_cast<uint8_t>(c1 + c2 + c3 + c4 + 128) >> shift);
      fill += 1;
    }
  }
  v1.storeInto(ch1);
  v2.storeInto(ch2);
  v3.storeInto(ch3);
  v4.storeInto(ch4);
  out.fillPointer = static_cast<uint16_t>(fill);
  out.scopeWritePointer = static_cast<uint16_t>(scope);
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
