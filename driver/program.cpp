#include "driver/program.h"

#include <optional>
#include <string>

namespace pelzo {
namespace {
constexpr std::string_view kBanner =
    "PELZO Version 1.32 SOUNDBLASTER(PRO) MODPlayer - Linux edition, on its own virtual PC";

struct XmsReport {
  uint16_t version;
  uint16_t revision;
};

// TEMPORARY: asks the XMS driver for its version with INT 2Fh and function 00h, until the
// program's XMS interface (module/xms_driver.h) is here to answer it.
std::optional<XmsReport> queryXmsForReport(pc::Cpu& cpu) {
  pc::Regs r;
  r.ax = 0x4300;
  cpu.interrupt(0x2F, r);
  if (r.al() != 0x80) return std::nullopt;
  r = {};
  r.ax = 0x4310;
  cpu.interrupt(0x2F, r);
  pc::FarPtr entry{r.es, r.bx};
  r = {};
  cpu.farCall(entry, r);
  return XmsReport{r.ax, r.bx};
}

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
  printLine(kBanner);
  if (dos.commandWords().empty()) {
    for (std::string_view line : kUsageText) printLine(line);
    dos.terminate(0);
  }
  if (std::optional<XmsReport> xms = queryXmsForReport(machine_.cpu)) {
    printLine("XMS interface found. Version " + versionPair(xms->version) + ", Revision " +
              versionPair(xms->revision) + ".");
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
