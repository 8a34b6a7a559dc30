// Writes a small corpus of modules for the loader's fuzz target: both layouts, loops, breaks,
// jumps, speed and tempo effects, short and odd files.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/mod_builder.h"

using pelzo::test::Cell;
using pelzo::test::ModSpec;
using pelzo::test::SampleSpec;

namespace {

// Every seed sample is a square wave of the given byte count with volume 48 and finetune 3; only
// the repeat fields differ between calls.
SampleSpec sample(size_t bytes, uint16_t repeatStart = 0, uint16_t repeatLength = 1) {
  SampleSpec s;
  s.name = "seed sample";
  s.data = pelzo::test::squareWave(bytes, 16, 50);
  s.repeatStart = repeatStart;
  s.repeatLength = repeatLength;
  s.volume = 48;
  s.finetune = 3;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // Without exactly one directory argument, the program prints usage and exits with status 2,
  // writing nothing.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::vector<uint8_t>> seeds;

  ModSpec plain;
  plain.title = "plain";
  plain.order = {0};
  plain.instruments = {sample(64), sample(200, 20, 30)};
  plain.patterns.resize(1);
  // Two effect 0xF cells, one with a small parameter and one with a large one, seed both sides of
  // the speed and tempo handling.
  plain.patterns[0].at(0, 0) = Cell{428, 1, 0xF, 0x03};
  plain.patterns[0].at(4, 1) = Cell{214, 2, 0xF, 0x7D};
  seeds.push_back(buildMod(plain));

  ModSpec effects;
  effects.tag = "FLT4";
  effects.order = {0, 1, 0, 1};
  effects.instruments = {sample(100, 40, 20), sample(4), sample(300, 100, 100)};
  effects.patterns.resize(2);
  // Effect 0xD is the pattern break and 0xB is the position jump; the order list repeats patterns
  // 0 and 1 so both recur.
  effects.patterns[0].at(10, 2) = Cell{0, 0, 0xD, 0x10};
  effects.patterns[1].at(0, 0) = Cell{0, 0, 0xF, 0x00};
  effects.patterns[1].at(20, 3) = Cell{0, 0, 0xB, 0x02};
  seeds.push_back(buildMod(effects));

  ModSpec old;
  // This seed uses the fifteen-instrument layout, and its order list starts with pattern 1.
  old.fifteenInstruments = true;
  old.order = {1, 0};
  old.instruments = {sample(80, 0, 40)};
  old.patterns.resize(2);
  old.patterns[1].at(63, 3) = Cell{0, 0, 0xB, 0x00};
  seeds.push_back(buildMod(old));

  ModSpec limits;
  limits.tag = "M!K!";
  // The order list names pattern 200 and declares a song length of 250, though only three entries
  // are given.
  limits.order = {0, 200, 1};
  limits.songLength = 250;
  SampleSpec huge = sample(16);
  // Length, repeat start and repeat length all claim 0xFFFF words against only 16 bytes of data.
  huge.lengthWords = 0xFFFF;
  huge.repeatStart = 0xFFFF;
  huge.repeatLength = 0xFFFF;
  limits.instruments = {huge, sample(32, 2, 0)};
  seeds.push_back(buildMod(limits));

  // The last three seeds are the effects module cut to half its length, an empty file, and 1083
  // zero bytes.
  std::vector<uint8_t> cut = buildMod(effects);
  cut.resize(cut.size() / 2);
  seeds.push_back(cut);
  seeds.push_back({});
  seeds.push_back(std::vector<uint8_t>(1083, 0));

  for (size_t i = 0; i < seeds.size(); ++i) {
    // The seeds are written to seed0.mod, seed1.mod and so on, in the order they were pushed.
    pelzo::test::writeFile(dir + "/seed" + std::to_string(i) + ".mod", seeds[i]);
  }
  return 0;
}
