#include "host/machine/video_picture_stream.h"

#include <cstring>
#include <string>
#include <system_error>

#include "host/machine/png_writer.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace pc::host {

namespace {

// x264: "ultrafast" is what keeps well ahead of real time at 1280 x 960 on two cores (the
// encoder takes most of the time); crf 16 leaves the pixels' edges and the palette's colours as
// they are to the eye. The picture scaled by whole factors falls on the encoder's blocks.
constexpr const char* kX264Preset = "ultrafast";
constexpr const char* kX264Crf = "16";
constexpr int kKeyFrameEvery_s = 2;
// FFV1 version 3 cuts each picture into slices, which its threads share.
constexpr int kFfv1Version = 3;
constexpr const char* kFfv1Slices = "4";
// The encoder's own threads: a fixed number, for the encoders' output may depend on it.
constexpr int kEncoderThreads = 2;
// yuv420p's black, limited range: luma 16, both chroma planes at their middle.
constexpr int kBlackLuma = 16, kBlackChroma = 128;
// The rate an encoder is tried at before the run, when the program's is not known yet.
constexpr Vga::Refresh kTrialRate{60, 1};

// The picture's encoder for `kind`, opened for pictures of `size` at `rate`; nullptr, with the
// problem (`refused` and FFmpeg's reason when the encoder will not open), when it cannot be.
AVCodecContext* openEncoder(VideoKind kind, VideoSize size, Vga::Refresh rate, bool globalHeader,
                            const std::string& refused, VideoProblem& problem) {
  const bool mp4 = kind == VideoKind::kMp4;
  const AVCodec* codec = avcodec_find_encoder_by_name(mp4 ? "libx264" : "ffv1");
  if (!codec)
    return problem.set(mp4 ? "FFmpeg has no H.264 encoder (libx264)" : "FFmpeg has no FFV1"),
           nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return problem.set("out of memory for the picture's encoder"), nullptr;
  c->width = size.width;
  c->height = size.height;
  c->pix_fmt = mp4 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_0RGB32;
  c->time_base = AVRational{static_cast<int>(rate.seconds), static_cast<int>(rate.frames)};
  c->framerate = AVRational{static_cast<int>(rate.frames), static_cast<int>(rate.seconds)};
  c->thread_count = kEncoderThreads;
  c->flags |= AV_CODEC_FLAG_BITEXACT;
  AVDictionary* options = nullptr;
  int r = 0;
  if (mp4) {
    c->gop_size =
        static_cast<int>((kKeyFrameEvery_s * rate.frames + rate.seconds / 2) / rate.seconds);
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    if (r >= 0) r = av_dict_set(&options, "preset", kX264Preset, 0);
    if (r >= 0) r = av_dict_set(&options, "crf", kX264Crf, 0);
  } else {
    c->level = kFfv1Version;
    c->gop_size = 1;
    if (r >= 0) r = av_dict_set(&options, "slices", kFfv1Slices, 0);
    if (r >= 0) r = av_dict_set(&options, "slicecrc", "0", 0);
  }
  if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (r >= 0) r = avcodec_open2(c, codec, &options);
  av_dict_free(&options);
  if (r < 0) {
    avcodec_free_context(&c);
    return problem.set(refused, r), nullptr;
  }
  return c;
}

}  // namespace

PictureStream::~PictureStream() {
  stopThread();
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (AVFrame*& f : toEncode_) av_frame_free(&f);
  }
  sws_freeContext(scaler_);
  for (AVFrame*& p : pictures_) av_frame_free(&p);
  avcodec_free_context(&codec_);
}

bool PictureStream::takes(VideoKind kind, VideoSize size, bool globalHeader,
                          VideoProblem& problem) {
  const std::string refused = "the picture's encoder cannot take " + std::to_string(size.width) +
                              "x" + std::to_string(size.height);
  AVCodecContext* codec = openEncoder(kind, size, kTrialRate, globalHeader, refused, problem);
  if (!codec) return false;
  avcodec_free_context(&codec);
  return true;
}

bool PictureStream::add(VideoKind kind, VideoSize size, Vga::Refresh rate) {
  added_ = true;
  kind_ = kind;
  size_ = size;
  codec_ = openEncoder(kind, size, rate, container_.wantsGlobalHeader(),
                       "cannot start the picture's encoder", problem_);
  if (!codec_) return false;
  AVStream* stream = container_.addStream(codec_);
  if (!stream) return false;
  stream->avg_frame_rate = stream->r_frame_rate = codec_->framerate;
  streamIndex_ = stream->index;
  return allocatePictures() && startThread();
}

bool PictureStream::allocatePictures() {
  for (size_t i = 0; i < kPicturesAhead + 2; ++i) {
    AVFrame* p = av_frame_alloc();
    if (!p) return problem_.set("out of memory for the pictures"), false;
    pictures_.push_back(p);
    pictureGeneration_.push_back(-1);
    p->format = codec_->pix_fmt;
    p->width = size_.width;
    p->height = size_.height;
    if (int r = av_frame_get_buffer(p, 0); r < 0)
      return problem_.set("out of memory for the pictures", r), false;
  }
  return true;
}

void PictureStream::blacken(AVFrame* p) {
  if (kind_ == VideoKind::kMp4) {
    std::memset(p->data[0], kBlackLuma, static_cast<size_t>(p->linesize[0]) * size_.height);
    for (int plane = 1; plane < 3; ++plane)
      std::memset(p->data[plane], kBlackChroma,
                  static_cast<size_t>(p->linesize[plane]) * (size_.height / 2));
  } else {
    std::memset(p->data[0], 0, static_cast<size_t>(p->linesize[0]) * size_.height);
  }
}

