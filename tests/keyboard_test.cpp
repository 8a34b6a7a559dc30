// Keyboard control while the module plays: each key's effect on the engine and the display,
// the function-key slots, the pitch limits and the pause inside the interrupt.
#include <gtest/gtest.h>

#include <vector>

#include "program/common/vector_hook.h"
#include "program/session/key_handler.h"
#include "program/sound/card.h"
#include "tests/support/engine_fixture.h"

namespace {

using namespace pelzo;
using namespace pelzo::test;
using pc::ScanKey;

// Each key is given by its make code; the second field, true only for Home and the arrows, marks
// the grey keys, which arrive after an E0h byte.
constexpr ScanKey kKey1{0x02}, kKey4{0x05}, kT{0x14}, kO{0x18}, kP{0x19}, kEnter{0x1C},
    kLeftShift{0x2A}, kRightShift{0x36}, kF3{0x3D}, kF5{0x3F}, kHome{0x47, true}, kUp{0x48, true},
    kPadMinus{0x4A}, kLeft{0x4B, true}, kRight{0x4D, true}, kPadPlus{0x4E}, kDown{0x50, true},
    kSpace{0x39}, kEscape{0x01};

// Every one of the four channels starts the same note, period 428 with instrument 1, on the first
// row, so all of them carry a sample once the song starts; the order plays pattern 0 three times.
ModSpec fourChannelTune() {
  ModSpec tune;
  tune.instruments.push_back(sampleOf(std::vector<int8_t>(64, 40), 64, 0, 0, 32));
  tune.order = {0, 0, 0};
  Pattern p;
  for (int c = 0; c < 4; ++c) p.at(0, c) = Cell{428, 1, 0, 0};
  tune.patterns = {p};
  return tune;
}

// The keyboard handler on vector 9 of a machine with a loaded module; keys typed on the
// machine's keyboard reach it through the interrupt.
struct KeyRig {
  // Members are built in declaration order, not in this list's order: rig first so machine can
  // bind to *rig.machine, card before dsp, and motion and lastKey before keys, which is handed all
  // of them.
  KeyRig()
      : rig(fourChannelTune()),
        machine(*rig.machine),
        dsp(machine, card, rig.options),
        keys(machine, *rig.engine, rig.output, motion, dsp, lastKey) {
    // With base 0x220 the DSP command port is 0x22C, the port DspWrites watches; the dead-card
    // test moves the base to 0x280.
    card.cardBasePort = 0x220;
    // Vector 9 serves IRQ 1, the keyboard line; the routine it gets is the one built into hook
    // below.
    hook.install(0x09);
    // Without the interrupt flag no keyboard interrupt is delivered, and settle's hlt would raise
    // an EmulationFault.
    machine.cpu.sti();
    // The pitch keys are bounded by a quarter and four times this origin.
    keys.setPitchOrigin(rig.engine->state().pitchConstant);
  }
  // Each hlt lets the clock run on, so queued key bytes and the timer are served until the
  // keyboard has nothing left to send.
  void settle() {
    while (machine.keyboard.busy()) machine.cpu.hlt();
  }
  // Settling after each edge makes the handler's effects visible before the test reads any state.
  void press(ScanKey k) {
    machine.keyboard.press(k);
    settle();
  }
  void release(ScanKey k) {
    machine.keyboard.release(k);
    settle();
  }
  void tap(ScanKey k) {
    press(k);
    release(k);
  }
  SequencerState& seq() { return rig.engine->state(); }

