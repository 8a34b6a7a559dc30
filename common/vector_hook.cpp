#include "common/vector_hook.h"

namespace pelzo {

VectorHook::VectorHook(pc::Machine& machine, const std::string& name, std::function<void()> handler,
                       bool restoreOnExit)
    : machine_(machine) {
  routine_ =
      machine.cpu.registerRoutine(name, [handler = std::move(handler)](pc::Regs&) { handler(); });
  if (!restoreOnExit) return;
  exitRoutine_ = machine.cpu.registerRoutine(name + " vector restore", [this](pc::Regs&) {
    // DOS has unlinked this hook before calling it; the chain goes on with the one after.
    linked_ = false;
    machine_.dos.setExitProc(savedExit_);
    restore();
  });
}

void VectorHook::install(uint8_t vector) {
  if (installed_) restore();
  vector_ = vector;
  saved_ = machine_.cpu.vector(vector);
  machine_.cpu.setVector(vector, routine_);
  installed_ = true;
  // A hook still linked from an earlier install stays where it is: linking it twice would
  // make the chain run round in a circle.
  if (!exitRoutine_.isNull() && !linked_) {
    savedExit_ = machine_.dos.exitProc();
    machine_.dos.setExitProc(exitRoutine_);
    linked_ = true;
  }
}

void VectorHook::restore() {
  if (linked_ && machine_.dos.exitProc() == exitRoutine_) {
    machine_.dos.setExitProc(savedExit_);
    linked_ = false;
  }
  if (!installed_) return;
  machine_.cpu.setVector(vector_, saved_);
  installed_ = false;
}

}  // namespace pelzo
