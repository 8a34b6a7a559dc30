#pragma once
#include <cstdint>
#include <string>

#include "host/machine/capture_file.h"
#include "host/machine/card_samples.h"
#include "platform/sound_blaster.h"

namespace pc::host {

// Writes the DSP's output to a WAV file (8-bit unsigned PCM) as it plays, as a capture file
// (capture_file.h): every chunk is appended and the header's sizes brought up to date, so the
// header always tells what the file holds, also when a write fails part way (a full disk, a
// file size limit). A file that cannot seek (a pipe) gets its header once, with the first
// sound, when the format is known, with the sizes of a stream (0xFFFFFFFF); with no sound at
// all, at the end, with its true sizes. The samples are the card's output as `CardSamples`
// shapes it: the first chunk fixes the format, later ones are fitted in. A file whose data has
// an odd number of bytes ends with RIFF's pad byte (a stream does not).
class WavWriter : public AudioSink {
 public:
  WavWriter() = default;
  ~WavWriter() override { close(); }
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool open(const std::string& path);  // false if the file cannot be created or written
  // Why the file could not be created or written in full.
  const std::string& error() const { return file_.error(); }
  // The format the header gives when no sound has arrived by the time the file is closed, so
  // that an empty file is still one any reader opens (by default 16000 Hz mono).
  void setEmptyFormat(uint32_t rate_hz, bool stereo);
  // Finishes the file and gives it its name.
  void close();
  // Leaves the file unwritten: the name stays as it was.
  void discard() { file_.discard(); }
  bool failed() const { return failed_ || file_.failed(); }
  bool formatChanged() const { return samples_.formatChanged(); }

  void play(const uint8_t* bytes, uint32_t count, const AudioFormat& format,
            bool firstIsLeft) override;
  // A halted transfer shows in the file as silence of the same length.
  void silence(uint64_t duration_ns, const AudioFormat& format) override;

 private:
  void writeHeader();
  bool put(const uint8_t* bytes, size_t count);

  CaptureFile file_;
  bool failed_ = false;  // the sound went past what a WAV file holds
  bool headerWritten_ = false;
  bool padded_ = false;  // the data's pad byte is there
  CardSamples samples_{[this](const uint8_t* bytes, size_t count) { return put(bytes, count); }};
  uint32_t dataBytes_ = 0;
  uint32_t emptyRate_hz_ = 16000;
  bool emptyStereo_ = false;
};

}  // namespace pc::host
