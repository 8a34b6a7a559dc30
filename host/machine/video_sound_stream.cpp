#include "host/machine/video_sound_stream.h"

#include <algorithm>
#include <numeric>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace pc::host {

namespace {

constexpr int kAacRate_hz = 48000;
constexpr int64_t kAacBitRate = 192000;
// FFmpeg's AAC encoder with its constant-quantizer search in place of its default two loops:
// by its own account worse below 64 kb/s but better and much faster above; here it takes a
// quarter of the time, where the default took a tenth of a whole render.
constexpr const char* kAacCoder = "fast";
// The samples of a frame for an encoder that takes frames of any length.
constexpr int kAnyLengthFrameSamples = 4096;
constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

}  // namespace

SoundStream::~SoundStream() {
  swr_free(&resampler_);
  if (fifo_) av_audio_fifo_free(fifo_);
  av_frame_free(&frame_);
  avcodec_free_context(&codec_);
}

bool SoundStream::add(VideoKind kind, uint32_t rate_hz, bool stereo, uint64_t framePeriod_ns,
                      int64_t offset_ns) {
  added_ = true;
  channels_ = stereo ? 2 : 1;
  if (!openEncoder(kind, rate_hz)) return false;
  AVStream* stream = container_.addStream(codec_);
  if (!stream) return false;
  streamIndex_ = stream->index;
  const int frameSize = codec_->frame_size > 0 ? codec_->frame_size : kAnyLengthFrameSamples;
  fifo_ = av_audio_fifo_alloc(codec_->sample_fmt, channels_, frameSize);
  frame_ = av_frame_alloc();
  if (!fifo_ || !frame_) return problem_.set("out of memory for the sound"), false;
  if (kind == VideoKind::kMp4 && !setUpResampler(framePeriod_ns)) return false;
  // Where the sound begins against the first picture, in the encoder's samples; sound before
  // the first picture is left out.
  const int64_t rate = codec_->sample_rate;
  if (offset_ns >= 0) {
    pts_ = offset_ns * rate / kNanosecondsPerSecond;
  } else {
    skipFrames_ = static_cast<int64_t>((static_cast<uint64_t>(-offset_ns) + framePeriod_ns - 1) /
                                       framePeriod_ns);
  }
  return true;
}

bool SoundStream::openEncoder(VideoKind kind, uint32_t rate_hz) {
  const bool mp4 = kind == VideoKind::kMp4;
  const AVCodec* codec = avcodec_find_encoder_by_name(mp4 ? "aac" : "flac");
  if (!codec) return problem_.set("FFmpeg has no sound encoder for this file"), false;
  codec_ = avcodec_alloc_context3(codec);
  if (!codec_) return problem_.set("out of memory for the sound's encoder"), false;
  av_channel_layout_default(&codec_->ch_layout, channels_);
  codec_->sample_rate = mp4 ? kAacRate_hz : static_cast<int>(rate_hz);
  codec_->sample_fmt = mp4 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
  codec_->time_base = AVRational{1, codec_->sample_rate};
  codec_->flags |= AV_CODEC_FLAG_BITEXACT;
  if (mp4) codec_->bit_rate = kAacBitRate;
  if (container_.wantsGlobalHeader()) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  int r = mp4 ? av_dict_set(&options, "aac_coder", kAacCoder, 0) : 0;
  if (r >= 0) r = avcodec_open2(codec_, codec, &options);
  av_dict_free(&options);
  if (r < 0) return problem_.set("cannot start the sound's encoder", r), false;
  return true;
}

// The card's exact rate is 1e9 / framePeriod_ns; the resampler only needs the ratio of the two
// rates, so both are given as whole numbers in that ratio and the sound keeps to the machine's
// clock whatever its rate rounds to.
bool SoundStream::setUpResampler(uint64_t framePeriod_ns) {
  const uint64_t in = kNanosecondsPerSecond, out = uint64_t{kAacRate_hz} * framePeriod_ns;
  const uint64_t g = std::gcd(in, out);
  int r = swr_alloc_set_opts2(&resampler_, &codec_->ch_layout, AV_SAMPLE_FMT_FLTP,
                              static_cast<int>(out / g), &codec_->ch_layout, AV_SAMPLE_FMT_S16,
                              static_cast<int>(in / g), 0, nullptr);
  if (r >= 0) r = swr_init(resampler_);
  if (r < 0) return problem_.set("cannot set up the resampler", r), false;
  return true;
}

