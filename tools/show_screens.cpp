// Builds the playback screen and the end screen on a fresh virtual PC and writes what the
// monitor shows as PNG images: show_screens PROGRAM_PATH OUTPUT_DIR
// (the picture is looked for beside PROGRAM_PATH). Images: main.png, split.png,
// instruments.png, end.png.
#include <cstdio>
#include <fstream>
#include <string>

#include "host/machine/png_writer.h"
#include "platform/machine.h"
#include "program/display/graphics.h"
#include "program/display/mode_x.h"
#include "program/display/screens.h"

namespace {

// A failed image is reported on stderr, the remaining images are still written, and the exit code
// does not change.
void writePng(const pc::VgaFrame& frame, const std::string& path) {
  std::string error = pc::host::writeIndexedPng(path, frame);
  if (!error.empty()) std::fprintf(stderr, "show_screens: %s\n", error.c_str());
}

// Names fill instrument slots 1 to 31 and slot 0 is left alone; blank names, odd punctuation and
// umlauts exercise the instrument page.
pelzo::Module sampleModule() {
  pelzo::Module m;
  m.title = "chrome dreams";
  m.statisticsLine = "212 kb, 38 patterns, 17 instruments.";
  const char* names[] = {"bassdrum",
                         "snare 2",
                         "hihat closed",
                         "",
                         "strings lo",
                         "strings hi",
                         "",
                         "lead: saw",
                         "pad (slow)",
                         "choir aah",
                         "bass - fretless",
                         "",
                         "tom",
                         "crash!",
                         "arp #3",
                         "vox & echo",
                         "",
                         "piano C-2",
                         "organ 50%",
                         "bell",
                         "sfx/zap",
                         "",
                         "made with love",
                         "",
                         "Ölkänne süß",
                         "e-mail me @ bbs",
                         "",
                         "",
                         "flute",
                         "",
                         "last one in here"};
  for (int i = 1; i <= 31; ++i) {
    std::string name = names[i - 1];
    // Code page 437 for the umlauts of the sample name.
    std::string dos;
    // Each umlaut is a two-byte sequence in the source text: a match appends one byte and the ++k
    // skips the second byte.
    for (size_t k = 0; k < name.size(); ++k) {
      if (name.compare(k, 2, "Ö") == 0)
        dos += '\x99', ++k;
      else if (name.compare(k, 2, "ä") == 0)
        dos += '\x84', ++k;
      else if (name.compare(k, 2, "ü") == 0)
        dos += '\x81', ++k;
      else if (name.compare(k, 2, "ß") == 0)
        dos += '\xE1', ++k;
      else
        dos += name[k];
    }
    // Only entries with a name are marked as having sample data; slot 4's name is empty anyway.
    m.instruments[i].hasSampleData = !name.empty() && i != 4;
    m.displayNames[i] = dos;
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: show_screens PROGRAM_PATH OUTPUT_DIR\n");
    return 2;
  }
  pc::MachineConfig config;
  config.programPath = argv[1];
  pc::Machine machine(config);
  pelzo::ModeX modeX(machine);
  pelzo::Graphics graphics(machine, modeX);
  pelzo::Screens screens(machine, modeX, graphics);
  const std::string dir = argv[2];
  // Each render captures the screen as the preceding calls left it, so these steps must stay in
  // this order.
  int code = machine.run([&] {
    pelzo::PlayerOptions options;
    options.outputFrequency = 44000;
    pelzo::SbCard card;
    card.proCard = card.stereoOutput = true;
    // The sample module, options and card feed the playback screen; the first render shows the
    // main page.
    screens.buildPlaybackScreen(sampleModule(), options, card, pc::FarPtr{0x3000, 0});
    writePng(machine.vga.render(), dir + "/main.png");
    // Moving the split line to row 294 brings the split panel into view for the second image.
    modeX.setSplitLine(294);
    writePng(machine.vga.render(), dir + "/split.png");
    modeX.setSplitLine(480);
    // The start address is a byte offset of 80 bytes per row, so 80 × 336 = 26880 starts the view
    // at row 336, the instrument page's first row.
    modeX.setStartAddress(80 * 336);
    writePng(machine.vga.render(), dir + "/instruments.png");
    // The end screen replaces the playback screen, so it is captured last.
    screens.buildEndScreen();
    writePng(machine.vga.render(), dir + "/end.png");
  });
  // The exit code is whatever machine.run returned.
  return code;
}
