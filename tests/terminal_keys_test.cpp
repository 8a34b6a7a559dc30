// The terminal's keys as PC make and break codes, and the terminal put back on every way out.
#include "host/machine/terminal_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "host/player/host_options.h"
#include "host/player/runner.h"
#include "platform/machine.h"
#include "tests/support/mod_builder.h"

namespace {

using pc::ScanKey;
using pc::host::KeyEvent;
using pc::host::TerminalKeyDecoder;

// Times given to the decoder and the clock are in nanoseconds.
constexpr uint64_t kMs = 1'000'000;

// The presses a sequence gives, as "name+" words.
std::string pressesOf(const std::string& bytes) {
  TerminalKeyDecoder d;
  std::string out;
  // Each sequence goes to a fresh decoder at time 0, so no key is held from an earlier case.
  for (const KeyEvent& e : d.feed(bytes, 0))
    out += pc::host::keyName(e.key) + (e.press ? "+ " : "- ");
  return out;
}

TEST(TerminalKeyDecoderTest, XtermAndLinuxConsoleSequences) {
  struct Case {
    std::string bytes, presses;
  };
  const Case cases[] = {
      {"\x1b", "ESC+ "},
      {"1234", "1+ 2+ 3+ 4+ "},
      {"tToOpP", "T+ O+ P+ "},  // a letter in either case is one key
      {"\r", "ENTER+ "},
      {"+-", "KPPLUS+ KPMINUS+ "},
      {"\x1bOk\x1bOm", "KPPLUS+ KPMINUS+ "},  // the keypad in application mode
      {"\x1b[A\x1b[B\x1b[C\x1b[D", "UP+ DOWN+ RIGHT+ LEFT+ "},
      {"\x1bOA\x1bOD", "UP+ LEFT+ "},
      {"\x1b[H", "HOME+ "},
      {"\x1b[1~", "HOME+ "},
      {"\x1bOP\x1bOS", "F1+ F4+ "},
      {"\x1b[15~\x1b[21~", "F5+ F10+ "},
      {"\x1b[[A\x1b[[E", "F1+ F5+ "},                       // the Linux console
      {"\x1b[1;2R", "LSHIFT+ F3+ "},                        // xterm Shift+F3
      {"\x1b[21;2~", "LSHIFT+ F10+ "},                      // xterm Shift+F10
      {"\x1b[25~", "LSHIFT+ F3+ "},                         // the console's Shift+F3
      {"\x1b[1;2R\x1bOR", "LSHIFT+ F3+ LSHIFT- F3- F3+ "},  // then F3 without Shift
      {"\x1b[C\x1b[1;2R", "RIGHT+ RIGHT- LSHIFT+ F3+ "},
      {"x\x1b[5~q", ""},  // keys PELZO does not use
      {"\x1b\x1b[C", "ESC+ RIGHT+ "},
  };
  for (const Case& c : cases) EXPECT_EQ(pressesOf(c.bytes), c.presses) << c.presses;
}

TEST(TerminalKeyDecoderTest, AKeyIsReleasedWhenItsRepeatsStop) {
  TerminalKeyDecoder d;
  const uint64_t gap = TerminalKeyDecoder::kReleaseGap_ns;
  auto first = d.feed("\x1b[C", 0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].key, (ScanKey{0x4D, true}));
  EXPECT_TRUE(first[0].press);
  // The terminal repeats the held key: no new press, and no release while repeats come.
  for (uint64_t t = 500 * kMs; t < 2000 * kMs; t += 40 * kMs) {
    // Repeats come 40 ms apart, and a tick between them must not release the key.
    EXPECT_TRUE(d.feed("\x1b[C", t).empty());
    EXPECT_TRUE(d.tick(t + 20 * kMs).empty());
  }
  // The loop's last feed is at 500 + 37 × 40 = 1980 ms.
  const uint64_t last = 1980 * kMs;
  // The release comes exactly one release gap after the last repeat, not a millisecond earlier.
  EXPECT_TRUE(d.tick(last + gap - kMs).empty());
  auto released = d.tick(last + gap);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].key, (ScanKey{0x4D, true}));
  EXPECT_FALSE(released[0].press);
  // Shift+F3 lets go of both.
  d.feed("\x1b[1;2R", 5000 * kMs);
  auto both = d.tick(5000 * kMs + gap);
  ASSERT_EQ(both.size(), 2u);
  // F3 is released before the Shift that came with it.
  EXPECT_EQ(both[0].key, (ScanKey{0x3D, false}));
  EXPECT_EQ(both[1].key, (ScanKey{0x2A, false}));
}

