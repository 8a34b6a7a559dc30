#pragma once
#include <cstdint>
#include <functional>

#include "platform/sound_blaster.h"

namespace pc::host {

// The card's output as one steady stream of 8-bit unsigned samples in one format, as a capture
// keeps it: the first chunk fixes the format (its rate rounded to whole hertz, mono or stereo).
// A stereo byte that arrives on the other side than the stream expects (a card that restarts
// its left/right order after a block of odd length) first gets the missing side filled with
// that side's last value, which is what its converter goes on putting out. Later chunks in
// another format are fitted in: mono duplicated to both sides, stereo averaged to mono; their
// rate is not converted. A halted transfer becomes silence of the same length.
class CardSamples : public AudioSink {
 public:
  // Takes each piece of the stream; false when it could not, which ends a stretch of silence.
  using Put = std::function<bool(const uint8_t* bytes, size_t count)>;
  explicit CardSamples(Put put) : put_(std::move(put)) {}

  // Forgets the format, for a new stream.
  void reset();

  bool haveFormat() const { return haveFormat_; }
  bool stereo() const { return stereo_; }
  uint32_t rate_hz() const { return rate_hz_; }
  // The first chunk's time per frame (a sample, or a pair in stereo): the stream's exact rate.
  uint64_t framePeriod_ns() const { return framePeriod_ns_; }
  bool formatChanged() const { return formatChanged_; }

  void play(const uint8_t* bytes, uint32_t count, const AudioFormat& format,
            bool firstIsLeft) override;
  void silence(uint64_t duration_ns, const AudioFormat& format) override;

 private:
  // After a stereo chunk that went out as it came: the last value of each side, and the side
  // the next byte belongs to.
  void keepSides(const uint8_t* bytes, uint32_t count, bool firstIsLeft);

  Put put_;
  bool haveFormat_ = false;
  bool stereo_ = false;
  uint32_t rate_hz_ = 0;
  uint64_t framePeriod_ns_ = 0;
  bool formatChanged_ = false;
  bool expectRight_ = false;
  bool putFailed_ = false;
  uint8_t lastLeft_ = 0x80, lastRight_ = 0x80;
};

}  // namespace pc::host
