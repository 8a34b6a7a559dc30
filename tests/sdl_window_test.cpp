// Host keys as PC scan codes, and the window with SDL's dummy video driver (no display needed).
#include <gtest/gtest.h>

#if PELZO_HOST_SDL
#include <SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "host/machine/sdl_key_map.h"
#include "host/machine/sdl_window.h"
#include "platform/machine.h"
#include "tests/support/vga_helpers.h"

namespace {

using pc::ScanKey;
using pc::host::pcKeyFor;

// Each host key maps to a PC scan code and a flag for keys sent with an E0 prefix. Keypad 8 and Up
// share 48h and differ only in that flag, and the same holds for Return and keypad Enter at 1Ch.
TEST(HostKeys, EveryKeyTheProgramUsesHasItsPcCode) {
  struct Case {
    SDL_Scancode host;
    ScanKey pc;
  };
  const Case cases[] = {
      {SDL_SCANCODE_ESCAPE, {0x01, false}},  {SDL_SCANCODE_1, {0x02, false}},
      {SDL_SCANCODE_4, {0x05, false}},       {SDL_SCANCODE_0, {0x0B, false}},
      {SDL_SCANCODE_T, {0x14, false}},       {SDL_SCANCODE_O, {0x18, false}},
      {SDL_SCANCODE_P, {0x19, false}},       {SDL_SCANCODE_A, {0x1E, false}},
      {SDL_SCANCODE_Z, {0x2C, false}},       {SDL_SCANCODE_M, {0x32, false}},
      {SDL_SCANCODE_RETURN, {0x1C, false}},  {SDL_SCANCODE_LSHIFT, {0x2A, false}},
      {SDL_SCANCODE_RSHIFT, {0x36, false}},  {SDL_SCANCODE_SPACE, {0x39, false}},
      {SDL_SCANCODE_F1, {0x3B, false}},      {SDL_SCANCODE_F10, {0x44, false}},
      {SDL_SCANCODE_KP_PLUS, {0x4E, false}}, {SDL_SCANCODE_KP_MINUS, {0x4A, false}},
      {SDL_SCANCODE_KP_8, {0x48, false}},    {SDL_SCANCODE_KP_ENTER, {0x1C, true}},
      {SDL_SCANCODE_HOME, {0x47, true}},     {SDL_SCANCODE_UP, {0x48, true}},
      {SDL_SCANCODE_DOWN, {0x50, true}},     {SDL_SCANCODE_LEFT, {0x4B, true}},
      {SDL_SCANCODE_RIGHT, {0x4D, true}},    {SDL_SCANCODE_PAGEDOWN, {0x51, true}},
      {SDL_SCANCODE_RCTRL, {0x1D, true}},
  };
  for (const Case& c : cases) {
    auto key = pcKeyFor(c.host);
    ASSERT_TRUE(key) << SDL_GetScancodeName(c.host);
    EXPECT_EQ(key->code, c.pc.code) << SDL_GetScancodeName(c.host);
    EXPECT_EQ(key->extended, c.pc.extended) << SDL_GetScancodeName(c.host);
  }
  // A host key with no PC equivalent gives an empty result.
  EXPECT_FALSE(pcKeyFor(SDL_SCANCODE_APPLICATION));
}

// The fixture opens the window on the test's machine and skips the test when the dummy driver
// cannot be opened. It then hooks interrupt 9 so that each keyboard byte read from port 60h is
// recorded in order of arrival.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The driver is chosen through the environment before open, so it must be set first.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::string why;
    window = pc::host::SdlWindow::open(m, inputs, why);
    if (!window) GTEST_SKIP() << "SDL's dummy video driver is not available: " << why;
    // The routine writes 20h to port 20h, the PIC's end of interrupt, so that later keyboard
    // interrupts can still be delivered.
    m.cpu.setVector(0x09, m.cpu.registerRoutine("test keyboard", [this](pc::Regs&) {
      bytes.push_back(m.cpu.in(0x60));
      m.cpu.out(0x20, 0x20);
    }));
  }
  // The host's turn comes every millisecond of virtual time here.
  void runFor(uint64_t ns) {
    // nextTurn starts at the current time, so the window is serviced on the first pass. After that
    // it is serviced once per virtual millisecond, while idlePoll advances the clock.
    uint64_t end = m.clock.now_ns() + ns;
    uint64_t nextTurn = m.clock.now_ns();
    while (m.clock.now_ns() < end) {
      if (m.clock.now_ns() >= nextTurn) {
        if (window) window->service();
        nextTurn = m.clock.now_ns() + 1'000'000;
      }
      m.cpu.idlePoll();
    }
  }
  // The SDL repeat flag marks a host auto-repeat event.
  void pushKey(SDL_Scancode code, bool down, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = code;
    e.key.repeat = repeat;
    SDL_PushEvent(&e);
  }
  pc::Machine m;
  pc::host::MachineInputs inputs{m};
  std::unique_ptr<pc::host::SdlWindow> window;
  std::vector<uint8_t> bytes;
};

