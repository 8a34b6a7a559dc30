#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/machine/capture_file.h"
#include "host/machine/card_samples.h"
#include "host/machine/video_writer.h"
#include "platform/cpu.h"
#include "platform/machine.h"

namespace pc::host {

// A run as a video file: the picture the monitor shows at each vertical retrace and the card's
// output as the WAV capture has it, each at its time on the machine's clock.
//
// The video begins at the first retrace that shows a graphics mode and keeps the refresh rate
// of the mode the program sets up (a change within the first second, before any sound, is the
// program still setting its mode: the rate follows it) to the end of the run. The pictures are
// taken as a pacer in front of the run's own: whenever the clock has passed a retrace, the picture
// is the one the VGA holds then (the program cannot have drawn in between, since it runs only
// between two pacer calls). So the capture adds no clock events and the program sees the same run
// with or without it. The sound begins where the card's first byte plays.
//
// The file is a capture file (capture_file.h) of a regular file only: the encoder writes under
// the temporary name, which takes the file's name once the video is whole. A video that is not
// whole (no picture at all, a full disk) leaves the name as it was.
class VideoCapture : public Pacer, public AudioSink {
 public:
  VideoCapture();
  // Creates the file; false, with problem(), when it cannot be written.
  bool open(const std::string& path, std::optional<VideoSize> size);
  // Why the file could not be created or written, when it could not.
  const std::string& problem() const;
  // Takes the pictures of `machine`, whose time moves as `inner` says (which may change).
  void attach(Machine& machine, Pacer& inner);
  // The pictures up to the run's end; lets go of the machine.
  void detach();
  // Writes the rest and the file's end, and gives the file its name; false, with the name left
  // as it was, when the file is not whole.
  bool close();
  // Leaves the file unwritten: the name stays as it was.
  void discard();
  // Called after each picture with the virtual time it shows.
  void setOnFrame(std::function<void(uint64_t time_ns)> onFrame) { onFrame_ = std::move(onFrame); }

  const VideoWriter& writer() const { return writer_; }

  void busCycle(Clock& clock) override;
  bool idle(Clock& clock, uint64_t until_ns) override;
  void play(const uint8_t* bytes, uint32_t count, const AudioFormat& format,
            bool firstIsLeft) override;
  void silence(uint64_t duration_ns, const AudioFormat& format) override;

 private:
  void takePictures();
  void settle();
  static constexpr uint64_t kSettle_ns = 1'000'000'000;

  CaptureFile file_;
  VideoWriter writer_;  // after the file: it lets go of the temporary before that is removed
  std::string fileProblem_;
  Machine* machine_ = nullptr;
  Pacer* inner_ = nullptr;
  CardSamples samples_;
  std::function<void(uint64_t)> onFrame_;
  VgaFrame frame_;
  bool started_ = false;     // a graphics mode has been shown
  uint64_t start_ns_ = 0;    // the first picture's time
  uint64_t period_ns_ = 0;   // between two pictures
  Vga::Refresh rate_{0, 0};  // the same as a fraction
  uint64_t next_ns_ = 0;     // the next retrace to look at
  int64_t index_ = 0;        // of the next picture
  bool soundStarted_ = false;
  // Until the sound begins or a second has passed, the pictures wait here and the rate may still
  // change with the program's mode.
  bool settled_ = false;
  std::vector<VgaFrame> held_;
};

}  // namespace pc::host
