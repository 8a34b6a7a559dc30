#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/options.h"
#include "module/xms_driver.h"
#include "platform/machine.h"
#include "sound/card.h"
#include "sound/sb_card.h"

namespace pelzo {

// "$" and the value in upper-case hexadecimal without leading zeros: 220h gives "$220", 0 "$0".
std::string formatHex(uint32_t value);

// The player as a DOS program: everything it keeps lives in this object, one per run.
class Program {
 public:
  explicit Program(pc::Machine& machine);
  // The program's main sequence. Ends by returning or through DOS terminate.
  void main();

 private:
  void printLine(std::string_view text);

  pc::Machine& machine_;
  XmsDriver xms_{machine_};
  PlayerOptions options_;
  SbCard card_;
  SbDsp dsp_{machine_, card_, options_};
};

}  // namespace pelzo
