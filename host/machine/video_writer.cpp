#include "host/machine/video_writer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "host/machine/png_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace pc::host {

std::optional<VideoKind> videoKindOf(const std::string& path) {
  auto endsWith = [&](const char* ext) {
    size_t n = std::strlen(ext);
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

VideoPlacement placePicture(VideoSize size, int sourceWidth, int sourceHeight) {
  VideoPlacement p;
  p.scale = std::max(1, std::min(size.width / sourceWidth, size.height / sourceHeight));
  p.x = std::max(0, (size.width - sourceWidth * p.scale) / 2) & ~1;
  p.y = std::max(0, (size.height - sourceHeight * p.scale) / 2) & ~1;
  return p;
}

namespace {

// x264: "ultrafast" is what keeps well ahead of real time at 1280 x 960 on two cores (the
// encoder takes most of the time); crf 16 leaves the pixels' edges and the palette's colours as
// they are to the eye. The picture scaled by whole factors falls on the encoder's blocks.
constexpr const char* kX264Preset = "ultrafast";
constexpr const char* kX264Crf = "16";
constexpr int kAacRate_hz = 48000;
constexpr int64_t kAacBitRate = 192000;

std::string errorText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

}  // namespace

struct VideoWriter::Impl {
  std::string path;
  VideoKind kind = VideoKind::kMkv;
  VideoSize size;
  std::string problem;
  bool failed = false;

  AVFormatContext* format = nullptr;
  bool headerWritten = false, trailerWritten = false;

  // The picture.
  AVCodecContext* video = nullptr;
  AVStream* videoStream = nullptr;
  // Pictures to draw in, a few more than can be on their way to the encoder: one that the
  // encoder has let go is drawn in again, its black border as it was. `generation` counts the
  // scaler's placements; a picture drawn for another placement is blackened first.
  std::vector<AVFrame*> pictures;
  std::vector<int> pictureGeneration;
  size_t nextPicture = 0;
  int generation = 0;
  AVFrame* picture = nullptr;  // the one being drawn
  SwsContext* scaler = nullptr;
  int sourceWidth = 0, sourceHeight = 0;
  VideoPlacement placement;
  std::vector<uint32_t> rgb;  // the picture in colours, 0RGB in native byte order
  Vga::Refresh rate{0, 0};
  int64_t lastIndex = -1;
  std::vector<PacketPtr> held;  // encoded pictures waiting for the header

  // The picture's encoder has a thread of its own, a few pictures behind the machine, so that
  // the machine and the encoder each have a core. Its packets come back in order and are
  // written from the caller's thread; the muxer interleaves the streams by time, so the file is
  // the same however the two threads meet.
  static constexpr size_t kPicturesAhead = 3;
  std::thread encoder;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<AVFrame*> toEncode;  // guarded by lock, as are the three below
  std::vector<PacketPtr> encoded;
  bool finishing = false;
  int encoderError = 0;

  // The sound.
  AVCodecContext* audio = nullptr;
  AVStream* audioStream = nullptr;
  SwrContext* resampler = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* soundFrame = nullptr;
  int channels = 1;
  int64_t skipFrames = 0;  // sound frames before the first picture, left out
  int64_t audioPts = 0;    // of the next frame handed to the encoder
  bool soundStarted = false;
  std::vector<int16_t> wide;
  std::vector<uint8_t> partial;  // the first side of a frame whose other side is to come
  uint64_t finalBytes = 0;

  ~Impl() {
    stopEncoder();
    sws_freeContext(scaler);
    swr_free(&resampler);
    if (fifo) av_audio_fifo_free(fifo);
    for (AVFrame*& p : pictures) av_frame_free(&p);
    av_frame_free(&soundFrame);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  void fail(const std::string& what, int code = 0) {
    if (failed) return;
    failed = true;
    problem = code ? what + ": " + errorText(code) : what;
  }
  bool checkIo() {
    if (format && format->pb && format->pb->error < 0) fail("writing", format->pb->error);
    return !failed;
  }

  bool openFile() {
    const char* muxer = kind == VideoKind::kMp4 ? "mp4" : "matroska";
    int r = avformat_alloc_output_context2(&format, nullptr, muxer, path.c_str());
    if (r < 0) return fail("cannot set up the container", r), false;
    // The same run makes the same file: no random identifiers, no library versions.
    format->flags |= AVFMT_FLAG_BITEXACT;
    r = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) return fail(errorText(r)), false;
    return true;
  }

  bool openVideo() {
    const bool mp4 = kind == VideoKind::kMp4;
    const AVCodec* codec = avcodec_find_encoder_by_name(mp4 ? "libx264" : "ffv1");
    if (!codec)
      return fail(mp4 ? "FFmpeg has no H.264 encoder (libx264)" : "FFmpeg has no FFV1"), false;
    video = avcodec_alloc_context3(codec);
    video->width = size.width;
    video->height = size.height;
    video->pix_fmt = mp4 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_0RGB32;
    video->time_base = AVRational{static_cast<int>(rate.seconds), static_cast<int>(rate.frames)};
    video->framerate = AVRational{static_cast<int>(rate.frames), static_cast<int>(rate.seconds)};
    video->thread_count = 2;
    video->flags |= AV_CODEC_FLAG_BITEXACT;
    AVDictionary* options = nullptr;
    if (mp4) {
      video->gop_size = static_cast<int>((2 * rate.frames + rate.seconds / 2) / rate.seconds);
      video->color_range = AVCOL_RANGE_MPEG;
      video->colorspace = AVCOL_SPC_BT709;
      video->color_primaries = AVCOL_PRI_BT709;
      video->color_trc = AVCOL_TRC_BT709;
      av_dict_set(&options, "preset", kX264Preset, 0);
      av_dict_set(&options, "crf", kX264Crf, 0);
    } else {
      video->level = 3;
      video->gop_size = 1;
      av_dict_set(&options, "slices", "4", 0);
      av_dict_set(&options, "slicecrc", "0", 0);
    }
    if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(video, codec, &options);
    av_dict_free(&options);
    if (r < 0) return fail("cannot start the picture's encoder", r), false;
    startEncoder();
    videoStream = avformat_new_stream(format, nullptr);
    avcodec_parameters_from_context(videoStream->codecpar, video);
    videoStream->time_base = video->time_base;
    videoStream->avg_frame_rate = videoStream->r_frame_rate = video->framerate;
    for (size_t i = 0; i < kPicturesAhead + 2; ++i) {
      AVFrame* p = av_frame_alloc();
      if (!p) return fail("out of memory"), false;
      pictures.push_back(p);
      pictureGeneration.push_back(-1);
      p->format = video->pix_fmt;
      p->width = size.width;
      p->height = size.height;
      if ((r = av_frame_get_buffer(p, 0)) < 0) return fail("out of memory", r), false;
    }
    return true;
  }

  void blacken(AVFrame* p) {
    if (kind == VideoKind::kMp4) {
      std::memset(p->data[0], 16, static_cast<size_t>(p->linesize[0]) * size.height);
      for (int plane = 1; plane < 3; ++plane)
        std::memset(p->data[plane], 128,
                    static_cast<size_t>(p->linesize[plane]) * (size.height / 2));
    } else {
      std::memset(p->data[0], 0, static_cast<size_t>(p->linesize[0]) * size.height);
    }
  }

  // A picture to draw in: the next that the encoder has let go; when it holds them all (it
  // never should), the next one's pixels are copied.
  bool takePicture() {
    size_t k = nextPicture;
    for (size_t i = 0; i < pictures.size(); ++i) {
      const size_t j = (nextPicture + i) % pictures.size();
      if (av_frame_is_writable(pictures[j])) {
        k = j;
        break;
      }
    }
    nextPicture = (k + 1) % pictures.size();
    picture = pictures[k];
    int r = av_frame_make_writable(picture);
    if (r < 0) return fail("out of memory", r), false;
    if (pictureGeneration[k] != generation) {
      blacken(picture);
      pictureGeneration[k] = generation;
    }
    return true;
  }

  // The scaler, for pictures of the source's size: nearest neighbour, the colours in, the
  // encoder's format out. It is given colours and not the palette's indices: the scaler turns a
  // palette into YUV with the BT.601 matrix whatever it is told, and an HD picture is BT.709.
  bool setScaler(int width, int height) {
    if (scaler && width == sourceWidth && height == sourceHeight) return true;
    sws_freeContext(scaler);
    sourceWidth = width;
    sourceHeight = height;
    placement = placePicture(size, width, height);
    ++generation;
    scaler = sws_getContext(width, height, AV_PIX_FMT_0RGB32, width * placement.scale,
                            height * placement.scale, video->pix_fmt,
                            SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                            nullptr);
    if (!scaler) return fail("cannot set up the picture's scaler"), false;
    if (kind == VideoKind::kMp4) {
      const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
      sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1, bt709, 0, 0, 1 << 16,
                               1 << 16);
    }
    return true;
  }

  // Draws `frame` in a picture of the encoder's; false when that failed.
  bool drawPicture(const VgaFrame& frame) {
    if (!setScaler(frame.width, frame.height) || !takePicture()) return false;
    toArgb(frame, rgb);
    const uint8_t* source[4] = {reinterpret_cast<const uint8_t*>(rgb.data()), nullptr, nullptr,
                                nullptr};
    const int sourceStride[4] = {frame.width * 4, 0, 0, 0};
    uint8_t* target[4] = {};
    const bool mp4 = kind == VideoKind::kMp4;
    for (int p = 0; p < (mp4 ? 3 : 1); ++p) {
      const int shift = p ? 1 : 0, bytes = mp4 ? 1 : 4;
      target[p] = picture->data[p] + (placement.y >> shift) * picture->linesize[p] +
                  (placement.x >> shift) * bytes;
    }
    sws_scale(scaler, source, sourceStride, 0, frame.height, target, picture->linesize);
    return true;
  }

  // Gives `frame` (nullptr: the end) to `codec` and takes the packets it has ready; 0 or the
  // error. Touches nothing but its arguments, for it runs on the encoder's thread too.
  static int encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame,
                    std::vector<PacketPtr>& packets) {
    int r = avcodec_send_frame(codec, frame);
    if (r < 0 && r != AVERROR_EOF) return r;
    for (;;) {
      PacketPtr packet(av_packet_alloc());
      r = avcodec_receive_packet(codec, packet.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
      if (r < 0) return r;
      packet->stream_index = stream->index;
      packets.push_back(std::move(packet));
    }
  }

  void send(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
    std::vector<PacketPtr> packets;
    if (int r = encode(codec, stream, frame, packets); r < 0) fail("encoding", r);
    for (PacketPtr& packet : packets) write(codec, stream, packet.get());
  }

  void startEncoder() {
    encoder = std::thread([this] {
      std::vector<PacketPtr> packets;
      int error = 0;
      for (;;) {
        AVFrame* frame = nullptr;
        {
          std::unique_lock<std::mutex> hold(lock);
          changed.wait(hold, [&] { return finishing || !toEncode.empty(); });
          if (toEncode.empty()) break;
          frame = toEncode.front();
          toEncode.pop_front();
        }
        changed.notify_all();
        if (!error) error = encode(video, videoStream, frame, packets);
        av_frame_free(&frame);
        deliver(packets, error);
      }
      if (!error) error = encode(video, videoStream, nullptr, packets);
      deliver(packets, error);
    });
  }
  void deliver(std::vector<PacketPtr>& packets, int error) {
    {
      std::lock_guard<std::mutex> hold(lock);
      for (PacketPtr& packet : packets) encoded.push_back(std::move(packet));
      if (error && !encoderError) encoderError = error;
    }
    packets.clear();
  }
  // Hands the picture to the encoder's thread, waiting while it is kPicturesAhead behind.
  void queuePicture(const AVFrame* frame) {
    AVFrame* copy = av_frame_clone(frame);  // one more reference to the same pixels
    if (!copy) return fail("out of memory");
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return toEncode.size() < kPicturesAhead; });
    toEncode.push_back(copy);
    hold.unlock();
    changed.notify_all();
  }
  // Writes (or holds until the header) the pictures' packets that are ready.
  void collectPictures() {
    std::vector<PacketPtr> ready;
    int error = 0;
    {
      std::lock_guard<std::mutex> hold(lock);
      ready.swap(encoded);
      error = encoderError;
    }
    if (error) fail("encoding", error);
    for (PacketPtr& packet : ready) {
      if (headerWritten)
        write(video, videoStream, packet.get());
      else
        held.push_back(std::move(packet));
    }
  }
  // Lets the encoder's thread finish every picture it has, and end.
  void stopEncoder() {
    if (!encoder.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(lock);
      finishing = true;
    }
    changed.notify_all();
    encoder.join();
  }

  void write(AVCodecContext* codec, AVStream* stream, AVPacket* packet) {
    if (failed) return;
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    int r = av_interleaved_write_frame(format, packet);
    if (r < 0) return fail("writing", r);
    checkIo();
  }

  void writeHeader() {
    if (headerWritten || failed) return;
    AVDictionary* options = nullptr;
    if (kind == VideoKind::kMp4) av_dict_set(&options, "movflags", "+faststart", 0);
    int r = avformat_write_header(format, &options);
    av_dict_free(&options);
    headerWritten = true;
    if (r < 0) return fail("writing", r);
    if (!checkIo()) return;
    for (PacketPtr& packet : held) write(video, videoStream, packet.get());
    held.clear();
  }

  // Hands whole frames of sound from the FIFO to the encoder (all that is left with `last`).
  void encodeSound(bool last) {
    const int frameSize = audio->frame_size > 0 ? audio->frame_size : 4096;
    while (!failed &&
           (av_audio_fifo_size(fifo) >= frameSize || (last && av_audio_fifo_size(fifo) > 0))) {
      const int n = std::min(frameSize, av_audio_fifo_size(fifo));
      av_frame_unref(soundFrame);
      soundFrame->format = audio->sample_fmt;
      soundFrame->sample_rate = audio->sample_rate;
      av_channel_layout_copy(&soundFrame->ch_layout, &audio->ch_layout);
      soundFrame->nb_samples = n;
      int r = av_frame_get_buffer(soundFrame, 0);
      if (r < 0) return fail("out of memory", r);
      av_audio_fifo_read(fifo, reinterpret_cast<void**>(soundFrame->data), n);
      soundFrame->pts = audioPts;
      audioPts += n;
      send(audio, audioStream, soundFrame);
    }
  }
};

