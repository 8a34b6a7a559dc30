#include "platform/machine.h"

namespace pc {
namespace {
// The interrupt controller as the BIOS leaves it: timer, keyboard, cascade and floppy
// enabled on the master; on the slave line 9, which the BIOS passes on to INT 0Ah, so that a
// card set to line 2 reaches a handler on line 2's vector as on the first PCs. The rest masked.
constexpr uint8_t kBiosMasterMask = 0xB8;
constexpr uint8_t kBiosSlaveMask = 0xFD;
}  // namespace

Machine::Machine(const MachineConfig& config)
    : pic(ports),
      cpu(memory, ports, pic, clock),
      pit(ports, pic, clock),
      keyboard(ports, pic, clock),
      dma(ports, memory),
      soundBlaster(config.soundBlaster, ports, pic, clock, dma),
      bios(cpu, config.rtcStart_s),
      dos(cpu, bios, Dos::Config{config.programPath, config.words, config.conventionalKb}),
      xms(cpu, config.xms, config.umbKb),
      vga(ports, memory, clock) {
  bios.setModeHandler([this](uint8_t mode) { vga.setMode(mode); });
  ports.write(0x21, kBiosMasterMask);
  ports.write(0xA1, kBiosSlaveMask);
}

int Machine::run(const std::function<void()>& entry) {
  try {
    entry();
    dos.terminate(0);
  } catch (const ProgramExit& exit) {
    return exit.code;
  }
}

}  // namespace pc
