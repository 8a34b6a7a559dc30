// Makes the desktop icon from the program's own art: the "P" of the big logo on the playback
// screen, as the monitor shows it: make_icon PROGRAM_PATH OUTPUT.png
// (the picture file is looked for beside PROGRAM_PATH).
#include <cstdio>
#include <string>

#include "host/machine/png_writer.h"
#include "platform/machine.h"
#include "program/display/graphics.h"
#include "program/display/mode_x.h"
#include "program/display/screens.h"

namespace {
// The logo's first letter on the 320 x 240 playback screen, a square of kCut pixels, sampled
// down to an icon of kSize.
constexpr int kLeft = 0, kTop = 160, kCut = 80, kSize = 64;
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_icon PROGRAM_PATH OUTPUT.png\n");
    return 2;
  }
  pc::MachineConfig config;
  config.programPath = argv[1];
  pc::Machine machine(config);
  pelzo::ModeX modeX(machine);
  pelzo::Graphics graphics(machine, modeX);
  pelzo::Screens screens(machine, modeX, graphics);
  std::string error;
  machine.run([&] {
    pelzo::Module module;
    pelzo::PlayerOptions options;
    pelzo::SbCard card;
    screens.buildPlaybackScreen(module, options, card, pc::FarPtr{0x3000, 0});
    pc::VgaFrame frame = machine.vga.render();
    pc::VgaFrame icon;
    icon.width = icon.height = kSize;
    icon.palette = frame.palette;
    icon.graphics = true;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        icon.pixels.push_back(
            frame.pixels[(kTop + y * kCut / kSize) * frame.width + kLeft + x * kCut / kSize]);
    error = pc::host::writeIndexedPng(argv[2], icon);
  });
  if (!error.empty()) {
    std::fprintf(stderr, "make_icon: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
