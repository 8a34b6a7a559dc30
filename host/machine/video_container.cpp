/*
 * Wraps FFmpeg's muxer for the video writer. setUp picks MP4 or Matroska, open creates the file,
 * and addStream copies each opened encoder's parameters into a stream. write holds packets until
 * writeHeader, then rescales and interleaves them into the file. Every step reports to the shared
 * VideoProblem, and once it holds a failure, later writes and the trailer are skipped. The calls
 * go in order: setUp, open, addStream for each stream, writeHeader, then close.
 */
#include "host/machine/video_container.h"

#include <algorithm>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace pc::host {

std::string ffmpegErrorText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

void VideoProblem::set(const std::string& what, int code) {
  // Only the first failure is kept, so the text names the cause rather than what followed from it,
  // such as a later write after the disk filled.
  if (any_) return;
  any_ = true;
  // A code of 0 means FFmpeg gave none; set("writing", r) gives "writing: " followed by FFmpeg's
  // words for r.
  text_ = code ? what + ": " + ffmpegErrorText(code) : what;
}

int encodeFrame(AVCodecContext* codec, int streamIndex, const AVFrame* frame,
                std::vector<PacketPtr>& packets) {
  int r = avcodec_send_frame(codec, frame);
  // AVERROR_EOF means the encoder was already told to end; its remaining packets are still drained
  // below.
  if (r < 0 && r != AVERROR_EOF) return r;
  for (;;) {
    PacketPtr packet(av_packet_alloc());
    if (!packet) return AVERROR(ENOMEM);
    r = avcodec_receive_packet(codec, packet.get());
    // EAGAIN means the encoder wants more input, and EOF means it is fully drained; both end this
    // call normally with 0.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
    if (r < 0) return r;
    packet->stream_index = streamIndex;
    packets.push_back(std::move(packet));
  }
}

VideoContainer::~VideoContainer() {
  if (!format_) return;
  // pb is still set only when close() did not run; avio_closep closes it and nulls it.
  if (format_->pb) avio_closep(&format_->pb);
  avformat_free_context(format_);
}

bool VideoContainer::setUp(VideoKind kind) {
  kind_ = kind;
  const char* muxer = kind == VideoKind::kMp4 ? "mp4" : "matroska";
  int r = avformat_alloc_output_context2(&format_, nullptr, muxer, nullptr);
  if (r < 0) return problem_.set("cannot set up the container", r), false;
  // The same run makes the same file: no random identifiers, no library versions.
  format_->flags |= AVFMT_FLAG_BITEXACT;
  return true;
}

bool VideoContainer::open(const std::string& path) {
  // FFmpeg reads a name as a URL ("pipe:1.mkv" is standard output, "take1:intro.mkv" a protocol
  // it does not know): its file protocol takes the rest of the name as the file's path.
  // The URL is kept too: an .mp4's index is moved to the front by reading the file again.
  const std::string url = "file:" + path;
  av_freep(&format_->url);
  format_->url = av_strdup(url.c_str());
  if (!format_->url) return problem_.set("out of memory for the file's name"), false;
  int r = avio_open(&format_->pb, url.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) return problem_.set(ffmpegErrorText(r)), false;
  return true;
}

bool VideoContainer::wantsGlobalHeader() const {
  return format_->oformat->flags & AVFMT_GLOBALHEADER;
}

AVStream* VideoContainer::addStream(const AVCodecContext* codec) {
  AVStream* stream = avformat_new_stream(format_, nullptr);
  if (!stream) return problem_.set("out of memory for a stream"), nullptr;
  if (int r = avcodec_parameters_from_context(stream->codecpar, codec); r < 0)
    return problem_.set("out of memory for a stream", r), nullptr;
  // avformat_write_header may change this time base, which is why writeNow rescales each packet to
  // the stream's time base at that moment.
  stream->time_base = codec->time_base;
  return stream;
}

bool VideoContainer::checkIo() {
  // pb->error is a sticky I/O error, such as a full disk, that a write call may not return itself.
  if (format_ && format_->pb && format_->pb->error < 0) problem_.set("writing", format_->pb->error);
  return !problem_.any();
}

void VideoContainer::write(PacketPtr packet, AVRational timeBase) {
  if (headerWritten_)
    writeNow(packet.get(), timeBase);
  else
    held_.push_back({std::move(packet), timeBase});
}

void VideoContainer::writeNow(AVPacket* packet, AVRational timeBase) {
  if (problem_.any()) return;
  av_packet_rescale_ts(packet, timeBase, format_->streams[packet->stream_index]->time_base);
  int r = av_interleaved_write_frame(format_, packet);
  if (r < 0) return problem_.set("writing", r);
  checkIo();
}

void VideoContainer::writeHeader() {
  if (headerWritten_ || problem_.any()) return;
  AVDictionary* options = nullptr;
  int r = kind_ == VideoKind::kMp4 ? av_dict_set(&options, "movflags", "+faststart", 0) : 0;
  if (r >= 0) r = avformat_write_header(format_, &options);
  av_dict_free(&options);
  // This is set even on failure, so the header is never retried, and close skips the trailer
  // because a problem is kept.
  headerWritten_ = true;
  if (r < 0) return problem_.set("writing", r);
  if (!checkIo()) return;
  for (HeldPacket& h : held_) writeNow(h.packet.get(), h.timeBase);
  held_.clear();
}

void VideoContainer::close() {
  if (!format_) return;
  if (headerWritten_ && !problem_.any()) {
    int r = av_write_trailer(format_);
    if (r < 0) problem_.set("writing", r);
  }
  if (!format_->pb) return;
  checkIo();
  // Flushing first makes avio_size count the buffered bytes; a negative error from it becomes 0.
  avio_flush(format_->pb);
  checkIo();
  finalBytes_ = static_cast<uint64_t>(std::max<int64_t>(0, avio_size(format_->pb)));
  int r = avio_closep(&format_->pb);
  if (r < 0) problem_.set("writing", r);
}

uint64_t VideoContainer::bytes() const {
  // After close pb is null, so this returns the size recorded there; while writing, it returns the
  // current position.
  if (!format_ || !format_->pb) return finalBytes_;
  return static_cast<uint64_t>(std::max<int64_t>(0, avio_tell(format_->pb)));
}

}  // namespace pc::host
