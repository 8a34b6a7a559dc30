#pragma once
#include <array>
#include <cstdint>

#include "platform/far_ptr.h"
#include "platform/memory.h"
#include "program/common/player_options.h"
#include "program/engine/dma_buffer.h"
#include "program/module/module.h"

namespace pelzo {

// What one of the four channels is playing. Offsets are within the segment `sampleBlock`.
struct ChannelState {
  uint8_t instrument = 0;  // 1..31; 0 = none given yet
  uint8_t volume = 64;     // 0..64
  uint32_t step = 0;       // sample bytes per output frame, 16.16 fixed point
  uint16_t fraction = 0;   // of the sample position, in 1/65536 byte
  // Offset of the sample byte read last. Held wider than the 16 bits of the block so that a
  // sample offset effect or a large step cannot wrap it back into the sample: such a position
  // is simply at or past endOffset and ends the pass like any other end.
  uint32_t position = 0;
  uint8_t vuLevel = 0;        // 0..64
  uint8_t enableMask = 0xFF;  // 0xFF audible, 0 muted (the keyboard toggles it)
  uint16_t loopEnd = 0;       // one past the loop's last byte
  uint16_t loopStart = 0;     // 0 = no loop
  uint16_t endOffset = 0;     // where the current pass ends
  uint16_t sampleBlock = 0;   // segment of the sample; 0 = channel silent
  uint16_t sampleStart = 0;
  uint8_t effect = 0;
  uint8_t effectParam = 0;
  uint16_t period = 0;  // the note's period: base of arpeggio and vibrato, portamento target
  uint8_t defaultVolume = 0;
  uint16_t portaPeriod = 0;    // the period sounding under tone portamento
  uint8_t vibratoCommand = 0;  // speed in the high nibble, depth in the low
  uint8_t vibratoPhase = 0;    // 0..255, wrapping
  uint8_t portaSpeed = 0;
  uint8_t finetune = 0;          // 0..15: row of the period table
  uint16_t analyzerScratch = 0;  // the display's analyser keeps a word here
  uint8_t effectCounter = 0;     // arpeggio phase or retrigger tick count
};

// The sequencer's global state.
struct SequencerState {
  uint16_t songPosition = 0;  // 1-based position in the order list; above songLength: ended
  int16_t rowCursor = 0;      // 1 + 16 * row + 4 * channels decoded
  pc::FarPtr cellPointer{};   // next cell to decode
  uint8_t ticksPerRow = 6;
  uint8_t tickCountdown = 6;
  uint16_t samplesPerTick = 0;
  uint16_t nominalSamplesPerTick = 0;
  uint16_t samplesUntilTick = 0;
  uint16_t jumpRowCursor = 0;  // 0 = no jump pending
  uint8_t reversePlay = 0;
  uint8_t outputShift = 0;     // the output bytes shift right this far
  uint32_t pitchConstant = 0;  // the period clock over the frame rate, 24.8 fixed point
  uint16_t outputRate = 0;     // frames a second, as the card really plays them
};

// The clock that a note's period divides: periods count cycles of it per sample byte.
constexpr uint32_t kPeriodClock_hz = 3546895;
constexpr uint16_t kLowestPortaPeriod = 113;
constexpr uint16_t kHighestPortaPeriod = 856;

// The playback engine: four channels, the sequencer that drives them from the patterns, and
// the mixer that renders them into the output halves. Samples and patterns are read straight
// from the machine's memory through the far addresses the loader put into the module.
class Engine {
 public:
  Engine(pc::Memory& memory, const Module& module, const PlayerOptions& options, DmaBuffer& output);

  ChannelState& channel(int index) { return channels_[index]; }
  const ChannelState& channel(int index) const { return channels_[index]; }
  std::array<ChannelState, 4>& channels() { return channels_; }
  const std::array<ChannelState, 4>& channels() const { return channels_; }
  SequencerState& state() { return state_; }
  const SequencerState& state() const { return state_; }

  // Timing from the rate at which the card really plays frames (the rate its time constant
  // gives, near the 6000..44000 Hz asked for).
  void setTiming(uint16_t cardRate_hz);
  // The channel's step for `period` (never 0) from the current pitch constant.
  void stepForPeriod(ChannelState& channel, uint16_t period);
  // Starting state after a module has been loaded.
  void resetPlayback();

  // The keys' ways through the song, which the sequencer follows from its next tick.
  enum class Wind : uint8_t { kForwards, kBackwards };
  // Eight times as fast, the output bytes halved, until stopWinding.
  void wind(Wind direction);
  // Ticks eight times as long, until stopWinding.
  void slowDown();
  // The song's own speed and level, forwards.
  void stopWinding();
  // Silences the channels and plays `position` (1..256) from its first row once the next row
  // has decoded its first cell, which still comes from the pattern playing now.
  void jumpToPosition(uint16_t position);

  // One tick: effects, or the next row when the row's ticks are used up.
  void sequencerTick();

  // Render output frames into the half being filled, at most `frameLimit` of them; sets
  // halfReady once the half is full.
  void mixMono(uint16_t frameLimit);
  void mixStereo(uint16_t frameLimit);
  // The mixer chosen at load (DmaBuffer::activeMixer).
  void mixActive(uint16_t frameLimit);

 private:
  void decodeRow();
  void decodeCell(ChannelState& channel);
  void startPosition(uint16_t position);
  void tickEffects(ChannelState& channel);
  void applyFinetune(ChannelState& channel);
  void tonePortamento(ChannelState& channel, uint8_t param);
  void vibrato(ChannelState& channel, uint8_t param);
  void volumeSlide(ChannelState& channel, uint8_t param);
  void arpeggioTick(ChannelState& channel);
  void retriggerTick(ChannelState& channel);

  template <bool kStereo>
  void mix(uint16_t frameLimit);
  template <bool kStereo>
  void mixRun(uint32_t frames);
  void writeHistory();
  void setStepForPeriod(ChannelState& channel, int period);
  void restartSample(ChannelState& channel, const Instrument& instrument);
  void actOnEffect(ChannelState& channel);
  void actOnSongFlow(uint8_t effect, uint8_t param);
  // The pattern the cell pointer walks through; null when the position names none.
  pc::FarPtr patternOfPosition(uint16_t position) const;

  pc::Memory& memory_;
  const Module& module_;
  const PlayerOptions& options_;
  DmaBuffer& output_;
  std::array<ChannelState, 4> channels_{};
  SequencerState state_{};
  pc::FarPtr cellPattern_{};  // start of the pattern the cell pointer belongs to
};

}  // namespace pelzo