// A pseudo-terminal stands in for the user's terminal.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the test process from taking the pseudo-terminal as its controlling terminal;
    // grantpt and unlockpt must succeed before the slave can be opened.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
  }
  void TearDown() override {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  tcflag_t localFlags() {
    termios t{};
    tcgetattr(slave, &t);
    return t.c_lflag;
  }
  int master = -1, slave = -1;
};

TEST_F(PtyTest, KeysTypedReachTheKeyboardAndTheTerminalIsPutBack) {
  pc::Machine m;
  std::vector<uint8_t> bytes;
  // Stands in for a keyboard interrupt handler, recording each byte from port 60h and sending the
  // end-of-interrupt command to the interrupt controller.
  m.cpu.setVector(0x09, m.cpu.registerRoutine("test keyboard", [&](pc::Regs&) {
    bytes.push_back(m.cpu.in(0x60));
    m.cpu.out(0x20, 0x20);
  }));
  const tcflag_t before = localFlags();
  ASSERT_TRUE(before & ICANON);
  {
    // The block scope makes TerminalKeys put the terminal back when it ends, before its flags are
    // compared with the saved ones.
    pc::host::MachineInputs inputs(m);
    pc::host::TerminalKeys keys(inputs, slave);
    ASSERT_TRUE(keys.active());
    EXPECT_EQ(keys.fd(), slave);
    EXPECT_FALSE(localFlags() & (ICANON | ECHO)) << "raw while playing";
    EXPECT_TRUE(localFlags() & ISIG) << "Ctrl+C still signals";
    // The escape sequence for the left arrow is written as if it were typed.
    ASSERT_EQ(write(master, "\x1b[D", 3), 3);
    EXPECT_TRUE(keys.waitForKey(1000 * kMs)) << "the wait ends when the terminal sends";
    // The host's turn every 10 ms of virtual time.
    for (uint64_t turn = 0; m.clock.now_ns() < 1000 * kMs;) {
      // The host is serviced every 10 ms of virtual time, while idlePoll moves the clock forward
      // between turns.
      if (m.clock.now_ns() >= turn) {
        keys.service();
        turn = m.clock.now_ns() + 10 * kMs;
      }
      m.cpu.idlePoll();
    }
  }
  EXPECT_EQ(localFlags(), before);
  // Pressed, repeated by the keyboard itself while held, released once the terminal's repeats
  // (here: none) stop.
  ASSERT_GE(bytes.size(), 4u);
  // The last pair is the release, E0 CB, the break code being the make code 4Bh with bit 7 set.
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 2, bytes.end()), (std::vector<uint8_t>{0xE0, 0xCB}));
  // Every pair before the last is a press or a repeat of E0 4B.
  for (size_t i = 0; i + 2 < bytes.size(); i += 2)
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + i, bytes.begin() + i + 2),
              (std::vector<uint8_t>{0xE0, 0x4B}));
}

TEST_F(PtyTest, TheTerminalIsPutBackAfterSigterm) {
  namespace fs = std::filesystem;
  // The folder name carries the process id so that parallel runs do not clash.
  const fs::path dir = fs::temp_directory_path() / ("pelzo_pty_" + std::to_string(getpid()));
  fs::create_directories(dir);
  pelzo::test::ModSpec tune;
  tune.instruments.push_back({"square", pelzo::test::squareWave(64, 16, 90), 0, 64, 0, 32, {}});
  tune.order = {0};
  tune.patterns.resize(1);
  pelzo::test::writeFile((dir / "T.MOD").string(), pelzo::test::buildMod(tune));
  // The dummy audio driver lets the player run without a sound device.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto parsed = pc::host::parseHostOptions({"--no-window", (dir / "T.MOD").string(), "/L"});
  ASSERT_TRUE(parsed.options);
  // The player is pointed at the pseudo-terminal instead of the test's own terminal.
  parsed.options->terminalFd = slave;
  const tcflag_t before = localFlags();
  tcflag_t during = before;
  const int code = pc::host::runPelzo(
      *parsed.options, [](std::string_view) {}, [](std::string_view) {},
      [&](pc::Machine& machine) {
        // At 300 ms of virtual time the flags are sampled while playback is still running, and
        // then SIGTERM arrives.
        machine.clock.scheduleAt(300 * kMs, [&] {
          during = localFlags();
          std::raise(SIGTERM);
        });
      });
  unsetenv("SDL_AUDIODRIVER");
  fs::remove_all(dir);
  // 143 is 128 plus SIGTERM's number 15, the usual exit status for a process stopped by that
  // signal.
  EXPECT_EQ(code, 143);
  EXPECT_FALSE(during & ICANON) << "raw while playing";
  EXPECT_EQ(localFlags(), before) << "put back after the signal";
}

}  // namespace
