#pragma once
#include <cstdint>

#include "common/pc_ports.h"
#include "platform/machine.h"

namespace pelzo {

// Stand-in until the live display lands: the movement state and a timer routine that keeps
// lastKey and acknowledges the interrupt.
struct DisplayMotion {
  uint16_t splitLine = 480;
  int16_t splitStep = 0;
  int16_t scrollOffset = 0;
  int16_t scrollStep = 0;
  uint8_t showRemainingTime = 0;
};

class LiveDisplay {
 public:
  LiveDisplay(pc::Machine& machine, uint8_t& lastKey) : machine_(machine), lastKey_(lastKey) {}
  DisplayMotion& motion() { return motion_; }
  void timerHandler() {
    uint8_t code = machine_.cpu.in(io::kKeyboardData);
    if (!(code & io::kKeyReleased)) lastKey_ = code;
    machine_.cpu.out(io::kPicMasterCommand, io::kEndOfInterrupt);
  }

 private:
  pc::Machine& machine_;
  uint8_t& lastKey_;
  DisplayMotion motion_;
};

}  // namespace pelzo
