#include "program/module/song_time.h"

#include <cmath>

namespace pelzo {
namespace {

constexpr int kCellsPerPattern = 256;

uint16_t wholeSeconds(double seconds) {
  double rounded = std::floor(seconds + 0.5);  // halves upwards
  if (rounded < 0) return 0;
  if (rounded > 65535) return 65535;
  return static_cast<uint16_t>(rounded);
}

}  // namespace

void buildSongTimeTable(const pc::Memory& memory, Module& module) {
  auto& table = module.songTimeTable;
  auto setEntry = [&table](int entry, double seconds) {
    if (entry >= 0 && entry < kSongTimeEntries) table[entry] = wholeSeconds(seconds);
  };

  double runningTime = 0;
  double cellTime = 0.03;  // speed 6 at 50 ticks per second, a quarter row
  int speed = 6;
  int tickRate = 50;
  int position = 1;
  int pending = 0;  // start row of the next position + 1; 0 = from the top

  do {
    const int base = (position - 1) * 32;
    for (int entry = base + 1; entry <= base + 33; ++entry) setEntry(entry, runningTime);

    int startCell = 1;
    if (pending > 0) {
      startCell = (pending - 1) * 4 + 1;
      pending = 0;
    }
    const pc::FarPtr pattern = module.patterns[module.orderList[position - 1] % kMaxPatterns];
    for (int j = startCell; j <= kCellsPerPattern; ++j) {
      uint8_t effect = 0, param = 0;
      if (!pattern.isNull()) {
        const pc::FarPtr cell = pattern.plus(static_cast<uint16_t>((j - 1) * 4));
        effect = memory.read8(cell.plus(2)) & 0x0F;
        param = memory.read8(cell.plus(3));
      }
      if (effect == 0xF) {
        if (param < 32) {
          speed = param;
        } else {
          tickRate = (2 * param) / 5;
        }
        cellTime = static_cast<double>(speed) / tickRate / 4;
      } else if (effect == 0xD) {
        pending = param + 1;
      } else if (effect == 0xB) {
        // A jump backwards, or to where the song goes next anyway, changes nothing here, so
        // the walk always ends.
        if (param + 1 > position) position = param;
        pending = 1;
        j = kCellsPerPattern;
      }
      setEntry((position - 1) * 32 + (j + 1) / 8 + 1, runningTime);
      if (pending == 0) runningTime += cellTime;
    }
    ++position;
  } while (position <= module.songLength && position <= kMaxPositions);

  table[0] = wholeSeconds(runningTime);
}

}  // namespace pelzo
