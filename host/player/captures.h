#pragma once
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "host/machine/key_script.h"
#include "host/machine/port_trace.h"
#include "host/machine/screenshots.h"
#include "host/machine/sink_fan.h"
#include "host/machine/video_capture.h"
#include "host/machine/wav_writer.h"
#include "host/player/capture_kinds.h"
#include "host/player/host_options.h"
#include "host/player/video_progress.h"

namespace pelzo {
class Program;
}

namespace pc::host {

// The files one run writes for the user, one of each kind in the table of capture kinds
// (capture_kinds.h): the WAV (--wav), the port trace (--trace), the key record (--record-keys),
// the pictures (--shot) and the video (--video). Opened before the machine starts, tied to it
// while the program runs, finished after it; every file the user asked for that is missing or
// cut short is said on `err` and turns a run that ended with 0 into kExitHostFailure. Each is a
// capture file (capture_file.h): written under a temporary name beside its own and given its
// name at the end, also when a signal ended the run.
class Captures {
 public:
  using Report = std::function<void(std::string_view)>;
  Captures(const HostOptions& options, Report err);
  Captures(const Captures&) = delete;
  Captures& operator=(const Captures&) = delete;

  // Before anything is written: no capture of any song may name a file the run reads (a
  // module, the settings file, the picture, the key file: `inputs`) or the file of another
  // capture, and a kind that does not stream names a regular file or a new name. Names are
  // compared as the files they stand for (device and inode, links followed); a character device
  // such as /dev/null may take several. False, with a line on err, when one of them is broken.
  static bool apart(const std::vector<HostOptions>& songs, const std::vector<std::string>& inputs,
                    const Report& err);
  // Whether a capture of the options that streams goes to the file `fd` stands for (standard
  // output).
  static bool writesTo(const HostOptions& options, int fd);

  // Creates the WAV file, the key record and the video; false, with a line on err, when one
  // cannot be, and then nothing is written.
  bool open();
  // Ties the rest to a machine before the program starts: the port trace (false, with a line on
  // err, when its file cannot be created), the pictures' clock events and the WAV's place among
  // `sinks`. release() lets go of the machine again, before it goes.
  bool attach(Machine& machine, SinkFan& sinks);
  // The pacer the machine runs with, after attach(): `inner`, or the video's in front of it.
  Pacer& pacer(Pacer& inner);
  // The program that runs, for the video's progress line.
  void follow(const pelzo::Program& program);
  // An input as it happened: a key the person pressed or released, a script's, a stop.
  void recordInput(const KeyEvent& event);
  // After the program, with the machine still there: the WAV's format if no sound came, the
  // trace let go, the pictures the run ended before named.
  void detach(const pelzo::Program& program);
  // Lets go of the machine, after detach() or, without a word, on a fault.
  void release();
  // Leaves every file unwritten: the names stay as they were.
  void discard();
  // Closes every file and gives the run's exit code: `code`, or kExitHostFailure when the
  // program ended with 0 but a capture is missing or cut short.
  int finish(int code);

 private:
  bool cannotWrite(CaptureKind::Id id, const std::string& path, const std::string& reason);
  void notWhole(CaptureKind::Id id, const std::string& path, const std::string& reason);

  const HostOptions& options_;
  Report err_;
  Machine* machine_ = nullptr;
  WavWriter wav_;
  PortTrace trace_;
  KeyRecorder recorder_;
  std::unique_ptr<Screenshots> shots_;
  VideoCapture video_;
  VideoProgress progress_;
  bool failed_ = false;
};

}  // namespace pc::host