void SoundStream::write(const uint8_t* bytes, size_t count) {
  if (problem_.any() || !codec_) return;
  // A piece may end between the two sides of a frame: that side waits for the next piece.
  if (!partial_.empty() || count % channels_) {
    partial_.insert(partial_.end(), bytes, bytes + count);
    const size_t whole = partial_.size() - partial_.size() % channels_;
    std::vector<uint8_t> ready(partial_.begin(), partial_.begin() + whole);
    partial_.erase(partial_.begin(), partial_.begin() + whole);
    if (!ready.empty()) writeWholeFrames(ready.data(), ready.size());
    return;
  }
  writeWholeFrames(bytes, count);
}

void SoundStream::writeWholeFrames(const uint8_t* bytes, size_t count) {
  size_t frames = count / channels_;
  if (skipFrames_ > 0) {
    const size_t skip = std::min<size_t>(frames, static_cast<size_t>(skipFrames_));
    skipFrames_ -= static_cast<int64_t>(skip);
    bytes += skip * channels_;
    frames -= skip;
  }
  if (frames == 0) return;
  // Each 8-bit sample x becomes (x - 128) * 256: the same sound, bit for bit, in 16 bits.
  wide_.resize(frames * channels_);
  for (size_t i = 0; i < wide_.size(); ++i) wide_[i] = static_cast<int16_t>((bytes[i] - 128) * 256);
  if (resampler_) {
    if (!resample(frames)) return;
  } else {
    void* planes[1] = {wide_.data()};
    if (int r = av_audio_fifo_write(fifo_, planes, static_cast<int>(frames)); r < 0)
      return problem_.set("out of memory for the sound", r);
  }
  encodeHeld(false);
}

// Resamples the `frames` in wide_ (none: what the resampler still holds) into the FIFO.
bool SoundStream::resample(size_t frames) {
  const int room = swr_get_out_samples(resampler_, static_cast<int>(frames));
  if (room < 0) return problem_.set("resampling", room), false;
  resampled_.resize(static_cast<size_t>(room) * channels_);
  uint8_t* planes[2] = {reinterpret_cast<uint8_t*>(resampled_.data()),
                        reinterpret_cast<uint8_t*>(resampled_.data() + room)};
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(wide_.data())};
  const int n =
      swr_convert(resampler_, planes, room, frames ? in : nullptr, static_cast<int>(frames));
  if (n < 0) return problem_.set("resampling", n), false;
  if (int r = av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes), n); r < 0)
    return problem_.set("out of memory for the sound", r), false;
  return true;
}

// Hands whole frames of sound from the FIFO to the encoder (all that is left with `last`).
void SoundStream::encodeHeld(bool last) {
  const int frameSize = codec_->frame_size > 0 ? codec_->frame_size : kAnyLengthFrameSamples;
  while (!problem_.any() &&
         (av_audio_fifo_size(fifo_) >= frameSize || (last && av_audio_fifo_size(fifo_) > 0))) {
    const int n = std::min(frameSize, av_audio_fifo_size(fifo_));
    av_frame_unref(frame_);
    frame_->format = codec_->sample_fmt;
    frame_->sample_rate = codec_->sample_rate;
    frame_->nb_samples = n;
    int r = av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
    if (r >= 0) r = av_frame_get_buffer(frame_, 0);
    if (r < 0) return problem_.set("out of memory for the sound", r);
    av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), n);
    frame_->pts = pts_;
    pts_ += n;
    send(frame_);
  }
}

void SoundStream::send(const AVFrame* frame) {
  std::vector<PacketPtr> packets;
  if (int r = encodeFrame(codec_, streamIndex_, frame, packets); r < 0) problem_.set("encoding", r);
  for (PacketPtr& packet : packets) container_.write(std::move(packet), codec_->time_base);
}

void SoundStream::close() {
  if (!codec_ || !fifo_ || !frame_ || problem_.any()) return;
  if (resampler_) {
    wide_.clear();
    if (!resample(0)) return;
  }
  encodeHeld(true);
  if (!problem_.any()) send(nullptr);
}

}  // namespace pc::host