VideoWriter::VideoWriter() : impl_(std::make_unique<Impl>()) {}
VideoWriter::~VideoWriter() {
  close();
}

bool VideoWriter::open(const std::string& path, VideoSize size) {
  impl_ = std::make_unique<Impl>();
  Impl& w = *impl_;
  av_log_set_level(AV_LOG_QUIET);  // what goes wrong is said by the caller, in one line
  w.path = path;
  w.kind = videoKindOf(path).value_or(VideoKind::kMkv);
  w.size = size;
  if (w.kind == VideoKind::kMp4) {  // yuv420p wants even sides
    w.size.width &= ~1;
    w.size.height &= ~1;
  }
  return w.openFile();
}

bool VideoWriter::isOpen() const {
  return impl_->format && impl_->format->pb;
}

void VideoWriter::addFrame(const VgaFrame& frame, int64_t index, Vga::Refresh rate) {
  Impl& w = *impl_;
  if (w.failed || !isOpen() || index <= w.lastIndex) return;
  if (!w.video) {
    w.rate = rate;
    if (!w.openVideo()) return;
  }
  if (!w.drawPicture(frame)) return;
  w.picture->pts = index;
  w.lastIndex = index;
  w.queuePicture(w.picture);
  w.collectPictures();
  // A run whose sound has not begun by now has none: the file goes on without it.
  if (!w.headerWritten && !w.soundStarted &&
      static_cast<uint64_t>(index) * w.rate.seconds >= kSoundWait_s * w.rate.frames)
    w.writeHeader();
}

