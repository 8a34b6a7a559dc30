#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/machine/key_script.h"
#include "platform/machine.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_KeyboardEvent;

namespace pc::host {

// What a window starts with, and where it reports.
struct WindowSettings {
  std::string title = "PELZO";
  bool fullscreen = false;
  std::function<void(std::string_view)> report;  // one line at a time (F12's file name)
  // The exit code of a process whose X display goes away while the window is being made: SDL
  // is left half way, so the process ends there, with one line (nothing of a run has begun).
  int lostExitCode = 1;
};

// Where the picture goes in a window of w x h pixels: the 4:3 picture (320 x 240 units)
// scaled by the largest whole factor that fits, centred on black; a window smaller than one
// whole picture gets it scaled down, still 4:3.
struct PictureRect {
  int x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const PictureRect&, const PictureRect&) = default;
};
PictureRect pictureRect(int windowWidth, int windowHeight);

// The name F12 saves a picture under: pelzo-YYYYMMDD-HHMMSS.png for the local time, with -2,
// -3, ... added when that name is taken.
std::string windowShotName(std::time_t now, bool (*taken)(const std::string&));

// The monitor and the keyboard on the host's desktop. The window appears while a graphics mode
// is set (the text-mode part of a run stays in the terminal) and shows the VGA picture scaled
// by a whole factor with the 4:3 shape of a monitor, so 320 x 200 is stretched to 4:3 as well.
// The host calls service() often: the window's events are handled and, 60 times a second of
// host time, the picture is drawn. Host keys enter the machine as inputs, as PC make and break
// codes, at the time they arrive; the host's own key repeat is ignored (the virtual keyboard
// repeats held keys itself). A key is held for a frame at least, as a finger holds a key that
// long. Closing the window taps Escape at once and again every kCloseTapInterval_ns of virtual
// time until the run ends, so the program ends its own way from any state: playing, paused, or
// waiting for a key. The window's own keys never reach the virtual keyboard: F11 and Alt+Enter
// switch full screen on and off, F12 saves what the window shows as a PNG in the current folder,
// and Ctrl+N, Ctrl+P and Ctrl+Q enter as host commands (next, previous, quit the list).
class SdlWindow {
 public:
  static constexpr uint64_t kFramePeriod_ns = 16'666'667;  // a picture every 1/60 s
  static constexpr uint64_t kCloseTapInterval_ns = 250'000'000;

  // Opens the window (hidden until a graphics mode is set) and starts presenting. Gives
  // nothing, with the reason in `error`, when no display can be opened.
  static std::unique_ptr<SdlWindow> open(std::string& error, WindowSettings settings = {});
  // The same, attached to a machine at once.
  static std::unique_ptr<SdlWindow> open(Machine& machine, MachineInputs& inputs,
                                         std::string& error, WindowSettings settings = {});
  // The window outlives a machine: a list of runs attaches each run's machine and inputs in
  // turn, with its title. `holdOpen` keeps the window on the screen, once shown, through the
  // text-mode parts between the runs (with the last picture).
  void attach(Machine& machine, MachineInputs& inputs, const std::string& title, bool holdOpen);
  void detach();
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;
  ~SdlWindow();

  bool closeRequested() const { return closed_; }
  // The connection to the X display was lost (the server went away): the window closed as when
  // the person closes it, with one line on `report`, and SDL's video is not called again.
  bool displayLost() const { return lost_; }
  bool visible() const { return shown_; }
  bool fullscreen() const { return fullscreen_; }
  // Host events, and the picture when one is due.
  void service();
  // Waits up to `wait_ns` for a host event; true when one came.
  bool waitForEvent(uint64_t wait_ns);

 private:
  SdlWindow() = default;
  static std::unique_ptr<SdlWindow> create(std::string& error, WindowSettings settings);
  // On X11: the display's socket, the window's id, and the host's handlers of its errors.
  void watchX11();
  void handleEvents();
  // Ctrl+N, Ctrl+P, Ctrl+Q: the host's list keys; true when it was one.
  bool listKey(const SDL_KeyboardEvent& key);
  void present();
  void presentToSurface();
  void close();
  void loseDisplay();
  // Whether another program has destroyed the window (X11 asks the server).
  bool windowGone();
  // Hides the window, also one that has gone.
  void hideWindow();
  void releaseAll();
  // A key the window keeps for itself (pressed or released); true when it was one.
  bool windowKey(const SDL_KeyboardEvent& key);
  void setFullscreen(bool on);
  void saveShot();

  Machine* machine_ = nullptr;
  MachineInputs* inputs_ = nullptr;
  bool holdOpen_ = false;
  SDL_Window* window_ = nullptr;
  // Without a graphics processor (Mesa's software GL, as under Xvfb) the window's own surface
  // is cheaper: the picture is scaled here, straight into it, and no renderer is made.
  SDL_Renderer* renderer_ = nullptr;
  bool softwareScaling_ = false;
  int xConnection_ = -1;       // the X display's socket, to wait on for events
  void* xDisplay_ = nullptr;   // the X display (Xlib's Display), on X11
  unsigned long xWindow_ = 0;  // the window's X id
  PictureRect surfaceRect_;
  void* lastSurface_ = nullptr;
  std::vector<int> sourceColumn_;
  VgaFrame onSurface_;  // the picture the surface holds
  SDL_Texture* texture_ = nullptr;
  int textureWidth_ = 0, textureHeight_ = 0;
  VgaFrame frame_;
  std::vector<uint32_t> argb_;
  uint64_t lastPicture_ns_ = 0;  // host time
  bool shown_ = false;
  bool closed_ = false;
  bool lost_ = false;  // set by Xlib's exit handler, inside an Xlib call on this thread
  bool fullscreen_ = false;
  WindowSettings settings_;
  std::map<ScanKey, uint64_t> held_;  // key -> the virtual time it was pressed at
};

}  // namespace pc::host
