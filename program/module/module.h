#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/far_ptr.h"

namespace pelzo {

// Result of loading a module and starting playback.
enum class LoadResult : uint8_t {
  kLoaded = 0,     // module loaded (and, for playback start, engine and output prepared)
  kFileError = 1,  // the file cannot be opened
  kNoMemory = 2,   // not enough memory for the module or the output buffers
  kNoCard = 3,     // no Sound Blaster answered
};

// One instrument slot, as the engine uses it. Offsets are within the segment `dataSegment`.
struct Instrument {
  uint16_t dataEnd = 0;      // just past the last sample byte
  uint8_t volume = 0;        // 0..64
  uint8_t finetune = 0;      // 0..15 (8..15 are -8..-1)
  uint16_t loopStart = 0;    // first byte of the loop; 0 = no loop
  uint16_t loopEnd = 0;      // just past the loop; dataEnd without a loop
  uint16_t dataSegment = 0;  // segment of the sample block; 0 = no sample data
  uint16_t dataStart = 0;    // first sample byte (never 0: the block's second byte)
  bool hasSampleData = false;
};

constexpr int kMaxInstruments = 31;
constexpr size_t kInstrumentNameChars = 22;
constexpr int kMaxPositions = 128;
constexpr int kMaxPatterns = 128;
constexpr int kPatternBytes = 1024;
constexpr int kSongTimeEntries = 4161;

// The loaded song. Sample data and patterns live in blocks of the virtual PC's memory (the
// conventional heap or upper memory blocks); the engine reads them through these far addresses.
struct Module {
  std::array<uint8_t, 20> rawTitle{};
  std::string title;                               // rawTitle without control characters
  uint16_t instrumentCount = 0;                    // 31 or 15
  uint8_t songLength = 0;                          // as stored in the file, at most 128
  std::array<uint8_t, kMaxPositions> orderList{};  // position p (1..128) is orderList[p - 1]
  uint16_t patternCount = 0;
  std::array<pc::FarPtr, kMaxPatterns> patterns{};            // pattern n; null = not loaded
  std::array<Instrument, kMaxInstruments + 1> instruments{};  // slots 1..31; [0] unused
  // The instruments' names without control characters, at most kInstrumentNameChars.
  std::array<std::string, kMaxInstruments + 1> displayNames{};
  std::array<pc::FarPtr, kMaxInstruments + 1> sampleBlocks{};  // null = no block
  std::string statisticsLine;
  uint8_t sampledInstrumentCount = 0;
  pc::FarPtr headerBuffer{};
  bool moduleLoaded = false;
  // Whole seconds: entry 0 the song's length, then per position and pair of rows.
  std::array<uint16_t, kSongTimeEntries> songTimeTable{};
};

}  // namespace pelzo
