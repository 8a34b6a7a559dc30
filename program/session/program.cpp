#include "program/session/program.h"

#include <string>

#include "program/common/program_exit_codes.h"
#include "program/common/version.h"
#include "program/module/loader.h"
#include "program/module/song_time.h"

namespace pelzo {
namespace {
constexpr std::string_view kBanner =
    "PELZO Version " PELZO_VERSION
    " SOUNDBLASTER(PRO) MODPlayer - Linux edition, on its own virtual PC";

std::string versionText(unsigned major, unsigned minor) {
  return std::to_string(major) + "." + std::to_string(minor);
}
std::string versionPair(uint16_t word) {
  return versionText(word >> 8, word & 0xFF);
}

const char* loadMessage(LoadResult r) {
  switch (r) {
    case LoadResult::kFileError:
      return "file not found!";
    case LoadResult::kNoMemory:
      return "not enough memory to load module!";
    default:
      return "there seems to be no SOUNDBLASTER CARD installed in your system!";
  }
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

  const std::string version = versionText(card_.dspMajor, card_.dspMinor);
  std::string cardLine = card_.stereoOutput ? "SOUNDBLASTER PRO (Version " + version + ")"
                                            : "SOUNDBLASTER Version " + version;
  printLine(cardLine + ", Adress: " + formatHex(card_.cardBasePort) +
            ", IRQ: " + std::to_string(options_.irq));
  printLine("output frequency: " + std::to_string(options_.outputFrequency) + "hz.");
  printLine("playing " + options_.moduleFileName + ".");
  printLine("");

  loadForPlayback();
  output_.startCard(options_.irq);
  printLine("press [ESC] to cancel playing...");
  printLine("");

  session_.play();
  printLine(kBanner);
  dos.terminate(0);
}

// The steps before the card can start; one that fails ends the program with its message.
void Program::loadForPlayback() {
  const LoadResult result = runLoadSequence();
  if (result == LoadResult::kLoaded) return;
  printLine(std::string("An error occured : ") + loadMessage(result));
  machine_.dos.terminate(kExitFailure);
}

LoadResult Program::runLoadSequence() {
  // A card the option stage found is taken as it is; otherwise detection runs once more.
  if (card_.cardBasePort == 0) dsp_.detectCard();
  if (card_.cardBasePort == 0) return LoadResult::kNoCard;
  LoadResult result = loadModule(machine_, xms_, store_, module_, options_.moduleFileName);
  if (result != LoadResult::kLoaded) return result;
  buildSongTimeTable(machine_.memory, module_);
  engine_.resetPlayback();
  result = output_.placeOutputBuffers(options_.outputFrequency);
  if (result != LoadResult::kLoaded) return result;
  // The time constant only comes near the frequency asked for: songs keep their tempo and
  // notes their pitch at the rate the card really plays.
  engine_.setTiming(output_.frameRate());
  return LoadResult::kLoaded;
}

}  // namespace pelzo
