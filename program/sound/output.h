#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/machine.h"
#include "program/common/player_options.h"
#include "program/common/vector_hook.h"
#include "program/engine/dma_buffer.h"
#include "program/engine/engine.h"
#include "program/module/sample_store.h"
#include "program/sound/card.h"
#include "program/sound/sb_card.h"

namespace pelzo {

// The DSP time constant that comes nearest to `frequency_hz` frames a second, and the rate in
// frames a second that a time constant really gives, to the nearest whole frame.
uint8_t timeConstantFor(uint16_t frequency_hz, bool stereo);
uint16_t cardRate(uint8_t timeConstant, bool stereo);

// Playback through the card: the output's place in memory, the double buffer that the mixer
// fills while the card plays the other half by single-cycle DMA on channel 1, the card's
// interrupt that starts the next half, and the stop at the end.
class SoundOutput {
 public:
  // What the status pixel shows; the display draws it in its colour for each.
  enum class RefillStatus : uint8_t { kWaiting, kRefilling };
  using StatusWriter = std::function<void(RefillStatus)>;
  static constexpr uint16_t kFrameLimit = 40000;
  static constexpr uint16_t kSharedPageHalfLimit = 15700;

  SoundOutput(pc::Machine& machine, const PlayerOptions& options, SbCard& card, SbDsp& dsp,
              SampleStore& store, Engine& engine, DmaBuffer& dma);

  void setStatusWriter(StatusWriter writer) { writeStatus_ = std::move(writer); }

  // The last step of loading: both halves placed, cleared, time constant and mixer chosen.
  LoadResult placeOutputBuffers(uint16_t frequency_hz);
  // Frames a second the card really plays at the time constant placeOutputBuffers chose.
  uint16_t frameRate() const;
  // Once the module is loaded: the Sound Blaster Pro's mixer chip set for the output and the
  // card's interrupt routine installed on line `irq`. The first refill starts the card.
  void startCard(uint16_t irq);
  // Renders the next half when one is free and keeps the card going. True when it rendered
  // anything; false when the card is still playing and both halves are full, or when the song
  // has ended and there is nothing more to render.
  bool refillOutput();
  // The song has ended and the block that plays its last byte is running (or over): the play
  // loop can stop.
  bool songOver() const { return dma_.songEnded && !dma_.halfReady; }
  // BIOS timer ticks the song's last block takes to play; 0 until it has started.
  uint32_t lastBlockTicks() const { return lastBlockTicks_; }
  void stopPlayback();

  // Programs DMA channel 1 and the DSP for the next block.
  void startBlock(bool withTimeConstant);
  void cardInterrupt();

 private:
  bool reservePage(uint16_t pageSegment);
  void swapHalves();
  uint32_t blockTicks(uint32_t bytes) const;
  void setStatusPixel(RefillStatus status);

  pc::Machine& machine_;
  const PlayerOptions& options_;
  SbCard& card_;
  SbDsp& dsp_;
  SampleStore& store_;
  Engine& engine_;
  DmaBuffer& dma_;
  StatusWriter writeStatus_ = [](RefillStatus) {};
  uint16_t irq_ = 0;
  // The card's interrupt routine; should the program end some other way while it is
  // installed, its vector goes back with it.
  VectorHook cardHook_{machine_, "card interrupt", [this] { cardInterrupt(); },
                       /*restoreOnExit=*/true};
  uint16_t reservedTop_ = 0;  // segment just past the last block taken for the halves
  uint32_t lastBlockTicks_ = 0;
};

}  // namespace pelzo
