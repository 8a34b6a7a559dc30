#include "driver/program.h"

#include <string>

#include "common/pc_ports.h"
#include "common/version.h"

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

  output_.startPlayback(options_.moduleFileName, options_.outputFrequency, options_.irq);
  printLine("press [ESC] to cancel playing...");
  printLine("");

  pc::Cpu& cpu = machine_.cpu;
  savedSlaveMask_ = cpu.in(io::kPicSlaveMask);
  timing_ = computeTiming(options_.outputFrequency, engine_.state().outputRate, options_.irq,
                          savedSlaveMask_);
  dma_.historyInterval = timing_.historyInterval;

  openGraphicalPhase();

  savedIrqMask_ = cpu.in(io::kPicMasterMask);
  cpu.out(io::kPicMasterMask, timing_.playIrqMask);
  if (options_.irq >= 8) cpu.out(io::kPicSlaveMask, timing_.playSlaveMask);
  masksChanged_ = true;

  playLoop();

  // No further transfer starts; the interrupt still to come ends the block in play.
  dma_.halfReady = 0;
  dma_.blockDone = 0;
  closeGraphicalPhase();
  waitForLastBlock();
  output_.stopPlayback();
  cpu.out(io::kPicMasterMask, savedIrqMask_);
  if (options_.irq >= 8) cpu.out(io::kPicSlaveMask, savedSlaveMask_);
  masksChanged_ = false;
  finishGraphicalPhase();
  printLine(kBanner);
  dos.terminate(0);
}

DriverTiming computeTiming(uint16_t frequency_hz, uint16_t cardRate_hz, uint16_t irq,
                           uint8_t slaveMask) {
  DriverTiming t;
  // Nearest integers with halves rounded up; the products are exact in double precision
  // except for the 0.000375 factor, which is taken as 3 / 8000.
  t.displayInterval = static_cast<uint16_t>((uint32_t{frequency_hz} * 3 + 4000) / 8000);
  t.historyInterval = static_cast<uint16_t>(t.displayInterval * 60);
  // One timer interrupt for every 60 frames the card really plays, so the display keeps pace
  // with the sound.
  t.timerDivisor = static_cast<uint16_t>((1193180u * 60u + cardRate_hz / 2) / cardRate_hz);
  // Timer, keyboard and the card's line enabled, every other line of the master disabled.
  // A card on the second controller needs the cascade line 2 and its own line there.
  if (irq < 8) {
    t.playIrqMask = static_cast<uint8_t>(0xFC - (1u << irq));
    t.playSlaveMask = slaveMask;
  } else {
    t.playIrqMask = 0xF8;
    t.playSlaveMask = static_cast<uint8_t>(slaveMask & ~(1u << (irq - 8)));
  }
  return t;
}

void Program::playLoop() {
  for (;;) {
    bool rendered = output_.refillOutput();
    // The song is over once the block with its last byte plays: the wait below lets it end.
    if (lastKey_ == io::kEscapeCode || output_.songOver()) return;
    // Both halves are full and the card is busy: nothing to do until its next interrupt.
    if (!rendered) machine_.cpu.hlt();
  }
}

void Program::waitForLastBlock() {
  // Counts elapsed BIOS ticks, so the wait also ends across the count's reset at midnight.
  // About a second, and as long again as the song's last block lasts, so that it is heard.
  const uint32_t start = machine_.bios.tickCount();
  const uint32_t limit = 18 + output_.lastBlockTicks();
  for (;;) {
    uint32_t now = machine_.bios.tickCount();
    uint32_t elapsed = now >= start ? now - start : now + pc::Bios::kTicksPerDay - start;
    if (elapsed > limit || dma_.blockDone == 1) return;
    machine_.cpu.hlt();
  }
}

