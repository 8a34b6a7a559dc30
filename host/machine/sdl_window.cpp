#include "host/machine/sdl_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "host/machine/key_script.h"
#include "host/machine/png_writer.h"
#include "host/machine/sdl_key_map.h"
#include "host/machine/terminal_text.h"

namespace pc::host {
namespace {
// True when the renderer draws through a GL that runs on the processor (Mesa's llvmpipe,
// softpipe or swrast), as on a desktop without a graphics processor or under Xvfb.
bool softwareGl(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0 || std::string(info.name) != "opengl") return false;
  using GetString = const unsigned char* (*)(unsigned int);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!getString) return false;
  const unsigned char* name = getString(0x1F01);  // GL_RENDERER
  if (!name) return false;
  const std::string glRenderer(reinterpret_cast<const char*>(name));
  for (const char* soft : {"llvmpipe", "softpipe", "swrast"})
    if (glRenderer.find(soft) != std::string::npos) return true;
  return false;
}

// Another program may destroy the window (a window manager's "kill", xdotool windowclose): the
// X server then answers every request about it with an error, and Xlib's own handler would end
// the process. This one notes that the window has gone and lets SDL go on; the window then
// closes as if the person had closed it. Xlib keeps one handler for the whole process, without
// a word of context, so what it notes is the process's too.
std::atomic<bool> xWindowGone{false};
XErrorHandler xPreviousHandler = nullptr;

int onXError(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) {
    xWindowGone = true;
    return 0;
  }
  return xPreviousHandler ? xPreviousHandler(display, error) : 0;
}

// The X server can go away (it crashed, the session ended): Xlib then calls its IO error
// handler, whose default prints "X connection ... broken", and the display's exit handler,
// whose default ends the process. Once a window watches its display, the first says nothing
// and the second notes the loss in the window (its `lost_`) and returns; Xlib answers every
// later call on that display at once. While the window is being made, SDL would be left half
// way: the process ends there, with the one line and the code the window was given (nothing
// of a run has begun). Like the error handler, the IO error handler is the process's.
constexpr char kLostLine[] = "pelzo: the connection to the X display was lost; the run ends\n";
std::atomic<int> xLostWhileOpeningExitCode{0};

int onXIOError(Display*) {
  if (const int code = xLostWhileOpeningExitCode) {
    [[maybe_unused]] const ssize_t said = write(STDERR_FILENO, kLostLine, sizeof kLostLine - 1);
    std::_Exit(code);
  }
  return 0;
}
void noteXConnectionLost(Display*, void* lost) {
  *static_cast<bool*>(lost) = true;
}

constexpr int kBaseWidth = 320, kBaseHeight = 240;

// The largest whole factor whose window still leaves a margin on the desktop.
int initialScale() {
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 3;
  int k = std::min(usable.w * 9 / 10 / kBaseWidth, usable.h * 9 / 10 / kBaseHeight);
  return std::clamp(k, 1, 3);
}
}  // namespace

PictureRect pictureRect(int w, int h) {
  int k = std::min(w / kBaseWidth, h / kBaseHeight);
  if (k >= 1)
    return {(w - kBaseWidth * k) / 2, (h - kBaseHeight * k) / 2, kBaseWidth * k, kBaseHeight * k};
  // Smaller than the picture: as large as fits, 4:3 all the same.
  int pw = w, ph = w * kBaseHeight / kBaseWidth;
  if (ph > h) {
    ph = h;
    pw = h * kBaseWidth / kBaseHeight;
  }
  return {(w - pw) / 2, (h - ph) / 2, pw, ph};
}

std::string windowShotName(std::time_t now, bool (*taken)(const std::string&)) {
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string base = std::string("pelzo-") + stamp;
  std::string name = base + ".png";
  for (int n = 2; taken(name); ++n) name = base + "-" + std::to_string(n) + ".png";
  return name;
}

std::unique_ptr<SdlWindow> SdlWindow::open(Machine& machine, MachineInputs& inputs,
                                           std::string& error, WindowSettings settings) {
  const std::string title = settings.title;
  std::unique_ptr<SdlWindow> w = open(error, std::move(settings));
  if (w) w->attach(machine, inputs, title, false);
  return w;
}

void SdlWindow::attach(Machine& machine, MachineInputs& inputs, const std::string& title,
                       bool holdOpen) {
  machine_ = &machine;
  inputs_ = &inputs;
  holdOpen_ = holdOpen;
  held_.clear();
  if (title != settings_.title) {
    settings_.title = title;
    SDL_SetWindowTitle(window_, visibleText(title).c_str());
  }
}

void SdlWindow::detach() {
  held_.clear();  // the keys held go with the machine
  machine_ = nullptr;
  inputs_ = nullptr;
}

