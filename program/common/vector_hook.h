#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/machine.h"
#include "program/common/termination_hook.h"

namespace pelzo {

// One interrupt routine of the program and the vector it sits in: `install` saves what the
// vector holds and points it at the routine, `restore` puts the saved vector back. With
// `restoreOnExit`, the hook also links itself into DOS's termination hook chain while it is
// installed, so that the vector goes back on any way out of the program.
class VectorHook {
 public:
  VectorHook(pc::Machine& machine, const std::string& name, std::function<void()> handler,
             bool restoreOnExit = false);
  VectorHook(const VectorHook&) = delete;
  VectorHook& operator=(const VectorHook&) = delete;

  void install(uint8_t vector);
  // Puts the saved vector back and leaves the termination chain when it is the chain's head;
  // otherwise the chain reaches this hook later and passes straight on. Nothing when not
  // installed.
  void restore();

  bool installed() const { return installed_; }
  pc::FarPtr routine() const { return routine_; }
  pc::FarPtr savedVector() const { return saved_; }

 private:
  pc::Machine& machine_;
  pc::FarPtr routine_{};
  uint8_t vector_ = 0;
  pc::FarPtr saved_{};
  bool installed_ = false;
  std::optional<TerminationHook> exitHook_;  // none without restoreOnExit
};

}  // namespace pelzo
