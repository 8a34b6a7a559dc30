#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "common/player_options.h"
#include "common/vector_hook.h"
#include "display/graphics.h"
#include "display/live_display.h"
#include "display/mode_x.h"
#include "display/screens.h"
#include "engine/dma_buffer.h"
#include "engine/engine.h"
#include "module/module.h"
#include "module/sample_store.h"
#include "module/xms_driver.h"
#include "platform/machine.h"
#include "sound/card.h"
#include "sound/output.h"

namespace pelzo::test {

// How a rig run is set up.
struct LiveRunSetup {
  uint16_t frequency_hz = 16000;
  bool stereo = false;     // a Sound Blaster Pro playing stereo; else a plain card, mono
  bool display = true;     // the playback screen and the timer handler on vector 08h
  bool openSplit = false;  // the split panel opens from the first tick, as /S does
  double limit_s = 1e9;    // virtual seconds of playing at most
};

// The player's playback with its live display, put together as the graphical phase does:
// the module loaded and the card started through the sound output, the playback screen
// built, the status pixel drawn through the Mode X pixel routine, the live display's timer
// handler on vector 08h with the timer at F / 60 Hz, and the play loop until the song ends.
// Without the display the same playback runs with the timer and its BIOS handler as they are.
class LiveRig {
 public:
  // `programPath` names where the picture lies (beside the program, under its name).
  LiveRig(std::string programPath, std::string modulePath, const LiveRunSetup& setup);

  // Runs the whole playback; returns the machine's exit code.
  int play();

  uint64_t timerInterrupts() const { return interrupts_; }
  bool handlerInstalled() const { return timerHook_.installed(); }
  double playedSeconds() const { return played_s_; }
  // Counts the handler's host time when set (a benchmark's measurement). Calls that took
  // longer than kDescheduled_ns were cut by the host's scheduler and are only counted.
  static constexpr uint64_t kDescheduled_ns = 100'000;
  bool timeHandler = false;
  uint64_t handlerHost_ns = 0;
  uint64_t timedCalls = 0;
  uint64_t descheduledCalls = 0;

  std::unique_ptr<pc::Machine> machine;
  XmsDriver xms{*machine};
  PlayerOptions options;
  SbCard card;
  SbDsp dsp{*machine, card, options};
  Module module;
  SampleStore store{*machine, xms, module};
  DmaBuffer dma;
  Engine engine{machine->memory, module, options, dma};
  SoundOutput output{*machine, options, card, dsp, xms, module, store, engine, dma};
  ModeX modeX{*machine};
  Graphics graphics{*machine, modeX};
  Screens screens{*machine, modeX, graphics};
  uint8_t lastKey = 0;
  LiveDisplay live{*machine, modeX, dma, module, engine, lastKey};

 private:
  void run();
  void tick();

  std::string modulePath_;
  LiveRunSetup setup_;
  uint64_t interrupts_ = 0;
  double played_s_ = 0;
  VectorHook timerHook_{*machine, "live display", [this] { tick(); }};
};

}  // namespace pelzo::test