std::unique_ptr<SdlWindow> SdlWindow::open(std::string& error, WindowSettings settings) {
  // SDL falls back to an invisible off-screen driver when there is no desktop; a window nobody
  // can see is no window, unless that driver was asked for by name.
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (!asked && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    error = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return nullptr;
  }
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl+C ends the program as usual
  xLostWhileOpeningExitCode = settings.lostExitCode;
  XSetIOErrorHandler(onXIOError);
  std::unique_ptr<SdlWindow> w = create(error, std::move(settings));
  xLostWhileOpeningExitCode = 0;
  return w;
}

std::unique_ptr<SdlWindow> SdlWindow::create(std::string& error, WindowSettings settings) {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = SDL_GetError();
    return nullptr;
  }
  std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && !(asked && driver == asked)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    error = "no display (SDL found only its " + driver + " driver)";
    return nullptr;
  }
  std::unique_ptr<SdlWindow> w(new SdlWindow);
  w->settings_ = std::move(settings);
  int k = initialScale();
  w->window_ = SDL_CreateWindow(visibleText(w->settings_.title).c_str(), SDL_WINDOWPOS_CENTERED,
                                SDL_WINDOWPOS_CENTERED, kBaseWidth * k, kBaseHeight * k,
                                SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (w->window_) w->renderer_ = SDL_CreateRenderer(w->window_, -1, 0);
  if (w->renderer_ && softwareGl(w->renderer_)) {
    SDL_DestroyRenderer(w->renderer_);
    w->renderer_ = nullptr;
    // The system's own framebuffer (shared memory on X11), not one drawn through GL again.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    w->softwareScaling_ = SDL_GetWindowSurface(w->window_) != nullptr;
    if (!w->softwareScaling_) w->renderer_ = SDL_CreateRenderer(w->window_, -1, 0);
  }
  if (!w->renderer_ && !w->softwareScaling_) {
    error = SDL_GetError();
    return nullptr;  // the destructor gives back what was made
  }
  SDL_SetWindowMinimumSize(w->window_, kBaseWidth, kBaseHeight);
  if (w->settings_.fullscreen) w->setFullscreen(true);
  w->watchX11();
  return w;
}

void SdlWindow::watchX11() {
  xWindowGone = false;  // a window of an earlier run may have gone
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return;
  xDisplay_ = info.info.x11.display;
  xWindow_ = info.info.x11.window;
  xConnection_ = ConnectionNumber(info.info.x11.display);
  XErrorHandler previous = XSetErrorHandler(onXError);
  if (previous != onXError) xPreviousHandler = previous;
  XSetIOErrorHandler(onXIOError);
  XSetIOErrorExitHandler(info.info.x11.display, noteXConnectionLost, &lost_);
}

SdlWindow::~SdlWindow() {
  // Without its display nothing of the window can be given back: SDL's video stays as it is,
  // for the process to end with.
  if (lost_) return;
  if (xDisplay_) XSetIOErrorExitHandler(static_cast<Display*>(xDisplay_), nullptr, nullptr);
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) {
    hideWindow();  // SDL hides a window it destroys, and would wait as hideWindow says
    SDL_DestroyWindow(window_);
  }
  // The server's answers to the destruction come back here while this handler still takes
  // them (a window destroyed by another program answers with errors); SDL puts Xlib's own back
  // when it quits.
  if (xDisplay_) XSync(static_cast<Display*>(xDisplay_), False);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

namespace {
uint64_t hostNow_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}
}  // namespace

void SdlWindow::service() {
  if (!lost_) handleEvents();
  if (lost_) {
    loseDisplay();
    return;
  }
  if (xWindowGone) close();
  if (!machine_) return;
  const bool graphics = machine_->vga.graphicsMode();
  const bool wanted = !closed_ && (graphics || (holdOpen_ && shown_));
  if (wanted != shown_) {
    if (wanted && windowGone()) {
      close();
      return;
    }
    if (wanted) {
      SDL_ShowWindow(window_);
      SDL_RaiseWindow(window_);
    } else {
      releaseAll();
      hideWindow();
    }
    shown_ = wanted;
  }
  const uint64_t now = hostNow_ns();
  if (!shown_ || !graphics || now - lastPicture_ns_ < kFramePeriod_ns) return;
  lastPicture_ns_ = now;
  present();
}

