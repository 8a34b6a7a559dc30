// What the host writes where a person reads it: names and titles from the user's files shown as
// text and never taken by the terminal as commands, and a line rewritten in place that never
// grows past the terminal's width, however narrow the terminal is or becomes.
#include "host/machine/terminal_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/machine/stop_signals.h"
#include "tests/support/mod_builder.h"
#include "tests/support/pelzo_child.h"
#include "tests/support/temp_dir.h"

namespace {

using pc::host::visibleText;
using namespace pelzo::test;

TEST(VisibleTextTest, ControlsAreShownAndTextStays) {
  struct Case {
    const char* what;
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain text and its line ends", "playing SONG.MOD.\r\n\n", "playing SONG.MOD.\r\n\n"},
      {"a title set by OSC", "\x1b]2;PWNED\a", "\\x1B]2;PWNED\\x07"},
      {"the screen cleared",
       "\x1b[2J\x1b"
       "c",
       "\\x1B[2J\\x1Bc"},
      {"a lone CR, a tab, DEL", "a\rb\tc\x7f", "a\\x0Db\\x09c\\x7F"},
      {"raw C1 bytes: CSI, OSC",
       "x\x9b"
       "2J\x9d"
       "0;t\x9c",
       "x\\x9B2J\\x9D0;t\\x9C"},
      {"C1 written in UTF-8",
       "\xc2\x9b"
       "2J",
       "\\xC2\\x9B2J"},
      {"letters past ASCII", "caf\xc3\xa9 \xc4\x88 \xe2\x82\xac \xf0\x9f\x8e\xb5",
       "caf\xc3\xa9 \xc4\x88 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
      {"no UTF-8: overlong, surrogate, cut short", "\xc0\xaf \xed\xa0\x80 \xe2\x82",
       "\\xC0\\xAF \\xED\\xA0\\x80 \\xE2\\x82"},
      {"a NUL", std::string("a\0b", 3), "a\\x00b"},
  };
  for (const Case& c : cases) EXPECT_EQ(visibleText(c.in), c.out) << c.what;
  EXPECT_EQ(pc::host::characterCount("caf\xc3\xa9"), 4u);
  EXPECT_EQ(pc::host::firstColumns("caf\xc3\xa9!", 4), "caf\xc3\xa9");
}

// A pseudo-terminal of a given width, read from its other end.
class Pty {
 public:
  explicit Pty(unsigned short columns) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) == 0)
      fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~Pty() {
    close(master_);
    close(slave_);
  }
  int slave() const { return slave_; }
  void resize(unsigned short columns) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    ioctl(master_, TIOCSWINSZ, &size);
  }
  std::string drain() {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int master_ = -1, slave_ = -1;
};

class TerminalLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* term = std::getenv("TERM");
    if (term) savedTerm_ = term;
  }
  void TearDown() override {
    if (savedTerm_)
      setenv("TERM", savedTerm_->c_str(), 1);
    else
      unsetenv("TERM");
  }

 private:
  std::optional<std::string> savedTerm_;
};

TEST_F(TerminalLineTest, CutToTheWidthAndCutAgainWhenTheTerminalNarrows) {
  setenv("TERM", "xterm", 1);
  pc::host::StopSignals signals;  // notes SIGWINCH
  Pty pty(12);
  pc::host::TerminalLine line(pty.slave());
  line.show("tune  pos 1/2 row 05");
  EXPECT_EQ(pty.drain(), "\rtune  pos 1\x1b[K") << "eleven columns: the last one stays free";
  pty.resize(8);
  raise(SIGWINCH);  // as the terminal sends it to the job in its foreground
  line.show("tune\x1b]2;x\a  pos 1/2");
  EXPECT_EQ(pty.drain(), "\rtune\\x1\x1b[K");
  line.finish();
  EXPECT_EQ(pty.drain(), "\r\n");
}

TEST_F(TerminalLineTest, ADumbTerminalGetsNoEscapeSequences) {
  setenv("TERM", "dumb", 1);
  Pty pty(40);
  pc::host::TerminalLine line(pty.slave());
  line.show("a longer line");
  line.show("short");
  line.clear();
  EXPECT_EQ(pty.drain(), "\ra longer line\rshort        \r     \r");
}

// A whole run in a narrow terminal, with a module whose title and file name hold controls: the
// terminal sees no command but the status line's own, and every redraw of the line fits.
TEST_F(TempDirTest, ARunInANarrowTerminalWithControlsInTheNames) {
  ModSpec tune = busyTune();
  tune.title =
      "\x1b]2;PWNED\a\x9b"
      "2J\x9d"
      "0;t";
  const std::string name = "\x1b]2;PWNED\a\x9b.mod";
  writeFile((dir / name).string(), buildMod(tune));
  for (const char* term : {"xterm", "dumb"}) {
    SCOPED_TRACE(term);
    TerminalJob job(dir, {"--no-window", "--limit=5", name},
                    {"SDL_AUDIODRIVER=dummy", std::string("TERM=") + term}, 40);
    ASSERT_GT(job.job(), 0);
    job.sleep(3.5);
    job.resize(30);
    EXPECT_EQ(job.exitCode(), 0);
    const std::string& out = job.output();
    EXPECT_NE(out.find("playing \\x1B]2;PWNED\\x07\\x9B.MOD."), std::string::npos) << out;
    for (const char* command : {"\x1b]", "\a", "\x9b", "\x9d", "\x1b[2J"})
      EXPECT_EQ(out.find(command), std::string::npos) << "the terminal got a command";
    if (std::string(term) == "dumb") {
      EXPECT_EQ(out.find('\x1b'), std::string::npos);
    }
    // The status line: each redraw starts with CR and the title (whose C0 controls the player
    // itself leaves out), its C1 controls escaped.
    size_t redraws = 0, narrow = 0;
    for (size_t at = out.find("\r]2;PWNED\\x9B"); at != std::string::npos;
         at = out.find("\r]2;PWNED\\x9B", at + 1)) {
      const size_t end = out.find_first_of("\r\n\x1b", at + 1);
      const size_t width = pc::host::characterCount(out.substr(at + 1, end - at - 1));
      EXPECT_LE(width, 39u) << out.substr(at + 1, end - at - 1);
      ++redraws;
      if (width <= 29) ++narrow;
    }
    EXPECT_GE(redraws, 5u) << out;
    EXPECT_GE(narrow, 3u) << "cut to the new width once the terminal narrowed";
  }
}

}  // namespace
