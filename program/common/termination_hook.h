#pragma once
#include <functional>
#include <string>

#include "platform/machine.h"

namespace pelzo {

// A routine linked into DOS's termination hook chain: while linked, it runs when the program
// ends, on every way out. Linking keeps the hook that was in force; the routine and `unlink`
// put it back, so the chain goes on with it.
class TerminationHook {
 public:
  TerminationHook(pc::Machine& machine, const std::string& name, std::function<void()> onExit);
  TerminationHook(const TerminationHook&) = delete;
  TerminationHook& operator=(const TerminationHook&) = delete;

  // A hook still in the chain from an earlier link stays where it is: linking it twice would
  // make the chain run round in a circle.
  void link();
  // Leaves the chain when this hook is its head; otherwise the chain reaches it later and
  // passes straight on.
  void unlink();
  pc::FarPtr routine() const { return routine_; }

 private:
  pc::Machine& machine_;
  std::function<void()> onExit_;
  pc::FarPtr routine_{};
  bool linked_ = false;  // in the chain, with savedExit_ the hook after it
  bool active_ = false;  // runs its routine when the chain reaches it
  pc::FarPtr savedExit_{};
};

}  // namespace pelzo
