/*
 * Points an interrupt vector at a registered routine that calls the handler, and later puts the
 * saved vector back; with restoreOnExit, each install links a termination hook whose routine calls
 * restore.
 */
#include "program/common/vector_hook.h"

namespace pelzo {

VectorHook::VectorHook(pc::Machine& machine, const std::string& name, std::function<void()> handler,
                       bool restoreOnExit)
    : machine_(machine) {
  routine_ =
      machine.cpu.registerRoutine(name, [handler = std::move(handler)](pc::Regs&) { handler(); });
  if (restoreOnExit) exitHook_.emplace(machine, name + " vector restore", [this] { restore(); });
}

void VectorHook::install(uint8_t vector) {
  // Restoring first keeps saved_ from capturing this hook's own routine.
  if (installed_) restore();
  vector_ = vector;
  saved_ = machine_.cpu.vector(vector);
  machine_.cpu.setVector(vector, routine_);
  installed_ = true;
  if (exitHook_) exitHook_->link();
}

void VectorHook::restore() {
  if (exitHook_) exitHook_->unlink();
  if (!installed_) return;
  machine_.cpu.setVector(vector_, saved_);
  installed_ = false;
}

}  // namespace pelzo
