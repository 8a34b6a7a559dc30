#include "engine/engine.h"

#include <algorithm>
#include <cmath>

#include "common/pc_ports.h"

namespace pelzo {

Engine::Engine(pc::Memory& memory, const Module& module, const PlayerOptions& options,
               DmaBuffer& output)
    : memory_(memory), module_(module), options_(options), output_(output) {}

void Engine::setTiming(uint16_t frequency_hz) {
  // 50 ticks a second, rounded to whole frames with halves going up.
  const uint16_t perTick = static_cast<uint16_t>((frequency_hz + 25u) / 50u);
  state_.samplesPerTick = perTick;
  state_.nominalSamplesPerTick = perTick;
  state_.outputRate = frequency_hz;
  // A period clock of three times the timer's input clock, as an 8.8 step numerator; the
  // 300 lowers the whole tuning slightly, as the player always has.
  const double numerator =
      std::floor(static_cast<double>(io::kTimerInput_hz) / frequency_hz * 768.0 + 0.5);
  state_.pitchConstant = static_cast<uint32_t>(numerator) - 300u;
}

void Engine::stepForPeriod(ChannelState& channel, uint16_t period) {
  // Read once: the pitch keys change this double word from the keyboard interrupt.
  const uint32_t numerator = state_.pitchConstant;
  // A quotient beyond 16 bits (only a damaged period of 1 or 2) plays as the fastest step.
  channel.step = static_cast<uint16_t>(std::min<uint32_t>(numerator / period, 0xFFFF));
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