// The window appears only after the unchained 240-line mode is set, and setting BIOS mode 03h
// hides it again.
TEST_F(WindowTest, ShownOnlyInGraphicsModesAndKeysReachPort60) {
  runFor(50'000'000);
  EXPECT_FALSE(window->visible()) << "text mode stays in the terminal";
  testing_vga::setUnchained240(m);
  runFor(50'000'000);
  EXPECT_TRUE(window->visible());

  pushKey(SDL_SCANCODE_UP, true);
  pushKey(SDL_SCANCODE_UP, true, /*repeat=*/true);  // the host's repeat is not the keyboard's
  pushKey(SDL_SCANCODE_UP, false);
  pushKey(SDL_SCANCODE_T, true);
  pushKey(SDL_SCANCODE_T, false);
  runFor(50'000'000);
  // Let go at once, both keys are held for a frame.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xE0, 0x48, 0x14, 0xE0, 0xC8, 0x94}));

  testing_vga::setBiosMode(m, 0x03);
  runFor(50'000'000);
  EXPECT_FALSE(window->visible());
}

// A quit request marks the window as closed and hides it. It then taps Escape (make 01h, break
// 81h) once every quarter second, so 500 ms later two more taps have arrived.
TEST_F(WindowTest, ClosingTapsEscapeUntilTheRunEnds) {
  testing_vga::setUnchained240(m);
  runFor(50'000'000);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  runFor(100'000'000);
  EXPECT_TRUE(window->closeRequested());
  EXPECT_FALSE(window->visible());
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x01, 0x81}));
  // A paused program or a wait for a key swallows a tap; the next follows a quarter second on.
  runFor(500'000'000);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x01, 0x81, 0x01, 0x81, 0x01, 0x81}));
}

// The working directory is switched to a fresh temporary folder so that an F12 picture lands
// there. It is restored before the checks.
TEST_F(WindowTest, TheWindowsOwnKeysNeverReachTheKeyboard) {
  testing_vga::setUnchained240(m);
  runFor(50'000'000);
  const auto dir =
      std::filesystem::temp_directory_path() / ("pelzo_f12_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::string said;
  window.reset();
  std::string why;
  // The window is reopened with a title, a flag and a callback that collects messages for the user
  // in `said`.
  window = pc::host::SdlWindow::open(
      m, inputs, why, {"PELZO - SONG.MOD", false, [&](std::string_view s) { said += s; }});
  ASSERT_TRUE(window) << why;
  runFor(50'000'000);
  pushKey(SDL_SCANCODE_F12, true);
  pushKey(SDL_SCANCODE_F12, false);
  pushKey(SDL_SCANCODE_F11, true);
  pushKey(SDL_SCANCODE_F11, false);
  SDL_Event altEnter{};
  altEnter.type = SDL_KEYDOWN;
  altEnter.key.keysym.scancode = SDL_SCANCODE_RETURN;
  altEnter.key.keysym.mod = KMOD_LALT;
  SDL_PushEvent(&altEnter);
  altEnter.type = SDL_KEYUP;
  SDL_PushEvent(&altEnter);
  pushKey(SDL_SCANCODE_2, true);
  pushKey(SDL_SCANCODE_2, false);
  runFor(50'000'000);
  std::filesystem::current_path(cwd);
  // F12, F11 and Alt+Enter are handled by the window itself. Only the 2 key reaches port 60h, as
  // 03h and 83h.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x03, 0x83})) << "only the 2 gets through";
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files.push_back(e.path().filename().string());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("pelzo-", 0), 0u);
  EXPECT_NE(said.find("saved the picture as " + files[0]), std::string::npos) << said;
  std::filesystem::remove_all(dir);
}

// pictureRect centres the largest whole-number multiple of 320x240 that fits. For 1920x1080 the
// factor is min(6, 4) = 4, giving 1280x960 at offsets (1920-1280)/2 = 320 and (1080-960)/2 = 60. A
// window smaller than 320x240 gets a 4:3 picture scaled down to fit.
TEST(WindowLayout, ThePictureKeepsItsShape) {
  using pc::host::PictureRect;
  struct Case {
    int w, h;
    PictureRect r;
  };
  for (const Case& c : {
           Case{320, 240, {0, 0, 320, 240}}, Case{960, 720, {0, 0, 960, 720}},
           Case{1920, 1080, {320, 60, 1280, 960}},  // whole factor 4, black borders
           Case{1000, 500, {180, 10, 640, 480}},
           Case{200, 240, {0, 45, 200, 150}},  // smaller than the picture: scaled down, 4:3
       })
    EXPECT_EQ(pc::host::pictureRect(c.w, c.h), c.r) << c.w << "x" << c.h;
}

TEST(WindowLayout, ShotNamesCarryTheTimeAndNeverOverwrite) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 13;
  t.tm_hour = 1;
  t.tm_min = 2;
  t.tm_sec = 3;
  t.tm_isdst = -1;
  // With tm_isdst at -1, mktime decides daylight saving itself, so the fields come back unchanged
  // as the local time in the name.
  std::time_t when = std::mktime(&t);
  EXPECT_EQ(pc::host::windowShotName(when, [](const std::string&) { return false; }),
            "pelzo-20261213-010203.png");
  // When the callback reports that the plain name already exists, "-2" is added before the
  // extension.
  EXPECT_EQ(pc::host::windowShotName(
                when, [](const std::string& n) { return n == "pelzo-20261213-010203.png"; }),
            "pelzo-20261213-010203-2.png");
}

}  // namespace
#endif