// A picture to draw in: the next that the encoder has let go; when it holds them all (it never
// should), the next one's pixels are copied.
bool PictureStream::takePicture() {
  size_t k = nextPicture_;
  for (size_t i = 0; i < pictures_.size(); ++i) {
    const size_t j = (nextPicture_ + i) % pictures_.size();
    if (av_frame_is_writable(pictures_[j])) {
      k = j;
      break;
    }
  }
  nextPicture_ = (k + 1) % pictures_.size();
  picture_ = pictures_[k];
  if (int r = av_frame_make_writable(picture_); r < 0)
    return problem_.set("out of memory for a picture", r), false;
  if (pictureGeneration_[k] != generation_) {
    blacken(picture_);
    pictureGeneration_[k] = generation_;
  }
  return true;
}

// The scaler, for pictures of the source's size: nearest neighbour, the colours in, the
// encoder's format out. It is given colours and not the palette's indices: the scaler turns a
// palette into YUV with the BT.601 matrix whatever it is told, and an HD picture is BT.709.
bool PictureStream::setScaler(int width, int height) {
  if (scaler_ && width == sourceWidth_ && height == sourceHeight_) return true;
  sws_freeContext(scaler_);
  sourceWidth_ = width;
  sourceHeight_ = height;
  placement_ = placePicture(size_, width, height);
  ++generation_;
  scaler_ =
      sws_getContext(width, height, AV_PIX_FMT_0RGB32, width * placement_.scale,
                     height * placement_.scale, codec_->pix_fmt,
                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  if (!scaler_) return problem_.set("cannot set up the picture's scaler"), false;
  if (kind_ == VideoKind::kMp4) {
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scaler_, sws_getCoefficients(SWS_CS_DEFAULT), 1, bt709, 0, 0, 1 << 16,
                             1 << 16);
  }
  return true;
}

// Draws `frame` in a picture of the encoder's; false when that failed.
bool PictureStream::draw(const VgaFrame& frame) {
  if (!setScaler(frame.width, frame.height) || !takePicture()) return false;
  toArgb(frame, argb_);
  const uint8_t* source[4] = {reinterpret_cast<const uint8_t*>(argb_.data()), nullptr, nullptr,
                              nullptr};
  const int sourceStride[4] = {frame.width * 4, 0, 0, 0};
  uint8_t* target[4] = {};
  const bool mp4 = kind_ == VideoKind::kMp4;
  for (int p = 0; p < (mp4 ? 3 : 1); ++p) {
    const int shift = p ? 1 : 0, bytes = mp4 ? 1 : 4;
    target[p] = picture_->data[p] + (placement_.y >> shift) * picture_->linesize[p] +
                (placement_.x >> shift) * bytes;
  }
  sws_scale(scaler_, source, sourceStride, 0, frame.height, target, picture_->linesize);
  return true;
}

bool PictureStream::write(const VgaFrame& frame, int64_t index) {
  if (problem_.any() || !draw(frame)) return false;
  picture_->pts = index;
  queue(picture_);
  collect();
  return true;
}

void PictureStream::close() {
  if (!codec_) return;
  stopThread();
  collect();
}

bool PictureStream::startThread() {
  try {
    encoder_ = std::thread([this] { encodeQueued(); });
  } catch (const std::system_error& e) {
    return problem_.set(std::string("cannot start the picture's encoder: ") + e.what()), false;
  }
  return true;
}

// The encoder's thread: each picture queued, in order, then the encoder's end.
void PictureStream::encodeQueued() {
  std::vector<PacketPtr> packets;
  int error = 0;
  for (;;) {
    AVFrame* frame = nullptr;
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [&] { return finishing_ || !toEncode_.empty(); });
      if (toEncode_.empty()) break;
      frame = toEncode_.front();
      toEncode_.pop_front();
    }
    changed_.notify_all();
    if (!error) error = encodeFrame(codec_, streamIndex_, frame, packets);
    av_frame_free(&frame);
    deliver(packets, error);
  }
  if (!error) error = encodeFrame(codec_, streamIndex_, nullptr, packets);
  deliver(packets, error);
}

void PictureStream::deliver(std::vector<PacketPtr>& packets, int error) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (PacketPtr& packet : packets) encoded_.push_back(std::move(packet));
    if (error && !encoderError_) encoderError_ = error;
  }
  packets.clear();
}

// Hands the picture to the encoder's thread, waiting while it is kPicturesAhead behind.
void PictureStream::queue(const AVFrame* frame) {
  AVFrame* copy = av_frame_clone(frame);  // one more reference to the same pixels
  if (!copy) return problem_.set("out of memory for a picture");
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return toEncode_.size() < kPicturesAhead; });
  toEncode_.push_back(copy);
  hold.unlock();
  changed_.notify_all();
}

// Writes the packets that are ready.
void PictureStream::collect() {
  std::vector<PacketPtr> ready;
  int error = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ready.swap(encoded_);
    error = encoderError_;
  }
  if (error) problem_.set("encoding", error);
  for (PacketPtr& packet : ready) container_.write(std::move(packet), codec_->time_base);
}

// Lets the encoder's thread finish every picture it has, and end.
void PictureStream::stopThread() {
  if (!encoder_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    finishing_ = true;
  }
  changed_.notify_all();
  encoder_.join();
}

}  // namespace pc::host
