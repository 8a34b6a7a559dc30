// Video files: a run rendered to .mkv holds the VGA's pictures at their retraces and the card's
// sound bit for bit; an .mp4 has the streams a person shares; in both the sound starts where the
// card began; the capture changes nothing the program observes; and the files that cannot be
// written are said, with code 2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/machine/png_writer.h"
#include "host/machine/video_picture_painter.h"
#include "host/machine/video_writer.h"
#include "host/player/host_options.h"
#include "host/player/runner.h"
#include "platform/machine.h"
#include "tests/support/mod_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace pelzo::test;

// A few seconds of a busy little tune, in stereo.
ModSpec shortTune() {
  ModSpec tune;
  tune.title = "video";
  tune.instruments.push_back({"square", squareWave(64, 16, 90), 0, 64, 0, 32, {}});
  tune.instruments.push_back({"hit", squareWave(2000, 7, 100), 0, 48, 0, 1, {}});
  tune.order = {0};
  Pattern p;
  for (int r = 0; r < 64; r += 2) {
    p.at(r, 0) = Cell{static_cast<uint16_t>(r % 8 ? 428 : 320), 1, 0, 0};
    p.at(r, 3) = Cell{r % 4 ? uint16_t{0} : uint16_t{170}, 2, 0, 0};
  }
  tune.patterns = {p};
  return tune;
}

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

class VideoTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    writeFile(path("TUNE.MOD"), buildMod(shortTune()));
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  int run(std::vector<std::string> args, const std::function<void(pc::Machine&)>& setUp = nullptr) {
    out.clear();
    err.clear();
    args.push_back(path("TUNE.MOD"));
    auto parsed = pc::host::parseHostOptions(args);
    EXPECT_TRUE(parsed.options) << parsed.error;
    if (!parsed.options) return -1;
    return pc::host::runPelzo(
        *parsed.options, [&](std::string_view s) { out += s; },
        [&](std::string_view s) { err += s; }, setUp);
  }
  std::string out, err;
};

// The picture at a retrace, taken by the test itself: every retrace from the first in a
// graphics mode on is a frame of the video, and the kFrame-th is compared with the video's.
struct RetraceWatch {
  static constexpr int kFrame = 200;
  pc::Machine* machine = nullptr;
  int frames = 0;
  pc::VgaFrame picture;
  void watch(pc::Machine& m) {
    machine = &m;
    next(m.vga.retraceStartAtOrAfter_ns(m.clock.now_ns() + 1));
  }
  void next(uint64_t when) {
    machine->clock.scheduleAt(when, [this] {
      pc::Vga& vga = machine->vga;
      if (frames > 0 || vga.graphicsMode()) ++frames;
      if (frames == kFrame + 1) {
        picture = vga.render();
        return;
      }
      next(vga.retraceStartAtOrAfter_ns(machine->clock.now_ns() + 1));
    });
  }
};

TEST_F(VideoTest, MkvHoldsThePictureAtEachRetraceAndTheWavsSound) {
  RetraceWatch watch;
  ASSERT_EQ(run({"--video=" + path("run.mkv"), "--video-size=320x240", "--wav=" + path("run.wav"),
                 "--limit=6"},
                [&](pc::Machine& m) { watch.watch(m); }),
            0)
      << err;
  EXPECT_NE(err.find("pelzo: wrote " + path("run.mkv") + ": 0:0"), std::string::npos) << err;
  DecodedVideo video = readVideo(path("run.mkv"), true, true);
  ASSERT_TRUE(video.ok) << video.error;
  ASSERT_EQ(video.streams.size(), 2u);
  EXPECT_EQ(video.streams[0].codec, "h264");
  EXPECT_EQ(video.streams[0].pixelFormat, "gbrp");
  EXPECT_EQ(video.streams[1].codec, "flac");
  EXPECT_EQ(video.streams[1].channels, 2);

  // The frame equals the VGA's picture at its retrace, colour for colour.
  ASSERT_GT(video.pictures.size(), size_t{RetraceWatch::kFrame});
  ASSERT_EQ(watch.picture.width, 320);
  ASSERT_TRUE(watch.picture.graphics);
  const std::vector<uint8_t>& frame = video.pictures[RetraceWatch::kFrame];
  ASSERT_EQ(frame.size(), 320u * 240 * 3);
  size_t differences = 0;
  for (size_t i = 0; i < 320u * 240; ++i)
    for (int c = 0; c < 3; ++c)
      if (frame[3 * i + c] !=
          pc::host::dacTo8Bit(watch.picture.palette[3 * watch.picture.pixels[i] + c]))
        ++differences;
  EXPECT_EQ(differences, 0u);
  // The picture moves: the one a frame before is another.
  EXPECT_NE(video.pictures[RetraceWatch::kFrame - 1], frame);

  // The sound is the WAV's, each byte x as (x - 128) * 256, from the first to the last.
  std::vector<uint8_t> wav = readBytes(path("run.wav"));
  ASSERT_GT(wav.size(), 44u + 10000);
  EXPECT_EQ(video.sound.size(), wav.size() - 44);
  size_t soundDifferences = 0, firstDifference = 0;
  for (size_t i = 0; i < std::min(video.sound.size(), wav.size() - 44); ++i)
    if (video.sound[i] != (wav[44 + i] - 128) * 256 && soundDifferences++ == 0) firstDifference = i;
  EXPECT_EQ(soundDifferences, 0u) << "first at sample " << firstDifference;
  // It begins after the first picture, where the card's first byte played.
  EXPECT_GT(video.streams[1].start_s, 0.0);
}

