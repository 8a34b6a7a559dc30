// Whole runs of the player on the virtual PC: the card plays exactly the stream the mixer
// renders, block by block, and the run's console report and exit code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/machine/key_script.h"
#include "host/machine/wav_writer.h"
#include "host/player/host_options.h"
#include "host/player/runner.h"
#include "program/common/version.h"
#include "program/session/program.h"
#include "tests/support/bounded_run.h"
#include "tests/support/capture_sink.h"
#include "tests/support/direct_render.h"
#include "tests/support/fake_dsp.h"
#include "tests/support/mod_builder.h"
#include "tests/support/picture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace pelzo::test;

// A short tune on all four channels: two patterns, looping samples, a few effects.
ModSpec shortTune() {
  ModSpec tune;
  tune.title = "short tune";
  tune.instruments.push_back({"square", squareWave(64, 16, 90), 0, 64, 0, 32, {}});
  tune.instruments.push_back({"saw", {}, 0, 48, 0, 16, {}});
  for (int i = 0; i < 32; ++i)
    tune.instruments.back().data.push_back(static_cast<int8_t>(i * 8 - 128));
  tune.instruments.push_back({"hit", squareWave(2000, 7, 100), 0, 64, 0, 1, {}});
  tune.order = {0, 1};
  Pattern a, b;
  for (int r = 0; r < 64; r += 4) {
    a.at(r, 0) = Cell{static_cast<uint16_t>(r % 8 ? 428 : 320), 1, 0, 0};
    a.at(r, 1) = Cell{856, 2, 0xA, 0x01};
    b.at(r, 2) = Cell{214, 3, 0, 0};
    b.at(r + 2, 3) = Cell{r % 16 ? uint16_t{0} : uint16_t{285}, 1, 4, 0x46};
  }
  a.at(10, 3) = Cell{0, 0, 0xF, 0x04};
  tune.patterns = {a, b};
  return tune;
}

class PlaybackTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    modBytes = buildMod(shortTune());
    writeFile((dir / "TUNE.MOD").string(), modBytes);
    placePicture(dir);
  }

  int run(std::vector<std::string> words, pc::MachineConfig config = {},
          const std::function<void(pc::Machine&)>& setUp = nullptr) {
    config.programPath = (dir / "PELZO.EXE").string();
    config.words = std::move(words);
    pc::Machine machine(config);
    machine.dos.setOutput([this](std::string_view s) { output += s; });
    machine.soundBlaster.setSink(&sink);
    if (setUp) setUp(machine);
    // Enter answers the end screen's wait for a key.
    pc::host::KeyScriptPlayer endKey(machine, {}, true);
    pelzo::Program program(machine);
    int code = runWithin(machine, [&] { program.main(); });
    machine.soundBlaster.catchUp();
    attached.clear();  // devices a test added go before the machine they sit in
    return code;
  }
  // Host paths reach the program with "\" for "/", as the runner passes them.
  std::string dosPath(const fs::path& p) const {
    std::string s = p.string();
    for (char& ch : s)
      if (ch == '/') ch = '\\';
    return s;
  }
  std::string modPath() const { return dosPath(dir / "TUNE.MOD"); }

  std::vector<uint8_t> modBytes;
  std::vector<std::unique_ptr<pc::PortDevice>> attached;
  std::string output;
  CaptureSink sink;
};

