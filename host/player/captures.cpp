#include "host/player/captures.h"

#include <unistd.h>

#include "host/machine/capture_file.h"
#include "host/player/run_exit_codes.h"
#include "platform/machine.h"
#include "program/session/program.h"

namespace pc::host {
namespace {
// One file a run writes, with the option that names it.
struct NamedCapture {
  const char* option;
  std::string path;
};
std::vector<NamedCapture> capturesOf(const HostOptions& options) {
  std::vector<NamedCapture> captures;
  for (auto [option, path] :
       {std::pair{"--wav", &options.wavPath}, std::pair{"--trace", &options.tracePath},
        std::pair{"--record-keys", &options.recordKeysPath}})
    if (!path->empty()) captures.push_back({option, *path});
  for (const ShotRequest& shot : options.shots) captures.push_back({"--shot", shot.file});
  return captures;
}

// ": the host's reason", when there is one.
std::string because(const std::string& reason) {
  return reason.empty() ? "" : ": " + reason;
}
}  // namespace

bool Captures::apart(const std::vector<HostOptions>& songs, const std::vector<std::string>& inputs,
                     const Report& err) {
  std::vector<std::pair<FileIdentity, std::string>> read, written;
  for (const std::string& input : inputs)
    if (auto id = fileIdentity(input))
      read.emplace_back(*id, input.rfind("./", 0) == 0 ? input.substr(2) : input);
  for (const HostOptions& song : songs) {
    for (const NamedCapture& capture : capturesOf(song)) {
      auto id = fileIdentity(capture.path);
      if (!id) continue;  // a folder that is not there: the capture itself says so
      const std::string named = std::string("pelzo: ") + capture.option + "=" + capture.path;
      for (const auto& [other, input] : read)
        if (other == *id) {
          err(named + " names '" + input + "', which the run reads; nothing was written\n");
          return false;
        }
      for (const auto& [other, path] : written)
        if (other == *id && !id->characterDevice) {
          err(named + " names the file of another capture, '" + path + "'; nothing was written\n");
          return false;
        }
      written.emplace_back(*id, capture.path);
    }
  }
  return true;
}

bool Captures::writesTo(const HostOptions& options, int fd) {
  auto target = fileIdentity(fd);
  if (!target) return false;
  for (const NamedCapture& capture : capturesOf(options))
    if (fileIdentity(capture.path) == target) return true;
  return false;
}

Captures::Captures(const HostOptions& options, Report err)
    : options_(options), err_(std::move(err)), progress_(options.videoPath, isatty(2), err_) {}

bool Captures::open() {
  if (!options_.wavPath.empty() && !wav_.open(options_.wavPath)) {
    err_("pelzo: cannot write the WAV file '" + options_.wavPath + "'" + because(wav_.error()) +
         "\n");
    return false;
  }
  if (!options_.recordKeysPath.empty() &&
      !recorder_.open(options_.recordKeysPath, options_.recordHeader)) {
    err_("pelzo: cannot write the key record '" + options_.recordKeysPath + "'" +
         because(recorder_.error()) + "\n");
    wav_.discard();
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
      err_("pelzo: cannot write the trace file '" + options_.tracePath + "'" +
           because(trace_.error()) + "\n");
      wav_.discard();
      recorder_.discard();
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
  recorder_.end(machine_->clock.now_ns());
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
    err_("pelzo: the trace file '" + options_.tracePath + "' could not be written in full" +
         because(trace_.error()) + "\n");
    failed_ = true;
  }
  if (!options_.recordKeysPath.empty() && !recorder_.close()) {
    err_("pelzo: the key record '" + options_.recordKeysPath + "' could not be written in full" +
         because(recorder_.error()) + "\n");
    failed_ = true;
  }
  if (!options_.wavPath.empty()) {
    wav_.close();
    if (wav_.failed()) {
      err_("pelzo: the WAV file '" + options_.wavPath + "' could not be written in full" +
           because(wav_.error()) + "\n");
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
