#include "host/machine/card_samples.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pc::host {

void CardSamples::reset() {
  haveFormat_ = formatChanged_ = expectRight_ = putFailed_ = false;
  lastLeft_ = lastRight_ = 0x80;
}

void CardSamples::silence(uint64_t duration_ns, const AudioFormat& format) {
  if (format.bytePeriod_ns == 0) return;
  uint64_t left = duration_ns / format.bytePeriod_ns;
  if (format.stereo) left &= ~uint64_t{1};  // whole frames, so the sides stay in order
  // Through the same path as played bytes, a piece at a time.
  static const std::vector<uint8_t> kQuiet(65536, 128);
  putFailed_ = false;
  while (left > 0 && !putFailed_) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, kQuiet.size()));
    play(kQuiet.data(), n, format, !expectRight_);
    left -= n;
  }
}

void CardSamples::play(const uint8_t* bytes, uint32_t count, const AudioFormat& format,
                       bool firstIsLeft) {
  if (count == 0) return;
  if (!haveFormat_) {
    haveFormat_ = true;
    stereo_ = format.stereo;
    rate_hz_ = static_cast<uint32_t>(std::lround(format.frameRate_hz()));
    framePeriod_ns_ = uint64_t{format.bytePeriod_ns} * (format.stereo ? 2 : 1);
  } else if (format.stereo != stereo_ ||
             static_cast<uint32_t>(std::lround(format.frameRate_hz())) != rate_hz_) {
    formatChanged_ = true;
  }
  auto put = [this](const uint8_t* b, size_t n) {
    if (!put_(b, n)) putFailed_ = true;
  };
  if (stereo_ == format.stereo && (!stereo_ || firstIsLeft != expectRight_)) {
    // The stream's own format, the sides in the order expected: the bytes go as they are.
    put(bytes, count);
    if (stereo_) keepSides(bytes, count, firstIsLeft);
  } else if (stereo_) {
    std::vector<uint8_t> out;
    out.reserve(count * 2 + 1);
    for (uint32_t i = 0; i < count; ++i) {
      bool left = !format.stereo || (firstIsLeft == (i % 2 == 0));
      if (!format.stereo) {
        // a mono byte goes to both sides
        if (expectRight_) out.push_back(lastRight_);
        out.push_back(bytes[i]);
        out.push_back(bytes[i]);
        lastLeft_ = lastRight_ = bytes[i];
        expectRight_ = false;
        continue;
      }
      if (left == expectRight_) {  // the side expected is missing: its converter holds
        out.push_back(expectRight_ ? lastRight_ : lastLeft_);
        expectRight_ = !expectRight_;
      }
      out.push_back(bytes[i]);
      (left ? lastLeft_ : lastRight_) = bytes[i];
      expectRight_ = !expectRight_;
    }
    put(out.data(), out.size());
  } else {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i + 1 < count; i += 2)
      out.push_back(static_cast<uint8_t>((bytes[i] + bytes[i + 1] + 1) / 2));
    put(out.data(), out.size());
  }
}

void CardSamples::keepSides(const uint8_t* bytes, uint32_t count, bool firstIsLeft) {
  // Byte i is a left one when its parity matches the first byte's side.
  const uint32_t last = count - 1;
  const bool lastIsLeft = firstIsLeft == (last % 2 == 0);
  (lastIsLeft ? lastLeft_ : lastRight_) = bytes[last];
  if (count > 1) (lastIsLeft ? lastRight_ : lastLeft_) = bytes[last - 1];
  if (count % 2 == 1) expectRight_ = !expectRight_;
}

}  // namespace pc::host
