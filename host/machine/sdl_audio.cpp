#include "host/machine/sdl_audio.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "host/machine/realtime_pacer.h"

namespace pc::host {

namespace {
// The sound libraries under SDL print their own complaints on stderr while SDL tries them;
// the runner reports a missing device in one line of its own, so they are silenced meanwhile.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(2);
    int null = ::open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) dup2(null, 2);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};
}  // namespace

std::unique_ptr<SdlAudio> SdlAudio::open(std::string& error) {
  QuietStderr quiet;
  // Ctrl+C and kill end the program as any other does; SDL would otherwise turn them into
  // a quit event that nothing without a window listens to.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = std::string("no audio: ") + SDL_GetError();
    return nullptr;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = kDeviceRate_hz;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = kDeviceFrames;
  SDL_AudioDeviceID dev = SDL_OpenAudioDevice(
      nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (dev == 0) {
    error = std::string("no audio device: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  std::unique_ptr<SdlAudio> a(new SdlAudio);
  a->device_ = dev;
  a->deviceRate_ = have.freq;
  a->deviceChannels_ = have.channels;
  a->deviceFormat_ = have.format;
  a->deviceFrameBytes_ = have.channels * int(SDL_AUDIO_BITSIZE(have.format) / 8);
  a->deviceBuffer_ms_ = 1000.0 * have.samples / std::max(1, have.freq);
  return a;
}

SdlAudio::~SdlAudio() {
  if (stream_) SDL_FreeAudioStream(static_cast<SDL_AudioStream*>(stream_));
  // SDL closes a device by waiting for the device's thread, and that thread waits on the sound
  // server: one that is stopped (SIGSTOP) or hangs would hold the process forever. So the
  // device is closed on a thread of its own, which gets kCloseWait_ms; after that the process
  // goes on without it, and the thread ends with the process.
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  std::thread([device = device_, closed] {
    if (device) SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    closed->set_value();
  }).detach();
  done.wait_for(std::chrono::milliseconds(kCloseWait_ms));
}

void SdlAudio::newStream(const AudioFormat& format) {
  feedStream();
  if (stream_) SDL_FreeAudioStream(static_cast<SDL_AudioStream*>(stream_));
  format_ = format;
  haveFormat_ = true;
  expectRight_ = false;
  int rate = std::max(1, int(std::lround(format.frameRate_hz())));
  stream_ = SDL_NewAudioStream(AUDIO_U8, format.stereo ? 2 : 1, rate, deviceFormat_,
                               uint8_t(deviceChannels_), deviceRate_);
}

void SdlAudio::play(const uint8_t* bytes, uint32_t count, const AudioFormat& format,
                    bool firstIsLeft) {
  if (!haveFormat_ || !(format == format_)) newStream(format);
  if (!stream_) return;
  frames_.clear();
  if (!format.stereo) {
    frames_.assign(bytes, bytes + count);
  } else {
    // Whole frames only; a side that is skipped keeps its last value.
    for (uint32_t i = 0; i < count; ++i) {
      bool left = firstIsLeft == (i % 2 == 0);
      if (left) {
        if (expectRight_) {
          frames_.push_back(pendingLeft_);
          frames_.push_back(pendingLeft_);
        }
        pendingLeft_ = bytes[i];
        expectRight_ = true;
      } else {
        frames_.push_back(pendingLeft_);
        frames_.push_back(bytes[i]);
        expectRight_ = false;
      }
    }
  }
  if (!frames_.empty())
    SDL_AudioStreamPut(static_cast<SDL_AudioStream*>(stream_), frames_.data(), int(frames_.size()));
}

void SdlAudio::feedStream() {
  auto* s = static_cast<SDL_AudioStream*>(stream_);
  if (!s) return;
  int avail = SDL_AudioStreamAvailable(s);
  if (avail <= 0) return;
  converted_.resize(size_t(avail));
  int got = SDL_AudioStreamGet(s, converted_.data(), avail);
  if (got > 0) SDL_QueueAudio(device_, converted_.data(), uint32_t(got));
}

double SdlAudio::queued_ms() const {
  double bytesPerMs = double(deviceRate_) * deviceFrameBytes_ / 1000.0;
  return SDL_GetQueuedAudioSize(device_) / bytesPerMs;
}

void SdlAudio::service(SoundBlaster& card, RealTimePacer& pacer) {
  card.catchUp();
  feedStream();
  double q = queued_ms();
  if (!running_) {
    if (q >= kTarget_ms) {
      running_ = true;
      SDL_PauseAudioDevice(device_, 0);
    }
    pacer.setRate(1.0);
    return;
  }
  if (card.playing()) {  // the figures of the music, not of the silence after it
    if (!report_.started) {
      report_ = {.lowest_ms = q, .highest_ms = q, .started = true};
    } else {
      report_.lowest_ms = std::min(report_.lowest_ms, q);
      report_.highest_ms = std::max(report_.highest_ms, q);
    }
    // A dry spell lasts from the service that finds the queue empty to the one that finds
    // sound in it again (after a host stall: the stall).
    const auto now = std::chrono::steady_clock::now();
    if (q <= 0.0 && !dryNow_) {
      dryNow_ = true;
      dryFrom_ = now;
      ++report_.dry;
    } else if (q > 0.0 && dryNow_) {
      dryNow_ = false;
      report_.dry_ms += std::chrono::duration<double, std::milli>(now - dryFrom_).count();
    }
  }
  if (q <= 0.0 && !card.playing()) {
    running_ = false;  // nothing to play: wait for a full queue before sounding again
    SDL_PauseAudioDevice(device_, 1);
    pacer.setRate(1.0);
    return;
  }
  // A queue above the target means the device is slower than virtual time: slow down, and
  // the other way round. Corrections stay within half a percent, too little to hear. A device
  // that started late (some sound servers take a second or more to begin pulling) leaves a
  // long queue, which would keep the sound that far behind the machine: then the machine runs
  // at half speed until the queue is back near its target. The device plays on from the
  // queue meanwhile, so nothing of this is heard.
  double error = (kTarget_ms - q) / kTarget_ms;
  double rate = q > 2 * kTarget_ms ? 0.5 : 1.0 + std::clamp(error * 0.01, -0.005, 0.005);
  if (std::fabs(rate - pacer.rate()) > 0.0005) pacer.setRate(rate);
}

}  // namespace pc::host
