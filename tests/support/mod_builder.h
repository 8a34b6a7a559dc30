#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelzo::test {

// One pattern cell as a tracker shows it.
struct Cell {
  uint16_t period = 0;     // 0 = no note
  uint8_t instrument = 0;  // 0..31
  uint8_t effect = 0;      // 0..15
  uint8_t param = 0;
};

struct Pattern {
  std::array<Cell, 256> cells{};  // row * 4 + channel (channel 0..3)
  Cell& at(int row, int channel) { return cells[row * 4 + channel]; }
};

struct SampleSpec {
  std::string name;
  std::vector<int8_t> data;             // an odd size is padded with one zero byte
  uint8_t finetune = 0;                 // the whole byte as stored
  uint8_t volume = 64;                  // the whole byte as stored
  uint16_t repeatStart = 0;             // words
  uint16_t repeatLength = 1;            // words
  std::optional<uint16_t> lengthWords;  // stored length, when it should differ from the data
};

struct ModSpec {
  std::string title;
  bool fifteenInstruments = false;
  std::string tag = "M.K.";             // 31-instrument layout only
  std::vector<SampleSpec> instruments;  // slots 1.. in order; the rest are empty
  std::vector<uint8_t> order;           // the order list; the rest of the 128 bytes are 0
  std::optional<uint8_t> songLength;    // default: order.size()
  std::vector<Pattern> patterns;        // padded with empty patterns up to the highest order + 1
};

// The bytes of a MOD file as a tracker would save it.
std::vector<uint8_t> buildMod(const ModSpec& tune);

// A sample of `length` bytes of a square wave (handy for audible, predictable tests).
std::vector<int8_t> squareWave(size_t length, int period = 32, int8_t amplitude = 64);

// A busy tune for measurements: four looping channels with a note on every row of 8 patterns,
// about a minute of song.
ModSpec busyTune();

// Writes bytes to a file, replacing it.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace pelzo::test
