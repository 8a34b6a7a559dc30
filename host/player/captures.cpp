/*
 * Runs the life of a run's capture files against one HostOptions. The static checks come first:
 * apart() compares every capture of every song, by file identity, with the files the run reads and
 * with each other, and writesTo() tells whether a streaming capture goes to a given descriptor. An
 * instance then goes open(), attach(), pacer(), follow() and recordInput() while the program runs,
 * detach() after it and finish() last; release() lets go of the machine on a fault. A file that
 * cannot be created goes through cannotWrite, which discards them all; a file cut short at the end
 * goes through notWhole, which sets failed_ for finish.
 */
#include "host/player/captures.h"

#include <sys/stat.h>
#include <unistd.h>

#include "host/machine/capture_file.h"
#include "host/player/run_exit_codes.h"
#include "platform/machine.h"
#include "program/session/program.h"

namespace pc::host {
namespace {
// One file a run writes, with the kind of capture that names it.
struct NamedCapture {
  const CaptureKind* kind;
  std::string path;
};
// Walks the kinds in table order and keeps every file each names, so one song may give several
// --shot entries.
std::vector<NamedCapture> capturesOf(const HostOptions& options) {
  std::vector<NamedCapture> captures;
  for (const CaptureKind& kind : captureKinds())
    for (std::string& path : kind.files(options)) captures.push_back({&kind, std::move(path)});
  return captures;
}

// ": the host's reason", when there is one.
std::string because(const std::string& reason) {
  return reason.empty() ? "" : ": " + reason;
}

// Whether `path` is there as something other than a regular file (a pipe, a device, a folder).
bool namesNoRegularFile(const std::string& path) {
  // stat follows links, so a link to a pipe counts as no regular file; a name that does not exist
  // fails stat and passes, since a new name is allowed.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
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
      // The option as the user wrote it, such as "pelzo: --wav=out.wav", opens each message.
      const std::string named = std::string("pelzo: ") + capture.kind->option + "=" + capture.path;
      // Only kinds that do not stream (--video in the table) are held to regular files.
      if (!capture.kind->streams && namesNoRegularFile(capture.path)) {
        err(named + " names no regular file; nothing was written\n");
        return false;
      }
      auto id = fileIdentity(capture.path);
      if (!id) continue;  // a folder that is not there: the capture itself says so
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
      // Added after its checks, so each capture is compared only with earlier ones, each pair
      // once.
      written.emplace_back(*id, capture.path);
    }
  }
  return true;
}

bool Captures::writesTo(const HostOptions& options, int fd) {
  auto target = fileIdentity(fd);
  if (!target) return false;
  for (const NamedCapture& capture : capturesOf(options))
    if (capture.kind->streams && fileIdentity(capture.path) == target) return true;
  return false;
}

Captures::Captures(const HostOptions& options, Report err)
    : options_(options),
      err_(std::move(err)),
      progress_(options.videoPath, isatty(2), runLimit_ns(options), err_) {}

void Captures::follow(const pelzo::Program& program) {
  // The lambda keeps `program` by reference and reads it afresh on each call: the first time-table
  // entry, whether play is inside the song (handlers installed, position from 1 to songLength),
  // and looping.
  progress_.follow([&program] {
    const pelzo::Module& module = program.module();
    const uint16_t position = program.engine().state().songPosition;
    return VideoProgress::Song{
        module.songTimeTable[0],
        program.session().handlersInstalled() && position > 0 && position <= module.songLength,
        program.options().loopModule};
  });
}

bool Captures::cannotWrite(CaptureKind::Id id, const std::string& path, const std::string& reason) {
  err_("pelzo: cannot write " + std::string(captureKind(id).file) + " '" + path + "'" +
       because(reason) + "\n");
  // Every file opened so far is left unwritten before the failure is passed up.
  discard();
  return false;
}

void Captures::notWhole(CaptureKind::Id id, const std::string& path, const std::string& reason) {
  const CaptureKind& kind = captureKind(id);
  err_("pelzo: " + std::string(kind.file) + " '" + path + "'" +
       (kind.keepsPartial ? " could not be written in full" : " was not written") +
       because(reason) + "\n");
  // Only reported and remembered, so the remaining files still close.
  failed_ = true;
}

