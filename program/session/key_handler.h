#pragma once
#include <array>
#include <cstdint>

#include "platform/machine.h"
#include "program/display/live_display.h"
#include "program/engine/dma_buffer.h"
#include "program/engine/engine.h"
#include "program/sound/card.h"

namespace pelzo {

// Keyboard control while the module plays: the keyboard interrupt reads each scan code from
// the controller and changes the engine and the display at once. Escape is only recorded in
// lastKey; the play loop acts on it.
class KeyboardControl {
 public:
  static constexpr int kPositionSlots = 10;  // F1..F10
  static constexpr uint32_t kPitchKeyStep = 100;

  KeyboardControl(pc::Machine& machine, Engine& engine, DmaBuffer& dma, DisplayMotion& motion,
                  SbDsp& dsp, uint8_t& lastKey);

  // The interrupt 9 routine: one byte from the controller, its effect, end of interrupt.
  void keyboardHandler();

  // The pitch keys move the pitch constant at most two octaves either way of `origin` (its
  // value once the module is loaded): between a quarter of it and four times it. A press that
  // would leave that range leaves the value at the limit, so the step division stays valid.
  void setPitchOrigin(uint32_t origin);

  // A command byte to the card's DSP. The wait for the card is bounded like every other DSP
  // write during playback; a byte the card never takes is dropped, so a dead card cannot stop
  // the machine inside the keyboard interrupt.
  void sendDspCommand(uint8_t command);

  uint8_t shiftHeld() const { return shiftHeld_; }
  const std::array<uint16_t, kPositionSlots>& positionSlots() const { return positionSlots_; }

 private:
  void makeCode(uint8_t code);
  void breakCode(uint8_t key);
  void functionKey(int slot);
  void pause();
  uint8_t waitForKeyByte(bool released);

  pc::Machine& machine_;
  Engine& engine_;
  DmaBuffer& dma_;
  DisplayMotion& motion_;
  SbDsp& dsp_;
  uint8_t& lastKey_;
  uint8_t shiftHeld_ = 0;
  std::array<uint16_t, kPositionSlots> positionSlots_{};
  uint32_t lowestPitch_ = 0;
  uint32_t highestPitch_ = UINT32_MAX;
};

}  // namespace pelzo
