#include "program/engine/engine.h"

namespace pelzo {

Engine::Engine(pc::Memory& memory, const Module& module, const PlayerOptions& options,
               DmaBuffer& output)
    : memory_(memory), module_(module), options_(options), output_(output) {}

void Engine::setTiming(uint16_t cardRate_hz) {
  // 50 ticks a second, rounded to whole frames with halves going up.
  const uint16_t perTick = static_cast<uint16_t>((cardRate_hz + 25u) / 50u);
  state_.samplesPerTick = perTick;
  state_.nominalSamplesPerTick = perTick;
  state_.outputRate = cardRate_hz;
  // The clock modules' periods count in, over the frame rate, with 8 bits of fraction; a
  // step is this divided by the period. Rounded to the nearest, halves up.
  const uint64_t numerator = uint64_t{kPeriodClock_hz} * 256u;
  state_.pitchConstant = static_cast<uint32_t>((numerator + cardRate_hz / 2u) / cardRate_hz);
}

void Engine::stepForPeriod(ChannelState& channel, uint16_t period) {
  // Read once: the pitch keys change this double word from the keyboard interrupt. Even at
  // four times the pitch and 6000 Hz, 256 times it fits 32 bits, and so does the quotient for
  // any period of 1 or more.
  const uint32_t numerator = state_.pitchConstant;
  channel.step = numerator * 256u / period;
  channel.fraction = 0;
}

void Engine::setStepForPeriod(ChannelState& channel, int period) {
  if (period > 0) stepForPeriod(channel, static_cast<uint16_t>(period));
}

void Engine::resetPlayback() {
  for (ChannelState& c : channels_) {
    c = ChannelState{};
    c.volume = 64;
    c.enableMask = 0xFF;
  }
  state_.outputShift = 0;
  state_.songPosition = 1;
  state_.rowCursor = 1;
  state_.samplesUntilTick = 1;
  state_.jumpRowCursor = 0;
  cellPattern_ = patternOfPosition(1);
  state_.cellPointer = cellPattern_;
}

void Engine::mixActive(uint16_t frameLimit) {
  if (output_.activeMixer == MixerKind::kStereo) {
    mixStereo(frameLimit);
  } else {
    mixMono(frameLimit);
  }
}

}  // namespace pelzo
