#pragma once
#include <cstdint>
#include <vector>

#include "platform/sound_blaster.h"

namespace pc::host {

// Hands the card's output to every capture and player that wants it, in the order they came.
class SinkFan : public AudioSink {
 public:
  void add(AudioSink* sink) { sinks_.push_back(sink); }
  void remove(AudioSink* sink) { std::erase(sinks_, sink); }
  void play(const uint8_t* bytes, uint32_t count, const AudioFormat& format,
            bool firstIsLeft) override {
    for (AudioSink* s : sinks_) s->play(bytes, count, format, firstIsLeft);
  }
  void silence(uint64_t duration_ns, const AudioFormat& format) override {
    for (AudioSink* s : sinks_) s->silence(duration_ns, format);
  }

 private:
  std::vector<AudioSink*> sinks_;
};

}  // namespace pc::host
