/*
 * Opens a media file with libavformat and records codec, size, rate and start time for each
 * stream. Decoders are opened only for the kinds the caller asked for. Every packet read goes to
 * its stream's decoder, and the drain lambda turns each frame it gets back into an RGB24 picture
 * or appends its S16 samples. At the end each decoder is flushed and everything is freed in
 * reverse order.
 */
#include "tests/support/video_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace pelzo::test {

DecodedVideo readVideo(const std::string& path, bool pictures, bool sound, int onlyPicture) {
  DecodedVideo out;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    out.error = "cannot open " + path;
    return out;
  }
  avformat_find_stream_info(format, nullptr);
  std::vector<AVCodecContext*> decoders(format->nb_streams, nullptr);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* s = format->streams[i];
    const AVCodecParameters* p = s->codecpar;
    VideoStreamInfo info;
    info.codec = avcodec_get_name(p->codec_id);
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
      const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(p->format));
      info.pixelFormat = name ? name : "";
      info.width = p->width;
      info.height = p->height;
      info.frameRateNum = s->r_frame_rate.num;
      info.frameRateDen = s->r_frame_rate.den;
    } else {
      // Any stream that is not video is recorded as sound.
      info.sampleRate = p->sample_rate;
      info.channels = p->ch_layout.nb_channels;
    }
    // A start time is converted from the stream's time base to seconds; a stream without one
    // counts as starting at 0.
    info.start_s = s->start_time == AV_NOPTS_VALUE
                       ? 0
                       : static_cast<double>(s->start_time) * av_q2d(s->time_base);
    out.streams.push_back(info);
    // Streams left without a decoder keep a null entry, so their packets are skipped in the read
    // loop.
    const bool want = p->codec_type == AVMEDIA_TYPE_VIDEO ? pictures : sound;
    if (!want) continue;
    const AVCodec* codec = avcodec_find_decoder(p->codec_id);
    decoders[i] = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoders[i], p);
    avcodec_open2(decoders[i], codec, nullptr);
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* toRgb = nullptr;
  auto drain = [&](AVCodecContext* c) {
    while (avcodec_receive_frame(c, frame) == 0) {
      if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
        // When one picture is asked for, every other frame adds an empty entry, so the indices
        // still match frame order. With onlyPicture = 2, frames 0, 1 and 3 onward stay empty.
        if (onlyPicture >= 0 && out.pictures.size() != static_cast<size_t>(onlyPicture)) {
          out.pictures.emplace_back();
          continue;
        }
        const auto pixels = static_cast<AVPixelFormat>(frame->format);
        toRgb = sws_getCachedContext(toRgb, frame->width, frame->height, pixels, frame->width,
                                     frame->height, AV_PIX_FMT_RGB24,
                                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                     nullptr, nullptr);
        // For YUV input the source matrix is BT.709 when the frame says so, otherwise the library
        // default; full range follows the JPEG-range mark, and the output is full range with
        // neutral brightness, contrast and saturation (1 << 16 is 1.0).
        if (!(av_pix_fmt_desc_get(pixels)->flags & AV_PIX_FMT_FLAG_RGB)) {
          const int* matrix = sws_getCoefficients(
              frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
          sws_setColorspaceDetails(toRgb, matrix, frame->color_range == AVCOL_RANGE_JPEG,
                                   sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        }
        std::vector<uint8_t> rgb(static_cast<size_t>(frame->width) * frame->height * 3);
        uint8_t* target[4] = {rgb.data()};
        int stride[4] = {frame->width * 3};
        sws_scale(toRgb, frame->data, frame->linesize, 0, frame->height, target, stride);
        out.pictures.push_back(std::move(rgb));
      } else if (frame->format == AV_SAMPLE_FMT_S16) {
        const int16_t* s = reinterpret_cast<const int16_t*>(frame->data[0]);
        out.sound.insert(out.sound.end(), s, s + frame->nb_samples * c->ch_layout.nb_channels);
      }
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (AVCodecContext* c = decoders[packet->stream_index]) {
      avcodec_send_packet(c, packet);
      drain(c);
    }
    av_packet_unref(packet);
  }
  for (AVCodecContext* c : decoders)
    if (c) {
      // A null packet puts the decoder into drain mode, so frames still held inside it come out.
      avcodec_send_packet(c, nullptr);
      drain(c);
    }
  sws_freeContext(toRgb);
  av_frame_free(&frame);
  av_packet_free(&packet);
  for (AVCodecContext*& c : decoders) avcodec_free_context(&c);
  avformat_close_input(&format);
  out.ok = true;
  return out;
}

}  // namespace pelzo::test
