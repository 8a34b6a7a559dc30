#include "program/common/termination_hook.h"

namespace pelzo {

TerminationHook::TerminationHook(pc::Machine& machine, const std::string& name,
                                 std::function<void()> onExit)
    : machine_(machine), onExit_(std::move(onExit)) {
  routine_ = machine.cpu.registerRoutine(name, [this](pc::Regs&) {
    // DOS has unlinked this hook before calling it; the chain goes on with the one after.
    if (linked_) {
      linked_ = false;
      machine_.dos.setExitProc(savedExit_);
    }
    if (!active_) return;  // unlinked while other hooks were linked after it: pass on
    active_ = false;
    onExit_();
  });
}

void TerminationHook::link() {
  active_ = true;
  if (linked_) return;
  savedExit_ = machine_.dos.exitProc();
  machine_.dos.setExitProc(routine_);
  linked_ = true;
}

void TerminationHook::unlink() {
  active_ = false;
  if (linked_ && machine_.dos.exitProc() == routine_) {
    machine_.dos.setExitProc(savedExit_);
    linked_ = false;
  }
}

}  // namespace pelzo