// The capture adds nothing the program can observe: the same run gives the same WAV.
TEST_F(VideoTest, TheWavIsTheSameWithAndWithoutAVideo) {
  ASSERT_EQ(run({"--headless", "--wav=" + path("plain.wav"), "--limit=5"}), 0) << err;
  ASSERT_EQ(run({"--video=" + path("run.mkv"), "--video-size=320x240", "--wav=" + path("video.wav"),
                 "--limit=5"}),
            0)
      << err;
  EXPECT_EQ(readBytes(path("plain.wav")), readBytes(path("video.wav")));
}

// A video is a capture of a headless run like the others: the same run makes the same file,
// with the picture's encoder on a thread of its own.
TEST_F(VideoTest, TheSameRunMakesTheSameFile) {
  for (const std::string extension : {".mkv", ".mp4"}) {
    std::vector<uint8_t> first;
    for (int i = 0; i < 2; ++i) {
      const std::string file = path("run" + std::to_string(i) + extension);
      ASSERT_EQ(run({"--video=" + file, "--video-size=320x240", "--limit=3"}), 0) << err;
      if (i == 0)
        first = readBytes(file);
      else
        EXPECT_TRUE(readBytes(file) == first) << extension;
    }
    EXPECT_GT(first.size(), 10000u);
  }
}

TEST_F(VideoTest, Mp4HasH264AndAacAtTheRefreshRateWithItsIndexInFront) {
  // The picture twice over (the largest whole factor that fits), ten pixels of black around.
  constexpr int kWidth = 660, kHeight = 500, kScale = 2, kLeft = 10, kTop = 10;
  RetraceWatch watch;
  ASSERT_EQ(
      run({"--video=" + path("run.mp4"),
           "--video-size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight), "--limit=6"},
          [&](pc::Machine& m) { watch.watch(m); }),
      0)
      << err;
  DecodedVideo video = readVideo(path("run.mp4"), true, false, RetraceWatch::kFrame);
  ASSERT_TRUE(video.ok) << video.error;
  ASSERT_EQ(video.streams.size(), 2u);
  const VideoStreamInfo& picture = video.streams[0];
  EXPECT_EQ(picture.codec, "h264");
  EXPECT_EQ(picture.pixelFormat, "yuv420p");
  EXPECT_EQ(picture.width, kWidth);
  EXPECT_EQ(picture.height, kHeight);
  // The program's mode: 25.175 MHz over 800 dots by 527 lines.
  EXPECT_EQ(int64_t{picture.frameRateNum} * 800 * 527, int64_t{picture.frameRateDen} * 25175000)
      << picture.frameRateNum << "/" << picture.frameRateDen;
  EXPECT_EQ(video.streams[1].codec, "aac");
  EXPECT_EQ(video.streams[1].sampleRate, 48000);
  std::vector<uint8_t> bytes = readBytes(path("run.mp4"));
  std::string text(bytes.begin(), bytes.end());
  EXPECT_LT(text.find("moov"), text.find("mdat")) << "the index comes first";

  // The picture scaled, centred on black, in the VGA's colours as far as the encoder keeps
  // them: a colour off by more than a few levels is rare (a wrong colour matrix puts the reds
  // off by twenty everywhere).
  ASSERT_GT(video.pictures.size(), size_t{RetraceWatch::kFrame});
  const std::vector<uint8_t>& frame = video.pictures[RetraceWatch::kFrame];
  ASSERT_EQ(frame.size(), size_t{kWidth} * kHeight * 3);
  size_t far = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int sx = (x - kLeft) / kScale, sy = (y - kTop) / kScale;
      const bool inside =
          x >= kLeft && x < kLeft + 320 * kScale && y >= kTop && y < kTop + 240 * kScale;
      for (int c = 0; c < 3; ++c) {
        const int want =
            inside ? pc::host::dacTo8Bit(
                         watch.picture.palette[3 * watch.picture.pixels[sy * 320 + sx] + c])
                   : 0;
        if (std::abs(frame[(size_t(y) * kWidth + x) * 3 + c] - want) > 12) ++far;
      }
    }
  EXPECT_LT(far, size_t{kWidth} * kHeight * 3 / 1000) << "components off by more than 12 levels";
}

