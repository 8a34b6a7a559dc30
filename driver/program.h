#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/termination_hook.h"
#include "common/vector_hook.h"
#include "display/graphics.h"
#include "display/live_display.h"
#include "display/mode_x.h"
#include "display/screens.h"
#include "driver/keyboard.h"
#include "driver/options.h"
#include "engine/dma_buffer.h"
#include "engine/engine.h"
#include "module/module.h"
#include "module/sample_store.h"
#include "module/xms_driver.h"
#include "platform/machine.h"
#include "sound/card.h"
#include "sound/output.h"
#include "sound/sb_card.h"

namespace pelzo {

// The timing that ties the timer interrupt, the mixer's history entries and the card's frames
// together, and the interrupt mask while playing.
struct DriverTiming {
  uint16_t displayInterval = 6;  // timer interrupts between two steps of the live display
  uint16_t historyInterval = 0;  // output frames between two history entries
  uint16_t timerDivisor = 0;     // timer channel 0 while playing: one interrupt per 60 frames
  uint8_t playIrqMask = 0;       // master controller while playing
  uint8_t playSlaveMask = 0;     // slave controller while playing (only for a line above 7)
};
// `frequency_hz` is the frequency asked for, `cardRate_hz` the frames a second the card plays.
DriverTiming computeTiming(uint16_t frequency_hz, uint16_t cardRate_hz, uint16_t irq,
                           uint8_t slaveMask);

// "$" and the value in upper-case hexadecimal without leading zeros: 220h gives "$220", 0 "$0".
std::string formatHex(uint32_t value);

// The player as a DOS program: everything it keeps lives in this object, one per run.
class Program {
 public:
  explicit Program(pc::Machine& machine);
  // The program's main sequence. Ends by returning or through DOS terminate.
  void main();
  // The settings and the card the run asked for (read by the host's captures).
  const PlayerOptions& options() const { return options_; }
  const SbCard& card() const { return card_; }

 private:
  void printLine(std::string_view text);
  void playLoop();
  void waitForLastBlock();
  // The graphical phase around the play loop: the playback screen and the handlers before it,
  // the end screen and its key after it, the clock and the text mode at the very end.
  void openGraphicalPhase();
  void closeGraphicalPhase();
  void finishGraphicalPhase();
  void installHandlers();
  void restoreHandlers();
  void setTimerDivisor(uint16_t divisor);
  void resyncDosClock();
  // The termination hook of the graphical phase: on a way out that skips its closing steps.
  void leaveMachineAsFound();

  pc::Machine& machine_;
  uint8_t lastKey_ = 0;  // last make code seen; 1 (Escape) ends the play loop
  // The layers, in the order of their start-ups.
  XmsDriver xms_{machine_};
  ModeX modeX_{machine_};
  Graphics graphics_{machine_, modeX_};
  Screens screens_{machine_, modeX_, graphics_};
  PlayerOptions options_;
  SbCard card_;
  SbDsp dsp_{machine_, card_, options_};
  Module module_;
  SampleStore store_{machine_, xms_, module_};
  DmaBuffer dma_;
  Engine engine_{machine_.memory, module_, options_, dma_};
  SoundOutput output_{machine_, options_, card_, dsp_, xms_, module_, store_, engine_, dma_};
  LiveDisplay display_{machine_, modeX_, dma_, module_, engine_, lastKey_};
  KeyboardControl keyboard_{machine_, engine_, dma_, display_.motion(), dsp_, lastKey_};
  DriverTiming timing_;
  uint8_t savedIrqMask_ = 0;
  uint8_t savedSlaveMask_ = 0;
  bool masksChanged_ = false;
  VectorHook keyboardHook_{machine_, "keyboard handler", [this] { keyboard_.keyboardHandler(); }};
  VectorHook timerHook_{machine_, "timer handler", [this] { display_.timerHandler(); }};
  TerminationHook handlersExit_{machine_, "restore handlers", [this] { restoreHandlers(); }};
  TerminationHook phaseExit_{machine_, "graphical phase exit", [this] { leaveMachineAsFound(); }};
};

}  // namespace pelzo
