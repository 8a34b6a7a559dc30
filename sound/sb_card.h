#pragma once
#include <cstdint>

namespace pelzo {

// The Sound Blaster as detection found it.
struct SbCard {
  uint16_t cardBasePort = 0x42;  // 210h..260h once a DSP answered; users take it AND 0FF0h
  uint8_t dspMajor = 0;
  uint8_t dspMinor = 0;
  bool stereoOutput = false;  // mix in stereo, stereo time constant
  bool proCard = false;       // high-speed DMA commands and the mixer chip
};

}  // namespace pelzo