  EngineRig rig;
  pc::Machine& machine;
  SbCard card;
  SbDsp dsp;
  DisplayMotion motion;
  uint8_t lastKey = 0;
  KeyboardControl keys;
  // Declared last so keys already exists when its handler can first be called.
  VectorHook hook{machine, "keys under test", [this] { keys.keyboardHandler(); }};
};

TEST(KeyboardControlTest, ChannelKeysToggleAndTheLastMakeCodeIsKept) {
  KeyRig r;
  r.tap(kKey1);
  r.tap(kKey4);
  EXPECT_EQ(r.rig.engine->channel(0).enableMask, 0x00);
  EXPECT_EQ(r.rig.engine->channel(3).enableMask, 0x00);
  EXPECT_EQ(r.rig.engine->channel(1).enableMask, 0xFF);
  EXPECT_EQ(r.lastKey, 0x05) << "a release leaves lastKey alone";
  r.tap(kKey1);
  EXPECT_EQ(r.rig.engine->channel(0).enableMask, 0xFF);
  r.tap(kEscape);
  EXPECT_EQ(r.lastKey, 0x01) << "Escape is only recorded";
}

// If nominal were 800, winding would run at 100 samples per tick, and slow motion at 6400.
TEST(KeyboardControlTest, WindingSlowMotionAndTheirEnd) {
  KeyRig r;
  const uint16_t nominal = r.seq().nominalSamplesPerTick;
  struct Expect {
    uint16_t samplesPerTick;
    uint8_t reversePlay, outputShift;
  };
  auto state = [&] {
    return Expect{r.seq().samplesPerTick, r.seq().reversePlay, r.seq().outputShift};
  };
  auto same = [](Expect a, Expect b) {
    return a.samplesPerTick == b.samplesPerTick && a.reversePlay == b.reversePlay &&
           a.outputShift == b.outputShift;
  };
  r.press(kLeft);  // the grey key: E0h first, which matches nothing
  EXPECT_TRUE(same(state(), {static_cast<uint16_t>(nominal / 8), 1, 1}));
  r.release(kLeft);
  EXPECT_TRUE(same(state(), {nominal, 0, 0}));
  r.press(kRight);
  EXPECT_TRUE(same(state(), {static_cast<uint16_t>(nominal / 8), 0, 1}));
  r.release(kRight);
  EXPECT_TRUE(same(state(), {nominal, 0, 0}));
  r.tap(kO);
  EXPECT_EQ(r.seq().samplesPerTick, nominal * 8) << "slow motion outlasts the O key";
  r.tap(kRight);
  EXPECT_TRUE(same(state(), {nominal, 0, 0})) << "an arrow's release ends slow motion";
}

TEST(KeyboardControlTest, DisplayKeys) {
  KeyRig r;
  r.tap(kT);
  EXPECT_EQ(r.motion.showRemainingTime, 1);
  r.tap(kT);
  EXPECT_EQ(r.motion.showRemainingTime, 0);
  r.tap(kDown);
  EXPECT_EQ(r.motion.scrollStep, 80);
  r.tap(kUp);
  EXPECT_EQ(r.motion.scrollStep, -80);
  r.tap(kEnter);
  EXPECT_EQ(r.motion.splitStep, -2) << "opens a closed panel";
  // A non-zero split line is taken as an open panel.
  r.motion.splitLine = 400;
  r.tap(kEnter);
  // splitStep is still -2 from the first Enter, so this press finds the split moving.
  EXPECT_EQ(r.motion.splitStep, -2) << "ignored while the split moves";
  r.motion.splitStep = 0;
  r.tap(kEnter);
  EXPECT_EQ(r.motion.splitStep, 2) << "closes an open panel";
}

TEST(KeyboardControlTest, ShiftFunctionKeysRememberAndFunctionKeysReturn) {
  KeyRig r;
  r.rig.output.positionHistoryRead = 6;
  // The history pairs an entry byte with the row byte after it; 9 * 256 + 11 gives the 0x090B that
  // Shift+F3 is expected to store.
  r.rig.output.positionHistory[6] = 11;  // written at position 12
  r.rig.output.positionHistory[7] = 9;   // row byte
  r.press(kLeftShift);
  // Both Shifts are down before one is released, showing one release clears the state for both.
  r.press(kRightShift);
  r.release(kRightShift);
  EXPECT_EQ(r.keys.shiftHeld(), 0) << "releasing either Shift clears it";
  r.release(kLeftShift);
  r.press(kLeftShift);
  r.tap(kF3);
  r.release(kLeftShift);
  EXPECT_EQ(r.keys.positionSlots()[2], 0x090B);
  EXPECT_EQ(r.rig.output.positionHistoryRead, 6) << "the display's read pointer stays";

  r.rig.startSong();
  ASSERT_NE(r.rig.engine->channel(0).sampleBlock, 0);
  r.tap(kF5);  // an empty slot changes nothing, not even the channels
  EXPECT_NE(r.rig.engine->channel(0).sampleBlock, 0);
  r.tap(kF3);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(r.rig.engine->channel(c).sampleBlock, 0);
  r.rig.playRows(1);
  // The slot's entry of 11 brings back position 12.
  EXPECT_EQ(r.seq().songPosition, 12) << "the next row starts the remembered position";
  EXPECT_EQ(r.seq().rowCursor, 1) << "from its first row";

  // An entry of position 1, row 0 stores as an empty slot.
  r.rig.output.positionHistory[6] = r.rig.output.positionHistory[7] = 0;
  r.press(kLeftShift);
  r.tap(kF3);
  r.release(kLeftShift);
  r.seq().songPosition = 2;
  r.tap(kF3);
  EXPECT_EQ(r.seq().songPosition, 2);
}

TEST(KeyboardControlTest, HomeRestartsTheSong) {
  KeyRig r;
  r.rig.startSong();
  r.seq().songPosition = 3;
  r.tap(kHome);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(r.rig.engine->channel(c).sampleBlock, 0);
  r.rig.playRows(1);
  EXPECT_EQ(r.seq().songPosition, 1) << "the next row starts position 1";
  EXPECT_EQ(r.seq().rowCursor, 1) << "from its first row";
}

TEST(KeyboardControlTest, PitchKeysStepByHundredWithinTwoOctaves) {
  KeyRig r;
  const uint32_t origin = r.seq().pitchConstant;
  r.tap(kPadPlus);
  EXPECT_EQ(r.seq().pitchConstant, origin + 100);
  r.tap(kPadMinus);
  r.tap(kPadMinus);
  EXPECT_EQ(r.seq().pitchConstant, origin - 100);
  // Held keys repeat; the value stops at the limits.
  for (ScanKey key : {kPadMinus, kPadPlus}) {
    uint32_t limit = key == kPadMinus ? origin / 4 : origin * 4;
    // Enough taps to cross the full range: from the lower limit origin / 4, climbing to origin * 4
    // takes 3.75 * origin / 100 steps.
    int presses = static_cast<int>(origin * 4 / 100) + 2;
    for (int i = 0; i < presses; ++i) r.tap(key);
    EXPECT_EQ(r.seq().pitchConstant, limit);
    // Period 113 is the shortest tested; at either limit its step must stay above zero.
    r.rig.engine->stepForPeriod(r.rig.engine->channel(0), 113);
    EXPECT_GT(r.rig.engine->channel(0).step, 0);
  }
  EXPECT_LT(origin * 4 / 113, 0xFFFFu) << "the shortest period's step still fits";
}

// Records what the program writes to the DSP's command port.
struct DspWrites : pc::Cpu::PortObserver {
  void portAccess(uint64_t, uint16_t port, uint8_t value, bool write) override {
    // Reads and every other port are ignored.
    if (write && port == 0x22C) bytes.push_back(value);
  }
  std::vector<uint8_t> bytes;
};

TEST(KeyboardControlTest, PauseHoldsEverythingUntilAKeyIsPressedAndReleased) {
  KeyRig r;
  DspWrites dsp;
  r.machine.cpu.setPortObserver(&dsp);
  uint32_t timerTicks = 0;
  r.machine.cpu.setVector(0x08, r.machine.cpu.registerRoutine("count ticks", [&](pc::Regs&) {
    ++timerTicks;
    r.machine.cpu.out(0x20, 0x20);
  }));
  auto& clock = r.machine.clock;
  const uint64_t t0 = clock.now_ns();
  // Escape ends only the pause: it is not recorded.
  clock.scheduleAt(t0 + 100'000'000, [&] { r.machine.keyboard.release(kP); });
  clock.scheduleAt(t0 + 900'000'000, [&] { r.machine.keyboard.press(kEscape); });
  clock.scheduleAt(t0 + 950'000'000, [&] { r.machine.keyboard.release(kEscape); });
  r.machine.keyboard.press(kP);
  r.settle();
  // One command is sent as the pause begins and one as it ends.
  EXPECT_EQ(dsp.bytes, (std::vector<uint8_t>{0xD0, 0xD4}));
  EXPECT_EQ(r.lastKey, 0x19) << "the key that ends the pause is only waited for";
  EXPECT_GE(clock.now_ns(), t0 + 950'000'000);
  // The handler waits inside the keyboard interrupt, so the timer on vector 8 is held off
  // throughout.
  EXPECT_LE(timerTicks, 1u) << "no interrupt is served while paused";
  // dsp is destroyed before r, so the machine must not keep its pointer.
  r.machine.cpu.setPortObserver(nullptr);
}

TEST(KeyboardControlTest, ADeadCardCannotHoldTheKeyboardInterrupt) {
  KeyRig r;
  r.card.cardBasePort = 0x280;  // nothing answers there: the busy bit reads set
  r.machine.clock.scheduleIn(100'000'000, [&] { r.machine.keyboard.release(kP); });
  r.machine.clock.scheduleIn(200'000'000, [&] { r.machine.keyboard.press(kSpace); });
  r.machine.clock.scheduleIn(300'000'000, [&] { r.machine.keyboard.release(kSpace); });
  // The pause must still end after Space is pressed and released, though the card never reports
  // ready.
  r.machine.keyboard.press(kP);
  r.settle();
  EXPECT_EQ(r.lastKey, 0x19);
}

}  // namespace
