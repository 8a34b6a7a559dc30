// Composes the bundled demo module: a short four-channel tune in A minor with synthesised
// instruments (pulse lead, saw bass, soft pad, kick, snare, hi-hat). It exercises most of what
// the engine plays: arpeggio, portamentos, tone portamento, vibrato, volume slides, set volume,
// sample offset, retrigger, speed and tempo changes, a pattern break and a position jump.
//
//   make_demo OUT.MOD
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/mod_builder.h"

namespace {

using pelzo::test::Cell;
using pelzo::test::ModSpec;
using pelzo::test::Pattern;
using pelzo::test::SampleSpec;

constexpr int kLead = 1, kBass = 2, kPad = 3, kKick = 4, kSnare = 5, kHat = 6;
constexpr int kDrums = 0, kBassCh = 1, kLeadCh = 2, kPadCh = 3;

// Periods of the three octaves, C-1 to B-3.
const int kPeriods[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                          428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                          214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

uint16_t note(const std::string& name) {
  static const std::map<std::string, int> semitone = {{"C-", 0}, {"C#", 1}, {"D-", 2},  {"D#", 3},
                                                      {"E-", 4}, {"F-", 5}, {"F#", 6},  {"G-", 7},
                                                      {"G#", 8}, {"A-", 9}, {"A#", 10}, {"B-", 11}};
  int octave = name[2] - '1';
  return static_cast<uint16_t>(kPeriods[octave * 12 + semitone.at(name.substr(0, 2))]);
}

int8_t clip(double v) {
  return static_cast<int8_t>(std::lround(std::fmax(-127, std::fmin(127, v))));
}

// Deterministic noise.
struct Noise {
  uint32_t state = 0x12345678;
  double next() {
    state = state * 1664525u + 1013904223u;
    return ((state >> 8) & 0xFFFF) / 32768.0 - 1.0;
  }
};

SampleSpec loop(std::string name, std::vector<int8_t> data, uint8_t volume) {
  SampleSpec s;
  s.name = std::move(name);
  s.volume = volume;
  s.repeatStart = 0;
  s.repeatLength = static_cast<uint16_t>(data.size() / 2);
  s.data = std::move(data);
  return s;
}

SampleSpec oneShot(std::string name, std::vector<int8_t> data, uint8_t volume) {
  SampleSpec s;
  s.name = std::move(name);
  s.volume = volume;
  s.data = std::move(data);
  return s;
}

std::vector<SampleSpec> instruments() {
  const double pi = std::acos(-1.0);
  std::vector<int8_t> lead(32), bass(64), pad(32);
  for (int i = 0; i < 32; ++i) lead[i] = i < 8 ? 96 : -32;  // a quarter-duty pulse
  for (int i = 0; i < 64; ++i) bass[i] = clip(-120 + 240.0 * i / 63);
  for (int i = 0; i < 32; ++i) {
    double t = 2 * pi * i / 32;
    pad[i] = clip(80 * std::sin(t) + 30 * std::sin(2 * t) + 12 * std::sin(3 * t));
  }
  // Drums, for playback at C-3 (about 16.6 kHz).
  const double rate = 3546895.0 / 214;
  std::vector<int8_t> kick(3000), snare(3600), hat(900);
  double phase = 0;
  for (size_t i = 0; i < kick.size(); ++i) {
    double t = static_cast<double>(i) / rate;
    phase += 2 * pi * (45 + 120 * std::exp(-t * 30)) / rate;
    kick[i] = clip(127 * std::exp(-t * 9) * std::sin(phase));
  }
  Noise noise;
  for (size_t i = 0; i < snare.size(); ++i) {
    double t = static_cast<double>(i) / rate;
    snare[i] =
        clip(110 * std::exp(-t * 14) * (0.75 * noise.next() + 0.35 * std::sin(2 * pi * 185 * t)));
  }
  double last = 0;
  for (size_t i = 0; i < hat.size(); ++i) {
    double n = noise.next();
    hat[i] = clip(120 * std::exp(-(static_cast<double>(i) / rate) * 60) *
                  (n - last));  // crude high pass
    last = n;
  }
  return {loop("pelzo lead pulse", lead, 46), loop("pelzo saw bass", bass, 60),
          loop("pelzo soft pad", pad, 34),    oneShot("pelzo kick", kick, 64),
          oneShot("pelzo snare", snare, 52),  oneShot("pelzo hi-hat", hat, 30)};
}

void put(Pattern& p, int row, int ch, const std::string& n, int instrument, int effect = 0,
         int param = 0) {
  p.at(row, ch) = Cell{n.empty() ? uint16_t{0} : note(n), static_cast<uint8_t>(instrument),
                       static_cast<uint8_t>(effect), static_cast<uint8_t>(param)};
}

void effectOnly(Pattern& p, int row, int ch, int effect, int param) {
  Cell& c = p.at(row, ch);
  c.effect = static_cast<uint8_t>(effect);
  c.param = static_cast<uint8_t>(param);
}

// The four chords of every verse: A minor, F, C, G; each lasts 16 rows.
struct Chord {
  const char* root1;  // bass, low octave
  const char* root2;  // bass, octave up
  const char* pad;    // pad note for the arpeggio
  int arpeggio;       // 37h minor, 47h major
};
const Chord kChords[4] = {{"A-1", "A-2", "A-2", 0x37},
                          {"F-1", "F-2", "F-2", 0x47},
                          {"C-2", "C-3", "C-3", 0x47},
                          {"G-1", "G-2", "G-2", 0x47}};

void drums(Pattern& p, int rows = 64, bool busy = true) {
  for (int r = 0; r < rows; r += 2) {
    if (r % 8 == 0)
      put(p, r, kDrums, "C-3", kKick);
    else if (r % 8 == 4)
      put(p, r, kDrums, "C-3", kSnare);
    else if (busy)
      put(p, r, kDrums, "C-3", kHat);
  }
}

void bassLine(Pattern& p) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 16; r += 2)
      put(p, c * 16 + r, kBassCh, r % 4 ? kChords[c].root2 : kChords[c].root1, kBass);
}

