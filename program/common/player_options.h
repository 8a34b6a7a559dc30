#pragma once
#include <cstdint>
#include <string>

namespace pelzo {

// The settings for the whole run, from the settings file and the command line. Written only by
// the option stage; every layer reads it.
struct PlayerOptions {
  std::string moduleFileName;
  uint16_t outputFrequency = 16000;  // Hz, 6000..44000
  uint16_t dmaBufferSize = 30000;    // bytes, 1000..31000
  uint16_t irq = 0;                  // 2, 3, 5, 7 or 10; 0 = none found
  bool forcePro = false;             // /PRO
  bool forcePlainSb = false;         // /SB
  bool pro40Fix = false;             // /SB4
  bool outputFilter = false;         // /FLT
  bool loopModule = false;           // /L
  bool startWithAnalyzer = false;    // /S
};

}  // namespace pelzo
