#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pelzo::test {

// A video file read back with libavformat and libavcodec: its streams, and on request its
// pictures (as 8-bit RGB, three bytes a pixel) and its sound (16-bit samples, interleaved).
struct VideoStreamInfo {
  std::string codec;        // "h264", "aac", "flac"
  std::string pixelFormat;  // of a picture stream
  int width = 0, height = 0;
  int frameRateNum = 0, frameRateDen = 0;  // of a picture stream
  int sampleRate = 0, channels = 0;        // of a sound stream
  double start_s = 0;                      // the first packet's time
};
struct DecodedVideo {
  bool ok = false;
  std::string error;
  std::vector<VideoStreamInfo> streams;
  std::vector<std::vector<uint8_t>> pictures;  // RGB, in order (empty where not kept)
  std::vector<int16_t> sound;
};
// `pictures` and `sound` say what to decode as well as the streams. With `onlyPicture`, that
// picture alone is kept (large pictures take much memory); the others are left empty. A YUV
// picture is turned into RGB by the matrix and range its frame is marked with.
DecodedVideo readVideo(const std::string& path, bool pictures, bool sound, int onlyPicture = -1);

}  // namespace pelzo::test
