#include "host/machine/video_capture.h"

#include <cmath>

namespace pc::host {

VideoCapture::VideoCapture()
    : samples_([this](const uint8_t* bytes, size_t count) {
        writer_.addSound(bytes, count);
        return !writer_.failed();
      }) {}

bool VideoCapture::open(const std::string& path, std::optional<VideoSize> size) {
  fileProblem_.clear();
  if (!file_.open(path, CaptureFile::Accepts::kRegularFile)) {
    fileProblem_ = file_.error();
    return false;
  }
  if (writer_.open(file_.writePath(), size)) return true;
  file_.discard();
  return false;
}

const std::string& VideoCapture::problem() const {
  return fileProblem_.empty() ? writer_.problem() : fileProblem_;
}

void VideoCapture::attach(Machine& machine, Pacer& inner) {
  machine_ = &machine;
  inner_ = &inner;
  next_ns_ = machine.vga.retraceStartAtOrAfter_ns(machine.clock.now_ns());
}

void VideoCapture::detach() {
  if (!machine_) return;
  takePictures();
  settle();
  machine_ = nullptr;
}

bool VideoCapture::close() {
  detach();
  if (!writer_.close()) {
    file_.discard();
    return false;
  }
  if (file_.commit()) return true;
  fileProblem_ = file_.error();
  return false;
}

void VideoCapture::discard() {
  detach();
  writer_.close();
  file_.discard();
}

void VideoCapture::busCycle(Clock& clock) {
  takePictures();
  inner_->busCycle(clock);
  takePictures();
}

bool VideoCapture::idle(Clock& clock, uint64_t until_ns) {
  takePictures();
  bool woke = inner_->idle(clock, until_ns);
  takePictures();
  return woke;
}

void VideoCapture::takePictures() {
  if (!machine_ || writer_.failed()) return;
  const uint64_t now = machine_->clock.now_ns();
  if (now < next_ns_) return;
  Vga& vga = machine_->vga;
  if (!started_) {
    // Until a graphics mode shows, only look at each retrace as it passes.
    if (!vga.graphicsMode()) {
      next_ns_ = vga.retraceStartAtOrAfter_ns(now + 1);
      return;
    }
    started_ = true;
    start_ns_ = next_ns_;
    period_ns_ = vga.framePeriod_ns();
    rate_ = vga.refresh();
  }
  vga.render(frame_);
  // Several retraces passed at once show the same picture.
  for (; next_ns_ <= now; next_ns_ = start_ns_ + static_cast<uint64_t>(index_) * period_ns_) {
    if (settled_) {
      writer_.addFrame(frame_, index_, rate_);
    } else {
      held_.push_back(frame_);
    }
    ++index_;
    if (onFrame_) onFrame_(next_ns_);
  }
  if (!settled_ && vga.framePeriod_ns() != period_ns_) {
    // The program is still setting its mode up (the BIOS's mode, then its own timing): the
    // pictures so far take the new mode's rate, and the next is at its next retrace.
    period_ns_ = vga.framePeriod_ns();
    rate_ = vga.refresh();
    next_ns_ = vga.retraceStartAtOrAfter_ns(now + 1);
    start_ns_ = next_ns_ - static_cast<uint64_t>(index_) * period_ns_;
  }
  // The rate is the mode's once the sound begins, or a second into the video.
  if (!settled_ && uint64_t(index_) * period_ns_ >= kSettle_ns) settle();
}

void VideoCapture::settle() {
  if (settled_ || !started_) return;
  settled_ = true;
  for (size_t i = 0; i < held_.size(); ++i)
    writer_.addFrame(held_[i], static_cast<int64_t>(i), rate_);
  held_.clear();
}

void VideoCapture::play(const uint8_t* bytes, uint32_t count, const AudioFormat& format,
                        bool firstIsLeft) {
  if (count == 0 || !machine_) return;
  if (!soundStarted_) {
    // The first byte played `count` bytes before now: the sound starts there.
    takePictures();
    if (!started_) return;  // nothing to play it with yet
    soundStarted_ = true;
    settle();
    const uint64_t first_ns = machine_->clock.now_ns() - uint64_t{count} * format.bytePeriod_ns;
    const uint64_t framePeriod = uint64_t{format.bytePeriod_ns} * (format.stereo ? 2 : 1);
    writer_.startSound(static_cast<uint32_t>(std::lround(format.frameRate_hz())), format.stereo,
                       framePeriod,
                       static_cast<int64_t>(first_ns) - static_cast<int64_t>(start_ns_));
  }
  samples_.play(bytes, count, format, firstIsLeft);
}

void VideoCapture::silence(uint64_t duration_ns, const AudioFormat& format) {
  if (soundStarted_) samples_.silence(duration_ns, format);
}

}  // namespace pc::host