void VideoWriter::startSound(uint32_t rate_hz, bool stereo, uint64_t framePeriod_ns,
                             int64_t offset_ns) {
  Impl& w = *impl_;
  if (w.failed || !isOpen() || w.soundStarted || w.headerWritten || !w.video) return;
  w.soundStarted = true;
  const bool mp4 = w.kind == VideoKind::kMp4;
  const AVCodec* codec = avcodec_find_encoder_by_name(mp4 ? "aac" : "flac");
  if (!codec) return w.fail("FFmpeg has no sound encoder for this file");
  w.channels = stereo ? 2 : 1;
  w.audio = avcodec_alloc_context3(codec);
  av_channel_layout_default(&w.audio->ch_layout, w.channels);
  w.audio->sample_rate = mp4 ? kAacRate_hz : static_cast<int>(rate_hz);
  w.audio->sample_fmt = mp4 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
  w.audio->time_base = AVRational{1, w.audio->sample_rate};
  w.audio->flags |= AV_CODEC_FLAG_BITEXACT;
  if (mp4) w.audio->bit_rate = kAacBitRate;
  if (w.format->oformat->flags & AVFMT_GLOBALHEADER) w.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int r = avcodec_open2(w.audio, codec, nullptr);
  if (r < 0) return w.fail("cannot start the sound's encoder", r);
  w.audioStream = avformat_new_stream(w.format, nullptr);
  avcodec_parameters_from_context(w.audioStream->codecpar, w.audio);
  w.audioStream->time_base = w.audio->time_base;
  w.fifo = av_audio_fifo_alloc(w.audio->sample_fmt, w.channels, 4096);
  w.soundFrame = av_frame_alloc();
  if (mp4) {
    // The card's exact rate is 1e9 / framePeriod_ns; the resampler only needs the ratio of the
    // two rates, so both are given as whole numbers in that ratio and the sound keeps to the
    // machine's clock whatever its rate rounds to.
    const uint64_t in = 1'000'000'000, out = uint64_t{kAacRate_hz} * framePeriod_ns;
    const uint64_t g = std::gcd(in, out);
    r = swr_alloc_set_opts2(&w.resampler, &w.audio->ch_layout, AV_SAMPLE_FMT_FLTP,
                            static_cast<int>(out / g), &w.audio->ch_layout, AV_SAMPLE_FMT_S16,
                            static_cast<int>(in / g), 0, nullptr);
    if (r < 0 || swr_init(w.resampler) < 0) return w.fail("cannot set up the resampler", r);
  }
  // Where the sound begins against the first picture, in the encoder's samples; sound before
  // the first picture is left out.
  const int64_t rate = w.audio->sample_rate;
  if (offset_ns >= 0) {
    w.audioPts = offset_ns * rate / 1'000'000'000;
  } else {
    w.skipFrames = static_cast<int64_t>((-offset_ns + framePeriod_ns - 1) / framePeriod_ns);
  }
  w.writeHeader();
}

