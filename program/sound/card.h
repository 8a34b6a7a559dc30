#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "platform/machine.h"
#include "program/common/player_options.h"
#include "program/common/vector_hook.h"
#include "program/sound/sb_card.h"

namespace pelzo {

// Talks to the Sound Blaster's DSP: finds the card and its version, finds its interrupt line,
// and writes bytes to it with a bounded wait. Results go into `card`, whose base port the
// writes use; the /PRO and /SB flags come from `options`.
class SbDsp {
 public:
  // Poll bounds: the reset answer, the busy bit during detection, the busy bit before the
  // interrupt probe and during playback, and the wait for the probe's interrupt.
  static constexpr int kResetPolls = 512;
  static constexpr int kResetAttempts = 6;
  static constexpr int kDetectPolls = 2550;
  static constexpr int kWritePolls = 60000;
  static constexpr int kIrqPolls = 20000;
  static constexpr std::array<uint16_t, 6> kBasePorts = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260};

  SbDsp(pc::Machine& machine, SbCard& card, const PlayerOptions& options);
  SbDsp(const SbDsp&) = delete;
  SbDsp& operator=(const SbDsp&) = delete;

  // Scans the base ports for a DSP that answers a reset, switches its speaker on and reads its
  // version; the card's base port is set only once its DSP has answered every step. Returns
  // the DSP write port (base + 0Ch), or 0 when no card answered.
  uint16_t detectCard();
  // Reads the version into the card record and decides stereo and Pro handling. False when the
  // DSP does not answer; the card then counts as absent.
  bool readDspVersion(DspPorts dsp);
  // Makes the card raise its interrupt and returns the line it came on (2, 3, 5 or 7), or 0.
  uint16_t probeIrq();
  // Writes a byte to the card's DSP once it is ready; a byte the DSP does not take within the
  // poll bound is dropped, and without a card nothing is written.
  void dspWrite(uint8_t value);

 private:
  bool resetAnswered(DspPorts dsp);
  bool waitUntilReady(uint16_t writePort, int polls);
  std::optional<uint8_t> readData(DspPorts dsp, int polls);
  void decideCardKind();

  pc::Machine& machine_;
  SbCard& card_;
  const PlayerOptions& options_;
  bool cardFound_ = false;  // the last detection found a card that answered every step
  uint16_t probeResult_ = 0;
  std::array<std::optional<VectorHook>, 4> probeHooks_;  // one for each line the probe tries
};

}  // namespace pelzo
