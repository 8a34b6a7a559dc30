#pragma once
#include <cstdint>
#include <vector>

#include "platform/sound_blaster.h"

namespace pelzo::test {

// Keeps every byte the card plays, in order, and the format of the last chunk. With
// `fillSilence` a halted transfer counts as silence (128) of its length, as in a WAV capture;
// without, only the bytes played are kept, to compare with what the mixer made.
struct CaptureSink : pc::AudioSink {
  explicit CaptureSink(bool silence = false) : fillSilence(silence) {}
  void play(const uint8_t* bytes, uint32_t count, const pc::AudioFormat& f, bool) override {
    data.insert(data.end(), bytes, bytes + count);
    format = f;
  }
  void silence(uint64_t duration_ns, const pc::AudioFormat& f) override {
    if (fillSilence && f.bytePeriod_ns != 0)
      data.insert(data.end(), duration_ns / f.bytePeriod_ns, 128);
  }
  bool fillSilence;
  std::vector<uint8_t> data;
  pc::AudioFormat format;
};

}  // namespace pelzo::test
