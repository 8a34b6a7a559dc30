// The status line on a terminal: shown in place while there is something to show, finished with
// a newline on the way out, and never on anything but a terminal; and what it says of the
// player while a module plays.
#include "host/player/status_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/mod_builder.h"
#include "tests/support/program_rig.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace pelzo::test;

std::string drain(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(StatusLineTest, OneLineInPlaceOnATerminalFinishedOnTheWayOut) {
  setenv("TERM", "xterm", 1);  // a terminal that takes escape sequences
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFL, O_NONBLOCK);
  termios before{};
  tcgetattr(slave, &before);
  std::string text;
  {
    pc::host::StatusLine line(slave, [&] { return text; });
    line.service();
    EXPECT_EQ(drain(master), "") << "nothing to show yet";
    text = "tune  pos 1/2 row 05  0:01 / 0:07";
    line.service();
    line.service();  // within a tenth of a second: not written again
    EXPECT_EQ(drain(master), "\rtune  pos 1/2 row 05  0:01 / 0:07\x1b[K");
    usleep(pc::host::StatusLine::kInterval_ns / 1000 + 10'000);
    text = "tune  pos 2/2 row 00  0:04 / 0:07  muted 2  paused  pitch +6%";
    line.service();
    EXPECT_EQ(drain(master), "\r" + text + "\x1b[K");
  }
  // The output processing of the terminal turns the newline into CR LF.
  EXPECT_EQ(drain(master), "\r\n");
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  close(slave);
  close(master);

  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK), 0);
  {
    pc::host::StatusLine line(pipeFds[1], [] { return std::string("tune"); });
    line.service();
  }
  EXPECT_EQ(drain(pipeFds[0]), "") << "not a terminal";
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// Nine positions of one pattern at the default speed (six ticks of 20 ms a row): 69 seconds.
ModSpec sixtyNineSeconds() {
  ModSpec tune;
  tune.title = "status tune";
  tune.instruments.push_back({"square", squareWave(64, 16, 90), 0, 64, 0, 32, {}});
  Pattern p;
  for (int r = 0; r < 64; r += 4) p.at(r, 0) = Cell{428, 1, 0, 0};
  tune.patterns = {p};
  tune.order.assign(9, 0);
  return tune;
}

class PlayerStatusTest : public TempDirTest {};

// The whole program plays, and the status is read every quarter second of machine time: empty
// until the module plays, then the title, position and row, and the song time at that row
// against the song's length, both as minutes and two-digit seconds; a muted channel is said.
TEST_F(PlayerStatusTest, TitlePositionRowAndTimesAsTheSongPlays) {
  const std::string module = (dir / "STATUS.MOD").string();
  writeFile(module, buildMod(sixtyNineSeconds()));
  ProgramRig rig(PELZO_BINARY_DIR "/PELZO.EXE", module, ProgramRunSetup{.limit_s = 12});
  pc::Machine& m = *rig.machine;
  constexpr uint64_t kStep_ns = 250'000'000, kMute_ns = 8'100'000'000;
  constexpr pc::ScanKey kTwo{0x03};
  std::vector<std::pair<uint64_t, std::string>> samples;
  std::function<void()> sample = [&] {
    samples.emplace_back(m.clock.now_ns(), pc::host::playerStatus(*rig.program, m));
    m.clock.scheduleIn(kStep_ns, sample);
  };
  m.clock.scheduleAt(kStep_ns, sample);
  m.clock.scheduleAt(kMute_ns, [&] { m.keyboard.press(kTwo); });
  m.clock.scheduleAt(kMute_ns + 50'000'000, [&] { m.keyboard.release(kTwo); });
  ASSERT_EQ(rig.play(), 0);

  EXPECT_EQ(samples.front().second, "") << "the report and the screen's build come first";
  const std::regex line(R"(status tune  pos (\d)/9 row (\d\d)  (\d+):(\d\d) / 1:09(  muted 2)?)");
  int shown = 0, muted = 0, underTen = 0;
  for (const auto& [at_ns, text] : samples) {
    if (text.empty()) continue;
    ++shown;
    std::smatch part;
    ASSERT_TRUE(std::regex_match(text, part, line)) << "\"" << text << "\" at " << at_ns;
    const int rowsPlayed = (std::stoi(part[1]) - 1) * 64 + std::stoi(part[2]);
    const int elapsed = std::stoi(part[3]) * 60 + std::stoi(part[4]);
    EXPECT_NEAR(elapsed, rowsPlayed * 0.12, 1.0) << text;
    underTen += elapsed < 10;
    muted += part[5].matched;
    EXPECT_EQ(part[5].matched, at_ns > kMute_ns) << text << " at " << at_ns;
  }
  EXPECT_GT(shown, 40) << "twelve seconds of playing";
  EXPECT_GT(underTen, 10);
  EXPECT_GT(muted, 10);
}

}  // namespace