// The sound starts in the file where the card's first byte played against the first picture,
// at whatever rate the file's sound has (the card's own in an .mkv, the encoder's 48 kHz in an
// .mp4). The test takes both times from the machine: the first retrace that shows a graphics
// mode, and the first port access that finds the card playing.
TEST_F(VideoTest, TheSoundStartsWhereTheCardBeganAgainstTheFirstPicture) {
  struct CardWatch : pc::Cpu::PortObserver {
    pc::Machine* machine = nullptr;
    uint64_t firstByte_ns = 0;
    void portAccess(uint64_t time_ns, uint16_t, uint8_t, bool) override {
      if (firstByte_ns == 0 && machine->soundBlaster.playing()) firstByte_ns = time_ns;
    }
  };
  for (const std::string extension : {".mkv", ".mp4"}) {
    struct GraphicsWatch {
      pc::Machine* machine = nullptr;
      uint64_t first_ns = 0;
      void next(uint64_t when) {
        machine->clock.scheduleAt(when, [this] {
          if (machine->vga.graphicsMode()) {
            first_ns = machine->clock.now_ns();
            return;
          }
          next(machine->vga.retraceStartAtOrAfter_ns(machine->clock.now_ns() + 1));
        });
      }
    } graphics;
    CardWatch card;
    const std::string file = path("run" + extension);
    ASSERT_EQ(run({"--video=" + file, "--video-size=320x240", "--limit=4"},
                  [&](pc::Machine& m) {
                    graphics.machine = card.machine = &m;
                    graphics.next(m.vga.retraceStartAtOrAfter_ns(m.clock.now_ns()));
                    m.cpu.setPortObserver(&card);
                  }),
              0)
        << err;
    ASSERT_GT(graphics.first_ns, 0u);
    ASSERT_GT(card.firstByte_ns, graphics.first_ns);
    DecodedVideo video = readVideo(file, false, false);
    ASSERT_TRUE(video.ok) << video.error;
    ASSERT_EQ(video.streams.size(), 2u) << extension;
    const double want_s = double(card.firstByte_ns - graphics.first_ns) / 1e9;
    const double got_s = video.streams[1].start_s - video.streams[0].start_s;
    // Within a picture's time (which retrace the capture took for the first) and the AAC
    // encoder's priming (its first 1024 samples come before the sound).
    EXPECT_NEAR(got_s, want_s, 0.03) << extension;
  }
}

