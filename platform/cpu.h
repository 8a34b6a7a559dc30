#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/far_ptr.h"
#include "platform/memory.h"
#include "platform/pic.h"
#include "platform/ports.h"
#include "platform/regs.h"

namespace pc {

// Decides how virtual time moves while the program runs.
class Pacer {
 public:
  static constexpr uint64_t kForever = ~uint64_t{0};
  virtual ~Pacer() = default;
  // One bus cycle (a port access) has happened.
  virtual void busCycle(Clock& clock) = 0;
  // The CPU has nothing to do until the next event, or at most until `until_ns` (a spin,
  // which may be a bounded poll that ends by itself). Returns false when nothing can ever
  // wake it.
  virtual bool idle(Clock& clock, uint64_t until_ns) = 0;
};

// Deterministic pacing: each port access costs 1 us of virtual time, and idling jumps straight
// to the next scheduled event. The result depends only on the inputs.
class DeterministicPacer final : public Pacer {
 public:
  static constexpr uint64_t kBusCycle_ns = 1000;
  void busCycle(Clock& clock) override { clock.advanceTo(clock.now_ns() + kBusCycle_ns); }
  bool idle(Clock& clock, uint64_t until_ns) override {
    if (clock.hasEvents() && clock.nextEvent_ns() <= until_ns) return clock.runNextEvent();
    if (until_ns == kForever) return false;
    clock.advanceTo(until_ns);
    return true;
  }
};

// The processor as the program sees it: the interrupt flag, port I/O, software interrupts,
// far calls and halt. Code is host routines registered at far addresses in the ROM area;
// control reaches a routine only through such an address (an interrupt vector, a far pointer).
// Hardware interrupts are delivered only while the interrupt flag is set, at defined points:
// every port access, sti, halt and idle polls.
class Cpu {
 public:
  using Routine = std::function<void(Regs&)>;
  static constexpr uint16_t kRomSegment = 0xF000;
  static constexpr int kSpinLimit = 64;  // identical polls in a row that count as idling
  // How far one detected spin moves the clock at most. A poll loop with a bound (a card
  // that does not answer) then ends after about as long as on a real bus, while an endless
  // wait still reaches its next event soon.
  static constexpr uint64_t kSpinSkip_ns = 100'000;

  Cpu(Memory& memory, PortBus& bus, Pic& pic, Clock& clock);

  void setPacer(Pacer* pacer) { pacer_ = pacer; }
  Pacer& pacer() { return *pacer_; }

  // Sees every port access after it has happened (a trace); one test of a pointer when unset.
  class PortObserver {
   public:
    virtual ~PortObserver() = default;
    virtual void portAccess(uint64_t time_ns, uint16_t port, uint8_t value, bool write) = 0;
  };
  void setPortObserver(PortObserver* observer) { observer_ = observer; }

  // Code. Each registration gets a fresh far address in the ROM area.
  FarPtr registerRoutine(std::string name, Routine routine);
  std::string routineName(FarPtr address) const;

  // Interrupt vector table at 0000:0000.
  FarPtr vector(uint8_t n) const {
    return memory_.readFar(FarPtr{0, static_cast<uint16_t>(n * 4)});
  }
  void setVector(uint8_t n, FarPtr target) {
    memory_.writeFar(FarPtr{0, static_cast<uint16_t>(n * 4)}, target);
  }

  bool interruptsEnabled() const { return if_; }
  void cli() { if_ = false; }
  void sti();
  // Waits for the next interrupt (or, with interrupts disabled, the next event of any device).
  void hlt();
  // A poll of memory that another handler may change: a delivery point that counts towards
  // spin detection, so a loop waiting on a flag does not stall the machine.
  void idlePoll();

  uint8_t in(uint16_t port);
  void out(uint16_t port, uint8_t value);
  void outw(uint16_t port, uint16_t value) {  // low byte to port, high byte to port + 1
    out(port, static_cast<uint8_t>(value));
    out(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
  }

  // INT n: runs the routine the vector points at, with the interrupt flag clear; the IRET
  // restores the flag as it was.
  void interrupt(uint8_t n, Regs& regs);
  void interrupt(uint8_t n) {
    Regs r;
    interrupt(n, r);
  }
  // CALL FAR: runs the routine at the address; the interrupt flag is left alone.
  void farCall(FarPtr target, Regs& regs);

  Memory& memory() { return memory_; }
  Clock& clock() { return clock_; }
  int interruptDepth() const { return depth_; }

 private:
  struct Entry {
    FarPtr address;
    std::string name;
    Routine routine;
  };
  const Entry* findRoutine(FarPtr address) const;
  void busCycle();
  void deliverPending();
  void idle(uint64_t until_ns);
  // A spin is the same poll giving the same answer kSpinLimit times with no event between;
  // `steady_ns` is when the answer may change at the earliest (0: unknown).
  void spinCheck(uint32_t key, uint64_t steady_ns = 0);

  Memory& memory_;
  PortBus& bus_;
  Pic& pic_;
  Clock& clock_;
  DeterministicPacer defaultPacer_;
  Pacer* pacer_ = &defaultPacer_;
  PortObserver* observer_ = nullptr;
  std::deque<Entry> routines_;  // grows at the end only, so a running routine stays put
  bool if_ = true;
  int depth_ = 0;
  uint32_t spinKey_ = 0xFFFFFFFF;
  uint64_t spinEvents_ = 0;
  int spinCount_ = 0;
};

}  // namespace pc
