#pragma once
#include "platform/machine.h"

namespace pelzo {

// The player as a DOS program: everything it keeps lives in this object, one per run.
class Program {
 public:
  explicit Program(pc::Machine& machine);
  // The program's main sequence. Ends by returning or through DOS terminate.
  void main();

 private:
  pc::Machine& machine_;
};

}  // namespace pelzo