TEST_F(VideoTest, AFileThatCannotBeWrittenIsSaidWithCodeTwo) {
  struct Case {
    std::string file;
    std::string said;
  };
  fs::create_symlink("/dev/full", dir / "full.mkv");
  for (const Case& c : {Case{path("no/such/dir/run.mkv"), "cannot write the video file"},
                        Case{path("full.mkv"), "regular file"}}) {
    EXPECT_EQ(run({"--video=" + c.file, "--video-size=320x240", "--limit=4"}), 2) << c.file;
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    EXPECT_NE(err.find(c.file), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  for (const std::string bad : {"--video=run.avi", "--video=run", "--video-size=319x240",
                                "--video-size=640", "--video=", "--video-size=640x480"}) {
    auto parsed = pc::host::parseHostOptions({bad});
    EXPECT_FALSE(parsed.options) << bad;
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
  }
  EXPECT_NE(pc::host::parseHostOptions({"--video=run.avi"}).error.find(".mp4"), std::string::npos);
}

// A name is a file's name, whatever FFmpeg would read in it: "pipe:1.mkv" is no standard output
// and "take1:intro.mkv" no protocol. The names are given as they are, in the current folder.
TEST_F(VideoTest, ANameWithAColonIsAFileOfThatName) {
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  for (const std::string name :
       {"take1:intro.mkv", "pipe:1.mkv", "file:x.mkv", "take1:intro.mp4"}) {
    EXPECT_EQ(run({"--video=" + name, "--video-size=320x240", "--limit=2"}), 0) << name << err;
    DecodedVideo video = readVideo(path(name), false, false);
    EXPECT_TRUE(video.ok) << name << ": " << video.error;
    EXPECT_EQ(video.streams.size(), 2u) << name;
  }
  fs::current_path(before);
  EXPECT_FALSE(fs::exists(dir / "x.mkv"));
}

// The picture's encoder is tried at the video's size when the file is opened, before the run:
// every size the options allow is taken, so no run fails at its end for its size, and a size
// the encoder refuses is said in a line before a file is made.
TEST_F(VideoTest, TheEncoderIsTriedAtTheSizeBeforeTheRun) {
  using pc::host::VideoSize;
  for (const std::string extension : {".mkv", ".mp4"}) {
    for (const VideoSize size :
         {VideoSize{VideoSize::kMinWidth, VideoSize::kMinHeight}, VideoSize{321, 241},
          VideoSize{VideoSize::kMaxWidth, VideoSize::kMinHeight},
          VideoSize{VideoSize::kMinWidth, VideoSize::kMaxHeight},
          VideoSize{VideoSize::kMaxWidth, VideoSize::kMaxHeight}}) {
      pc::host::VideoWriter writer;
      EXPECT_TRUE(writer.open(path("fits" + extension), size))
          << extension << " " << size.width << "x" << size.height << ": " << writer.problem();
    }
    const std::string file = path("huge" + extension);
    pc::host::VideoWriter writer;
    EXPECT_FALSE(writer.open(file, VideoSize{20000, 20000})) << extension;
    EXPECT_NE(writer.problem().find("20000x20000"), std::string::npos) << writer.problem();
    EXPECT_EQ(writer.problem().find('\n'), std::string::npos) << writer.problem();
    EXPECT_FALSE(fs::exists(file)) << extension;
  }
}

// A stop by a signal finishes the file with what was rendered.
TEST_F(VideoTest, ASignalLeavesAWholeFile) {
  ASSERT_EQ(run({"--video=" + path("run.mkv"), "--video-size=320x240", "--keys=4:SIGTERM"}),
            128 + SIGTERM)
      << err;
  DecodedVideo video = readVideo(path("run.mkv"), true, false);
  ASSERT_TRUE(video.ok) << video.error;
  EXPECT_GT(video.pictures.size(), 60u);
}

// The painter turns the VGA's pictures into the encoder's: a plane of 32-bit pixels (an .mkv)
// or three of YUV 4:2:0 (an .mp4), scaled by a whole factor.
class PictureOfPlanes {
 public:
  PictureOfPlanes(pc::host::PictureColours colours, int width, int height)
      : width_(width), height_(height) {
    const bool rgb = colours == pc::host::PictureColours::kBgr0;
    stride_[0] = rgb ? width * 4 : width;
    stride_[1] = stride_[2] = rgb ? 0 : (width + 1) / 2;
    for (int p = 0; p < 3; ++p) {
      planes_[p].assign(size_t(stride_[p]) * (p ? (height + 1) / 2 : height), 0);
      data_[p] = planes_[p].data();
    }
  }
  void blacken(const pc::host::PicturePainter& painter) {
    painter.blacken(data_, stride_, height_);
  }
  void paint(pc::host::PicturePainter& painter, const pc::VgaFrame& frame,
             const pc::VgaFrame& shown, int scale) {
    const pc::host::VideoPlacement placement =
        pc::host::placePicture({width_, height_}, frame.width, frame.height);
    EXPECT_EQ(placement.scale, scale);
    painter.paint(frame, shown, placement, data_, stride_, width_, height_);
  }
  uint8_t at(int plane, int x, int y) const {
    return planes_[plane][size_t(y) * stride_[plane] + x];
  }
  bool operator==(const PictureOfPlanes& o) const { return planes_ == o.planes_; }
  PictureOfPlanes(const PictureOfPlanes&) = delete;
  PictureOfPlanes& operator=(const PictureOfPlanes&) = delete;

 private:
  int width_, height_;
  std::array<std::vector<uint8_t>, 3> planes_;
  uint8_t* data_[3] = {};
  int stride_[3] = {};
};

// A frame of the VGA's size whose every pixel is `index`, with a palette of a few colours.
pc::VgaFrame frameOf(uint8_t index) {
  pc::VgaFrame f;
  f.width = 320;
  f.height = 240;
  f.graphics = true;
  f.pixels.assign(320u * 240, index);
  const uint8_t colours[][3] = {{0, 0, 0}, {63, 0, 0}, {63, 63, 63}, {10, 40, 20}};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) f.palette[3 * i + c] = colours[i][c];
  return f;
}

// BT.709 in the limited range: the standard's own values for red and white, each pixel a
// square of the scale, and a chroma sample over two colours (an odd scale) their mean.
TEST(VideoPainterTest, YuvIsBt709AndAChromaSampleIsTheMeanOfItsPixels) {
  using pc::host::PictureColours;
  pc::VgaFrame frame = frameOf(1);  // red, white from the column 161 on
  for (int y = 0; y < 240; ++y)
    for (int x = 161; x < 320; ++x) frame.pixels[y * 320 + x] = 2;
  pc::host::PicturePainter painter(PictureColours::kYuv420Bt709);
  PictureOfPlanes picture(PictureColours::kYuv420Bt709, 960, 720);
  picture.blacken(painter);
  picture.paint(painter, frame, pc::VgaFrame{}, 3);
  EXPECT_EQ(picture.at(0, 0, 0), 63);   // red's luma
  EXPECT_EQ(picture.at(1, 0, 0), 102);  // and chroma
  EXPECT_EQ(picture.at(2, 0, 0), 240);
  EXPECT_EQ(picture.at(0, 959, 719), 235);  // white
  EXPECT_EQ(picture.at(1, 479, 359), 128);
  EXPECT_EQ(picture.at(2, 479, 359), 128);
  EXPECT_EQ(picture.at(0, 482, 5), 63);  // the column 160, three times over
  EXPECT_EQ(picture.at(0, 483, 5), 235);
  EXPECT_EQ(picture.at(1, 240, 2), 102);  // over luma 480 and 481, both red
  EXPECT_EQ(picture.at(1, 241, 2), (102 + 128 + 102 + 128 + 2) / 4);  // over 482 and 483
  EXPECT_EQ(picture.at(2, 241, 2), (240 + 128 + 240 + 128 + 2) / 4);
}

// A picture that shows a frame already gets only the rows that differ: it ends the same as a
// picture painted afresh, whatever changed (rows, the palette) and at every scale.
TEST(VideoPainterTest, PaintingOverAShownFrameEndsAsPaintingAfresh) {
  using pc::host::PictureColours;
  pc::VgaFrame before = frameOf(3);
  for (int y = 0; y < 240; y += 3)
    for (int x = 0; x < 320; x += 5) before.pixels[y * 320 + x] = 1;
  pc::VgaFrame rows = before, palette = before;
  for (int x = 0; x < 320; ++x) rows.pixels[100 * 320 + x] = rows.pixels[201 * 320 + x] = 2;
  palette.palette[3 * 3] = 50;
  for (const PictureColours colours : {PictureColours::kBgr0, PictureColours::kYuv420Bt709})
    for (int scale = 1; scale <= 4; ++scale)
      for (const pc::VgaFrame* after : {&rows, &palette}) {
        pc::host::PicturePainter painter(colours);
        PictureOfPlanes over(colours, 320 * scale + 10, 240 * scale + 6);
        PictureOfPlanes afresh(colours, 320 * scale + 10, 240 * scale + 6);
        over.blacken(painter);
        over.paint(painter, before, pc::VgaFrame{}, scale);
        over.paint(painter, *after, before, scale);
        afresh.blacken(painter);
        afresh.paint(painter, *after, pc::VgaFrame{}, scale);
        EXPECT_TRUE(over == afresh) << "scale " << scale;
      }
}

}  // namespace