void Program::openGraphicalPhase() {
  // From here on, a way out that skips the closing steps still leaves the machine as found.
  phaseExit_.link();
  // About two seconds at the text mode's 70 frames a second: the report stays readable.
  for (int i = 0; i < 140; ++i) modeX_.waitVerticalRetrace();
  display_.setDisplayInterval(timing_.displayInterval);
  DisplayMotion& motion = display_.motion();
  motion.splitLine = 480;
  motion.splitStep = options_.startWithAnalyzer ? -2 : 0;
  motion.scrollOffset = 0;
  motion.scrollStep = 0;
  // The first output half is free until the play loop fills it: the picture passes through it.
  screens_.buildPlaybackScreen(module_, options_, card_,
                               pc::FarPtr{dma_.halfA.segment, dma_.halfA.offset});
  output_.setPixelWriter(
      [this](int16_t x, int16_t y, uint8_t colour) { modeX_.putPixel(x, y, colour); });
  keyboard_.setPitchOrigin(engine_.state().pitchConstant);
  installHandlers();
  setTimerDivisor(timing_.timerDivisor);
  lastKey_ = 0;
}

void Program::closeGraphicalPhase() {
  pc::Cpu& cpu = machine_.cpu;
  restoreHandlers();
  // Every line of the master controller is enabled until the saved mask goes back.
  cpu.out(io::kPicMasterMask, 0x00);
  setTimerDivisor(0);  // 65536: the standard 18.2 interrupts a second
  screens_.buildEndScreen();
  // Any key that reaches the BIOS, also one typed while the playback screen was being built.
  pc::Regs regs;
  do {
    regs = pc::Regs{};
    regs.ax = 0x0100;
    cpu.interrupt(0x16, regs);
  } while (regs.zero);
  regs = pc::Regs{};
  regs.ax = 0x0000;
  cpu.interrupt(0x16, regs);
}

void Program::finishGraphicalPhase() {
  // The timer handler did not pass the ticks on, so the DOS time stood still while playing.
  resyncDosClock();
  pc::Regs regs;
  regs.ax = 0x0003;
  machine_.cpu.interrupt(0x10, regs);
  phaseExit_.unlink();
}

void Program::installHandlers() {
  keyboardHook_.install(io::kKeyboardVector);
  timerHook_.install(io::kTimerVector);
  handlersExit_.link();
}

void Program::restoreHandlers() {
  // Nothing unless the handlers are in place, so a second call (the termination hook after the
  // closing steps) changes nothing.
  if (!timerHook_.installed()) return;
  handlersExit_.unlink();
  keyboardHook_.restore();
  timerHook_.restore();
}

void Program::setTimerDivisor(uint16_t divisor) {
  pc::Cpu& cpu = machine_.cpu;
  cpu.out(io::kTimerControl, io::kTimerChannel0Divisor);
  cpu.out(io::kTimerChannel0, static_cast<uint8_t>(divisor));
  cpu.out(io::kTimerChannel0, static_cast<uint8_t>(divisor >> 8));
}

void Program::resyncDosClock() {
  pc::Regs regs;
  regs.ax = 0x0200;
  machine_.cpu.interrupt(0x1A, regs);
  if (regs.carry) return;
  auto fromBcd = [](uint8_t bcd) { return static_cast<uint8_t>((bcd >> 4) * 10 + (bcd & 0x0F)); };
  const uint8_t hour = fromBcd(regs.ch());
  const uint8_t minute = fromBcd(regs.cl());
  regs = pc::Regs{};
  regs.ax = 0x2D00;
  regs.cx = static_cast<uint16_t>(hour << 8 | minute);
  regs.dx = 0;  // 0 seconds, 0 hundredths
  machine_.cpu.interrupt(0x21, regs);
}

// On a way out while the graphical phase runs (a fatal error, or the machine ended from
// outside): besides the keyboard and timer vectors, the card stops its transfer, the timer
// gets its standard rate, the interrupt masks go back and the screen returns to text mode.
// The card's own vector goes back through its hook, which runs after this one.
void Program::leaveMachineAsFound() {
  pc::Cpu& cpu = machine_.cpu;
  restoreHandlers();
  if (!dma_.dmaIdle) {
    dma_.halfReady = 0;
    keyboard_.sendDspCommand(SbDsp::kHaltDma);
    cpu.out(io::kDmaMask, io::kDmaMaskChannel1);
  }
  setTimerDivisor(0);
  if (masksChanged_) {
    cpu.out(io::kPicMasterMask, savedIrqMask_);
    if (options_.irq >= 8) cpu.out(io::kPicSlaveMask, savedSlaveMask_);
    masksChanged_ = false;
  }
  pc::Regs regs;
  regs.ax = 0x0003;
  cpu.interrupt(0x10, regs);
}

}  // namespace pelzo
