#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/dma.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/memory.h"
#include "platform/pic.h"
#include "platform/pit.h"
#include "platform/ports.h"
#include "platform/sound_blaster.h"
#include "platform/vga.h"
#include "platform/xms.h"

namespace pc {

struct MachineConfig {
  std::string programPath = "\\PELZO.EXE";
  std::vector<std::string> words;
  uint32_t conventionalKb = 560;
  bool xms = true;
  uint32_t umbKb = 160;
  uint32_t rtcStart_s = 0;          // the real-time clock's time of day at power-on
  SoundBlasterConfig soundBlaster;  // present = false: no card in the machine
};

// The whole virtual PC, powered on in its start state. One per run; a test builds a fresh one.
class Machine {
 public:
  explicit Machine(const MachineConfig& config = {});
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Runs a program on the machine: its entry routine is called, and whichever way it ends
  // (returning, or DOS terminate) the termination hooks run. Returns the exit code.
  int run(const std::function<void()>& entry);

  Memory memory;
  Clock clock;
  PortBus ports;
  Pic pic;
  Cpu cpu;
  Pit pit;
  Keyboard keyboard;
  DmaController dma;
  SoundBlaster soundBlaster;
  Bios bios;
  Dos dos;
  XmsDriver xms;
  Vga vga;
};

}  // namespace pc
