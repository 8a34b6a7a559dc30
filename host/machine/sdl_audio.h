#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound_blaster.h"

namespace pc::host {

class RealTimePacer;

// The DSP's output on the host's sound device through SDL2, in real time: SDL converts the
// DSP's 8-bit bytes at its rate to the device's format. About kTarget_ms of sound waits in
// the device queue; the pacer's rate is trimmed so the queue stays there, which keeps virtual
// time in step with the device's clock (no drift, no gaps). An empty queue plays silence, and
// the device is held until the queue has filled again.
//
//
// The device pulls its buffer in periods of kDeviceFrames; through a sound server (PulseAudio)
// a period of 1024 frames at 48 kHz (21 ms) is too short for a busy desktop and the server runs
// short, so the period is 3072 frames (64 ms). The queue's target lies above one period, so a
// pull always finds a whole period waiting; the sound so comes about kTarget_ms plus a period
// (under 150 ms) after the machine made it.
class SdlAudio : public AudioSink {
 public:
  static constexpr int kDeviceRate_hz = 48000;
  static constexpr int kDeviceFrames = 3072;
  static constexpr double kTarget_ms = 80.0;
  // How long the device gets to close before the process goes on without it.
  static constexpr int kCloseWait_ms = 500;

  // Opens the default device; nullptr and a one-line reason when there is none.
  static std::unique_ptr<SdlAudio> open(std::string& error);
  // Closes the device, waiting kCloseWait_ms at most (a sound server that is stopped never
  // lets it go).
  ~SdlAudio() override;

  void play(const uint8_t* bytes, uint32_t count, const AudioFormat& format,
            bool firstIsLeft) override;
  // Takes what the DSP has played so far to the device and trims the pacer; call it often.
  void service(SoundBlaster& card, RealTimePacer& pacer);
  double queued_ms() const;

  // How the queue fared while the card played.
  struct QueueReport {
    double lowest_ms = 0, highest_ms = 0;
    uint64_t dry = 0;   // spells of an empty queue: the device then ran short and played silence
    double dry_ms = 0;  // how long they lasted in all, by the host's clock
    bool started = false;
  };
  const QueueReport& report() const { return report_; }
  // The device's period as it was opened, the delay after our queue.
  double deviceBuffer_ms() const { return deviceBuffer_ms_; }

 private:
  SdlAudio() = default;
  void feedStream();
  void newStream(const AudioFormat& format);

  uint32_t device_ = 0;
  int deviceRate_ = 0, deviceChannels_ = 0, deviceFrameBytes_ = 0;
  double deviceBuffer_ms_ = 0;
  uint16_t deviceFormat_ = 0;
  void* stream_ = nullptr;  // SDL_AudioStream
  AudioFormat format_;
  bool haveFormat_ = false;
  bool running_ = false;
  bool expectRight_ = false;
  uint8_t pendingLeft_ = 0x80;
  std::vector<uint8_t> frames_, converted_;
  QueueReport report_;
  std::chrono::steady_clock::time_point dryFrom_;
  bool dryNow_ = false;
};

}  // namespace pc::host