void padChords(Pattern& p, int volume) {
  for (int c = 0; c < 4; ++c) {
    put(p, c * 16, kPadCh, kChords[c].pad, kPad, 0x0, kChords[c].arpeggio);
    for (int r = 1; r < 16; ++r) effectOnly(p, c * 16 + r, kPadCh, 0x0, kChords[c].arpeggio);
    if (volume != 34) effectOnly(p, c * 16 + 8, kPadCh, 0xC, volume);
  }
}

Pattern intro() {
  Pattern p;
  // The pad fades in: set volume low, then slide up on the rows between chord changes.
  for (int c = 0; c < 4; ++c) {
    put(p, c * 16, kPadCh, kChords[c].pad, kPad, 0xC, 8 + c * 8);
    for (int r = 1; r < 16; ++r)
      effectOnly(p, c * 16 + r, kPadCh, r % 2 ? 0xA : 0x0, r % 2 ? 0x10 : kChords[c].arpeggio);
  }
  for (int r = 32; r < 64; r += 2) put(p, r, kBassCh, (r / 4) % 2 ? "A-2" : "A-1", kBass);
  for (int r = 32; r < 64; r += 2) put(p, r, kDrums, "C-3", kHat, 0xC, 8 + (r - 32));
  put(p, 56, kDrums, "C-3", kSnare, 0xE, 0x92);  // a retriggered snare into the verse
  put(p, 60, kDrums, "C-3", kSnare, 0xE, 0x91);
  put(p, 48, kLeadCh, "E-2", kLead, 0xC, 0x10);
  for (int r = 49; r < 64; ++r) effectOnly(p, r, kLeadCh, 0xA, 0x20);  // swell into the verse
  return p;
}

Pattern verseA(bool high) {
  Pattern p;
  drums(p);
  bassLine(p);
  padChords(p, 34);
  struct N {
    int row;
    const char* low;
    const char* hi;
  };
  const N melody[] = {{0, "A-2", "A-3"},  {4, "C-3", "C-3"},  {8, "E-3", "E-3"},
                      {14, "D-3", "D-3"}, {16, "C-3", "F-3"}, {24, "A-2", "E-3"},
                      {28, "C-3", "C-3"}, {32, "G-2", "G-3"}, {40, "E-2", "E-3"},
                      {44, "G-2", "G-3"}, {48, "B-2", "B-3"}, {56, "D-3", "D-3"},
                      {60, "B-2", "G-3"}};
  for (const N& n : melody) put(p, n.row, kLeadCh, high ? n.hi : n.low, kLead);
  // Long notes sing with vibrato.
  for (int r : {9,  10, 11, 12, 13, 17, 18, 19, 20, 21, 22, 23, 33,
                34, 35, 36, 37, 38, 39, 49, 50, 51, 52, 53, 54, 55})
    effectOnly(p, r, kLeadCh, 0x4, r % 16 == 1 ? 0x46 : 0x00);
  return p;
}

