#include "host/player/captures.h"

#include <unistd.h>

#include "driver/program.h"
#include "host/player/exit_codes.h"
#include "platform/machine.h"

namespace pc::host {

Captures::Captures(const HostOptions& options, Report err)
    : options_(options), err_(std::move(err)), progress_(options.videoPath, isatty(2), err_) {}

bool Captures::open() {
  if (!options_.wavPath.empty() && !wav_.open(options_.wavPath)) {
    err_("pelzo: cannot write the WAV file '" + options_.wavPath + "'\n");
    return false;
  }
  if (!options_.recordKeysPath.empty() && !recorder_.open(options_.recordKeysPath)) {
    err_("pelzo: cannot write the key record '" + options_.recordKeysPath + "'\n");
    return false;
  }
  if (!options_.videoPath.empty() && !video_.open(options_.videoPath, options_.videoSize)) {
    err_("pelzo: cannot write the video file '" + options_.videoPath +
         "': " + video_.writer().problem() + "\n");
    return false;
  }
  return true;
}

bool Captures::attach(Machine& machine, SinkFan& sinks) {
  if (!options_.tracePath.empty()) {
    if (!trace_.open(options_.tracePath, &machine.soundBlaster)) {
      err_("pelzo: cannot write the trace file '" + options_.tracePath + "'\n");
      return false;
    }
    machine.cpu.setPortObserver(&trace_);
  }
  machine_ = &machine;
  if (!options_.wavPath.empty()) sinks.add(&wav_);
  shots_ = std::make_unique<Screenshots>(machine, options_.shots, err_);
  if (!options_.videoPath.empty()) sinks.add(&video_);
  return true;
}

Pacer& Captures::pacer(Pacer& inner) {
  if (options_.videoPath.empty() || !machine_) return inner;
  video_.attach(*machine_, inner);
  video_.setOnFrame([this](uint64_t) {
    progress_.frame(static_cast<uint64_t>(video_.writer().duration_s() * 1e9),
                    video_.writer().fileBytes());
  });
  return video_;
}

void Captures::recordInput(const KeyEvent& event) {
  if (!options_.recordKeysPath.empty() && machine_) recorder_.record(event);
}

void Captures::detach(const pelzo::Program& program) {
  if (!machine_) return;
  // A run that ends before any sound still leaves a WAV file in the format it asked for.
  wav_.setEmptyFormat(program.options().outputFrequency, program.card().stereoOutput);
  machine_->cpu.setPortObserver(nullptr);
  shots_->finish();
  failed_ = failed_ || shots_->failed();
  shots_.reset();
  video_.detach();
}

void Captures::release() {
  if (!machine_) return;
  machine_->cpu.setPortObserver(nullptr);
  shots_.reset();
  video_.detach();
  machine_ = nullptr;
}

int Captures::finish(int code) {
  if (!options_.tracePath.empty() && !trace_.close()) {
    err_("pelzo: the trace file '" + options_.tracePath + "' could not be written in full\n");
    failed_ = true;
  }
  if (!options_.recordKeysPath.empty() && !recorder_.close()) {
    err_("pelzo: the key record '" + options_.recordKeysPath + "' could not be written in full\n");
    failed_ = true;
  }
  if (!options_.wavPath.empty()) {
    wav_.close();
    if (wav_.failed()) {
      err_("pelzo: the WAV file '" + options_.wavPath + "' could not be written in full\n");
      failed_ = true;
    }
    if (wav_.formatChanged())
      err_(
          "pelzo: the card changed its output format during the run; the WAV header gives the "
          "first\n");
  }
  if (!options_.videoPath.empty()) {
    if (video_.close()) {
      progress_.summary(video_.writer().duration_s(), video_.writer().fileBytes());
    } else {
      err_("pelzo: the video file '" + options_.videoPath +
           "' could not be written in full: " + video_.writer().problem() + "\n");
      failed_ = true;
    }
  }
  // A capture the user asked for is missing or cut short: the run did not do its job.
  return failed_ && code == pelzo::kExitNormal ? kExitHostFailure : code;
}

}  // namespace pc::host