TEST_F(PlaybackTest, TheCardPlaysTheMixersStreamBlockByBlock) {
  struct Case {
    std::vector<std::string> switches;
    pc::SoundBlasterConfig card;
    uint16_t frequency, halfSize;
    bool stereo, offsetB;
  };
  const pc::SoundBlasterConfig pro{true, 0x220, 7, 3, 2}, plain{true, 0x220, 5, 2, 1},
      sb4{true, 0x240, 7, 4, 5}, onTen{true, 0x220, 10, 3, 2};
  const std::vector<Case> cases = {
      {{}, pro, 16000, 31000, true, true},
      {{"/SB"}, pro, 16000, 31000, false, false},
      {{"/H:22050", "/B:8000"}, plain, 22050, 8000, false, false},
      {{"/H:44000", "/B:20000", "/SB4"}, sb4, 44000, 20000, true, false},
      {{"/H:6000", "/B:1000"}, pro, 6000, 1000, true, true},
      {{"/I:10"}, onTen, 16000, 31000, true, true},  // through the second controller
  };
  for (const Case& c : cases) {
    output.clear();
    sink.data.clear();
    std::vector<std::string> words = {modPath()};
    words.insert(words.end(), c.switches.begin(), c.switches.end());
    pc::MachineConfig config;
    config.soundBlaster = c.card;
    ASSERT_EQ(run(words, config), 0) << output;
    EXPECT_EQ(sink.format.stereo, c.stereo);
    std::vector<uint8_t> stream =
        renderDirect(shortTune(), c.frequency, c.stereo, 40 * c.frequency, c.halfSize);
    std::vector<uint8_t> expected = blocksOf(stream, c.halfSize, c.offsetB);
    ASSERT_GT(sink.data.size(), 3u * c.halfSize) << c.frequency;
    ASSERT_EQ(sink.data.size(), expected.size()) << "frequency " << c.frequency;
    EXPECT_TRUE(sink.data == expected) << "frequency " << c.frequency << " half " << c.halfSize;
  }
}

