#include <algorithm>

#include "program/engine/engine.h"
#include "program/engine/period_table.h"
#include "program/module/pattern_cell.h"

namespace pelzo {
namespace {

// The first half of a sine wave scaled to 255: the only vibrato waveform.
constexpr std::array<uint8_t, 32> kVibratoSine = {
    0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
    255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

// The row cursor is 1 + the offset in the pattern of the next cell to decode.
constexpr int16_t kCellStep = PatternCell::kBytes;
constexpr uint16_t kRowBytes = 4 * PatternCell::kBytes;
constexpr int16_t kFirstRowCursor = 1;
constexpr uint16_t kLastRowOffset = kPatternBytes - kRowBytes;
constexpr int16_t kLastRowCursor = kLastRowOffset + 1;
// Past the cursor of the pattern's last cell.
constexpr int16_t kPatternEndCursor = kPatternBytes - 1;
// Where a jump the keys ask for puts the cursor: so far past the end that the row after it
// decodes only its first cell before the next position starts.
constexpr int16_t kJumpCursor = kPatternEndCursor + 1;

// Winding plays eight times as fast, slow motion eight times as slow.
constexpr uint16_t kWindFactor = 8;

// Index of the first of the first `notes` periods of a finetune row that is not above
// `period`, or -1 when every one is higher.
int firstNoteAtOrBelow(int row, uint16_t period, int notes) {
  const uint16_t* entries = &kPeriodTable[row * kPeriodNotes];
  for (int n = 0; n < notes; ++n) {
    if (entries[n] <= period) return n;
  }
  return -1;
}

uint16_t periodAt(int index) {
  // Finetune 15 with a large arpeggio interval points past the table: keep to its last note.
  return kPeriodTable[std::min<int>(index, kPeriodTable.size() - 1)];
}

}  // namespace

pc::FarPtr Engine::patternOfPosition(uint16_t position) const {
  if (position < 1 || position > kMaxPositions) return {};
  const uint8_t pattern = module_.orderList[position - 1];
  if (pattern >= kMaxPatterns) return {};
  return module_.patterns[pattern];
}

void Engine::sequencerTick() {
  if (--state_.tickCountdown != 0) {
    for (ChannelState& c : channels_) tickEffects(c);
    return;
  }
  state_.tickCountdown = state_.ticksPerRow;
  decodeRow();
}

void Engine::decodeRow() {
  if (state_.reversePlay) {
    for (ChannelState& c : channels_) {
      decodeCell(c);
      state_.rowCursor = static_cast<int16_t>(state_.rowCursor - kCellStep);
    }
    // Back over the row just decoded and the one before it.
    state_.cellPointer.offset = static_cast<uint16_t>(state_.cellPointer.offset - 2 * kRowBytes);
    if (state_.rowCursor >= kFirstRowCursor) return;
    state_.rowCursor = kLastRowCursor;
    if (state_.songPosition > 1) {
      startPosition(state_.songPosition - 1);
    } else {
      // The start of the song: play on forwards from its first row.
      state_.rowCursor = kFirstRowCursor;
      state_.reversePlay = 0;
      startPosition(1);
    }
    return;
  }

  decodeCell(channels_[0]);
  state_.rowCursor = static_cast<int16_t>(state_.rowCursor + kCellStep);
  // Only a jump's cursor fails this; the rest of that row is dropped.
  for (size_t k = 1; k < channels_.size() && state_.rowCursor < kPatternEndCursor; ++k) {
    decodeCell(channels_[k]);
    state_.rowCursor = static_cast<int16_t>(state_.rowCursor + kCellStep);
  }
  if (state_.jumpRowCursor != 0) {
    state_.rowCursor = static_cast<int16_t>(state_.jumpRowCursor);
    state_.jumpRowCursor = 0;
    startPosition(state_.songPosition + 1);
  } else if (state_.rowCursor >= kPatternEndCursor) {
    state_.rowCursor = kFirstRowCursor;
    startPosition(state_.songPosition + 1);
  }
}

void Engine::startPosition(uint16_t position) {
  if (options_.loopModule && position > module_.songLength) position = 1;
  state_.songPosition = position;
  cellPattern_ = patternOfPosition(position);
  const uint16_t within = state_.reversePlay
                              ? kLastRowOffset
                              : static_cast<uint16_t>(state_.rowCursor - kFirstRowCursor);
  state_.cellPointer = cellPattern_.plus(within);
}

void Engine::wind(Wind direction) {
  state_.samplesPerTick = static_cast<uint16_t>(state_.nominalSamplesPerTick / kWindFactor);
  state_.reversePlay = direction == Wind::kBackwards ? 1 : 0;
  state_.outputShift = 1;
}

void Engine::slowDown() {
  state_.samplesPerTick = static_cast<uint16_t>(state_.nominalSamplesPerTick * kWindFactor);
}

void Engine::stopWinding() {
  state_.reversePlay = 0;
  state_.samplesPerTick = state_.nominalSamplesPerTick;
  state_.outputShift = 0;
}

void Engine::jumpToPosition(uint16_t position) {
  // The row's end starts the position after this one.
  state_.songPosition = static_cast<uint16_t>(position - 1);
  state_.rowCursor = kJumpCursor;
  for (ChannelState& channel : channels_) channel.sampleBlock = 0;
}

void Engine::decodeCell(ChannelState& channel) {
  // A cell outside the song's patterns (a break to row 64 or more, a forced jump during the
  // last row, a position past the order list) is empty: nothing outside a pattern is read.
  PatternCell cell;
  const pc::FarPtr at = state_.cellPointer;
  state_.cellPointer.offset = static_cast<uint16_t>(at.offset + PatternCell::kBytes);
  if (!cellPattern_.isNull() && at.segment == cellPattern_.segment &&
      static_cast<uint16_t>(at.offset - cellPattern_.offset) <=
          kPatternBytes - PatternCell::kBytes) {
    cell = PatternCell::read(memory_, at);
  }

  const uint16_t period = cell.period;
  const uint8_t effect = cell.effect;
  if (period != 0) {
    // Quirk: with a note, only bit 4 of the number's high nibble counts, so a damaged cell
    // still names an instrument of 0..31.
    const uint8_t number = cell.instrument & 0x1F;
    if (effect == 3) {
      // Tone portamento: the note is only the target; the sample plays on.
      channel.period = period;
      if (number != 0) channel.volume = channel.defaultVolume;
    } else {
      channel.period = channel.portaPeriod = period;
      stepForPeriod(channel, period);
      if (number != 0) {
        const Instrument& instrument = module_.instruments[number];
        channel.instrument = number;
        channel.volume = channel.defaultVolume = std::min<uint8_t>(instrument.volume, 64);
        channel.finetune = instrument.finetune & 0x0F;
        restartSample(channel, instrument);
      } else if (channel.instrument != 0) {
        restartSample(channel, module_.instruments[channel.instrument]);
      }
    }
  } else {
    if ((channel.effect == 4 || channel.effect == 6) && channel.portaPeriod != 0) {
      // The row after a vibrato returns to the unbent pitch.
      channel.period = channel.portaPeriod;
      stepForPeriod(channel, channel.period);
    }
    const unsigned number = cell.instrument;
    // Numbers above 31 come only from damaged cells; there is no such instrument to take.
    if (number != 0 && number <= kMaxInstruments) {
      channel.instrument = static_cast<uint8_t>(number);
      channel.volume = channel.defaultVolume =
          std::min<uint8_t>(module_.instruments[number].volume, 64);
    }
  }
  channel.effect = effect;
  channel.effectParam = cell.parameter;
  actOnEffect(channel);
}

void Engine::restartSample(ChannelState& channel, const Instrument& instrument) {
  applyFinetune(channel);
  channel.vuLevel = std::max<uint8_t>(channel.vuLevel, std::min<uint8_t>(instrument.volume, 64));
  channel.loopStart = instrument.loopStart;
  channel.endOffset = instrument.dataEnd;
  channel.loopEnd = instrument.loopEnd;
  channel.sampleBlock = instrument.dataSegment;
  channel.sampleStart = instrument.dataStart;
  channel.position = channel.sampleStart;
}

void Engine::actOnEffect(ChannelState& channel) {
  const uint8_t param = channel.effectParam;
  const uint8_t x = param >> 4;
  const uint8_t y = param & 0x0F;
  switch (channel.effect) {
    case 0x0:
      // Quirk: the row snaps the period to its note, and with no note found there is no
      // arpeggio on this row (SequencerEffects.Arpeggio, DecodingTickOfAnArpeggioSnapsThePeriod).
      if (param != 0) {
        channel.effectCounter = 0;
        const int n = firstNoteAtOrBelow(channel.finetune, channel.period, kPeriodNotes);
        if (n >= 0) {
          channel.period = kPeriodTable[channel.finetune * kPeriodNotes + n];
        } else {
          channel.effectParam = 0;
        }
      }
      break;
    case 0x3: {
      if (param != 0) channel.portaSpeed = param;
      int n = firstNoteAtOrBelow(channel.finetune, channel.period, kPeriodNotes);
      // Quirk: a target below the row snaps to note 34, not 35, and finetune rows 8..15 take
      // the note one lower in pitch (SequencerEffects.TonePortamentoSnapsItsTarget).
      if (n < 0) n = 34;
      if (channel.finetune >= 8 && n != 0) --n;
      channel.period = kPeriodTable[channel.finetune * kPeriodNotes + n];
      break;
    }
    case 0x9:
      // Quirk: without a note the offset adds to where the sample is
      // (SequencerEffects.SampleOffset).
      channel.position += static_cast<uint32_t>(param) * 256u;
      break;
    case 0xC:
      // Quirk: the level rises with the volume but never falls with it
      // (SequencerEffects.SetAndFineVolume).
      channel.volume = std::min<uint8_t>(param, 64);
      channel.vuLevel = std::max(channel.vuLevel, channel.volume);
      break;
    case 0xE:
      if (x == 0x9) {
        channel.effectCounter = 0;
      } else if (x == 0xA) {
        // Quirk: EAx sets the level to the volume, EBx leaves it
        // (SequencerEffects.SetAndFineVolume).
        channel.volume = static_cast<uint8_t>(std::min(channel.volume + y, 64));
        channel.vuLevel = channel.volume;
      } else if (x == 0xB) {
        channel.volume = static_cast<uint8_t>(std::max(channel.volume - y, 0));
      }
      break;
    case 0xB:
    case 0xD:
    case 0xF:
      actOnSongFlow(channel.effect, param);
      break;
    default:
      break;
  }
}

// The effects that change the song's course: speed and tempo, pattern break, position jump.
void Engine::actOnSongFlow(uint8_t effect, uint8_t param) {
  // Quirk: F, D and B are ignored while playing backwards
  // (SequencerSong.BackwardsToTheStartThenForwards).
  if (state_.reversePlay) return;
  switch (effect) {
    case 0xF:
      // Quirk: F00 changes nothing, a speed resets the tempo to 50 ticks a second with the
      // quotient truncated, and a tempo divides by (2 * param) / 5 truncated
      // (SequencerEffects.SpeedAndTempo).
      if (param >= 1 && param <= 31) {
        state_.ticksPerRow = state_.tickCountdown = param;
        state_.samplesPerTick = state_.outputRate / 50;
      } else if (param >= 32) {
        state_.samplesPerTick = static_cast<uint16_t>(state_.outputRate / ((2 * param) / 5));
      }
      break;
    case 0xD:
      // Quirk: the row is the parameter read as a binary number, not as two decimal digits,
      // and a row past 63 lies outside the pattern (SequencerSong.PatternBreak).
      state_.jumpRowCursor = static_cast<uint16_t>(16 * param + 1);
      break;
    case 0xB:
      // Quirk: the parameter (the order list index, from 0) is stored as the 1-based position
      // before the one that plays next; the row's end starts position param + 1
      // (SequencerSong.PositionJump).
      state_.songPosition = param;
      state_.jumpRowCursor = 1;
      break;
    default:
      break;
  }
}

void Engine::applyFinetune(ChannelState& channel) {
  if (channel.finetune == 0) return;
  const int n = firstNoteAtOrBelow(0, channel.period, kPeriodNotes);
  if (n < 0) return;
  channel.period = channel.portaPeriod = kPeriodTable[channel.finetune * kPeriodNotes + n];
  stepForPeriod(channel, channel.period);
}

void Engine::tickEffects(ChannelState& channel) {
  // Quirk: no tick effect runs while playing backwards
  // (SequencerSong.BackwardsToTheStartThenForwards).
  if (state_.reversePlay) return;
  const uint8_t param = channel.effectParam;
  switch (channel.effect) {
    case 0x0:
      if (param != 0) arpeggioTick(channel);
      break;
    case 0x1:
      // Quirk: both portamentos clamp to 113..856 on the true result, so a large slide cannot
      // wrap around first, and a note outside that range is pulled into it
      // (SequencerEffects.Portamentos).
      channel.period =
          static_cast<uint16_t>(std::max(channel.period - param, int{kLowestPortaPeriod}));
      channel.portaPeriod = channel.period;
      stepForPeriod(channel, channel.period);
      break;
    case 0x2:
      channel.period =
          static_cast<uint16_t>(std::min(channel.period + param, int{kHighestPortaPeriod}));
      channel.portaPeriod = channel.period;
      // Quirk: 200 on a channel that has had no note leaves the period at 0, which has no step
      // (SequencerEffects.PortamentoOnAChannelWithoutAPeriodLeavesTheStep).
      setStepForPeriod(channel, channel.period);
      break;
    case 0x3:
      tonePortamento(channel, param);
      break;
    case 0x4:
      vibrato(channel, param);
      break;
    case 0x5:
      // Quirk: the tone portamento clears the parameter, so this volume slide acts on the
      // row's first tick only, while 6xy slides on every tick
      // (SequencerEffects.PortamentoWithVolumeSlideSlidesOncePerRow).
      volumeSlide(channel, param);
      tonePortamento(channel, 0);
      break;
    case 0x6:
      volumeSlide(channel, param);
      vibrato(channel, 0);
      break;
    case 0xA:
      volumeSlide(channel, param);
      break;
    case 0xE:
      if ((param >> 4) == 0x9) retriggerTick(channel);
      break;
    default:
      break;
  }
}

void Engine::tonePortamento(ChannelState& channel, uint8_t param) {
  const int speed = param != 0 ? param : channel.portaSpeed;
  // Cleared so that a combined volume slide (effect 5) acts on the first tick only.
  channel.effectParam = 0;
  if (channel.portaPeriod > channel.period) {
    channel.portaPeriod =
        static_cast<uint16_t>(std::max(channel.portaPeriod - speed, int{channel.period}));
  } else if (channel.portaPeriod < channel.period) {
    channel.portaPeriod =
        static_cast<uint16_t>(std::min(channel.portaPeriod + speed, int{channel.period}));
  } else {
    return;
  }
  setStepForPeriod(channel, channel.portaPeriod);
}

void Engine::vibrato(ChannelState& channel, uint8_t param) {
  if (param != 0) {
    if (param & 0x0F) channel.vibratoCommand = (channel.vibratoCommand & 0xF0) | (param & 0x0F);
    if (param & 0xF0) channel.vibratoCommand = (channel.vibratoCommand & 0x0F) | (param & 0xF0);
  }
  const int depth = channel.vibratoCommand & 0x0F;
  const int speed = channel.vibratoCommand >> 4;
  const int amplitude = kVibratoSine[(channel.vibratoPhase >> 2) & 31];
  const int delta = (depth * amplitude) >> 7;
  const int played = channel.vibratoPhase < 128 ? channel.period + delta : channel.period - delta;
  // Quirk: a played period of 0 or below (only damaged pattern data has such low periods) keeps
  // the step, and the wave waits there (SequencerEffects.VibratoBelowPeriodOneKeepsTheStep).
  if (played < 1) return;
  stepForPeriod(channel, static_cast<uint16_t>(played));
  channel.vibratoPhase = static_cast<uint8_t>(channel.vibratoPhase + 4 * speed);
}

// Quirk: the low nibble wins over the high one, and the level follows a rising volume only
// below 64 (SequencerEffects.VolumeSlides).
void Engine::volumeSlide(ChannelState& channel, uint8_t param) {
  const int y = param & 0x0F;
  const int x = param >> 4;
  if (y != 0) {
    channel.volume = static_cast<uint8_t>(std::max(channel.volume - y, 0));
    return;
  }
  const int v = channel.volume + x;
  if (v >= 64) {
    channel.volume = 64;
  } else {
    channel.volume = static_cast<uint8_t>(v);
    channel.vuLevel = static_cast<uint8_t>(v);
  }
}

// Quirk: the note is looked up among the row's first 32 notes only, and the interval may read on
// into the next row (SequencerEffects.Arpeggio).
void Engine::arpeggioTick(ChannelState& channel) {
  int played = channel.period;
  if (channel.effectCounter != 0) {
    const int semitones =
        channel.effectCounter == 1 ? channel.effectParam >> 4 : channel.effectParam & 0x0F;
    const int i = firstNoteAtOrBelow(channel.finetune, channel.period, 32);
    if (i < 0) return;
    played = periodAt(channel.finetune * kPeriodNotes + i + semitones);
  }
  setStepForPeriod(channel, played);
  channel.effectCounter = channel.effectCounter >= 2 ? 0 : channel.effectCounter + 1;
}

// Quirk: E90 and E91 both restart the sample on every tick (SequencerEffects.Retrigger).
void Engine::retriggerTick(ChannelState& channel) {
  const int count = channel.effectCounter + 1;
  if (count < (channel.effectParam & 0x0F)) {
    channel.effectCounter = static_cast<uint8_t>(count);
  } else {
    channel.position = channel.sampleStart;
    channel.effectCounter = 0;
  }
}

}  // namespace pelzo
