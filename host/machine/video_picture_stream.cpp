#include "host/machine/video_picture_stream.h"

#include <string>
#include <system_error>

extern "C" {
#include <libavutil/opt.h>
}

namespace pc::host {

namespace {

// How each kind of file's pictures are encoded: x264 for both, with a key frame every two
// seconds, and its own threads a fixed number (the encoder's output may depend on it).
//
// An .mp4: "ultrafast" keeps well ahead of real time at 1280 x 960 on two cores (the encoder
// takes most of the time). A constant quantizer of 14 leaves the pixels' edges and the
// palette's colours as they are to the eye (48 dB from the VGA's picture over the demo's first
// ten seconds, no component off by more than 12); beside crf 16 (49 dB) it makes a file a
// sixth smaller with a sixth less work, for x264 has no frame's complexity to weigh. The
// picture scaled by whole factors falls on the encoder's blocks.
//
// An .mkv: RGB at quantizer 0 is lossless, each pixel's colour as the palette has it. Of
// x264's presets only "ultrafast" (no CABAC) keeps a whole render of the demo's first twenty
// seconds at 320 x 240 above twenty times real time on two cores: about 40 times, 6.6 MB;
// "superfast" makes 4.6 MB at 16 times, "fast" 2.6 MB at 15 times, "medium" 2.5 MB.
struct PictureEncoding {
  const char* encoder;
  const char* missing;  // what to say when FFmpeg has no such encoder
  AVPixelFormat format;
  PictureColours colours;
  const char* preset;
  const char* quantizer;  // x264's, constant
};
constexpr PictureEncoding kMp4Pictures{
    .encoder = "libx264",
    .missing = "FFmpeg has no H.264 encoder (libx264)",
    .format = AV_PIX_FMT_YUV420P,
    .colours = PictureColours::kYuv420Bt709,
    .preset = "ultrafast",
    .quantizer = "14",
};
constexpr PictureEncoding kMkvPictures{
    .encoder = "libx264rgb",
    .missing = "FFmpeg has no H.264 RGB encoder (libx264rgb)",
    .format = AV_PIX_FMT_BGR0,
    .colours = PictureColours::kBgr0,
    .preset = "ultrafast",
    .quantizer = "0",
};
constexpr int kKeyFrameEvery_s = 2;
constexpr int kEncoderThreads = 2;
// The rate an encoder is tried at before the run, when the program's is not known yet.
constexpr Vga::Refresh kTrialRate{60, 1};

const PictureEncoding& encodingOf(VideoKind kind) {
  return kind == VideoKind::kMp4 ? kMp4Pictures : kMkvPictures;
}

// Marks the colours the pictures are in: the VGA's RGB as it is (sRGB), or BT.709's YUV.
void describeColours(AVCodecContext* c, PictureColours colours) {
  const bool rgb = colours == PictureColours::kBgr0;
  c->color_range = rgb ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  c->colorspace = rgb ? AVCOL_SPC_RGB : AVCOL_SPC_BT709;
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = rgb ? AVCOL_TRC_IEC61966_2_1 : AVCOL_TRC_BT709;
}

// The picture's encoder for `kind`, opened for pictures of `size` at `rate`; nullptr, with the
// problem (`refused` and FFmpeg's reason when the encoder will not open), when it cannot be.
AVCodecContext* openEncoder(VideoKind kind, VideoSize size, Vga::Refresh rate, bool globalHeader,
                            const std::string& refused, VideoProblem& problem) {
  const PictureEncoding& e = encodingOf(kind);
  const AVCodec* codec = avcodec_find_encoder_by_name(e.encoder);
  if (!codec) return problem.set(e.missing), nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return problem.set("out of memory for the picture's encoder"), nullptr;
  c->width = size.width;
  c->height = size.height;
  c->pix_fmt = e.format;
  c->time_base = AVRational{static_cast<int>(rate.seconds), static_cast<int>(rate.frames)};
  c->framerate = AVRational{static_cast<int>(rate.frames), static_cast<int>(rate.seconds)};
  c->gop_size =
      static_cast<int>((kKeyFrameEvery_s * rate.frames + rate.seconds / 2) / rate.seconds);
  c->thread_count = kEncoderThreads;
  c->flags |= AV_CODEC_FLAG_BITEXACT;
  if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  describeColours(c, e.colours);
  AVDictionary* options = nullptr;
  int r = av_dict_set(&options, "preset", e.preset, 0);
  if (r >= 0) r = av_dict_set(&options, "qp", e.quantizer, 0);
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
  size_ = size;
  painter_ = PicturePainter(encodingOf(kind).colours);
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
    paintedFrames_.emplace_back();
    p->format = codec_->pix_fmt;
    p->width = size_.width;
    p->height = size_.height;
    if (int r = av_frame_get_buffer(p, 0); r < 0)
      return problem_.set("out of memory for the pictures", r), false;
  }
  return true;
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
  painted_ = &paintedFrames_[k];
  if (int r = av_frame_make_writable(picture_); r < 0)
    return problem_.set("out of memory for a picture", r), false;
  if (pictureGeneration_[k] != generation_) {
    painter_.blacken(picture_->data, picture_->linesize, size_.height);
    pictureGeneration_[k] = generation_;
    *painted_ = VgaFrame{};
  }
  return true;
}

// Paints `frame` in a picture of the encoder's; false when that failed.
bool PictureStream::draw(const VgaFrame& frame) {
  if (frame.width != sourceWidth_ || frame.height != sourceHeight_) {
    sourceWidth_ = frame.width;
    sourceHeight_ = frame.height;
    placement_ = placePicture(size_, frame.width, frame.height);
    ++generation_;
  }
  if (!takePicture()) return false;
  painter_.paint(frame, *painted_, placement_, picture_->data, picture_->linesize, size_.width,
                 size_.height);
  *painted_ = frame;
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
