#pragma once
#include <cstdint>

namespace pelzo::dsp {

// The command bytes the program writes to the DSP's write port. A command's data bytes follow
// it on the same port.
constexpr uint8_t kOutput8 = 0x14;           // single-cycle 8-bit DMA output; count - 1 follows
constexpr uint8_t kSetTimeConstant = 0x40;   // the time constant follows
constexpr uint8_t kSetBlockSize = 0x48;      // count - 1 follows, for the high-speed command
constexpr uint8_t kHighSpeedOutput8 = 0x91;  // 8-bit DMA output of the block size set
constexpr uint8_t kHaltDma = 0xD0;           // holds a running 8-bit transfer
constexpr uint8_t kSpeakerOn = 0xD1;
constexpr uint8_t kContinueDma = 0xD4;  // goes on with a held transfer
constexpr uint8_t kGetVersion = 0xE1;   // the major and minor version can then be read
constexpr uint8_t kRaiseInterrupt = 0xF2;

}  // namespace pelzo::dsp
