// The host side of the sound card: key scripts, --sb, the WAV capture, and a DOS-style program
// that plays through DMA and the DSP into a WAV file; the real-time pacer's virtual time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/machine/key_script.h"
#include "host/machine/port_trace.h"
#include "host/machine/realtime_pacer.h"
#include "host/machine/wav_writer.h"
#include "host/player/host_options.h"
#include "platform/machine.h"
#include "tests/support/bounded_run.h"

namespace pc::host {
// A key event in a failing expectation, as a script writes it.
void PrintTo(const KeyEvent& event, std::ostream* out) {
  *out << formatKeyEvent(event);
}
}  // namespace pc::host

namespace {

using pc::host::KeyEvent;
using pc::host::parseKeyScript;

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
  return uint16_t(b[at] | (b[at + 1] << 8));
}
std::string tempPath(const std::string& name) {
  return ::testing::TempDir() + "pelzo_" + name;
}

TEST(KeyScriptTest, ParsesTimesKeysAndActions) {
  auto r = parseKeyScript("  4:right- 2.5:RIGHT+\t10:Esc 0.25:kpplus+ 1:HOME ");
  ASSERT_TRUE(r.events) << r.error;
  pc::ScanKey right{0x4D, true}, esc{0x01, false}, plus{0x4E, false}, home{0x47, true};
  std::vector<KeyEvent> want{{250'000'000, plus, true},     {1'000'000'000, home, true},
                             {1'050'000'000, home, false},  {2'500'000'000, right, true},
                             {4'000'000'000, right, false}, {10'000'000'000, esc, true},
                             {10'050'000'000, esc, false}};
  EXPECT_EQ(*r.events, want);
  EXPECT_TRUE(parseKeyScript("").events->empty());
  // Nine decimals, as --shot takes them, whatever the number of whole seconds.
  auto precise = parseKeyScript("100.123456789:ESC+");
  ASSERT_TRUE(precise.events) << precise.error;
  EXPECT_EQ(precise.events->front().time_ns, 100'123'456'789ull);
  // Every key the player uses has a name.
  for (const char* name : {"ESC",   "1",      "2",      "3",       "4",     "T",    "O",  "P",
                           "ENTER", "LSHIFT", "RSHIFT", "F1",      "F10",   "HOME", "UP", "DOWN",
                           "LEFT",  "RIGHT",  "KPPLUS", "KPMINUS", "SPACE", "Z",    "0"})
    EXPECT_TRUE(pc::host::keyByName(name)) << name;
}

// A script keeps a tap as one item and makes its release as it is read: events at the same time
// still come in the order of the script (a tap's release before a later item), as they did
// when every tap was two events put in order at once, and every kind of event reads back as it
// was written.
TEST(KeyScriptTest, EventsComeInTheOrderOfTheScript) {
  const pc::ScanKey a = *pc::host::keyByName("A"), b = *pc::host::keyByName("B");
  struct Case {
    const char* script;
    std::vector<KeyEvent> events;
  };
  const Case cases[] = {
      {"1:A 1.05:B",
       {{1'000'000'000, a, true},
        {1'050'000'000, a, false},
        {1'050'000'000, b, true},
        {1'100'000'000, b, false}}},
      {"1.05:B 1:A",
       {{1'000'000'000, a, true},
        {1'050'000'000, b, true},
        {1'050'000'000, a, false},
        {1'100'000'000, b, false}}},
      {"2:B- 1:A 2:B+",
       {{1'000'000'000, a, true},
        {1'050'000'000, a, false},
        {2'000'000'000, b, false},
        {2'000'000'000, b, true}}},
  };
  for (const Case& c : cases) {
    auto r = parseKeyScript(c.script);
    ASSERT_TRUE(r.events) << r.error;
    EXPECT_EQ(r.events->events(), c.events) << c.script;
    EXPECT_EQ(r.events->size(), c.events.size()) << c.script;
  }
  const std::vector<KeyEvent> kinds = {
      {0, {0x7F, true}, true},
      {1, {0x4D, true}, false},
      {2, {}, true, SIGQUIT},
      {3, {}, true, 0, pc::host::HostCommand::kPrevious},
      {1'000'000'999'999'999, {0x01, false}, false},
  };
  EXPECT_EQ(pc::host::KeyScript(kinds).events(), kinds);
}

// A "#" that begins a word begins a comment, to the end of its line; a comment line of the
// form "# NAME: VALUE" is a note, which a record's header is made of.
TEST(KeyScriptTest, CommentsAndNotes) {
  auto r = parseKeyScript(
      "# A record.\n# version: 1.2\n  #  settings file :  /S /L  \r\n1:ESC+ # pressed: here\n"
      "#no-colon\n# a:b: c\n2:ESC- #3:ESC\n# end: 2.5");
  ASSERT_TRUE(r.events) << r.error;
  pc::ScanKey esc{0x01, false};
  EXPECT_EQ(*r.events,
            (std::vector<KeyEvent>{{1'000'000'000, esc, true}, {2'000'000'000, esc, false}}));
  using Note = pc::host::ScriptNote;
  EXPECT_EQ(r.notes,
            (std::vector<Note>{
                {"version", "1.2"}, {"settings file", "/S /L"}, {"a", "b: c"}, {"end", "2.5"}}));
  EXPECT_TRUE(parseKeyScript("1:ESC # 2:ESC").events->size() == 2)
      << "a comment in a --keys script";
  auto glued = parseKeyScript("1:ESC#");
  EXPECT_FALSE(glued.events) << "a # inside a word is part of it";
}

// A UTF-8 byte-order mark at the start, as some editors write one, is skipped; an error quotes
// a short excerpt of what it found, its bytes outside printable ASCII escaped, whatever came.
TEST(KeyScriptTest, ByteOrderMarksAndErrorsOnStrangeBytes) {
  auto marked = parseKeyScript(
      "\xEF\xBB\xBF"
      "1:ESC\n");
  ASSERT_TRUE(marked.events) << marked.error;
  EXPECT_EQ(marked.events->size(), 2u);
  const std::string huge(5'000'000, 'X');
  struct Case {
    std::string script;
    const char* says;
  };
  const Case cases[] = {
      {"1:ESC \xEF\xBB\xBF"
       "2:ESC",
       "line 1: '\\xEF\\xBB\\xBF2:ESC' has no valid time"},
      {"1:ESC\n\n3:" + huge, "line 3: unknown key 'XXXXXXXX"},
      {huge, "line 1: 'XXXXXXXX"},
      {huge + ":ESC", "has no valid time"},
      {"2:\x1B[31mRED\x7F", "unknown key '\\x1B[31mRED\\x7F' in '2:\\x1B[31mRED\\x7F'"},
      {"1:\xC3\xA9", "unknown key '\\xC3\\xA9'"},
  };
  for (const Case& c : cases) {
    auto r = parseKeyScript(c.script);
    ASSERT_FALSE(r.events) << c.says;
    EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    EXPECT_LT(r.error.size(), 160u) << c.says;
    for (char ch : r.error)
      EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "printable ASCII only: " << r.error;
  }
}

TEST(KeyScriptTest, MalformedScriptsAreOneLineErrors) {
  for (const char* bad : {"ESC", "2.5", "x:ESC", "1:", "1:FOO", "-1:ESC", "1.:ESC", ".5:ESC",
                          "1:ESC*", "1:ESC+-", "99999999:ESC", "1,5:ESC"}) {
    auto r = parseKeyScript(bad);
    EXPECT_FALSE(r.events) << bad;
    EXPECT_EQ(r.error.rfind("pelzo: --keys: ", 0), 0u) << bad;
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << bad;
  }
  auto viaOptions = pc::host::parseHostOptions({"--keys=1:ESC 2:NOPE"});
  EXPECT_FALSE(viaOptions.options);
  EXPECT_FALSE(pc::host::parseHostOptions({"--keys"}).options) << "no script at all";
}

TEST(HostSoundOptionsTest, CardOption) {
  struct Case {
    std::string value;
    bool ok;
    pc::SoundBlasterConfig want;
  };
  for (const Case& c :
       {Case{"220,7,3.02", true, {true, 0x220, 7, 3, 2}},
        Case{"0x240,5,4.05", true, {true, 0x240, 5, 4, 5}},
        Case{"210h,10,2.01", true, {true, 0x210, 10, 2, 1}},
        Case{"none", true, {false, 0x220, 7, 3, 2}}, Case{"270,7,3.02", false, {}},
        Case{"225,7,3.02", false, {}}, Case{"220,4,3.02", false, {}}, Case{"220,7,3", false, {}},
        Case{"220,7,5.00", false, {}}, Case{"220,7", false, {}}, Case{"", false, {}}}) {
    auto r = pc::host::parseHostOptions({"--sb=" + c.value});
    ASSERT_EQ(bool(r.options), c.ok) << c.value << " " << r.error;
    if (!c.ok) continue;
    const auto& g = r.options->soundBlaster;
    EXPECT_EQ(g.present, c.want.present) << c.value;
    if (!g.present) continue;
    EXPECT_EQ(g.base, c.want.base) << c.value;
    EXPECT_EQ(g.irq, c.want.irq) << c.value;
    EXPECT_EQ(g.major, c.want.major) << c.value;
    EXPECT_EQ(g.minor, c.want.minor) << c.value;
  }
}

// The file a capture is written to until it takes its name: ".NAME.XXXXXX" in its folder.
std::string temporaryOf(const std::string& path) {
  const std::filesystem::path target(path);
  const std::string prefix = "." + target.filename().string() + ".";
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path()))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) return entry.path().string();
  return {};
}

TEST(WavWriterTest, HeaderAndBytesAreCurrentAfterEveryChunk) {
  std::string path = tempPath("mono.wav");
  std::remove(path.c_str());
  pc::host::WavWriter w;
  ASSERT_TRUE(w.open(path));
  pc::AudioFormat mono{63'000, false};  // 15873.0158 Hz
  std::vector<uint8_t> a{1, 2, 3, 4, 5}, b{6, 7, 8};
  w.play(a.data(), 5, mono, true);
  EXPECT_FALSE(std::filesystem::exists(path)) << "the name comes at the end";
  auto prefix = readFile(temporaryOf(path));  // what a killed run would leave
  ASSERT_EQ(prefix.size(), 49u);
  EXPECT_EQ(le32(prefix, 40), 5u);
  EXPECT_EQ(le32(prefix, 4), 41u);
  w.play(b.data(), 3, mono, true);
  w.close();
  EXPECT_EQ(temporaryOf(path), "") << "renamed";
  auto f = readFile(path);
  ASSERT_EQ(f.size(), 52u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le16(f, 20), 1);       // PCM
  EXPECT_EQ(le16(f, 22), 1);       // channels
  EXPECT_EQ(le32(f, 24), 15873u);  // rate, rounded
  EXPECT_EQ(le32(f, 28), 15873u);  // bytes a second
  EXPECT_EQ(le16(f, 32), 1);       // block align
  EXPECT_EQ(le16(f, 34), 8);       // bits
  EXPECT_EQ(std::string(f.begin() + 36, f.begin() + 40), "data");
  EXPECT_EQ(le32(f, 40), 8u);
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 44, f.end()),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(w.failed());
}

TEST(WavWriterTest, StereoSidesStayOnTheirSides) {
  std::string path = tempPath("stereo.wav");
  pc::host::WavWriter w;
  ASSERT_TRUE(w.open(path));
  pc::AudioFormat stereo{32'000, true};  // 31250 bytes, 15625 frames a second
  std::vector<uint8_t> a{10, 20, 11}, b{21, 12, 22}, c{13, 23, 14};
  w.play(a.data(), 3, stereo, true);   // L R L
  w.play(b.data(), 3, stereo, false);  // R L R: the flip-flop ran on
  w.play(c.data(), 3, stereo, true);   // L R L: a card that restarts on the left
  w.close();
  auto f = readFile(path);
  EXPECT_EQ(le16(f, 22), 2);
  EXPECT_EQ(le32(f, 24), 15625u);
  EXPECT_EQ(le32(f, 28), 31250u);
  // After six bytes the file expects a left byte, and the restart gives one: nothing to fill.
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 44, f.end()),
            (std::vector<uint8_t>{10, 20, 11, 21, 12, 22, 13, 23, 14, 0}))
      << "nine bytes and RIFF's pad byte";
  std::vector<uint8_t> d{15, 25, 16};
  ASSERT_TRUE(w.open(path));
  w.play(a.data(), 3, stereo, true);  // L R L
  w.play(d.data(), 3, stereo, true);  // L again: the right side holds 20
  w.close();
  f = readFile(path);
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 44, f.end()),
            (std::vector<uint8_t>{10, 20, 11, 20, 15, 25, 16, 0}))
      << "seven bytes and RIFF's pad byte";
}

// A data chunk of an odd size is followed by a pad byte: the file's size counts it, the data's
// does not. A file of even data has none.
TEST(WavWriterTest, AnOddNumberOfBytesIsPadded) {
  const std::string path = tempPath("odd.wav");
  for (uint32_t count : {5u, 6u}) {
    pc::host::WavWriter w;
    ASSERT_TRUE(w.open(path));
    const std::vector<uint8_t> bytes(count, 0x90);
    w.play(bytes.data(), count, pc::AudioFormat{63'000, false}, true);
    w.close();
    const auto f = readFile(path);
    const size_t pad = count % 2;
    ASSERT_EQ(f.size(), 44u + count + pad) << count;
    EXPECT_EQ(le32(f, 4), 36u + count + pad) << count;
    EXPECT_EQ(le32(f, 40), count) << count;
    if (pad) {
      EXPECT_EQ(f.back(), 0);
    }
    EXPECT_FALSE(w.failed());
  }
}

// A file that cannot seek (a pipe) gets one header, with the first sound's format and the sizes
// of a stream; one that gets no sound at all gets its header at the end, with its true sizes.
TEST(WavWriterTest, APipeGetsOneHeaderWhenTheFormatIsKnown) {
  for (bool sound : {true, false}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pc::host::WavWriter w;
    ASSERT_TRUE(w.open("/dev/fd/" + std::to_string(fds[1])));
    close(fds[1]);
    w.setEmptyFormat(22050, true);
    std::vector<uint8_t> bytes{1, 2, 3, 4};
    if (sound) w.play(bytes.data(), 4, pc::AudioFormat{32'000, true}, true);
    w.close();
    std::vector<uint8_t> f(200);
    f.resize(static_cast<size_t>(std::max<ssize_t>(read(fds[0], f.data(), f.size()), 0)));
    close(fds[0]);
    ASSERT_EQ(f.size(), sound ? 48u : 44u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
    EXPECT_EQ(le16(f, 22), 2);
    EXPECT_EQ(le32(f, 24), sound ? 15625u : 22050u);
    EXPECT_EQ(le32(f, 4), sound ? 0xFFFFFFFFu : 36u);
    EXPECT_EQ(le32(f, 40), sound ? 0xFFFFFFFFu : 0u);
    EXPECT_FALSE(w.failed());
  }
}

TEST(WavWriterTest, UnwritableFileIsReported) {
  pc::host::WavWriter w;
  EXPECT_FALSE(w.open("/nonexistent-dir/x.wav"));
  EXPECT_FALSE(w.open("/dev/full")) << "created, but not even the header fits";
}

TEST(PortTraceTest, AWriteThatFailsIsReportedAtClose) {
  pc::host::PortTrace trace;
  ASSERT_TRUE(trace.open("/dev/full", nullptr));
  trace.portAccess(1000, 0x22C, 0xD1, true);
  EXPECT_FALSE(trace.close());
  std::string path = tempPath("trace_ok.txt");
  ASSERT_TRUE(trace.open(path, nullptr));
  trace.portAccess(1000, 0x22C, 0xD1, true);
  EXPECT_TRUE(trace.close());
}

TEST(PortTraceTest, EveryAccessWithItsTimeAndIgnoredCommandsMarked) {
  std::string path = tempPath("trace.txt");
  pc::Machine m;
  pc::host::PortTrace trace;
  ASSERT_TRUE(trace.open(path, &m.soundBlaster));
  m.cpu.setPortObserver(&trace);
  m.cpu.cli();  // no timer interrupt in between
  m.cpu.out(0x22C, 0xD1);
  m.clock.advanceTo(1'500'000'000);
  m.cpu.in(0x22C);
  m.cpu.out(0x22C, 0x99);  // no such command
  m.cpu.setPortObserver(nullptr);
  m.cpu.in(0x22E);
  trace.close();
  auto text = readFile(path);
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "0.000001000 out 022C D1\n"
            "1.500001000 in  022C 7F\n"
            "1.500002000 out 022C 99  ; DSP command ignored\n");
}

// A small DOS-style player: it programs DMA channel 1 and the DSP for blocks from two
// buffers, and its interrupt handler acknowledges the card and starts the next block, until
// it has queued `blocks` blocks. P pauses the card while held (D0h on press, D4h on release).
struct PlayerRun {
  std::vector<uint8_t> queued;  // every byte handed to the card, in order
  uint64_t end_ns = 0;
};

PlayerRun runTestPlayer(const std::string& wavPath, const pc::SoundBlasterConfig& card, bool stereo,
                        uint32_t blockBytes, int blocks, const std::string& keys) {
  pc::MachineConfig config;
  config.soundBlaster = card;
  pc::Machine m(config);
  pc::host::WavWriter wav;
  EXPECT_TRUE(wav.open(wavPath));
  m.soundBlaster.setSink(&wav);
  auto script = parseKeyScript(keys);
  pc::host::KeyScriptPlayer player(m, *script.events, true);
  PlayerRun run;
  const uint16_t base = card.base;
  const uint32_t buffers[2] = {0x30000, 0x40000};
  int started = 0, finished = 0;
  auto dspWrite = [&](uint8_t v) {
    while (m.cpu.in(base + 0x0C) & 0x80) {
    }
    m.cpu.out(base + 0x0C, v);
  };
  auto startBlock = [&] {
    uint32_t at = buffers[started % 2];
    for (uint32_t i = 0; i < blockBytes; ++i) {
      // Left bytes count up from 0x20, right bytes down from 0xE0; each block its own run.
      uint8_t v = stereo && (run.queued.size() % 2)
                      ? uint8_t(0xE0 - (run.queued.size() / 2) % 64)
                      : uint8_t(0x20 + (run.queued.size() / (stereo ? 2 : 1)) % 64);
      m.memory.write8(at + i, v);
      run.queued.push_back(v);
    }
    uint16_t n = uint16_t(blockBytes - 1);
    m.cpu.out(0x0A, 5);
    m.cpu.out(0x0C, 0);
    m.cpu.out(0x0B, 0x49);
    m.cpu.out(0x02, uint8_t(at));
    m.cpu.out(0x02, uint8_t(at >> 8));
    m.cpu.out(0x83, uint8_t(at >> 16));
    m.cpu.out(0x03, uint8_t(n));
    m.cpu.out(0x03, uint8_t(n >> 8));
    m.cpu.out(0x0A, 1);
    dspWrite(0x14);
    dspWrite(uint8_t(n));
    dspWrite(uint8_t(n >> 8));
    ++started;
  };
  uint8_t vec = uint8_t(card.irq < 8 ? 8 + card.irq : 0x70 + card.irq - 8);
  m.cpu.setVector(vec, m.cpu.registerRoutine("card", [&](pc::Regs&) {
    m.cpu.in(base + 0x0E);
    ++finished;
    if (started < blocks) startBlock();
    m.cpu.out(0x20, 0x20);
  }));
  pc::FarPtr biosKeyboard = m.cpu.vector(9);
  m.cpu.setVector(9, m.cpu.registerRoutine("keys", [&](pc::Regs&) {
    uint8_t code = m.cpu.in(0x60);
    if (code == 0x19) dspWrite(0xD0);
    if (code == 0x99) dspWrite(0xD4);
    m.cpu.out(0x20, 0x20);
  }));
  int code = pelzo::test::runWithin(m, [&] {
    m.cpu.cli();
    m.cpu.out(base + 6, 1);
    m.cpu.in(base + 6);
    m.cpu.out(base + 6, 0);
    while (!(m.cpu.in(base + 0x0E) & 0x80)) {
    }
    EXPECT_EQ(m.cpu.in(base + 0x0A), 0xAA);
    dspWrite(0xD1);
    if (stereo) {
      m.cpu.out(base + 4, 0x0E);
      m.cpu.out(base + 5, uint8_t(m.cpu.in(base + 5) | 0x02));
    }
    dspWrite(0x40);
    dspWrite(stereo ? 224 : 193);
    m.cpu.out(0x21, uint8_t(m.cpu.in(0x21) & ~(1u << card.irq)));
    startBlock();
    m.cpu.sti();
    while (finished < blocks) m.cpu.hlt();
    // Then wait for a key at the BIOS: nothing is scripted, so Enter comes a second later.
    m.cpu.setVector(9, biosKeyboard);
    pc::Regs r;
    r.ax = 0;
    uint64_t waitFrom = m.clock.now_ns();
    m.cpu.interrupt(0x16, r);
    EXPECT_EQ(r.ax, 0x1C0D);
    EXPECT_GE(m.clock.now_ns() - waitFrom, 1'000'000'000u);
  });
  EXPECT_EQ(code, 0);
  run.end_ns = m.clock.now_ns();
  wav.close();
  return run;
}

// The bytes of a WAV file's data chunk, without its pad byte.
std::vector<uint8_t> wavData(const std::vector<uint8_t>& f) {
  return std::vector<uint8_t>(f.begin() + 44, f.begin() + 44 + le32(f, 40));
}

TEST(SoundProgramTest, WavHoldsExactlyTheBytesQueuedWithTheirSidesAndRate) {
  std::string path = tempPath("program_stereo.wav");
  PlayerRun run = runTestPlayer(path, {true, 0x220, 7, 3, 2}, true, 1001, 5, "");
  auto f = readFile(path);
  ASSERT_GE(f.size(), 44u);
  EXPECT_EQ(le16(f, 22), 2);
  EXPECT_EQ(le32(f, 24), 15625u);
  const std::vector<uint8_t> data = wavData(f);
  EXPECT_EQ(data, run.queued) << "blocks of odd length keep the sides running on a Pro";
  for (size_t i = 0; i < data.size(); ++i)
    ASSERT_EQ(data[i] >= 0x80, i % 2 == 1) << "byte " << i << " on the wrong side";

  PlayerRun mono = runTestPlayer(path, {true, 0x240, 5, 2, 1}, false, 800, 4, "");
  f = readFile(path);
  EXPECT_EQ(le16(f, 22), 1);
  EXPECT_EQ(le32(f, 24), 15873u);
  EXPECT_EQ(wavData(f), mono.queued);
}

TEST(SoundProgramTest, HeadlessRunsGiveByteIdenticalWavs) {
  std::string a = tempPath("run_a.wav"), b = tempPath("run_b.wav");
  PlayerRun first = runTestPlayer(a, {true, 0x220, 7, 4, 5}, true, 2000, 6, "0.1:P+ 0.4:P-");
  PlayerRun second = runTestPlayer(b, {true, 0x220, 7, 4, 5}, true, 2000, 6, "0.1:P+ 0.4:P-");
  auto fa = readFile(a), fb = readFile(b);
  EXPECT_EQ(fa, fb);
  EXPECT_EQ(first.end_ns, second.end_ns);
  // The file holds the bytes queued, with the 0.3 s the transfer was halted as silence.
  std::vector<uint8_t> heard = wavData(fa);
  auto at = std::mismatch(heard.begin(), heard.end(), first.queued.begin(), first.queued.end());
  const long gap = 300'000'000 / 32'000 / 2 * 2;  // whole stereo frames
  ASSERT_GE(heard.end() - at.first, gap);
  EXPECT_TRUE(std::all_of(at.first, at.first + gap, [](uint8_t byte) { return byte == 128; }));
  heard.erase(at.first, at.first + gap);
  EXPECT_EQ(heard, first.queued);
  // 12000 bytes at 32 us, held up by the 0.3 s pause, then the second's wait for Enter.
  EXPECT_GE(first.end_ns, 12000u * 32'000u + 300'000'000u + 1'000'000'000u);
}

// In real time the machine still sees every change of a device it polls: a program that
// waits for 35 vertical retraces, each a pulse of a few scan lines, waits half a second.
TEST(RealTimePacerTest, APolledPulseIsNeverSkipped) {
  pc::host::RealTimePacer pacer;
  pc::Machine m;
  m.cpu.setPacer(&pacer);
  pc::Regs r;
  r.ax = 0x0013;
  m.cpu.interrupt(0x10, r);
  const uint64_t start = m.clock.now_ns();
  for (int frame = 0; frame < 35; ++frame) {
    while (m.cpu.in(0x3DA) & 0x08) {
    }
    while (!(m.cpu.in(0x3DA) & 0x08)) {
    }
  }
  const double waited_s = double(m.clock.now_ns() - start) / 1e9;
  EXPECT_NEAR(waited_s, 35 * static_cast<double>(m.vga.framePeriod_ns()) / 1e9, 0.03);
}

// Virtual time across a trim of the pacer's rate, on a host clock of the test's own that moves
// only while the pacer waits: a clock event every 10 ms, and the service trims the rate as the
// audio bridge does once a second of host time has passed. Virtual time goes on from where it
// was (no jump back, which would stall the machine, nor forward) at the new rate, and the
// machine waits exactly as long as the host's clock needs to reach each event. A machine that
// would wait far too long is named at once, without the wait.
TEST(RealTimePacerTest, VirtualTimeGoesOnAtTheTrimmedRate) {
  constexpr uint64_t kTrimAt_ns = 1'000'000'000, kEnd_ns = 2'000'000'000;
  constexpr uint64_t kStep_ns = 10'000'000, kHost0_ns = 5'000'000'000'000;
  // Far more host time than any rate here needs for kEnd_ns of virtual time.
  constexpr uint64_t kStalled_ns = 10 * kEnd_ns;
  for (double rate : {1.005, 0.995, 0.5}) {
    uint64_t host_ns = kHost0_ns;
    pc::host::RealTimePacer pacer([&] { return host_ns; });
    pacer.setWaiter([&](uint64_t wait_ns) {
      if (host_ns - kHost0_ns > kStalled_ns)
        throw std::runtime_error("stalled: the machine waited more than " +
                                 std::to_string(kStalled_ns / 1'000'000'000) +
                                 " s of host time for " + std::to_string(kEnd_ns / 1'000'000'000) +
                                 " s of its own, at rate " + std::to_string(pacer.rate()));
      host_ns += wait_ns;
      return false;
    });
    uint64_t trimHost_ns = 0, trimVirtual_ns = 0, afterTrim_ns = 0;
    pacer.setService([&] {
      if (trimHost_ns != 0 || host_ns - kHost0_ns < kTrimAt_ns) return;
      trimHost_ns = host_ns;
      trimVirtual_ns = pacer.hostVirtual_ns();
      pacer.setRate(rate);
      afterTrim_ns = pacer.hostVirtual_ns();
    });
    pc::Clock clock;
    std::vector<std::pair<uint64_t, uint64_t>> events;  // virtual and host time of each
    std::function<void()> tick = [&] {
      events.emplace_back(clock.now_ns(), host_ns);
      if (clock.now_ns() < kEnd_ns) clock.scheduleIn(kStep_ns, tick);
    };
    clock.scheduleAt(kStep_ns, tick);
    try {
      // The machine runs a few port accesses, then waits for its next event, as a play loop does.
      for (int step = 0; clock.now_ns() < kEnd_ns && step < 10'000; ++step) {
        for (int i = 0; i < 3; ++i) pacer.busCycle(clock);
        pacer.idle(clock, pc::Pacer::kForever);
      }
    } catch (const std::runtime_error& stall) {
      ADD_FAILURE() << stall.what();
      continue;
    }
    ASSERT_GE(clock.now_ns(), kEnd_ns) << "rate " << rate;
    ASSERT_NE(trimHost_ns, 0u);
    EXPECT_EQ(trimVirtual_ns, trimHost_ns - kHost0_ns) << "one to one before the trim";
    EXPECT_EQ(afterTrim_ns, trimVirtual_ns) << "the trim moved virtual time, at rate " << rate;
    for (const auto& [virtual_ns, at_ns] : events) {
      const double want_ns = virtual_ns <= trimVirtual_ns
                                 ? double(kHost0_ns + virtual_ns)
                                 : double(trimHost_ns) + double(virtual_ns - trimVirtual_ns) / rate;
      ASSERT_NEAR(double(at_ns), want_ns, 1000.0)
          << "the event at " << virtual_ns << " ns of virtual time, at rate " << rate;
    }
  }
}

}  // namespace

#if PELZO_HOST_SDL
#include <cstdlib>

#include "host/machine/realtime_pacer.h"
#include "host/machine/sdl_audio.h"

namespace {

// SDL's dummy driver stands in for a sound device: output is converted and queued, the device
// starts once the queue holds its target, and the pacer's trim stays within half a percent.
TEST(SdlAudioTest, QueuesConvertedOutputAndTrimsThePacer) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::string why;
  auto audio = pc::host::SdlAudio::open(why);
  if (!audio) GTEST_SKIP() << why;
  pc::Machine m;
  pc::host::RealTimePacer pacer;
  std::vector<uint8_t> bytes(3200, 0x80);
  pc::AudioFormat stereo{32'000, true};  // 15625 frames a second: 1600 frames = 102 ms
  audio->play(bytes.data(), 3200, stereo, true);
  audio->service(m.soundBlaster, pacer);
  EXPECT_GT(audio->queued_ms(), 60.0);
  audio->service(m.soundBlaster, pacer);
  EXPECT_GE(pacer.rate(), 0.995);
  EXPECT_LE(pacer.rate(), 1.005);
}

}  // namespace
#endif
