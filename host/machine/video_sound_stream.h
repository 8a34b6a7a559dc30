#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/machine/video_container.h"

struct AVAudioFifo;
struct SwrContext;

namespace pc::host {

// The video file's sound stream: the card's 8-bit samples as 16-bit ones, encoded as they are
// (FLAC at the card's rate, for an .mkv) or resampled to AAC's rate (an .mp4).
class SoundStream {
 public:
  SoundStream(VideoProblem& problem, VideoContainer& container)
      : problem_(problem), container_(container) {}
  ~SoundStream();
  SoundStream(const SoundStream&) = delete;
  SoundStream& operator=(const SoundStream&) = delete;

  // Starts the encoder and adds the stream for sound at nominal `rate_hz`, its frames
  // `framePeriod_ns` apart, beginning `offset_ns` after the first picture (before it when
  // negative: what comes before the first picture is left out); false, with the problem, when
  // that cannot be.
  bool add(VideoKind kind, uint32_t rate_hz, bool stereo, uint64_t framePeriod_ns,
           int64_t offset_ns);
  bool added() const { return added_; }
  // 8-bit unsigned samples, interleaved left and right in stereo; a piece may end between the
  // two sides of a frame.
  void write(const uint8_t* bytes, size_t count);
  // Encodes what is left and writes the last packets.
  void close();

 private:
  bool openEncoder(VideoKind kind, uint32_t rate_hz);
  bool setUpResampler(uint64_t framePeriod_ns);
  void writeWholeFrames(const uint8_t* bytes, size_t count);
  bool resample(size_t frames);
  void encodeHeld(bool last);
  void send(const AVFrame* frame);

  VideoProblem& problem_;
  VideoContainer& container_;
  bool added_ = false;
  AVCodecContext* codec_ = nullptr;
  int streamIndex_ = 0;
  SwrContext* resampler_ = nullptr;  // an .mp4's
  AVAudioFifo* fifo_ = nullptr;      // samples until the encoder's next frame is whole
  AVFrame* frame_ = nullptr;
  int channels_ = 1;
  int64_t skipFrames_ = 0;  // sound frames before the first picture, left out
  int64_t pts_ = 0;         // of the next frame handed to the encoder
  std::vector<int16_t> wide_;
  std::vector<float> resampled_;
  std::vector<uint8_t> partial_;  // the first side of a frame whose other side is to come
};

}  // namespace pc::host