bool Captures::open() {
  using Id = CaptureKind::Id;
  // WAV, key record, then video: the first that fails stops the rest from being created.
  if (!options_.wavPath.empty() && !wav_.open(options_.wavPath))
    return cannotWrite(Id::kWav, options_.wavPath, wav_.error());
  if (!options_.recordKeysPath.empty() &&
      !recorder_.open(options_.recordKeysPath, options_.recordHeader))
    return cannotWrite(Id::kRecordKeys, options_.recordKeysPath, recorder_.error());
  if (!options_.videoPath.empty() && !video_.open(options_.videoPath, options_.videoSize))
    return cannotWrite(Id::kVideo, options_.videoPath, video_.problem());
  return true;
}

void Captures::discard() {
  wav_.discard();
  recorder_.discard();
  trace_.discard();
  video_.discard();
}

bool Captures::attach(Machine& machine, SinkFan& sinks) {
  if (!options_.tracePath.empty()) {
    // The trace opens here rather than in open() because it needs the machine's Sound Blaster; a
    // failure discards the files open() created.
    if (!trace_.open(options_.tracePath, &machine.soundBlaster))
      return cannotWrite(CaptureKind::Id::kTrace, options_.tracePath, trace_.error());
    machine.cpu.setPortObserver(&trace_);
  }
  // Set after the trace has opened, so a trace failure leaves machine_ null and detach() and
  // release() then do nothing.
  machine_ = &machine;
  if (!options_.wavPath.empty()) sinks.add(&wav_);
  // Built even with no shots asked for, so detach() can finish it without a check.
  shots_ = std::make_unique<Screenshots>(machine, options_.shots, err_);
  if (!options_.videoPath.empty()) sinks.add(&video_);
  return true;
}

Pacer& Captures::pacer(Pacer& inner) {
  // Without a video, or before attach(), the machine keeps the inner pacer.
  if (options_.videoPath.empty() || !machine_) return inner;
  video_.attach(*machine_, inner);
  video_.setOnFrame([this](uint64_t time_ns) {
    // The video's length so far goes in as nanoseconds, e.g. 2.5 s as 2,500,000,000, beside the
    // virtual time and the file's size.
    progress_.frame(static_cast<uint64_t>(video_.writer().duration_s() * 1e9), time_ns,
                    video_.writer().fileBytes());
  });
  return video_;
}

void Captures::recordInput(const KeyEvent& event) {
  // Keys before attach() or after release() are not recorded.
  if (!options_.recordKeysPath.empty() && machine_) recorder_.record(event);
}

void Captures::detach(const pelzo::Program& program) {
  if (!machine_) return;
  // A run that ends before any sound still leaves a WAV file in the format it asked for.
  wav_.setEmptyFormat(program.options().outputFrequency, program.card().stereoOutput);
  machine_->cpu.setPortObserver(nullptr);
  recorder_.end(machine_->clock.now_ns());
  shots_->finish();
  // A shot the run never reached makes the run fail.
  failed_ = failed_ || shots_->failed();
  shots_.reset();
  video_.detach();
}

void Captures::release() {
  if (!machine_) return;
  // Unlike detach(), nothing is ended or reported; clearing machine_ makes later detach() and
  // release() calls do nothing.
  machine_->cpu.setPortObserver(nullptr);
  shots_.reset();
  video_.detach();
  machine_ = nullptr;
}

int Captures::finish(int code) {
  using Id = CaptureKind::Id;
  // Trace, key record, WAV, then video, each reported on failure without stopping the others.
  if (!options_.tracePath.empty() && !trace_.close())
    notWhole(Id::kTrace, options_.tracePath, trace_.error());
  if (!options_.recordKeysPath.empty() && !recorder_.close())
    notWhole(Id::kRecordKeys, options_.recordKeysPath, recorder_.error());
  if (!options_.wavPath.empty()) {
    wav_.close();
    if (wav_.failed()) notWhole(Id::kWav, options_.wavPath, wav_.error());
    // A format change is a warning only and does not set failed_.
    if (wav_.formatChanged())
      err_(
          "pelzo: the card changed its output format during the run; the WAV header gives the "
          "first\n");
  }
  if (!options_.videoPath.empty()) {
    // The summary line appears only when the video closed whole.
    if (video_.close())
      progress_.summary(video_.writer().duration_s(), video_.writer().fileBytes());
    else
      notWhole(Id::kVideo, options_.videoPath, video_.problem());
  }
  // A capture the user asked for is missing or cut short: the run did not do its job.
  return failed_ && code == pelzo::kExitNormal ? kExitHostFailure : code;
}

}  // namespace pc::host
