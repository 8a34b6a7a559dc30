// The status line on a terminal: shown in place while there is something to show, finished with
// a newline on the way out, and never on anything but a terminal.
#include "host/player/status_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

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

}  // namespace