Pattern verseB() {
  Pattern p;
  drums(p);
  bassLine(p);
  padChords(p, 28);
  put(p, 0, kLeadCh, "E-3", kLead);
  put(p, 8, kLeadCh, "A-3", kLead, 0x3, 0x0C);  // glide up to A
  for (int r = 9; r < 14; ++r) effectOnly(p, r, kLeadCh, 0x3, 0x00);
  put(p, 14, kLeadCh, "G-3", kLead);
  put(p, 16, kLeadCh, "F-3", kLead, 0x4, 0x58);
  for (int r = 17; r < 24; ++r) effectOnly(p, r, kLeadCh, 0x4, 0x00);
  put(p, 24, kLeadCh, "E-3", kLead);
  put(p, 28, kLeadCh, "C-3", kLead, 0x3, 0x08);  // glide down
  for (int r = 29; r < 32; ++r) effectOnly(p, r, kLeadCh, 0x3, 0x00);
  put(p, 32, kLeadCh, "E-3", kLead);
  put(p, 36, kLeadCh, "D-3", kLead);
  put(p, 40, kLeadCh, "C-3", kLead);
  put(p, 44, kLeadCh, "D-3", kLead);
  put(p, 48, kLeadCh, "D-3", kLead, 0x1, 0x02);  // bend up a little
  put(p, 52, kLeadCh, "B-2", kLead);
  put(p, 56, kLeadCh, "B-2", kLead, 0x2, 0x03);  // and fall away
  for (int r = 57; r < 64; ++r) effectOnly(p, r, kLeadCh, 0xA, 0x03);
  put(p, 60, kBassCh, "G-2", kBass, 0x2, 0x06);  // bass drop into the next pattern
  for (int r = 61; r < 64; ++r) effectOnly(p, r, kBassCh, 0x2, 0x06);
  return p;
}

Pattern breakdown() {
  Pattern p;
  effectOnly(p, 0, kPadCh, 0xF, 0x05);  // a little faster: speed 5
  for (int r = 0; r < 64; r += 4) put(p, r, kBassCh, (r / 8) % 2 ? "E-1" : "A-1", kBass, 0x9, 0x00);
  for (int r = 0; r < 48; r += 8) {
    put(p, r, kDrums, "C-3", kKick);
    put(p, r + 4, kDrums, "C-3", kSnare, 0x9,
        r % 16 ? 0x08 : 0x00);  // every other snare is a ghost
  }
  for (int r = 48; r < 64; r += 4) put(p, r, kDrums, "C-3", kSnare, 0xE, 0x90 | (r < 56 ? 3 : 2));
  put(p, 0, kLeadCh, "A-3", kLead, 0xC, 0x20);
  for (int r = 1; r < 16; ++r) effectOnly(p, r, kLeadCh, 0x4, r == 1 ? 0x6A : 0x00);
  put(p, 16, kLeadCh, "G-3", kLead, 0x3, 0x04);
  for (int r = 17; r < 32; ++r) effectOnly(p, r, kLeadCh, 0x3, 0x00);
  effectOnly(p, 32, kPadCh, 0xF, 0x8C);  // tempo 140
  put(p, 32, kLeadCh, "E-3", kLead, 0xC, 0x30);
  put(p, 40, kLeadCh, "C-3", kLead);
  put(p, 48, kLeadCh, "D-3", kLead, 0x1, 0x01);
  for (int r = 49; r < 63; ++r) effectOnly(p, r, kLeadCh, 0x1, 0x01);
  effectOnly(p, 63, kLeadCh, 0xB, 0x07);  // jump over the third pass of the second verse
  return p;
}

Pattern outro() {
  Pattern p;
  put(p, 0, kDrums, "C-3", kKick, 0xF, 0x08);  // slow down for the ending
  put(p, 16, kDrums, "C-3", kKick);
  put(p, 32, kDrums, "C-3", kSnare, 0xC, 0x20);
  put(p, 0, kPadCh, "A-2", kPad, 0x0, 0x37);
  put(p, 0, kBassCh, "A-1", kBass);
  put(p, 0, kLeadCh, "A-3", kLead, 0x4, 0x34);
  // Everything fades out slowly: a small slide down on every eighth row.
  for (int r = 1; r < 64; ++r) {
    bool fade = r % 8 == 0;
    effectOnly(p, r, kPadCh, fade ? 0xA : 0x0, fade ? 0x01 : 0x37);
    if (fade) effectOnly(p, r, kBassCh, 0xA, 0x01);
    effectOnly(p, r, kLeadCh, fade ? 0x6 : 0x4, fade ? 0x01 : 0x00);
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo OUT.MOD\n");
    return 2;
  }
  ModSpec tune;
  tune.title = "PELZO demo tune";
  tune.instruments = instruments();
  Pattern verseEnd = verseA(true);
  effectOnly(verseEnd, 47, kPadCh, 0xD, 0x00);  // cut the last verse short
  effectOnly(verseEnd, 0, kPadCh, 0xF, 0x06);   // back to speed 6, tempo 125
  tune.patterns = {intro(), verseA(false), verseB(), breakdown(), verseEnd, outro()};
  tune.order = {0, 1, 2, 1, 2, 3, 2, 1, 4, 5};
  pelzo::test::writeFile(argv[1], pelzo::test::buildMod(tune));
  return 0;
}