void VideoWriter::addSound(const uint8_t* bytes, size_t count) {
  Impl& w = *impl_;
  if (w.failed || !w.audio) return;
  // A piece may end between the two sides of a frame: that side waits for the next piece.
  if (!w.partial.empty() || count % w.channels) {
    w.partial.insert(w.partial.end(), bytes, bytes + count);
    const size_t whole = w.partial.size() - w.partial.size() % w.channels;
    std::vector<uint8_t> ready(w.partial.begin(), w.partial.begin() + whole);
    w.partial.erase(w.partial.begin(), w.partial.begin() + whole);
    if (!ready.empty()) addWholeFrames(ready.data(), ready.size());
    return;
  }
  addWholeFrames(bytes, count);
}

void VideoWriter::addWholeFrames(const uint8_t* bytes, size_t count) {
  Impl& w = *impl_;
  size_t frames = count / w.channels;
  if (w.skipFrames > 0) {
    const size_t skip = std::min<size_t>(frames, static_cast<size_t>(w.skipFrames));
    w.skipFrames -= static_cast<int64_t>(skip);
    bytes += skip * w.channels;
    frames -= skip;
  }
  if (frames == 0) return;
  // Each 8-bit sample x becomes (x - 128) * 256: the same sound, bit for bit, in 16 bits.
  w.wide.resize(frames * w.channels);
  for (size_t i = 0; i < w.wide.size(); ++i)
    w.wide[i] = static_cast<int16_t>((bytes[i] - 128) * 256);
  if (!w.resampler) {
    void* planes[1] = {w.wide.data()};
    av_audio_fifo_write(w.fifo, planes, static_cast<int>(frames));
  } else {
    const int room = swr_get_out_samples(w.resampler, static_cast<int>(frames));
    std::vector<float> out(static_cast<size_t>(room) * w.channels);
    uint8_t* planes[2] = {reinterpret_cast<uint8_t*>(out.data()),
                          reinterpret_cast<uint8_t*>(out.data() + room)};
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(w.wide.data())};
    int n = swr_convert(w.resampler, planes, room, in, static_cast<int>(frames));
    if (n < 0) return w.fail("resampling", n);
    av_audio_fifo_write(w.fifo, reinterpret_cast<void**>(planes), n);
  }
  w.encodeSound(false);
}

