#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "host/machine/video_container.h"
#include "host/machine/video_picture_painter.h"
#include "platform/vga.h"

namespace pc::host {

// The video file's picture stream: the VGA's pictures scaled into the video's size and encoded
// (H.264 for an .mp4; lossless H.264 in RGB for an .mkv).
//
// The encoder has a thread of its own, a few pictures behind the machine, so that the machine
// and the encoder each have a core. Its packets come back in order and are written from the
// caller's thread; the muxer interleaves the streams by time, so the file is the same however
// the two threads meet.
class PictureStream {
 public:
  PictureStream(VideoProblem& problem, VideoContainer& container)
      : problem_(problem), container_(container) {}
  ~PictureStream();
  PictureStream(const PictureStream&) = delete;
  PictureStream& operator=(const PictureStream&) = delete;

  // Whether the encoder takes pictures of `size` (tried before the run, so that a size it
  // refuses is said before anything is rendered); false, with the problem, when it does not.
  static bool takes(VideoKind kind, VideoSize size, bool globalHeader, VideoProblem& problem);
  // Starts the encoder for pictures of `size` at `rate` frames a second and adds the stream;
  // false, with the problem, when that cannot be.
  bool add(VideoKind kind, VideoSize size, Vga::Refresh rate);
  bool added() const { return added_; }
  // Encodes `frame` as the picture `index` and writes the packets that are ready; false when
  // the picture could not be drawn.
  bool write(const VgaFrame& frame, int64_t index);
  // Encodes what is left and writes the last packets.
  void close();

 private:
  bool allocatePictures();
  bool takePicture();
  bool draw(const VgaFrame& frame);

  bool startThread();
  void encodeQueued();
  void deliver(std::vector<PacketPtr>& packets, int error);
  void queue(const AVFrame* frame);
  void collect();
  void stopThread();

  VideoProblem& problem_;
  VideoContainer& container_;
  VideoSize size_;
  bool added_ = false;
  AVCodecContext* codec_ = nullptr;
  int streamIndex_ = 0;

  // Pictures to draw in, a few more than can be on their way to the encoder: one that the
  // encoder has let go is drawn in again, its black border as it was, and only the rows that
  // differ from the frame it holds. `generation_` counts the placements; a picture drawn for
  // another placement is blackened first.
  std::vector<AVFrame*> pictures_;
  std::vector<int> pictureGeneration_;
  std::vector<VgaFrame> paintedFrames_;  // what each picture shows
  size_t nextPicture_ = 0;
  int generation_ = 0;
  AVFrame* picture_ = nullptr;   // the one being drawn
  VgaFrame* painted_ = nullptr;  // and what it shows
  PicturePainter painter_{PictureColours::kBgr0};
  int sourceWidth_ = 0, sourceHeight_ = 0;
  VideoPlacement placement_;

  // The encoder's thread and what it shares with the caller's.
  static constexpr size_t kPicturesAhead = 3;
  std::thread encoder_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<AVFrame*> toEncode_;  // guarded by lock_, as are the three below
  std::vector<PacketPtr> encoded_;
  bool finishing_ = false;
  int encoderError_ = 0;
};

}  // namespace pc::host
