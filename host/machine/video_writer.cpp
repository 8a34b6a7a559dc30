/*
 * Ties the container, the picture stream and the sound stream together through Impl, where all
 * three share one VideoProblem. open settles the kind and size, tries the picture encoder and only
 * then creates the file. The first addFrame starts the picture stream and fixes the rate. The
 * header is written once the sound stream is added in startSound, or without sound after
 * kSoundWait_s of pictures. close finishes sound, then pictures, writes any header still owed and
 * closes the container.
 */
#include "host/machine/video_writer.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "host/machine/video_container.h"
#include "host/machine/video_picture_stream.h"
#include "host/machine/video_sound_stream.h"

extern "C" {
#include <libavutil/log.h>
}

namespace pc::host {

std::optional<VideoKind> videoKindOf(const std::string& path) {
  auto endsWith = [&](const char* ext) {
    size_t n = std::strlen(ext);
    // A name that is only the extension, such as ".mp4", matches no kind; the comparison
    // lowercases the path, so ".MKV" counts as ".mkv".
    if (path.size() <= n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != ext[i])
        return false;
    return true;
  };
  if (endsWith(".mp4")) return VideoKind::kMp4;
  if (endsWith(".mkv")) return VideoKind::kMkv;
  return std::nullopt;
}

VideoSize defaultVideoSize(VideoKind kind) {
  return kind == VideoKind::kMp4 ? VideoSize{1280, 960} : VideoSize{320, 240};
}

VideoPlacement placePicture(VideoSize size, int sourceWidth, int sourceHeight) {
  VideoPlacement p;
  // For example 322 x 240 around a 320 x 200 mode: the scale is min(1, 1) = 1, x = 1 rounded down
  // to 0, and y = 20. A source larger than the video still gets scale 1, with offsets clamped to
  // 0.
  p.scale = std::max(1, std::min(size.width / sourceWidth, size.height / sourceHeight));
  p.x = std::max(0, (size.width - sourceWidth * p.scale) / 2) & ~1;
  p.y = std::max(0, (size.height - sourceHeight * p.scale) / 2) & ~1;
  return p;
}

struct VideoWriter::Impl {
  // The streams write into the container; all three keep their first failure in `problem`.
  VideoProblem problem;
  VideoContainer container{problem};
  PictureStream pictures{problem, container};
  SoundStream sound{problem, container};
  VideoKind kind = VideoKind::kMkv;
  VideoSize size;
  Vga::Refresh rate{0, 0};
  // Starting at -1 lets index 0 through; addFrame drops any index not above the last one written.
  int64_t lastIndex = -1;
  bool closed = false;
};

VideoWriter::VideoWriter() : impl_(std::make_unique<Impl>()) {}
VideoWriter::~VideoWriter() {
  close();
}

bool VideoWriter::open(const std::string& path, std::optional<VideoSize> size) {
  // A fresh Impl, so a second open starts with no problem, no streams and no last index.
  impl_ = std::make_unique<Impl>();
  Impl& w = *impl_;
  av_log_set_level(AV_LOG_QUIET);  // what goes wrong is said by the caller, in one line
  w.kind = videoKindOf(path).value_or(VideoKind::kMkv);
  w.size = size.value_or(defaultVideoSize(w.kind));
  if (w.kind == VideoKind::kMp4) {  // yuv420p wants even sides
    // An odd side loses a pixel: 1279 becomes 1278.
    w.size.width &= ~1;
    w.size.height &= ~1;
  }
  // The encoder is tried at the size before the file is made and the run begins.
  return w.container.setUp(w.kind) &&
         PictureStream::takes(w.kind, w.size, w.container.wantsGlobalHeader(), w.problem) &&
         w.container.open(path);
}

bool VideoWriter::isOpen() const {
  return impl_->container.isOpen();
}

void VideoWriter::addFrame(const VgaFrame& frame, int64_t index, Vga::Refresh rate) {
  Impl& w = *impl_;
  if (w.problem.any() || !isOpen() || index <= w.lastIndex) return;
  if (!w.pictures.added()) {
    w.rate = rate;
    if (!w.pictures.add(w.kind, w.size, rate)) return;
  }
  if (!w.pictures.write(frame, index)) return;
  // This only advances after the picture is written. At 60/1, the header is forced when index * 1
  // >= 10 * 60, at picture 600.
  w.lastIndex = index;
  // A run whose sound has not begun by now has none: the file goes on without it.
  if (!w.container.headerWritten() && !w.sound.added() &&
      static_cast<uint64_t>(index) * w.rate.seconds >= kSoundWait_s * w.rate.frames)
    w.container.writeHeader();
}

void VideoWriter::startSound(uint32_t rate_hz, bool stereo, uint64_t framePeriod_ns,
                             int64_t offset_ns) {
  Impl& w = *impl_;
  // Sound is refused before the first picture and after the header, so sound that begins after the
  // wait stays out of the file.
  if (w.problem.any() || !isOpen() || w.sound.added() || w.container.headerWritten() ||
      !w.pictures.added())
    return;
  if (w.sound.add(w.kind, rate_hz, stereo, framePeriod_ns, offset_ns)) w.container.writeHeader();
}

void VideoWriter::addSound(const uint8_t* bytes, size_t count) {
  impl_->sound.write(bytes, count);
}

bool VideoWriter::close() {
  Impl& w = *impl_;
  if (!isOpen() || w.closed) return !w.problem.any();
  w.closed = true;
  w.sound.close();
  w.pictures.close();
  // A run whose sound never started and that ended before the wait still gets its header here.
  if (w.pictures.added()) w.container.writeHeader();
  w.container.close();
  if (!w.pictures.added() && !w.problem.any())
    w.problem.set("the run showed no picture in a graphics mode");
  return !w.problem.any();
}

bool VideoWriter::failed() const {
  return impl_->problem.any();
}
const std::string& VideoWriter::problem() const {
  return impl_->problem.text();
}

uint64_t VideoWriter::fileBytes() const {
  return impl_->container.bytes();
}

double VideoWriter::duration_s() const {
  const Impl& w = *impl_;
  // For example, lastIndex 599 at 60/1 gives 600 * 1 / 60 = 10 s. The rate's zero frames before
  // any picture would otherwise divide by zero.
  if (w.lastIndex < 0 || w.rate.frames == 0) return 0;
  return static_cast<double>(w.lastIndex + 1) * static_cast<double>(w.rate.seconds) /
         static_cast<double>(w.rate.frames);
}

}  // namespace pc::host
