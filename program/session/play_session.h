#pragma once
#include <cstdint>

#include "platform/machine.h"
#include "program/common/player_options.h"
#include "program/common/termination_hook.h"
#include "program/common/vector_hook.h"
#include "program/display/live_display.h"
#include "program/display/mode_x.h"
#include "program/display/screens.h"
#include "program/engine/dma_buffer.h"
#include "program/engine/engine.h"
#include "program/module/module.h"
#include "program/session/key_handler.h"
#include "program/sound/card.h"
#include "program/sound/output.h"
#include "program/sound/sb_card.h"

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

// The graphical phase and the play loop, for a module the sound output has started: the
// playback screen, the keyboard and timer handlers (the keys and the live display) and the
// play loop until Escape or the song's end; then the end screen and its key, the clock and the
// text mode. A way out that skips the closing steps still leaves the machine as found.
class PlaySession {
 public:
  PlaySession(pc::Machine& machine, ModeX& modeX, Screens& screens, const PlayerOptions& options,
              const SbCard& card, SbDsp& dsp, const Module& module, DmaBuffer& dma, Engine& engine,
              SoundOutput& output);

  void play();

  // What the phase shows and whether its handlers are in place (read by the tests).
  const LiveDisplay& display() const { return display_; }
  bool handlersInstalled() const { return timerHook_.installed(); }

 private:
  void playLoop();
  void waitForLastBlock();
  void openGraphicalPhase();
  void closeGraphicalPhase();
  void finishGraphicalPhase();
  void installHandlers();
  void restoreHandlers();
  void setTimerDivisor(uint16_t divisor);
  void resyncDosClock();
  void setTextMode();
  // The termination hook of the graphical phase: on a way out that skips its closing steps.
  void leaveMachineAsFound();

  pc::Machine& machine_;
  ModeX& modeX_;
  Screens& screens_;
  const PlayerOptions& options_;
  const SbCard& card_;
  const Module& module_;
  DmaBuffer& dma_;
  Engine& engine_;
  SoundOutput& output_;
  uint8_t lastKey_ = 0;  // last make code seen; 1 (Escape) ends the play loop
  LiveDisplay display_{machine_, modeX_, dma_, module_, engine_, lastKey_};
  KeyboardControl keyboard_;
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
