#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

namespace pelzo {

// The interrupt lines a card can be set to, the ones /I: accepts.
constexpr std::array<uint16_t, 5> kCardIrqLines = {2, 3, 5, 7, 10};
constexpr bool isCardIrqLine(int32_t line) {
  return std::ranges::find(kCardIrqLines, line) != kCardIrqLines.end();
}

// The ports of a card whose base port is `base`, by name: the DSP's four and the Pro mixer
// chip's two.
struct DspPorts {
  uint16_t base = 0;
  uint16_t mixerIndex() const { return at(0x04); }
  uint16_t mixerData() const { return at(0x05); }
  uint16_t reset() const { return at(0x06); }
  uint16_t readData() const { return at(0x0A); }
  // Commands and their data; bit 7 reads as set while the DSP cannot take a byte.
  uint16_t write() const { return at(0x0C); }
  // Bit 7: a byte waits at readData. Reading it also acknowledges the card's interrupt.
  uint16_t dataAvailable() const { return at(0x0E); }

 private:
  uint16_t at(uint16_t offset) const { return static_cast<uint16_t>(base + offset); }
};

// The Sound Blaster as detection found it. Its base port is the one place that says where the
// card is; every port of it is derived from the base by name.
struct SbCard {
  uint16_t cardBasePort = 0;  // 210h..260h once a DSP answered every step; 0 = no card
  uint8_t dspMajor = 0;
  uint8_t dspMinor = 0;
  bool stereoOutput = false;  // mix in stereo, stereo time constant
  bool proCard = false;       // high-speed DMA commands and the mixer chip

  DspPorts ports() const { return DspPorts{cardBasePort}; }
  // The DSP's write port, or 0 when no card was found.
  uint16_t dspWritePort() const { return cardBasePort != 0 ? ports().write() : 0; }
};

}  // namespace pelzo
