// Host keys as PC scan codes, and the window with SDL's dummy video driver (no display needed).
#include <gtest/gtest.h>

#if PELZO_HOST_SDL
#include <SDL.h>

#include <cstdlib>
#include <vector>

#include "platform/host/sdl_key_map.h"
#include "platform/host/sdl_window.h"
#include "platform/machine.h"
#include "tests/support/vga_helpers.h"

namespace {

using pc::ScanKey;
using pc::host::pcKeyFor;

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
  EXPECT_FALSE(pcKeyFor(SDL_SCANCODE_APPLICATION));
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::string why;
    window = pc::host::SdlWindow::open(m, why);
    if (!window) GTEST_SKIP() << "SDL's dummy video driver is not available: " << why;
    m.cpu.setVector(0x09, m.cpu.registerRoutine("test keyboard", [this](pc::Regs&) {
      bytes.push_back(m.cpu.in(0x60));
      m.cpu.out(0x20, 0x20);
    }));
  }
  void runFor(uint64_t ns) {
    uint64_t end = m.clock.now_ns() + ns;
    while (m.clock.now_ns() < end) m.cpu.idlePoll();
  }
  void pushKey(SDL_Scancode code, bool down, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = code;
    e.key.repeat = repeat;
    SDL_PushEvent(&e);
  }
  pc::Machine m;
  std::unique_ptr<pc::host::SdlWindow> window;
  std::vector<uint8_t> bytes;
};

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
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xE0, 0x48, 0xE0, 0xC8, 0x14, 0x94}));

  testing_vga::setBiosMode(m, 0x03);
  runFor(50'000'000);
  EXPECT_FALSE(window->visible());
}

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

}  // namespace
#endif
