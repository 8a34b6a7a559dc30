#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine.h"
#include "program/display/graphics.h"
#include "program/display/mode_x.h"
#include "program/display/screens.h"
#include "program/engine/dma_buffer.h"
#include "program/engine/engine.h"
#include "program/module/module.h"
#include "program/module/sample_store.h"
#include "program/module/xms_client.h"
#include "program/session/options.h"
#include "program/session/play_session.h"
#include "program/sound/card.h"
#include "program/sound/output.h"
#include "program/sound/sb_card.h"

namespace pelzo {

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
  // The graphical phase and play loop the program runs (read by the tests).
  const PlaySession& session() const { return session_; }
  // What plays: the module once loaded, with its song time table, and the engine (read by the
  // host's status line and the video's progress).
  const Module& module() const { return module_; }
  const Engine& engine() const { return engine_; }

 private:
  void printLine(std::string_view text);
  void loadForPlayback();
  LoadResult runLoadSequence();

  pc::Machine& machine_;
  // The layers, in the order of their start-ups.
  XmsClient xms_{machine_};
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
  SoundOutput output_{machine_, options_, card_, dsp_, store_, engine_, dma_};
  PlaySession session_{machine_, modeX_,  screens_, options_, card_,
                       dsp_,     module_, dma_,     engine_,  output_};
};

}  // namespace pelzo
