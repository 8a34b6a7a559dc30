#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/vga.h"

namespace pc::host {

// The kinds of video file written, by the file name's extension.
enum class VideoKind {
  kMp4,  // H.264 (yuv420p) and AAC at 48 kHz: small, plays everywhere
  kMkv,  // H.264 in RGB at qp 0 and FLAC at the card's own rate: lossless, bit-exact
};
std::optional<VideoKind> videoKindOf(const std::string& path);
// What the extension may be, for a message.
inline constexpr const char* kVideoTypes = ".mp4 (H.264 and AAC) or .mkv (lossless H.264 and FLAC)";

struct VideoSize {
  int width = 0;
  int height = 0;
  static constexpr int kMinWidth = 320, kMinHeight = 240;
  static constexpr int kMaxWidth = 7680, kMaxHeight = 4320;
};
// The size of a video of `kind` when none is asked for: an .mp4 is the picture four times over,
// to be watched; an .mkv keeps the mode's own 320 x 240, to be edited and scaled later.
VideoSize defaultVideoSize(VideoKind kind);

// Where a picture of `sourceWidth` x `sourceHeight` lies in a video of `size`: scaled by the
// largest whole factor that fits, centred on black (offsets rounded down to even pixels, which
// the chroma of yuv420p needs).
struct VideoPlacement {
  int scale = 1;
  int x = 0, y = 0;
};
VideoPlacement placePicture(VideoSize size, int sourceWidth, int sourceHeight);

// Encodes pictures of the VGA and the card's 8-bit samples into a video file through FFmpeg's
// libraries. The picture's rate is fixed by the first frame; the sound's format by its start.
// The file's header waits for the sound's format (encoded pictures are held until then), but
// not longer than kSoundWait_s of pictures: a run without sound gets a file without sound.
// Every failure (a full disk above all) is kept: problem() says it and the rest is ignored.
class VideoWriter {
 public:
  static constexpr int kSoundWait_s = 10;
  VideoWriter();
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Creates the file at `path` (its extension says the kind; the name is a path, whatever it
  // looks like), after trying the picture's encoder at `size` (the kind's default size
  // without one); false, with problem(), when the file cannot be written or the encoder cannot
  // take the size.
  bool open(const std::string& path, std::optional<VideoSize> size = std::nullopt);
  bool isOpen() const;

  // Picture `index` of a video at `rate` frames a second (the first call fixes the rate).
  void addFrame(const VgaFrame& frame, int64_t index, Vga::Refresh rate);
  // The sound begins `offset_ns` after the first picture (before it when negative: the samples
  // before the first picture are left out), `framePeriod_ns` apart, at nominal `rate_hz`.
  void startSound(uint32_t rate_hz, bool stereo, uint64_t framePeriod_ns, int64_t offset_ns);
  // 8-bit unsigned samples, interleaved left and right in stereo.
  void addSound(const uint8_t* bytes, size_t count);

  // Encodes what is held and writes the trailer; false when the file is not whole.
  bool close();
  bool failed() const;
  const std::string& problem() const;
  uint64_t fileBytes() const;
  // The length of the pictures written so far.
  double duration_s() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pc::host
