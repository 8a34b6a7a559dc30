/*
 * Drives the mixer through EngineRig: each test builds a small module, then either lets the
 * sequencer trigger notes or points channels at instruments directly with aim. It renders a number
 * of frames in mono or stereo and checks the unsigned output bytes, where 128 is silence. Channel
 * fields such as position, endOffset and sampleBlock are read back afterwards to see where a
 * sample ended or wrapped. Further tests cover the scope lanes, the level and position history,
 * the fill limit of an output half, tick timing, the sample offset effect, samples in upper memory
 * and random pattern data.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/engine_fixture.h"

namespace pelzo {
namespace {

using test::Cell;
using test::EngineRig;
using test::ModSpec;
using test::Pattern;
using test::patternWith;
using test::sampleOf;

std::vector<int8_t> constant(size_t n, int8_t v) {
  return std::vector<int8_t>(n, v);
}
// Byte i is 4 * i: at volume 64 it contributes exactly i.
std::vector<int8_t> ramp(size_t n) {
  std::vector<int8_t> d(n);
  // Values wrap from byte 32 on, since 4·32 = 128 no longer fits an int8_t.
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<int8_t>(4 * i);
  return d;
}

// A song with empty patterns and the given instruments: the sequencer runs but changes nothing,
// so the tests aim the channels themselves.
ModSpec instrumentsOnly(std::vector<test::SampleSpec> instruments) {
  ModSpec tune;
  tune.instruments = std::move(instruments);
  tune.order = {0};
  // A single empty pattern gives the sequencer rows to walk that trigger nothing.
  tune.patterns = {Pattern{}};
  return tune;
}

// `step` is 16.16: 0x10000 is one sample byte a frame.
void aim(ChannelState& c, const Instrument& inst, uint32_t step, uint8_t volume) {
  // A nonzero sampleBlock makes the channel play; the mixer clears it to 0 when the sample ends,
  // which the tests read as the sign that a channel stopped.
  c.sampleBlock = inst.dataSegment;
  c.sampleStart = inst.dataStart;
  c.position = inst.dataStart;
  c.endOffset = inst.dataEnd;
  c.loopStart = inst.loopStart;
  c.loopEnd = inst.loopEnd;
  c.step = step;
  c.fraction = 0;
  c.volume = volume;
}

// Shift 1 halves the output, so silence is 64 rather than 128; 500 stereo frames and 1000 mono
// frames both give 1000 bytes. Channels that play with enableMask 0 must not move the output off
// silence.
TEST(Mixer, SilenceIsTheMiddleValue) {
  struct Case {
    bool stereo;
    uint8_t shift;
    bool playingButMuted;
    uint8_t expected;
  };
  const Case cases[] = {{false, 0, false, 128}, {false, 1, false, 64}, {true, 0, false, 128},
                        {true, 1, false, 64},   {false, 0, true, 128}, {true, 1, true, 64}};
  for (const Case& k : cases) {
    EngineRig rig(instrumentsOnly({sampleOf(constant(3000, 100))}));
    if (k.playingButMuted) {
      for (ChannelState& c : rig.engine->channels()) {
        aim(c, rig.module.instruments[1], 0x10000, 64);
        c.enableMask = 0;
      }
    }
    rig.engine->state().outputShift = k.shift;
    const std::vector<uint8_t> out = k.stereo ? rig.mixStereo(500) : rig.mixMono(1000);
    ASSERT_EQ(out.size(), 1000u);
    for (uint8_t b : out) ASSERT_EQ(b, k.expected) << k.stereo << " " << int(k.shift);
  }
}

// The output moves by sample times volume shifted right 8 bits, rounded towards minus infinity:
// -128·64 = -8192 gives -32, 127·64 = 8128 gives 31, 1·1 gives 0 but -1·1 gives -1, and -100·32 =
// -3200 gives -13 where 100·32 gives 12.
TEST(Mixer, ContributionIsTheHighByteOfSampleTimesVolume) {
  struct Case {
    int8_t sample;
    uint8_t volume;
    int contribution;
  };
  const Case cases[] = {{-128, 64, -32}, {127, 64, 31}, {-1, 1, -1},   {1, 1, 0},
                        {55, 0, 0},      {-128, 1, -1}, {100, 32, 12}, {-100, 32, -13}};
  for (const Case& k : cases) {
    EngineRig rig(instrumentsOnly({sampleOf(constant(1000, k.sample))}));
    // Only channel 2 is aimed, so the others add nothing.
    aim(rig.engine->channel(2), rig.module.instruments[1], 0x10000, k.volume);
    const std::vector<uint8_t> out = rig.mixMono(50);
    for (uint8_t b : out) {
      ASSERT_EQ(b, static_cast<uint8_t>(128 + k.contribution))
          << int(k.sample) << "*" << int(k.volume);
    }
  }
}

// Four full-scale channels give 4·31 = 124 or 4·(-32) = -128 around 128, exactly 252 or 0; in
// stereo each side doubles the sum of two channels and reaches the same bytes.
TEST(Mixer, FourChannelsAddUpWithoutOverflow) {
  for (int8_t s : {int8_t{127}, int8_t{-128}}) {
    EngineRig rig(instrumentsOnly({sampleOf(constant(1000, s))}));
    for (ChannelState& c : rig.engine->channels()) aim(c, rig.module.instruments[1], 0x10000, 64);
    EXPECT_EQ(rig.mixMono(10).back(), s > 0 ? 252 : 0);
    EXPECT_EQ(rig.mixStereo(10).back(), s > 0 ? 252 : 0);
  }
}

TEST(Mixer, SampleEndsOnTheFrameThatReachesItsEnd) {
  EngineRig rig(instrumentsOnly({sampleOf(ramp(32))}));
  ChannelState& c = rig.engine->channel(0);
  aim(c, rig.module.instruments[1], 0x10000, 64);
  // The position advances before the read: byte 0 is never played.
  const std::vector<uint8_t> first = rig.mixMono(31);
  for (int k = 1; k <= 31; ++k) ASSERT_EQ(first[k - 1], 128 + k);
  EXPECT_NE(c.sampleBlock, 0);
  // Frame 32 reaches position 32, the data's end: it outputs silence and clears sampleBlock, and
  // later frames stay at 128.
  EXPECT_EQ(rig.mixMono(1)[0], 128) << "the ending frame is silent already";
  EXPECT_EQ(c.sampleBlock, 0);
  EXPECT_EQ(rig.mixMono(5), std::vector<uint8_t>(5, 128));
}

TEST(Mixer, LoopPlaysTheWholeSampleOnceThenTheLoop) {
  // 32 bytes, loop over bytes 8..23.
  EngineRig rig(instrumentsOnly({sampleOf(ramp(32), 64, 0, 4, 8)}));
  const Instrument& inst = rig.module.instruments[1];
  ASSERT_EQ(inst.loopStart, inst.dataStart + 8);
  ASSERT_EQ(inst.loopEnd, inst.dataStart + 24);
  ChannelState& c = rig.engine->channel(0);
  aim(c, inst, 0x10000, 64);
  // After bytes 1 to 31, the frame that reaches byte 32 wraps to loop start 8 with no silent frame
  // and then plays 8 to 23 on each lap; from then on the channel's endOffset is the loop end, not
  // the data end.
  const std::vector<uint8_t> out = rig.mixMono(31 + 32);
  std::vector<uint8_t> expected;
  for (int k = 1; k <= 31; ++k) expected.push_back(static_cast<uint8_t>(128 + k));
  for (int lap = 0; lap < 2; ++lap) {
    for (int k = 8; k < 24; ++k) expected.push_back(static_cast<uint8_t>(128 + k));
  }
  EXPECT_EQ(out, expected);
  EXPECT_EQ(c.endOffset, inst.loopEnd);
}

TEST(Mixer, WrapCarriesTheOvershootIntoTheLoop) {
  // 32 bytes, loop over bytes 8..23: what a step carries past an end goes on in the loop,
  // fraction and all, however many laps of the loop the step spans.
  struct Case {
    uint32_t step;
    std::vector<int> bytes;  // the bytes read by the frames from the 20th on
  };
  const Case cases[] = {
      // 31.5 is the last read; 33 wraps to 8 + 1; 34.5 to 10.5; 36 to 12.
      {0x18000, {30, 31, 9, 10, 12}},
      // A step longer than the loop, 20.25 a frame: frame n reads 8 + (20.25 n mod 16), so
      // 405 gives 13, 425.25 17, 445.5 21 and 465.75 9.
      {0x144000, {13, 17, 21, 9}},
  };
  for (const Case& k : cases) {
    EngineRig rig(instrumentsOnly({sampleOf(ramp(32), 64, 0, 4, 8)}));
    ChannelState& c = rig.engine->channel(0);
    const Instrument& inst = rig.module.instruments[1];
    aim(c, inst, k.step, 64);
    // Frame 20 + i lands at out[19 + i], since frame 1 is out[0].
    const std::vector<uint8_t> out = rig.mixMono(static_cast<uint32_t>(19 + k.bytes.size()));
    for (size_t i = 0; i < k.bytes.size(); ++i)
      EXPECT_EQ(out[19 + i], 128 + k.bytes[i]) << k.step << " frame " << 20 + i;
    EXPECT_EQ(c.endOffset, inst.loopEnd);
  }
}

TEST(Mixer, MutedChannelStillEnds) {
  // The muted channel still advances: its 8 bytes end on frame 8, so sampleBlock is still set
  // after 7 frames and cleared after the eighth; unmuting afterwards plays nothing because nothing
  // is aimed.
  EngineRig rig(instrumentsOnly({sampleOf(constant(8, 100))}));
  ChannelState& c = rig.engine->channel(1);
  aim(c, rig.module.instruments[1], 0x10000, 64);
  c.enableMask = 0;
  EXPECT_EQ(rig.mixMono(7), std::vector<uint8_t>(7, 128));
  EXPECT_NE(c.sampleBlock, 0);
  rig.mixMono(1);
  EXPECT_EQ(c.sampleBlock, 0);
  c.enableMask = 0xFF;
  EXPECT_EQ(rig.mixMono(10), std::vector<uint8_t>(10, 128)) << "unmuted: silent until a note";
}

// Channel k (0..3) contributes 1 << k (s = 4 << k at volume 64); channel 4 may be negative.
EngineRig fourVoices(int8_t fourth = 32) {
  EngineRig rig(instrumentsOnly({sampleOf(constant(3000, 4)), sampleOf(constant(3000, 8)),
                                 sampleOf(constant(3000, 16)), sampleOf(constant(3000, fourth))}));
  for (int k = 0; k < 4; ++k)
    aim(rig.engine->channel(k), rig.module.instruments[k + 1], 0x10000, 64);
  return rig;
}

TEST(Mixer, StereoWritesChannelsTwoAndThreeThenOneAndFour) {
  struct Case {
    bool stereo;
    uint8_t shift;
    std::vector<uint8_t> frame;
  };
  // Each channel adds 1, 2, 4 or 8: mono gives 128 + 15 = 143, or 71 with shift 1. Stereo writes
  // channels 2 and 3 first, (2 + 4)·2 = 12, giving 140, then channels 1 and 4, (1 + 8)·2 = 18,
  // giving 146; shift 1 turns these into 70 and 73.
  const Case cases[] = {
      {false, 0, {143}}, {false, 1, {71}}, {true, 0, {140, 146}}, {true, 1, {70, 73}}};
  for (const Case& k : cases) {
    EngineRig rig = fourVoices();
    rig.engine->state().outputShift = k.shift;
    const std::vector<uint8_t> out = k.stereo ? rig.mixStereo(3) : rig.mixMono(3);
    ASSERT_EQ(out.size(), 3 * k.frame.size());
    EXPECT_EQ(std::vector<uint8_t>(out.end() - k.frame.size(), out.end()), k.frame);
  }
}

TEST(Mixer, ScopeLanesHoldChannelsTwoOneFourThreeEveryFourthFrame) {
  // 100 frames give 25 scope entries in mono and stereo alike, each holding the contributions in
  // lane order 2, 1, 4, 3: 2, 1 and -32 as 0xE0, with the muted third channel at 0; nothing is
  // written past entry 25.
  for (bool stereo : {false, true}) {
    EngineRig rig = fourVoices(-128);  // channel 4 contributes -32
    rig.engine->channel(2).enableMask = 0;
    const uint16_t laneStart = rig.output.scopeWritePointer;
    if (stereo) {
      rig.mixStereo(100);
    } else {
      rig.mixMono(100);
    }
    EXPECT_EQ(rig.output.scopeWritePointer, laneStart + 25) << stereo;
    for (int i = 0; i < 25; ++i) {
      ASSERT_EQ(rig.scopeByte(0, i), 2) << stereo;
      ASSERT_EQ(rig.scopeByte(1, i), 1);
      ASSERT_EQ(rig.scopeByte(2, i), 0xE0);
      ASSERT_EQ(rig.scopeByte(3, i), 0) << "muted channels show silence";
    }
    EXPECT_EQ(rig.scopeByte(0, 25), 0);
  }
}

TEST(Mixer, HistoryEntryOnTheFirstFrameAndLevelsDecay) {
  EngineRig rig(instrumentsOnly({sampleOf(constant(100, 1))}));
  const uint8_t levels[4] = {5, 6, 64, 0};
  for (int k = 0; k < 4; ++k) rig.engine->channel(k).vuLevel = levels[k];
  rig.output.historyInterval = 10;
  rig.mixMono(45);  // entries on frames 1, 11, 21, 31, 41
  // Each entry adds four level bytes and two position bytes, hence 20 and 10 after five entries.
  // Between entries levels fall by 2, but 5 stops at 1 while 6 reaches 0, and 64 falls to 56.
  // After the entry on frame 41 the countdown restarts at 10, and frames 42 to 45 bring it to 6.
  EXPECT_EQ(rig.output.vuHistoryCount, 20);
  EXPECT_EQ(rig.output.vuHistoryWrite, 20);
  EXPECT_EQ(rig.output.positionHistoryWrite, 10);
  const std::vector<std::vector<uint8_t>> expected = {
      {5, 6, 64, 0}, {3, 4, 62, 0}, {1, 2, 60, 0}, {1, 0, 58, 0}, {1, 0, 56, 0}};
  for (int e = 0; e < 5; ++e) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(rig.output.vuHistory[4 * e + k], expected[e][k]) << e;
  }
  EXPECT_EQ(rig.output.vuHistory[20], 0);
  EXPECT_EQ(rig.output.historyCountdown, 6);
}

TEST(Mixer, PositionHistoryFollowsTheSong) {
  ModSpec tune = instrumentsOnly({sampleOf(constant(100, 1))});
  EngineRig rig(tune, 16000, 30000);
  ASSERT_EQ(rig.output.historyInterval, 360);
  rig.mixMono(1801);  // row 0 is decoded after frame 1601
  // With 360 frames between entries, frames 1, 361, 721, 1081, 1441 and 1801 each add two bytes,
  // 12 in all; the first five come before row 0 is decoded and hold zeros.
  ASSERT_EQ(rig.output.positionHistoryWrite, 12);
  for (int e = 0; e < 5; ++e) {
    EXPECT_EQ(rig.output.positionHistory[2 * e], 0);
    EXPECT_EQ(rig.output.positionHistory[2 * e + 1], 0);
  }
  EXPECT_EQ(rig.output.positionHistory[10], 0);
  EXPECT_EQ(rig.output.positionHistory[11], 1);  // rowCursor 17

  rig.engine->state().songPosition = 0;  // the restart key
  // A countdown of 1 forces an entry on the next frame, so the next two entries land at 12 and 14;
  // song position 300 is recorded as the low byte of 299.
  rig.output.historyCountdown = 1;
  rig.mixMono(1);
  EXPECT_EQ(rig.output.positionHistory[12], 0);
  rig.engine->state().songPosition = 300;
  rig.output.historyCountdown = 1;
  rig.mixMono(1);
  EXPECT_EQ(rig.output.positionHistory[14], 299 & 0xFF);
}

TEST(Mixer, HistoryBeyondAHundredEntriesIsNotWritten) {
  EngineRig rig(instrumentsOnly({sampleOf(constant(100, 1))}));
  rig.engine->channel(0).vuLevel = 64;
  rig.output.historyInterval = 2;
  rig.mixMono(300);
  // An interval of 2 over 300 frames would make 150 entries, but writing stops at 100 entries, 400
  // level bytes and 200 position bytes, and the bytes beyond stay 0.
  EXPECT_EQ(rig.output.vuHistoryCount, 400);
  EXPECT_EQ(rig.output.vuHistoryWrite, 400);
  EXPECT_EQ(rig.output.positionHistoryWrite, 200);
  for (int i = 400; i < 800; ++i) ASSERT_EQ(rig.output.vuHistory[i], 0);
  for (int i = 200; i < 400; ++i) ASSERT_EQ(rig.output.positionHistory[i], 0);
  EXPECT_EQ(rig.engine->channel(0).vuLevel, 0) << "the level falls on regardless";
}

TEST(Mixer, StopsAtTheLimitAndWhenTheHalfIsFull) {
  for (bool stereo : {false, true}) {
    EngineRig rig(instrumentsOnly({}), 16000, 4000);
    // The half holds 4000 bytes here: 10 frames fill 10 mono or 20 stereo bytes, a request for
    // 40000 stops at 4000 and raises halfReady, and once halfReady is cleared by hand a full half
    // takes no more bytes and raises it again.
    const uint16_t start = rig.output.fillPointer;
    auto mix = [&](uint16_t n) { stereo ? rig.engine->mixStereo(n) : rig.engine->mixMono(n); };
    mix(10);
    EXPECT_EQ(rig.output.fillPointer, start + (stereo ? 20 : 10));
    EXPECT_EQ(rig.output.halfReady, 0);
    mix(40000);
    EXPECT_EQ(rig.output.fillPointer, start + 4000);
    EXPECT_EQ(rig.output.halfReady, 1);
    rig.output.halfReady = 0;
    mix(40000);
    EXPECT_EQ(rig.output.fillPointer, start + 4000) << "a full half renders nothing";
    EXPECT_EQ(rig.output.halfReady, 1);
  }
}

TEST(Mixer, TicksFollowSamplesPerTickAsTheKeyboardSetsIt) {
  ModSpec tune;
  tune.instruments = {sampleOf(constant(3000, 40))};
  tune.order = {0};
  tune.patterns = {patternWith({{0, 0, Cell{428, 1, 0, 0}}})};
  EngineRig rig(tune, 16000, 30000);
  // At 40 samples per tick the first row is decoded after frame 5·40 + 1 = 201 instead of 1601, so
  // out[200] is silent and out[201] holds 40·64 >> 8 = 10.
  rig.engine->state().samplesPerTick = 40;  // fast forward: nominal div 8
  const std::vector<uint8_t> out = rig.mixMono(1 + 5 * 40 + 1);
  EXPECT_EQ(out[5 * 40], 128);
  EXPECT_EQ(out[1 + 5 * 40], 128 + 10);
}

TEST(Mixer, SampleOffsetPastTheEnd) {
  struct Case {
    uint8_t instrument;
    uint8_t param;
    bool plays;
  };
  // Instrument 1: 2000 bytes without loop; instrument 2: 100 bytes looping over 40..79.
  for (const Case& k : {Case{1, 0x10, false}, Case{2, 0x01, true}, Case{1, 0x07, true}}) {
    ModSpec tune;
    tune.instruments = {sampleOf(ramp(2000)), sampleOf(ramp(100), 64, 0, 20, 20)};
    tune.order = {0};
    tune.patterns = {patternWith({{0, 0, Cell{428, k.instrument, 9, k.param}}})};
    EngineRig rig(tune, 16000, 30000);
    rig.engine->channel(0).step = 0;
    // One frame past row 0's decoding, so out.back() is the first byte the note plays.
    const std::vector<uint8_t> out = rig.mixMono(1 + 5 * 320 + 1);
    const ChannelState& c = rig.engine->channel(0);
    EXPECT_EQ(c.sampleBlock != 0, k.plays) << int(k.param);
    if (k.instrument == 2) {
      // Offset 256 lies 156 past the end of 100 bytes: 156 mod 40 bytes into the loop.
      EXPECT_EQ(c.position, rig.module.instruments[2].loopStart + 36);
      EXPECT_EQ(out.back(), 128 + 12);  // byte 76 is 304 - 256 = 48
    }
  }
}

}  // namespace
}  // namespace pelzo

namespace pelzo {
namespace {

TEST(Mixer, OffsetCarriedPast65535EndsThePass) {
  // 65534 bytes: an offset of F000h plays near the end; a second one would wrap a 16-bit
  // position back into the sample, but here it lies past the end and the pass ends.
  test::ModSpec tune;
  tune.instruments = {test::sampleOf(std::vector<int8_t>(65534, 40))};
  tune.order = {0};
  tune.patterns = {
      test::patternWith({{0, 0, test::Cell{856, 1, 9, 0xF0}}, {1, 0, test::Cell{0, 0, 9, 0xF0}}})};
  test::EngineRig rig(tune, 16000, 30000);
  // rowOne frames take the song to row 1's decoding, six ticks of 320 frames after row 0's, which
  // itself comes after frame 1601.
  const uint32_t rowOne = 1 + 5 * 320 + 6 * 320;
  rig.mixMono(rowOne);
  EXPECT_NE(rig.engine->channel(0).sampleBlock, 0);
  // The carried offset leaves position above 16 bits while sampleBlock is still set; the next
  // frame finds it past the end and stops the channel.
  EXPECT_GT(rig.engine->channel(0).position, 0xFFFFu);
  EXPECT_EQ(rig.mixMono(1)[0], 128);
  EXPECT_EQ(rig.engine->channel(0).sampleBlock, 0);
}

}  // namespace
}  // namespace pelzo

namespace pelzo {
namespace {

TEST(Mixer, PlaysSamplesFromUpperMemory) {
  pc::MachineConfig config;
  config.conventionalKb = 40;  // too little for the sample: the loader takes an upper block
  test::ModSpec tune;
  tune.instruments = {test::sampleOf(std::vector<int8_t>(40000, -100))};
  tune.order = {0};
  tune.patterns = {test::patternWith({{0, 0, test::Cell{428, 1, 0, 0}}})};
  test::EngineRig rig(tune, 16000, 4000, config);
  ASSERT_GE(rig.module.instruments[1].dataSegment, 0xC800);
  // -100 at volume 64 is -6400, which shifted right 8 bits gives -25, so the note outputs 103 once
  // row 0 is decoded after frame 1601.
  const std::vector<uint8_t> out = rig.mixMono(1 + 5 * 320 + 100);
  EXPECT_EQ(out[5 * 320], 128);
  EXPECT_EQ(out[1 + 5 * 320], 128 - 25);
  EXPECT_EQ(out.back(), 128 - 25);
}

}  // namespace
}  // namespace pelzo

namespace pelzo {
namespace {

// Damaged pattern data (every byte random: huge and tiny periods, instrument numbers above 31,
// breaks past the pattern, jumps past the order list) plays without touching memory outside
// the samples, patterns and output half, forwards and backwards.
TEST(Mixer, DamagedPatternsPlayWithoutHarm) {
  test::ModSpec tune;
  tune.instruments = {test::sampleOf(ramp(500)), test::sampleOf(ramp(64), 64, 3, 4, 10),
                      test::sampleOf(ramp(6000), 40, 9, 1000, 2000)};
  tune.order = {0, 1, 2};
  tune.patterns = {Pattern{}, Pattern{}, Pattern{}};
  for (bool loop : {false, true}) {
    test::EngineRig rig(tune, 6000, 31000);
    rig.options.loopModule = loop;
    // A fixed seed and a linear congruential step, keeping bits 16 to 23, give the same damaged
    // bytes on every run; they are written straight into the loaded patterns in emulated memory,
    // after loading, so the loader's clearing of rows after breaks never sees them.
    uint32_t seed = 12345;
    for (int n = 0; n < 3; ++n) {
      for (int i = 0; i < kPatternBytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        rig.machine->memory.write8(rig.module.patterns[n].plus(static_cast<uint16_t>(i)),
                                   static_cast<uint8_t>(seed >> 16));
      }
    }
    // Eight passes mix stereo on odd passes and play backwards on passes 2 and 5; each pass
    // rewinds the half and resets the history counters, so every pass starts from the same output
    // state and must fill the whole 31000-byte half.
    for (int pass = 0; pass < 8; ++pass) {
      rig.engine->state().reversePlay = pass % 3 == 2;
      rig.rewindHalf();
      rig.output.vuHistoryWrite = 0;
      rig.output.vuHistoryCount = 0;
      rig.output.positionHistoryWrite = 0;
      if (pass % 2) {
        rig.engine->mixStereo(40000);
      } else {
        rig.engine->mixMono(40000);
      }
      EXPECT_EQ(rig.output.halfReady, 1);
    }
  }
}

}  // namespace
}  // namespace pelzo
