#pragma once
// The pieces of a video file that VideoWriter (video_writer.h) puts together: the container, and
// what its streams (video_picture_stream.h, video_sound_stream.h) share. Only the writer and its
// streams include this.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/machine/video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace pc::host {

// FFmpeg's words for one of its error codes.
std::string ffmpegErrorText(int code);

// The first thing that went wrong in making a file, in a line: after it the rest is skipped.
class VideoProblem {
 public:
  // Keeps `what` (with FFmpeg's words for `code`, when there is one) unless a problem is kept.
  void set(const std::string& what, int code = 0);
  bool any() const { return any_; }
  const std::string& text() const { return text_; }

 private:
  bool any_ = false;
  std::string text_;
};

struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// Gives `frame` (nullptr: the end) to `codec` and adds the packets it has ready to `packets`,
// marked as the container's stream `streamIndex`; 0 or FFmpeg's error. Touches nothing but its
// arguments, for it runs on an encoder's thread too.
int encodeFrame(AVCodecContext* codec, int streamIndex, const AVFrame* frame,
                std::vector<PacketPtr>& packets);

// The file and its container (MP4 or Matroska), which the streams' packets go into. The header
// is written once every stream is there; packets that come before it are held until then. A
// failure to write (a full disk above all) is kept in the problem.
class VideoContainer {
 public:
  explicit VideoContainer(VideoProblem& problem) : problem_(problem) {}
  ~VideoContainer();
  VideoContainer(const VideoContainer&) = delete;
  VideoContainer& operator=(const VideoContainer&) = delete;

  // Sets up the container for `kind`, before any file is made; false, with the problem, when
  // it cannot be.
  bool setUp(VideoKind kind);
  // Creates the file at `path`, a file's name whatever it looks like (FFmpeg's protocols such
  // as pipe: are never used); false, with the problem, when it cannot be.
  bool open(const std::string& path);
  bool isOpen() const { return format_ && format_->pb; }
  // Whether the container wants the encoders' headers apart (set on an encoder before opening).
  bool wantsGlobalHeader() const;
  // A stream for the opened encoder `codec`, with its parameters and time base; nullptr, with
  // the problem, when there is no room for it.
  AVStream* addStream(const AVCodecContext* codec);

  // Writes `packet`, timed in `timeBase`, or holds it until the header.
  void write(PacketPtr packet, AVRational timeBase);
  // Writes the header and then the packets held for it.
  void writeHeader();
  bool headerWritten() const { return headerWritten_; }
  // Writes the trailer (after a header) and closes the file.
  void close();
  // The bytes written so far, or in the whole file once it is closed.
  uint64_t bytes() const;

 private:
  struct HeldPacket {
    PacketPtr packet;
    AVRational timeBase;
  };
  bool checkIo();
  void writeNow(AVPacket* packet, AVRational timeBase);

  VideoProblem& problem_;
  VideoKind kind_ = VideoKind::kMkv;
  AVFormatContext* format_ = nullptr;
  bool headerWritten_ = false;
  std::vector<HeldPacket> held_;
  uint64_t finalBytes_ = 0;
};

}  // namespace pc::host
