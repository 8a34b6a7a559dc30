#include "program/session/key_handler.h"

#include <algorithm>

#include "program/common/pc_ports.h"
#include "program/sound/dsp_commands.h"

namespace pelzo {
namespace {
// Make codes (the grey keys send the same codes after an E0h prefix).
constexpr uint8_t kChannel1 = 0x02;
constexpr uint8_t kChannel4 = 0x05;
constexpr uint8_t kTimeKey = 0x14;        // T
constexpr uint8_t kSlowMotionKey = 0x18;  // O
constexpr uint8_t kPauseKey = 0x19;       // P
constexpr uint8_t kEnter = 0x1C;
constexpr uint8_t kLeftShift = 0x2A;
constexpr uint8_t kRightShift = 0x36;
constexpr uint8_t kF1 = 0x3B;
constexpr uint8_t kF10 = 0x44;
constexpr uint8_t kHome = 0x47;
constexpr uint8_t kUp = 0x48;
constexpr uint8_t kPadMinus = 0x4A;
constexpr uint8_t kLeft = 0x4B;
constexpr uint8_t kRight = 0x4D;
constexpr uint8_t kPadPlus = 0x4E;
constexpr uint8_t kDown = 0x50;

constexpr int16_t kSplitMove = 2;
constexpr int16_t kScrollMove = 80;  // one row of 80 bytes
}  // namespace

KeyboardControl::KeyboardControl(pc::Machine& machine, Engine& engine, DmaBuffer& dma,
                                 DisplayMotion& motion, SbDsp& dsp, uint8_t& lastKey)
    : machine_(machine),
      engine_(engine),
      dma_(dma),
      motion_(motion),
      dsp_(dsp),
      lastKey_(lastKey) {}

void KeyboardControl::setPitchOrigin(uint32_t origin) {
  lowestPitch_ = std::max<uint32_t>(origin / 4, 1);
  highestPitch_ = origin > UINT32_MAX / 4 ? UINT32_MAX : origin * 4;
}

void KeyboardControl::sendDspCommand(uint8_t command) {
  dsp_.dspWrite(command);
}

void KeyboardControl::keyboardHandler() {
  pc::Cpu& cpu = machine_.cpu;
  uint8_t code = cpu.in(io::kKeyboardData);
  // The E0h prefix of the grey keys has bit 7 set: a release that matches no key.
  if (code & io::kKeyReleased) {
    breakCode(code & ~io::kKeyReleased);
  } else {
    lastKey_ = code;
    makeCode(code);
  }
  cpu.out(io::kPicMasterCommand, io::kEndOfInterrupt);
  // The return from the interrupt enables interrupts again.
}

void KeyboardControl::makeCode(uint8_t code) {
  SequencerState& seq = engine_.state();
  if (code >= kChannel1 && code <= kChannel4) {
    uint8_t& mask = engine_.channel(code - kChannel1).enableMask;
    mask = mask != 0 ? 0x00 : 0xFF;
    return;
  }
  if (code >= kF1 && code <= kF10) {
    functionKey(code - kF1);
    return;
  }
  switch (code) {
    case kTimeKey:
      motion_.showRemainingTime ^= 1;
      break;
    case kSlowMotionKey:
      engine_.slowDown();
      break;
    case kPauseKey:
      pause();
      break;
    case kEnter:
      if (motion_.splitStep == 0)
        motion_.splitStep = motion_.splitLine == screen::kSplitClosed ? -kSplitMove : kSplitMove;
      break;
    case kLeftShift:
    case kRightShift:
      shiftHeld_ = 1;
      break;
    case kHome:
      engine_.jumpToPosition(1);
      break;
    case kUp:
      motion_.scrollStep = -kScrollMove;
      break;
    case kDown:
      motion_.scrollStep = kScrollMove;
      break;
    case kPadMinus:
      seq.pitchConstant = seq.pitchConstant >= lowestPitch_ + kPitchKeyStep
                              ? seq.pitchConstant - kPitchKeyStep
                              : lowestPitch_;
      break;
    case kPadPlus:
      seq.pitchConstant = seq.pitchConstant <= highestPitch_ - kPitchKeyStep
                              ? seq.pitchConstant + kPitchKeyStep
                              : highestPitch_;
      break;
    case kLeft:
      engine_.wind(Engine::Wind::kBackwards);
      break;
    case kRight:
      engine_.wind(Engine::Wind::kForwards);
      break;
    default:
      break;
  }
}

void KeyboardControl::breakCode(uint8_t key) {
  switch (key) {
    case kLeftShift:
    case kRightShift:
      shiftHeld_ = 0;
      break;
    case kLeft:
    case kRight:
      engine_.stopWinding();
      break;
    default:
      break;
  }
}

void KeyboardControl::functionKey(int slot) {
  if (shiftHeld_) {
    // The entry the live display takes next: position - 1 in the low byte, the row in the high.
    const size_t at = std::min<size_t>(dma_.positionHistoryRead, dma_.positionHistory.size() - 2);
    positionSlots_[slot] =
        static_cast<uint16_t>(dma_.positionHistory[at] | dma_.positionHistory[at + 1] << 8);
    return;
  }
  if (positionSlots_[slot] == 0) return;
  engine_.jumpToPosition(static_cast<uint16_t>((positionSlots_[slot] & 0xFF) + 1));
}

uint8_t KeyboardControl::waitForKeyByte(bool released) {
  for (;;) {
    uint8_t code = machine_.cpu.in(io::kKeyboardData);
    if (((code & io::kKeyReleased) != 0) == released) return code;
  }
}

void KeyboardControl::pause() {
  // Inside the interrupt with interrupts disabled: nothing else runs, the display stands still.
  // The key that ends the pause is only waited for.
  sendDspCommand(dsp::kHaltDma);
  machine_.cpu.cli();
  waitForKeyByte(true);   // the P key is let go
  waitForKeyByte(false);  // any key is pressed
  waitForKeyByte(true);   // and let go
  sendDspCommand(dsp::kContinueDma);
  machine_.cpu.sti();
}

}  // namespace pelzo
