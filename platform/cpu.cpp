#include "platform/cpu.h"

#include <algorithm>
#include <cstdio>

#include "platform/fault.h"

namespace pc {
namespace {
constexpr int kMaxNesting = 32;  // deeper nesting would overflow any real stack

std::string hexAddress(FarPtr p) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X:%04X", p.segment, p.offset);
  return buf;
}
}  // namespace

Cpu::Cpu(Memory& memory, PortBus& bus, Pic& pic, Clock& clock)
    : memory_(memory), bus_(bus), pic_(pic), clock_(clock) {}

FarPtr Cpu::registerRoutine(std::string name, Routine routine) {
  // Routines sit 16 bytes apart from F000:1000 on, well clear of the BIOS data it never has.
  auto offset = static_cast<uint16_t>(0x1000 + 16 * routines_.size());
  FarPtr address{kRomSegment, offset};
  routines_.push_back(Entry{address, std::move(name), std::move(routine)});
  return address;
}

const Cpu::Entry* Cpu::findRoutine(FarPtr address) const {
  const uint32_t linear = address.linear();
  // Routine n sits at F000:1000 + 16n, whichever segment and offset name that address.
  const uint32_t first = FarPtr{kRomSegment, 0x1000}.linear();
  if (linear >= first && (linear - first) % 16 == 0 && (linear - first) / 16 < routines_.size()) {
    const Entry& e = routines_[(linear - first) / 16];
    if (e.address.linear() == linear) return &e;
  }
  for (const Entry& e : routines_)
    if (e.address.linear() == linear) return &e;
  return nullptr;
}

std::string Cpu::routineName(FarPtr address) const {
  const Entry* e = findRoutine(address);
  return e ? e->name : std::string();
}

void Cpu::farCall(FarPtr target, Regs& regs) {
  const Entry* e = findRoutine(target);
  if (!e) throw EmulationFault("far call to " + hexAddress(target) + ", where no code is");
  if (++depth_ > kMaxNesting)
    throw EmulationFault("stack overflow: calls and interrupts nested too deep");
  e->routine(regs);
  --depth_;
}

void Cpu::interrupt(uint8_t n, Regs& regs) {
  FarPtr target = vector(n);
  const Entry* e = findRoutine(target);
  if (!e) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "INT %02Xh jumps to %s, where no code is", n,
                  hexAddress(target).c_str());
    throw EmulationFault(buf);
  }
  if (++depth_ > kMaxNesting) throw EmulationFault("stack overflow: interrupts nested too deep");
  bool savedIf = if_;
  if_ = false;
  e->routine(regs);
  if_ = savedIf;  // IRET pops the flags
  --depth_;
}

void Cpu::deliverPending() {
  while (if_ && pic_.hasPending()) {
    uint8_t vec = pic_.acknowledge();
    Regs scratch;
    interrupt(vec, scratch);
  }
}

void Cpu::sti() {
  if_ = true;
  deliverPending();
}

void Cpu::idle(uint64_t until_ns) {
  spinCount_ = 0;
  if (!pacer_->idle(clock_, until_ns)) {
    throw EmulationFault(if_ ? "the CPU waits for an interrupt, but no device will ever raise one"
                             : "the CPU waits with interrupts disabled, and nothing can change");
  }
  deliverPending();
}

void Cpu::hlt() {
  if (!if_)
    throw EmulationFault("halt with interrupts disabled: a real machine would stop here for good");
  // A pending interrupt ends a halt at once.
  if (if_ && pic_.hasPending()) {
    deliverPending();
    return;
  }
  idle(Pacer::kForever);
}

void Cpu::spinCheck(uint32_t key, uint64_t steady_ns) {
  if (key == spinKey_ && clock_.eventsRun() == spinEvents_) {
    if (++spinCount_ >= kSpinLimit) {
      // A device that knows its answer stands until some time lets the poll wait until then
      // (or the next event); otherwise the wait is as long as a bounded poll's would be.
      idle(std::max(clock_.now_ns() + kSpinSkip_ns, steady_ns));
    }
    return;
  }
  spinKey_ = key;
  spinEvents_ = clock_.eventsRun();
  spinCount_ = 0;
}

void Cpu::busCycle() {
  // The deterministic pacer, the usual one, is called without a virtual call.
  if (pacer_ == &defaultPacer_)
    defaultPacer_.busCycle(clock_);
  else
    pacer_->busCycle(clock_);
}

void Cpu::idlePoll() {
  busCycle();
  deliverPending();
  spinCheck(0x80000000u);
}

uint8_t Cpu::in(uint16_t port) {
  busCycle();
  deliverPending();
  uint8_t v = bus_.read(port);
  if (observer_) observer_->portAccess(clock_.now_ns(), port, v, false);
  const uint32_t key = (uint32_t{port} << 8) | v;
  // Only a spin about to wait asks the device how long its answer stands.
  const bool waiting = key == spinKey_ && spinCount_ + 1 >= kSpinLimit;
  spinCheck(key, waiting ? bus_.steadyUntil_ns(port) : 0);
  return v;
}

void Cpu::out(uint16_t port, uint8_t value) {
  busCycle();
  deliverPending();
  bus_.write(port, value);
  if (observer_) observer_->portAccess(clock_.now_ns(), port, value, true);
  spinKey_ = 0xFFFFFFFF;
  deliverPending();
}

}  // namespace pc
