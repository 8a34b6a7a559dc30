#include "program/session/play_session.h"

#include "program/common/pc_ports.h"
#include "program/display/palette.h"
#include "program/sound/dsp_commands.h"

namespace pelzo {

DriverTiming computeTiming(uint16_t frequency_hz, uint16_t cardRate_hz, uint16_t irq,
                           uint8_t slaveMask) {
  DriverTiming t;
  // Nearest integers with halves rounded up; the products are exact in double precision
  // except for the 0.000375 factor, which is taken as 3 / 8000.
  t.displayInterval = static_cast<uint16_t>((uint32_t{frequency_hz} * 3 + 4000) / 8000);
  t.historyInterval = static_cast<uint16_t>(t.displayInterval * 60);
  // One timer interrupt for every 60 frames the card really plays, so the display keeps pace
  // with the sound.
  t.timerDivisor =
      static_cast<uint16_t>((io::kTimerInput_hz * 60u + cardRate_hz / 2) / cardRate_hz);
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

PlaySession::PlaySession(pc::Machine& machine, ModeX& modeX, Screens& screens,
                         const PlayerOptions& options, const SbCard& card, SbDsp& dsp,
                         const Module& module, DmaBuffer& dma, Engine& engine, SoundOutput& output)
    : machine_(machine),
      modeX_(modeX),
      screens_(screens),
      options_(options),
      card_(card),
      module_(module),
      dma_(dma),
      engine_(engine),
      output_(output),
      keyboard_(machine, engine, dma, display_.motion(), dsp, lastKey_) {}

void PlaySession::play() {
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
}

void PlaySession::playLoop() {
  for (;;) {
    bool rendered = output_.refillOutput();
    // The song is over once the block with its last byte plays: the wait below lets it end.
    if (lastKey_ == io::kEscapeCode || output_.songOver()) return;
    // Both halves are full and the card is busy: nothing to do until its next interrupt.
    if (!rendered) machine_.cpu.hlt();
  }
}

void PlaySession::waitForLastBlock() {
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

void PlaySession::openGraphicalPhase() {
  // From here on, a way out that skips the closing steps still leaves the machine as found.
  phaseExit_.link();
  // About two seconds at the text mode's 70 frames a second: the report stays readable.
  for (int i = 0; i < 140; ++i) modeX_.waitVerticalRetrace();
  display_.setDisplayInterval(timing_.displayInterval);
  DisplayMotion& motion = display_.motion();
  motion.splitLine = screen::kSplitClosed;
  motion.splitStep = options_.startWithAnalyzer ? -2 : 0;
  motion.scrollOffset = 0;
  motion.scrollStep = 0;
  // The first output half is free until the play loop fills it: the picture passes through it.
  screens_.buildPlaybackScreen(module_, options_, card_,
                               pc::FarPtr{dma_.halfA.segment, dma_.halfA.offset});
  // The status pixel sits at the main page's top left corner.
  output_.setStatusWriter([this](SoundOutput::RefillStatus status) {
    modeX_.putPixel(0, screen::kPageTop,
                    status == SoundOutput::RefillStatus::kWaiting ? palette::kStatusWaiting
                                                                  : palette::kStatusRefilling);
  });
  keyboard_.setPitchOrigin(engine_.state().pitchConstant);
  installHandlers();
  setTimerDivisor(timing_.timerDivisor);
  lastKey_ = 0;
}

void PlaySession::closeGraphicalPhase() {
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
    regs.ax = io::kKeyWaiting;
    cpu.interrupt(io::kKeyboardService, regs);
  } while (regs.zero);
  regs = pc::Regs{};
  regs.ax = io::kReadKey;
  cpu.interrupt(io::kKeyboardService, regs);
}

void PlaySession::finishGraphicalPhase() {
  // The timer handler did not pass the ticks on, so the DOS time stood still while playing.
  resyncDosClock();
  setTextMode();
  phaseExit_.unlink();
}

void PlaySession::installHandlers() {
  keyboardHook_.install(io::kKeyboardVector);
  timerHook_.install(io::kTimerVector);
  handlersExit_.link();
}

void PlaySession::restoreHandlers() {
  // Nothing unless the handlers are in place, so a second call (the termination hook after the
  // closing steps) changes nothing.
  if (!timerHook_.installed()) return;
  handlersExit_.unlink();
  keyboardHook_.restore();
  timerHook_.restore();
}

void PlaySession::setTimerDivisor(uint16_t divisor) {
  pc::Cpu& cpu = machine_.cpu;
  cpu.out(io::kTimerControl, io::kTimerChannel0Divisor);
  cpu.out(io::kTimerChannel0, static_cast<uint8_t>(divisor));
  cpu.out(io::kTimerChannel0, static_cast<uint8_t>(divisor >> 8));
}

void PlaySession::resyncDosClock() {
  pc::Regs regs;
  regs.ax = io::kReadRtcTime;
  machine_.cpu.interrupt(io::kClockService, regs);
  if (regs.carry) return;
  auto fromBcd = [](uint8_t bcd) { return static_cast<uint8_t>((bcd >> 4) * 10 + (bcd & 0x0F)); };
  const uint8_t hour = fromBcd(regs.ch());
  const uint8_t minute = fromBcd(regs.cl());
  regs = pc::Regs{};
  regs.ax = io::kSetDosTime;
  regs.cx = static_cast<uint16_t>(hour << 8 | minute);
  regs.dx = 0;  // 0 seconds, 0 hundredths
  machine_.cpu.interrupt(io::kDosService, regs);
}

void PlaySession::setTextMode() {
  pc::Regs regs;
  regs.ax = io::kSetTextMode;
  machine_.cpu.interrupt(io::kVideoService, regs);
}

// On a way out while the graphical phase runs (a fatal error, or the machine ended from
// outside): besides the keyboard and timer vectors, the card stops its transfer, the timer
// gets its standard rate, the interrupt masks go back and the screen returns to text mode.
// The card's own vector goes back through its hook, which runs after this one.
void PlaySession::leaveMachineAsFound() {
  pc::Cpu& cpu = machine_.cpu;
  restoreHandlers();
  if (!dma_.dmaIdle) {
    dma_.halfReady = 0;
    keyboard_.sendDspCommand(dsp::kHaltDma);
    cpu.out(io::kDmaMask, io::kDmaMaskChannel1);
  }
  setTimerDivisor(0);
  if (masksChanged_) {
    cpu.out(io::kPicMasterMask, savedIrqMask_);
    if (options_.irq >= 8) cpu.out(io::kPicSlaveMask, savedSlaveMask_);
    masksChanged_ = false;
  }
  setTextMode();
}

}  // namespace pelzo