bool SdlWindow::waitForEvent(uint64_t wait_ns) {
  const timespec wait{static_cast<time_t>(wait_ns / 1'000'000'000u),
                      static_cast<long>(wait_ns % 1'000'000'000u)};
  // On X11 the wait is on the display's connection itself. (SDL's own wait would wake itself
  // by sending an event to the window, which fails once another program has destroyed it.)
  if (lost_) {
    nanosleep(&wait, nullptr);
    return false;
  }
  if (xConnection_ >= 0) {
    pollfd p{xConnection_, POLLIN, 0};
    return ppoll(&p, 1, &wait, nullptr) > 0;
  }
  // Elsewhere SDL waits in whole milliseconds; a shorter wait is a sleep.
  if (wait_ns >= 1'000'000) return SDL_WaitEventTimeout(nullptr, int(wait_ns / 1'000'000)) == 1;
  nanosleep(&wait, nullptr);
  return false;
}

void SdlWindow::handleEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        close();
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) close();
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) releaseAll();
        // Uncovered or resized: the next picture goes out whole.
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
            e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          lastSurface_ = nullptr;
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        // The keyboard repeats held keys itself, as a PC keyboard does.
        if (windowKey(e.key) || listKey(e.key)) break;
        if (e.key.repeat || closed_ || !inputs_) break;
        auto key = pcKeyFor(e.key.keysym.scancode);
        if (!key) break;
        if (e.type == SDL_KEYDOWN) {
          if (held_.count(*key)) break;
          const uint64_t at = inputs_->arrival_ns();
          held_[*key] = at;
          inputs_->schedule({at, *key, true});
        } else if (auto it = held_.find(*key); it != held_.end()) {
          // A quick tap is held for a frame, so the program sees it down.
          const uint64_t at = std::max(inputs_->arrival_ns(), it->second + kFramePeriod_ns);
          held_.erase(it);
          inputs_->schedule({at, *key, false});
        }
        break;
      }
      default:
        break;
    }
  }
}

void SdlWindow::releaseAll() {
  if (inputs_)
    for (const auto& [key, pressed] : held_) inputs_->key(key, false);
  held_.clear();
}

void SdlWindow::close() {
  if (closed_) return;
  closed_ = true;
  releaseAll();
  if (inputs_) inputs_->tapEscapeEvery(kCloseTapInterval_ns);
  hideWindow();
  shown_ = false;
}

void SdlWindow::loseDisplay() {
  if (closed_) return;
  closed_ = true;
  shown_ = false;
  releaseAll();
  if (inputs_) inputs_->tapEscapeEvery(kCloseTapInterval_ns);
  if (settings_.report) settings_.report(kLostLine);
}

bool SdlWindow::windowGone() {
  if (xDisplay_ && !xWindowGone) {
    // A question about the window: one that has gone answers with an error, which the host's
    // handler notes.
    XWindowAttributes attributes;
    XGetWindowAttributes(static_cast<Display*>(xDisplay_), xWindow_, &attributes);
  }
  return xWindowGone;
}

void SdlWindow::hideWindow() {
  // SDL hides an X window and then waits for the server's word that it is unmapped. A window
  // another program destroyed gives no such word (under a window manager SDL may not even have
  // seen it unmapped), and the wait would never end: the host puts the word in the display's
  // queue itself, where the wait finds it at once.
  if (windowGone() && (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN)) {
    XEvent unmapped{};
    unmapped.xunmap.type = UnmapNotify;
    unmapped.xunmap.display = static_cast<Display*>(xDisplay_);
    unmapped.xunmap.event = unmapped.xunmap.window = xWindow_;
    XPutBackEvent(static_cast<Display*>(xDisplay_), &unmapped);
  }
  SDL_HideWindow(window_);
}

void SdlWindow::present() {
  machine_->vga.render(frame_);
  if (softwareScaling_) {
    presentToSurface();
    return;
  }
  if (!texture_ || textureWidth_ != frame_.width || textureHeight_ != frame_.height) {
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 frame_.width, frame_.height);
    textureWidth_ = frame_.width;
    textureHeight_ = frame_.height;
    if (!texture_) return;
  }
  toArgb(frame_, argb_);
  SDL_UpdateTexture(texture_, nullptr, argb_.data(), frame_.width * 4);

  // Whole-factor scale of a 4:3 picture, centred in whatever size the user gave the window.
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  PictureRect r = pictureRect(w, h);
  SDL_Rect dst{r.x, r.y, r.w, r.h};
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
  SDL_RenderPresent(renderer_);
}

