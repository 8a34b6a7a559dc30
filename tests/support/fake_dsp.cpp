/*
 * Emulates a Sound Blaster DSP on the machine's port bus for tests. The constructor claims the
 * ports from the base to base + 0Fh and the destructor releases them. Reads serve a queue of reply
 * bytes and the busy and data-available status bits. Writes record each command, answer reset and
 * the version command, and schedule a delayed interrupt. PortRecorder claims a range of ports and
 * logs every port read from or written to it.
 */
#include "tests/support/fake_dsp.h"

namespace testing_support {

FakeDsp::FakeDsp(pc::Machine& machine, Setup setup) : machine_(machine), setup_(setup) {
  machine_.ports.claim(setup_.base, static_cast<uint16_t>(setup_.base + 0x0F), this);
}

FakeDsp::~FakeDsp() {
  machine_.ports.release(setup_.base, static_cast<uint16_t>(setup_.base + 0x0F));
}

uint8_t FakeDsp::readPort(uint16_t port) {
  // Ports are matched by their offset from the base. With base 220h, a read of 22Ah returns the
  // next queued byte, or FFh once the queue is empty.
  switch (port - setup_.base) {
    case 0x0A: {
      if (data_.empty()) return 0xFF;
      uint8_t v = data_.front();
      data_.pop_front();
      return v;
    }
    case 0x0C:
      if (setup_.alwaysBusy) return 0xFF;
      // FFh and 7Fh differ only in bit 7. Each command write reloads busyReads_, so with the
      // default of 2 the next two status reads report busy and the third reports ready.
      if (busyReads_ > 0) {
        --busyReads_;
        return 0xFF;
      }
      return 0x7F;
    case 0x0E:
      return data_.empty() ? 0x7F : 0xFF;
    default:
      return 0xFF;
  }
}

void FakeDsp::writePort(uint16_t port, uint8_t value) {
  switch (port - setup_.base) {
    case 0x06:
      if (value == 1) {
        inReset_ = true;
      } else if (value == 0 && inReset_) {
        inReset_ = false;
        data_.clear();
        data_.push_back(0xAA);
      }
      break;
    case 0x0C:
      commands_.push_back(value);
      busyReads_ = setup_.busyReadsAfterWrite;
      if (value == 0xD1) speaker_ = true;
      if (value == 0xE1 && setup_.answersVersion) {
        data_.push_back(setup_.major);
        data_.push_back(setup_.minor);
      }
      if (value == 0xF2) {
        // The interrupt comes a little after the command, as on the card.
        machine_.clock.scheduleIn(10'000, [this] {
          ++interrupts_;
          machine_.pic.raise(setup_.irq);
        });
      }
      break;
    default:
      break;
  }
}

PortRecorder::PortRecorder(pc::PortBus& bus, uint16_t first, uint16_t last) {
  bus.claim(first, last, this);
}

uint8_t PortRecorder::readPort(uint16_t port) {
  accessed.push_back(port);
  return 0xFF;
}

void PortRecorder::writePort(uint16_t port, uint8_t) {
  accessed.push_back(port);
}

}  // namespace testing_support
