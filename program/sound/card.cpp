#include "program/sound/card.h"

#include "program/common/pc_ports.h"
#include "program/sound/dsp_commands.h"

namespace pelzo {
namespace {
constexpr uint8_t kUnmaskProbeLines = 0x53;  // clears the mask bits of IRQ 2, 3, 5 and 7

constexpr uint8_t kBusyOrWaiting = 0x80;
constexpr uint8_t kResetAnswer = 0xAA;

// The answer to the second reset may still wait in front of the version; a DSP that keeps
// repeating it is not one we can drive.
constexpr int kMaxResetAnswersBeforeVersion = 8;

constexpr std::array<uint8_t, 4> kProbeLines = {2, 3, 5, 7};
}  // namespace

SbDsp::SbDsp(pc::Machine& machine, SbCard& card, const PlayerOptions& options)
    : machine_(machine), card_(card), options_(options) {
  for (size_t i = 0; i < kProbeLines.size(); ++i) {
    uint8_t line = kProbeLines[i];
    probeHooks_[i].emplace(machine_, "IRQ probe", [this, line] {
      probeResult_ = line;
      machine_.cpu.in(card_.ports().dataAvailable());
      machine_.cpu.out(io::kPicMasterCommand, io::kEndOfInterrupt);
    });
  }
}

bool SbDsp::resetAnswered(DspPorts dsp) {
  pc::Cpu& cpu = machine_.cpu;
  cpu.out(dsp.reset(), 1);
  for (int i = 0; i < 4; ++i) cpu.in(dsp.reset());  // a few microseconds
  cpu.out(dsp.reset(), 0);
  for (int attempt = 0; attempt < kResetAttempts; ++attempt) {
    std::optional<uint8_t> answer = readData(dsp, kResetPolls);
    if (answer == kResetAnswer) return true;
  }
  return false;
}

bool SbDsp::waitUntilReady(uint16_t writePort, int polls) {
  for (int i = 0; i < polls; ++i)
    if (!(machine_.cpu.in(writePort)&kBusyOrWaiting)) return true;
  return false;
}

std::optional<uint8_t> SbDsp::readData(DspPorts dsp, int polls) {
  for (int i = 0; i < polls; ++i) {
    if (machine_.cpu.in(dsp.dataAvailable()) & kBusyOrWaiting)
      return machine_.cpu.in(dsp.readData());
  }
  return std::nullopt;
}

uint16_t SbDsp::detectCard() {
  pc::Cpu& cpu = machine_.cpu;
  cardFound_ = false;
  cpu.out(io::kDmaMask, io::kDmaMaskChannel1);
  uint16_t base = 0;
  for (uint16_t candidate : kBasePorts) {
    if (resetAnswered(DspPorts{candidate})) {
      base = candidate;
      break;
    }
  }
  if (base == 0) return 0;
  const DspPorts dsp{base};

  // A DSP that answers the reset but then stays busy or never gives its version counts as
  // no card: the base port found is only kept once it has answered every step, so that
  // playback does not take it for a detected card and write to port 0.
  const uint16_t previousBase = card_.cardBasePort;
  card_.cardBasePort = base;
  // Second reset; its answer is left waiting and skipped when the version is read. The pulse
  // needs only a few microseconds, which the two port writes already take here.
  cpu.out(dsp.reset(), 1);
  cpu.out(dsp.reset(), 0);
  auto fail = [&] {
    card_.cardBasePort = previousBase;
    return uint16_t{0};
  };
  if (!waitUntilReady(dsp.write(), kDetectPolls)) return fail();
  cpu.out(dsp.write(), dsp::kSpeakerOn);
  if (!waitUntilReady(dsp.write(), kDetectPolls)) return fail();
  if (!readDspVersion(dsp)) return fail();
  cardFound_ = true;
  return dsp.write();
}

bool SbDsp::readDspVersion(DspPorts dsp) {
  card_.dspMajor = 0;
  card_.dspMinor = 0;
  card_.stereoOutput = false;
  card_.proCard = false;
  // Every wait here is bounded: a DSP that answers a reset but not the version command would
  // otherwise stop the program for good.
  if (!waitUntilReady(dsp.write(), kDetectPolls)) return false;
  machine_.cpu.out(dsp.write(), dsp::kGetVersion);
  std::optional<uint8_t> major = readData(dsp, kDetectPolls);
  for (int i = 0; major == kResetAnswer && i < kMaxResetAnswersBeforeVersion; ++i)
    major = readData(dsp, kDetectPolls);
  if (!major || *major == kResetAnswer) return false;
  std::optional<uint8_t> minor = readData(dsp, kDetectPolls);
  if (!minor) return false;
  card_.dspMajor = *major;
  card_.dspMinor = *minor;
  decideCardKind();
  return true;
}

void SbDsp::decideCardKind() {
  card_.proCard = card_.dspMajor >= 3;
  card_.stereoOutput = card_.proCard;
  // /PRO wins over /SB. A plain card forced with /PRO mixes in stereo but keeps the plain
  // card's commands and leaves the mixer chip alone.
  if (options_.forcePro) {
    card_.stereoOutput = true;
  } else if (options_.forcePlainSb) {
    card_.stereoOutput = false;
    card_.proCard = false;
  }
}

uint16_t SbDsp::probeIrq() {
  // Without a card that answered, the base port is not a card's: no port is touched.
  if (!cardFound_) return 0;
  pc::Cpu& cpu = machine_.cpu;
  const DspPorts dsp = card_.ports();
  for (size_t i = 0; i < kProbeLines.size(); ++i)
    probeHooks_[i]->install(io::irqVector(kProbeLines[i]));
  probeResult_ = 0;
  bool interruptsWereOn = cpu.interruptsEnabled();
  cpu.cli();
  if (waitUntilReady(dsp.write(), kWritePolls)) {
    cpu.out(dsp.write(), dsp::kRaiseInterrupt);
    cpu.sti();
    uint8_t mask = cpu.in(io::kPicMasterMask);
    cpu.out(io::kPicMasterMask, mask & kUnmaskProbeLines);
    for (int i = 0; i < kIrqPolls && probeResult_ == 0; ++i) cpu.idlePoll();
    cpu.out(io::kPicMasterMask, mask);
  } else if (interruptsWereOn) {
    // A DSP that stays busy must not leave the machine with interrupts off.
    cpu.sti();
  }
  for (auto& hook : probeHooks_) hook->restore();
  return probeResult_;
}

void SbDsp::dspWrite(uint8_t value) {
  const uint16_t port = card_.dspWritePort();
  if (port == 0) return;  // no card: nothing to write to
  if (waitUntilReady(port, kWritePolls)) machine_.cpu.out(port, value);
}

}  // namespace pelzo