bool VideoWriter::close() {
  Impl& w = *impl_;
  if (!w.format || w.trailerWritten) return !w.failed;
  w.trailerWritten = true;
  if (w.audio && w.resampler && !w.failed) {
    // What the resampler still holds.
    std::vector<float> out(4096 * 2);
    uint8_t* planes[2] = {reinterpret_cast<uint8_t*>(out.data()),
                          reinterpret_cast<uint8_t*>(out.data() + 4096)};
    int n = swr_convert(w.resampler, planes, 4096, nullptr, 0);
    if (n > 0) av_audio_fifo_write(w.fifo, reinterpret_cast<void**>(planes), n);
  }
  if (w.audio && !w.failed) w.encodeSound(true);
  w.stopEncoder();
  if (w.video) w.writeHeader();
  w.collectPictures();
  if (w.audio && !w.failed) w.send(w.audio, w.audioStream, nullptr);
  if (w.headerWritten && !w.failed) {
    int r = av_write_trailer(w.format);
    if (r < 0) w.fail("writing", r);
  }
  if (w.format->pb) {
    w.checkIo();
    avio_flush(w.format->pb);
    w.checkIo();
    w.finalBytes = static_cast<uint64_t>(std::max<int64_t>(0, avio_size(w.format->pb)));
    int r = avio_closep(&w.format->pb);
    if (r < 0) w.fail("writing", r);
  }
  if (!w.video && !w.failed) w.fail("the run showed no picture in a graphics mode");
  return !w.failed;
}

bool VideoWriter::failed() const {
  return impl_->failed;
}
const std::string& VideoWriter::problem() const {
  return impl_->problem;
}

uint64_t VideoWriter::fileBytes() const {
  const Impl& w = *impl_;
  if (!w.format || !w.format->pb) return w.finalBytes;
  return static_cast<uint64_t>(std::max<int64_t>(0, avio_tell(w.format->pb)));
}

double VideoWriter::duration_s() const {
  const Impl& w = *impl_;
  if (w.lastIndex < 0 || w.rate.frames == 0) return 0;
  return static_cast<double>(w.lastIndex + 1) * w.rate.seconds / w.rate.frames;
}

}  // namespace pc::host
