#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/machine.h"

namespace testing_support {

// A small stand-in for a Sound Blaster DSP on the bus, for the detection tests: reset and its
// 0xAA answer, the busy and data-available bits, speaker on, the version command and the
// interrupt command. Its faults (never answering the version, staying busy) can be switched on.
class FakeDsp : public pc::PortDevice {
 public:
  struct Setup {
    uint16_t base = 0x220;
    int irq = 7;
    uint8_t major = 3;
    uint8_t minor = 2;
    bool answersVersion = true;
    bool alwaysBusy = false;
    int busyReadsAfterWrite = 2;  // the busy bit stays set for this many reads of base + 0Ch
  };

  FakeDsp(pc::Machine& machine, Setup setup);
  ~FakeDsp() override;

  uint8_t readPort(uint16_t port) override;
  void writePort(uint16_t port, uint8_t value) override;

  int interruptsRaised() const { return interrupts_; }
  bool speakerOn() const { return speaker_; }
  const std::vector<uint8_t>& commands() const { return commands_; }

 private:
  pc::Machine& machine_;
  Setup setup_;
  std::deque<uint8_t> data_;
  std::vector<uint8_t> commands_;
  int busyReads_ = 0;
  bool inReset_ = false;
  bool speaker_ = false;
  int interrupts_ = 0;
};

// Records every access to the ports it claims.
class PortRecorder : public pc::PortDevice {
 public:
  PortRecorder(pc::PortBus& bus, uint16_t first, uint16_t last);
  uint8_t readPort(uint16_t port) override;
  void writePort(uint16_t port, uint8_t value) override;
  std::vector<uint16_t> accessed;
};

}  // namespace testing_support
