#include "driver/program.h"

#include <string>

namespace pelzo {
namespace {
constexpr std::string_view kBanner =
    "PELZO Version 1.32 SOUNDBLASTER(PRO) MODPlayer - Linux edition, on its own virtual PC";

std::string versionPair(uint16_t word) {
  return std::to_string(word >> 8) + "." + std::to_string(word & 0xFF);
}
}  // namespace

std::string formatHex(uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "$" + digits;
}

Program::Program(pc::Machine& machine) : machine_(machine) {}

void Program::printLine(std::string_view text) {
  machine_.dos.writeStdout(std::string(text) + "\r\n");
}

void Program::main() {
  pc::Dos& dos = machine_.dos;
  // The layers' start-ups, in their order.
  xms_.xmsInit();

  printLine(kBanner);
  if (dos.commandWords().empty()) {
    for (std::string_view line : kUsageText) printLine(line);
    dos.terminate(0);
  }
  if (xms_.xmsPresent()) {
    printLine("XMS interface found. Version " + versionPair(xms_.xmsVersion) + ", Revision " +
              versionPair(xms_.xmsRevision) + ".");
  }
  printLine("");

  readOptions(machine_, options_, dsp_);

  std::string cardLine = card_.stereoOutput
                             ? "SOUNDBLASTER PRO (Version " + std::to_string(card_.dspMajor) + "." +
                                   std::to_string(card_.dspMinor) + ")"
                             : "SOUNDBLASTER Version " + std::to_string(card_.dspMajor) + "." +
                                   std::to_string(card_.dspMinor);
  printLine(cardLine + ", Adress: " + formatHex(options_.dspWritePort & 0xFF0) +
            ", IRQ: " + std::to_string(options_.irq));
  printLine("output frequency: " + std::to_string(options_.outputFrequency) + "hz.");
  printLine("playing " + options_.moduleFileName + ".");
  printLine("");

  // TEMPORARY END: loading and playback are not built yet, so the program stops after its
  // report. The load-and-playback work replaces this with the rest of the main sequence.
  dos.terminate(0);
}

}  // namespace pelzo