void SdlWindow::presentToSurface() {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface || surface->format->BytesPerPixel != 4 || frame_.width <= 0) return;
  const PictureRect r = pictureRect(surface->w, surface->h);
  if (r.w <= 0 || r.h <= 0) return;
  // Only the picture's rows that changed since the last frame are scaled and sent again: while
  // a song plays most of the screen stands still. A new surface, a new place for the picture,
  // a new size or a new palette is drawn whole, on black borders.
  const bool whole = surface != lastSurface_ || !(r == surfaceRect_) ||
                     sourceColumn_.size() != static_cast<size_t>(r.w) ||
                     onSurface_.width != frame_.width || onSurface_.height != frame_.height ||
                     onSurface_.palette != frame_.palette;
  std::vector<bool> changed(static_cast<size_t>(frame_.height), whole);
  bool any = whole;
  if (!whole) {
    for (int row = 0; row < frame_.height; ++row) {
      const size_t at = static_cast<size_t>(row) * frame_.width;
      changed[row] = std::memcmp(frame_.pixels.data() + at, onSurface_.pixels.data() + at,
                                 static_cast<size_t>(frame_.width)) != 0;
      any = any || changed[row];
    }
  }
  if (!any) return;
  uint32_t colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] =
        SDL_MapRGB(surface->format, dacTo8Bit(frame_.palette[3 * i]),
                   dacTo8Bit(frame_.palette[3 * i + 1]), dacTo8Bit(frame_.palette[3 * i + 2]));
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
  if (whole) {
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    lastSurface_ = surface;
    surfaceRect_ = r;
    sourceColumn_.resize(static_cast<size_t>(r.w));
    for (int x = 0; x < r.w; ++x) sourceColumn_[x] = x * frame_.width / r.w;
  }
  // Nearest picture pixel for each window pixel; a row that repeats the one above is copied.
  // The window rows drawn go to the screen as runs.
  auto* base = static_cast<uint8_t*>(surface->pixels);
  std::vector<SDL_Rect> runs;
  int previousSource = -1;
  for (int y = 0; y < r.h; ++y) {
    const int source = y * frame_.height / r.h;
    if (!changed[source]) continue;
    auto* out =
        reinterpret_cast<uint32_t*>(base + static_cast<size_t>(r.y + y) * surface->pitch) + r.x;
    if (source == previousSource) {
      std::memcpy(out, reinterpret_cast<uint8_t*>(out) - surface->pitch,
                  static_cast<size_t>(r.w) * 4);
    } else {
      previousSource = source;
      const uint8_t* in = frame_.pixels.data() + static_cast<size_t>(source) * frame_.width;
      for (int x = 0; x < r.w; ++x) out[x] = colours[in[sourceColumn_[x]]];
    }
    if (!runs.empty() && runs.back().y + runs.back().h == r.y + y)
      ++runs.back().h;
    else
      runs.push_back(SDL_Rect{r.x, r.y + y, r.w, 1});
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (whole)
    SDL_UpdateWindowSurface(window_);
  else
    SDL_UpdateWindowSurfaceRects(window_, runs.data(), static_cast<int>(runs.size()));
  onSurface_.width = frame_.width;
  onSurface_.height = frame_.height;
  onSurface_.pixels = frame_.pixels;
  onSurface_.palette = frame_.palette;
}

bool SdlWindow::listKey(const SDL_KeyboardEvent& key) {
  if ((key.keysym.mod & KMOD_CTRL) == 0) return false;
  HostCommand command;
  switch (key.keysym.scancode) {
    case SDL_SCANCODE_N:
      command = HostCommand::kNext;
      break;
    case SDL_SCANCODE_P:
      command = HostCommand::kPrevious;
      break;
    case SDL_SCANCODE_Q:
      command = HostCommand::kQuit;
      break;
    default:
      return false;
  }
  if (key.type == SDL_KEYDOWN && !key.repeat && !closed_ && inputs_) inputs_->command(command);
  return true;
}

bool SdlWindow::windowKey(const SDL_KeyboardEvent& key) {
  const SDL_Scancode code = key.keysym.scancode;
  const bool alt = (key.keysym.mod & KMOD_ALT) != 0;
  const bool enter = code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER;
  if (code != SDL_SCANCODE_F11 && code != SDL_SCANCODE_F12 && !(enter && alt)) return false;
  if (key.type == SDL_KEYDOWN && !key.repeat && !closed_) {
    if (code == SDL_SCANCODE_F12)
      saveShot();
    else
      setFullscreen(!fullscreen_);
  }
  return true;
}

void SdlWindow::setFullscreen(bool on) {
  if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0)
    fullscreen_ = on;
}

void SdlWindow::saveShot() {
  const std::string name = windowShotName(
      std::time(nullptr), [](const std::string& n) { return access(n.c_str(), F_OK) == 0; });
  if (!machine_) return;
  std::string error = writeIndexedPng(name, machine_->vga.render());
  if (settings_.report)
    settings_.report(error.empty() ? "pelzo: saved the picture as " + name + "\n"
                                   : "pelzo: " + error + "\n");
}

}  // namespace pc::host