TEST_F(PlaybackTest, HeadlessRunsWriteTheSameWavOfTheCardsStream) {
  auto render = [&](const std::string& wav) {
    auto parsed = pc::host::parseHostOptions(
        {"--headless", "--limit=120", "--wav=" + wav, (dir / "TUNE.MOD").string(), "/H:22000"});
    EXPECT_EQ(pc::host::runPelzo(
                  *parsed.options, [](std::string_view) {}, [](std::string_view) {}),
              0);
    std::ifstream f(wav, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  };
  std::vector<uint8_t> first = render((dir / "a.wav").string());
  ASSERT_GT(first.size(), 44u + 3 * 31000);
  EXPECT_EQ(render((dir / "b.wav").string()), first) << "deterministic";
  // A Pro card in stereo at 22000 Hz: time constant 233, so 256000000 / (65536 - 233 * 256)
  // bytes a second, two to a frame: 21739 frames a second.
  uint32_t rate = first[24] | first[25] << 8 | first[26] << 16 | first[27] << 24;
  EXPECT_EQ(rate, 21739u);
  EXPECT_EQ(first[22], 2) << "two channels";
  std::vector<uint8_t> expected =
      blocksOf(renderDirect(shortTune(), 22000, true, 40 * 22000, 31000), 31000, true);
  ASSERT_EQ(first.size() - 44, expected.size());
  EXPECT_TRUE(std::equal(first.begin() + 44, first.end(), expected.begin()));
}

// A song on one pattern that breaks after six rows at speed 1: a quarter of a second, less
// than the first half.
ModSpec blipTune() {
  ModSpec tune;
  tune.instruments.push_back({"square", squareWave(64, 16, 90), 0, 64, 0, 32, {}});
  tune.order = {0};
  Pattern p;
  p.at(0, 0) = Cell{428, 1, 0xF, 0x01};
  p.at(2, 1) = Cell{214, 1, 0, 0};
  p.at(5, 2) = Cell{320, 1, 0xD, 0x00};
  tune.patterns = {p};
  return tune;
}

// Whole headless runs end with the song's last frame: every frame up to the one at which the
// first row after the song would be decoded is played, the last row in full, and nothing after
// it. The WAV is what the writer makes of the blocks of the engine's own rendering.
TEST_F(PlaybackTest, HeadlessRunsEndTheirWavWithTheSongsLastFrame) {
  struct Case {
    std::string label;
    ModSpec tune;
    std::vector<std::string> switches;
    std::string card;
    uint16_t frequency;
    uint32_t bytePeriod_ns;  // (256 - time constant) microseconds
    bool stereo, offsetB, blocksStartLeft;
  };
  const std::vector<Case> cases = {
      {"mono", shortTune(), {"/SB"}, "220,7,3.02", 16000, 63000, false, false, false},
      {"mono, /SB4, long blocks",
       shortTune(),
       {"/SB", "/SB4", "/H:8000"},
       "220,7,3.02",
       8000,
       125000,
       false,
       false,
       false},
      {"stereo", shortTune(), {}, "220,7,3.02", 16000, 32000, true, true, false},
      {"stereo, /SB4", shortTune(), {"/SB4"}, "220,7,4.05", 16000, 32000, true, false, true},
      {"stereo, shorter than a half",
       blipTune(),
       {},
       "220,7,3.02",
       16000,
       32000,
       true,
       true,
       false},
      {"mono, shorter than a half",
       blipTune(),
       {"/SB"},
       "220,5,2.01",
       16000,
       63000,
       false,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile((dir / "SONG.MOD").string(), buildMod(c.tune));
    const std::string wav = (dir / "run.wav").string();
    std::vector<std::string> args = {"--headless", "--wav=" + wav, "--sb=" + c.card,
                                     (dir / "SONG.MOD").string()};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    auto parsed = pc::host::parseHostOptions(args);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(pc::host::runPelzo(
                  *parsed.options, [](std::string_view) {}, [](std::string_view) {}),
              0);

    const std::vector<uint8_t> stream =
        renderDirect(c.tune, c.frequency, c.stereo, 600u * c.frequency, 31000);
    ASSERT_LT(stream.size(), 600u * c.frequency) << "the song ended";
    // The expected file: the blocks as the card hands them on. A Pro's left/right order runs
    // on from block to block; a later card starts each block on the left.
    const std::string expectedWav = (dir / "expected.wav").string();
    {
      pc::host::WavWriter w;
      ASSERT_TRUE(w.open(expectedWav));
      const pc::AudioFormat format{c.bytePeriod_ns, c.stereo};
      bool left = true;
      const std::vector<uint8_t> blocks = blocksOf(stream, 31000, c.offsetB);
      for (size_t at = 0; at < blocks.size();) {
        const size_t n = std::min<size_t>(blocks.size() - at, 30999);
        if (c.blocksStartLeft) left = true;
        w.play(blocks.data() + at, static_cast<uint32_t>(n), format, left);
        if (n % 2) left = !left;
        at += n;
      }
    }
    auto bytesOf = [](const std::string& path) {
      std::ifstream f(path, std::ios::binary);
      return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    };
    const std::vector<uint8_t> got = bytesOf(wav), expected = bytesOf(expectedWav);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    const size_t frame = c.stereo ? 2 : 1;
    ASSERT_GT(got.size(), 44 + frame);
    // The data's end: before RIFF's pad byte when it has an odd number of bytes.
    const auto dataEnd = got.begin() + 44 +
                         static_cast<long>(got[40] | got[41] << 8 | got[42] << 16 | got[43] << 24);
    EXPECT_TRUE(std::equal(dataEnd - static_cast<long>(frame), dataEnd,
                           stream.end() - static_cast<long>(frame)))
        << "the sound ends with the song's last frame";
  }
}

// Notes sound at their true pitch: a 16-byte square wave looped, one note a position, each held
// for 16 rows. The pitch heard in the WAV, by its rising edges, is 3546895 / period / 16 Hz at
// every output rate and in both modes.
TEST_F(PlaybackTest, NotesSoundAtTheirTruePitch) {
  const std::vector<uint16_t> periods = {856, 604, 428, 302, 214, 143, 113};
  ModSpec tune;
  std::vector<int8_t> wave(16, 100);
  std::fill(wave.begin() + 8, wave.end(), int8_t{-100});
  tune.instruments.push_back({"tone", wave, 0, 64, 0, 8, {}});
  for (size_t k = 0; k < periods.size(); ++k) {
    Pattern p;
    p.at(0, 0) = Cell{periods[k], 1, 0, 0};
    p.at(15, 1) = Cell{0, 0, 0xD, 0x00};
    tune.patterns.push_back(p);
    tune.order.push_back(static_cast<uint8_t>(k));
  }
  writeFile((dir / "TONE.MOD").string(), buildMod(tune));

  struct Case {
    std::vector<std::string> switches;
    bool stereo;
  };
  for (const Case& c :
       {Case{{"/H:8000", "/SB"}, false}, Case{{"/H:16000"}, true}, Case{{"/H:44000"}, true}}) {
    SCOPED_TRACE(c.switches[0]);
    const std::string wav = (dir / "tone.wav").string();
    std::vector<std::string> args = {"--headless", "--wav=" + wav, (dir / "TONE.MOD").string()};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    auto parsed = pc::host::parseHostOptions(args);
    ASSERT_TRUE(parsed.options) << parsed.error;
    ASSERT_EQ(pc::host::runPelzo(
                  *parsed.options, [](std::string_view) {}, [](std::string_view) {}),
              0);
    std::ifstream f(wav, std::ios::binary);
    const std::vector<uint8_t> file(std::istreambuf_iterator<char>(f), {});
    ASSERT_GT(file.size(), 44u);
    const uint32_t rate = file[24] | file[25] << 8 | file[26] << 16 | file[27] << 24;
    // Channel 1 is the only one sounding: in stereo it is the second byte of a frame.
    const size_t frameBytes = c.stereo ? 2 : 1;
    std::vector<uint8_t> channel;
    for (size_t at = 44 + frameBytes - 1; at < file.size(); at += frameBytes)
      channel.push_back(file[at]);
    // The song starts where the sound first leaves silence; each note lasts 16 rows of 6 ticks.
    const size_t start = static_cast<size_t>(
        std::find_if(channel.begin(), channel.end(), [](uint8_t b) { return b != 128; }) -
        channel.begin());
    const size_t perTick = (rate + 25) / 50;
    const size_t note = 16 * 6 * perTick;
    for (size_t k = 0; k < periods.size(); ++k) {
      // Rising edges in the note's middle, a tenth of a second clear of either end.
      const size_t from = start + k * note + rate / 10, to = start + (k + 1) * note - rate / 10;
      ASSERT_LE(to, channel.size());
      size_t first = 0, last = 0, edges = 0;
      for (size_t i = from; i < to; ++i) {
        if (channel[i - 1] < 128 && channel[i] > 128) {
          if (edges++ == 0) first = i;
          last = i;
        }
      }
      ASSERT_GT(edges, 100u) << periods[k];
      const double heard = double(edges - 1) * rate / double(last - first);
      const double expected = 3546895.0 / periods[k] / 16;
      EXPECT_NEAR(heard / expected, 1.0, 0.0005)
          << "period " << periods[k] << ": " << heard << " Hz for " << expected << " Hz";
    }
  }
}

TEST_F(PlaybackTest, AHeadlessRunOfASongThatNeverEndsStopsAtItsLimit) {
  const std::string wav = (dir / "loop.wav").string();
  auto parsed = pc::host::parseHostOptions(
      {"--headless", "--limit=20", "--wav=" + wav, (dir / "TUNE.MOD").string(), "/L", "/SB"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  std::string out;
  EXPECT_EQ(pc::host::runPelzo(
                *parsed.options, [&](std::string_view s) { out += s; }, [](std::string_view) {}),
            0);
  // Mono at time constant 193; the sound starts after the two seconds of the report and the
  // building of the playback screen.
  double seconds = double(fs::file_size(wav) - 44) / 15873;
  EXPECT_GT(seconds, 16.0);
  EXPECT_LT(seconds, 23.0);
  EXPECT_NE(out.rfind("PELZO Version " PELZO_VERSION), 0u) << "the program ended its own way";
}

TEST_F(PlaybackTest, ACaptureThatCannotBeWrittenInFullEndsTheRunWithCode2) {
  std::string err;
  auto runWith = [&](const std::string& option) {
    err.clear();
    auto parsed = pc::host::parseHostOptions(
        {"--headless", "--limit=3", option, (dir / "TUNE.MOD").string()});
    return pc::host::runPelzo(
        *parsed.options, [](std::string_view) {}, [&](std::string_view s) { err += s; });
  };
  EXPECT_EQ(runWith("--trace=/dev/full"), 2);
  EXPECT_NE(err.find("trace"), std::string::npos) << err;
  EXPECT_EQ(runWith("--wav=/dev/full"), 2);
  EXPECT_NE(err.find("WAV"), std::string::npos) << err;
  EXPECT_EQ(runWith("--shot=1:/dev/full"), 2);
  EXPECT_NE(err.find("/dev/full"), std::string::npos) << err;
  EXPECT_EQ(runWith("--trace=" + (dir / "t.txt").string()), 0) << err;
}

TEST_F(PlaybackTest, ConsoleReportOfAWholeRun) {
  ASSERT_EQ(run({modPath()}), 0);
  const std::string banner =
      "PELZO Version " PELZO_VERSION
      " SOUNDBLASTER(PRO) MODPlayer - Linux edition, on its own virtual PC\r\n";
  std::string name = modPath();
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(output, banner +
                        "XMS interface found. Version 3.0, Revision 3.95.\r\n\r\n"
                        "SOUNDBLASTER PRO (Version 3.2), Adress: $220, IRQ: 7\r\n"
                        "output frequency: 16000hz.\r\n"
                        "playing " +
                        name +
                        ".\r\n\r\n"
                        "press [ESC] to cancel playing...\r\n\r\n" +
                        banner);
}

TEST_F(PlaybackTest, LoadFailuresEndWithTheirMessage) {
  struct Case {
    std::vector<std::string> words;
    pc::MachineConfig config;
    std::string message;
    int exitCode;
  };
  pc::MachineConfig noCard;
  noCard.soundBlaster.present = false;
  pc::MachineConfig smallHeap;  // no XMS, and the file does not fit beside 10 KB
  smallHeap.xms = false;
  smallHeap.conventionalKb = 24;
  pc::MachineConfig noUpperMemory;  // blocks run out while samples are stored
  noUpperMemory.umbKb = 0;
  noUpperMemory.conventionalKb = 6;
  const std::vector<Case> cases = {
      {{dosPath(dir / "MISSING.MOD")}, {}, "An error occured : file not found!\r\n", 1},
      {{"x", "/I:7"},
       noCard,
       "An error occured : there seems to be no SOUNDBLASTER CARD installed in your system!\r\n",
       1},
      {{modPath()}, smallHeap, "An error occured : not enough memory to load module!\r\n", 1},
      {{modPath()},
       noUpperMemory,
       "An error occured: not enough memory to load the module.\r\n",
       1},
  };
  for (const Case& c : cases) {
    output.clear();
    EXPECT_EQ(run(c.words, c.config), c.exitCode) << c.message;
    ASSERT_GE(output.size(), c.message.size());
    EXPECT_EQ(output.substr(output.size() - c.message.size()), c.message) << output;
    EXPECT_EQ(output.find("press [ESC]"), std::string::npos);
  }
}

TEST_F(PlaybackTest, ACardThatAnswersOnlyTheResetCountsAsNoCard) {
  for (bool neverAnswers : {true, false}) {
    output.clear();
    pc::MachineConfig config;
    config.soundBlaster.present = false;
    testing_support::FakeDsp::Setup setup;
    setup.answersVersion = !neverAnswers;
    setup.alwaysBusy = !neverAnswers;
    EXPECT_EQ(run({modPath(), "/I:5"}, config,
                  [&](pc::Machine& m) {
                    attached.push_back(std::make_unique<testing_support::FakeDsp>(m, setup));
                  }),
              1);
    EXPECT_NE(output.find("there seems to be no SOUNDBLASTER CARD installed in your system!"),
              std::string::npos)
        << output;
  }
}

TEST_F(PlaybackTest, BothInterruptMasksArePutBackAfterACardOnLineTen) {
  pc::MachineConfig config;
  config.soundBlaster = pc::SoundBlasterConfig{true, 0x220, 10, 3, 2};
  uint8_t master = 0, slave = 0, masterAtStart = 0, slaveAtStart = 0;
  ASSERT_EQ(run({modPath(), "/I:10"}, config,
                [&](pc::Machine& m) {
                  masterAtStart = m.pic.mask(0);
                  slaveAtStart = m.pic.mask(1);
                  m.dos.setExitProc(m.cpu.registerRoutine("masks at exit", [&, &m = m](pc::Regs&) {
                    master = m.pic.mask(0);
                    slave = m.pic.mask(1);
                  }));
                }),
            0);
  EXPECT_NE(output.find("press [ESC]"), std::string::npos);
  EXPECT_EQ(master, masterAtStart);
  EXPECT_EQ(slave, slaveAtStart);
}

TEST_F(PlaybackTest, LoopingPlaysUntilEscapeEndsTheLoop) {
  const uint64_t escapeAt_ns = 60'000'000'000ull;  // far beyond the tune's 15 seconds
  uint64_t endedAt = 0;
  int code = run({modPath(), "/L"}, {}, [&](pc::Machine& m) {
    m.clock.scheduleAt(escapeAt_ns, [&m] {
      m.keyboard.press({0x01, false});
      m.keyboard.release({0x01, false});
    });
    m.dos.setExitProc(m.cpu.registerRoutine(
        "note end", [&endedAt, &m](pc::Regs&) { endedAt = m.clock.now_ns(); }));
  });
  EXPECT_EQ(code, 0);
  EXPECT_GT(endedAt, escapeAt_ns);
  EXPECT_LT(endedAt, escapeAt_ns + 2'000'000'000ull) << "Escape ends the loop at its next pass";
  EXPECT_GT(sink.data.size(), 16000u * 55) << "the song went round more than once";
}

// Only the first block (or one after an underrun) sets the time constant; the Pro's output
// register gets the stereo bit and, without /FLT, the filter bypass, and is put back at the end.
TEST_F(PlaybackTest, TimeConstantOnlyBeforeTheFirstBlockAndTheProRegisterPutBack) {
  struct DspWrites : pc::Cpu::PortObserver {
    void portAccess(uint64_t, uint16_t port, uint8_t value, bool write) override {
      if (write && port == 0x22C) bytes.push_back(value);
    }
    std::vector<uint8_t> bytes;
  };
  struct Case {
    std::vector<std::string> switches;
    uint8_t duringPlay;
  };
  for (const Case& c : {Case{{}, 0x22}, Case{{"/FLT"}, 0x02}}) {
    DspWrites dsp;
    uint8_t atStart = 0xFF, during = 0xFF, atEnd = 0xFF;
    pc::MachineConfig config;
    config.soundBlaster = pc::SoundBlasterConfig{true, 0x220, 7, 3, 2};
    std::vector<std::string> words = {modPath()};
    words.insert(words.end(), c.switches.begin(), c.switches.end());
    ASSERT_EQ(run(words, config,
                  [&](pc::Machine& m) {
                    atStart = m.soundBlaster.mixerRegister(0x0E);
                    m.clock.scheduleAt(5'000'000'000ull,
                                       [&] { during = m.soundBlaster.mixerRegister(0x0E); });
                    m.dos.setExitProc(m.cpu.registerRoutine("register at exit", [&](pc::Regs&) {
                      atEnd = m.soundBlaster.mixerRegister(0x0E);
                    }));
                    m.cpu.setPortObserver(&dsp);
                  }),
              0);
    EXPECT_EQ(during, c.duringPlay);
    EXPECT_EQ(atEnd, atStart);
    // 31000-byte halves: each block is programmed with length 30998 (7916h).
    const std::vector<uint8_t> first = {0x40, 224, 0x48, 0x16, 0x79, 0x91};
    const std::vector<uint8_t> next = {0x48, 0x16, 0x79, 0x91};
    auto at = std::search(dsp.bytes.begin(), dsp.bytes.end(), first.begin(), first.end());
    ASSERT_NE(at, dsp.bytes.end());
    size_t blocks = 0;
    for (auto it = at + static_cast<long>(first.size());
         it + static_cast<long>(next.size()) <= dsp.bytes.end() &&
         std::equal(next.begin(), next.end(), it);
         it += static_cast<long>(next.size()))
      ++blocks;
    EXPECT_GE(blocks, 5u) << "the later blocks send the length and the start command alone";
    EXPECT_EQ(std::count(dsp.bytes.begin(), dsp.bytes.end(), 0x40), 1);
  }
}

}  // namespace
