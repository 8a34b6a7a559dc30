#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/clock.h"
#include "platform/dma.h"
#include "platform/pic.h"
#include "platform/ports.h"

namespace pc {

// How the bytes of an output chunk are to be heard.
struct AudioFormat {
  uint32_t bytePeriod_ns = 0;  // time per byte: (256 - time constant) microseconds
  bool stereo = false;         // bytes alternate between the sides
  double byteRate_hz() const { return 1e9 / bytePeriod_ns; }
  // Frames (sample pairs in stereo) a second.
  double frameRate_hz() const { return byteRate_hz() / (stereo ? 2 : 1); }
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// Receives the DSP's output as it is played: 8-bit unsigned bytes in the order the DSP took
// them from memory. In stereo, `firstIsLeft` tells the side of the chunk's first byte; the
// others alternate from there.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual void play(const uint8_t* bytes, uint32_t count, const AudioFormat& format,
                    bool firstIsLeft) = 0;
  // The transfer was halted for this long and has gone on: the card was silent. A sink that
  // keeps the timeline (a capture) fills the time; a live one has already heard it.
  virtual void silence(uint64_t duration_ns, const AudioFormat& format) {
    (void)duration_ns;
    (void)format;
  }
};

struct SoundBlasterConfig {
  bool present = true;
  uint16_t base = 0x220;
  int irq = 7;
  uint8_t major = 3;  // DSP version: 2.01 plain card, 3.02 Pro, 4.05
  uint8_t minor = 2;
};

// A Sound Blaster (DSP 2.xx), Sound Blaster Pro (3.xx, with the mixer chip) or a later card in
// its Pro-compatible mode (4.xx), driving 8-bit single-cycle DMA output on channel 1.
// Ports from the base: 04h/05h mixer index and data (3.xx and up), 06h reset, 0Ah read data,
// 0Ch command/data write and busy status, 0Eh data-waiting status and interrupt acknowledge.
// The DSP takes one byte from DMA per output byte at the time-constant rate, but it works in
// whole chunks: one clock event per block (at its end), and the bytes due so far are pulled
// and handed to the sink whenever someone needs them (`catchUp`).
class SoundBlaster : public PortDevice {
 public:
  static constexpr uint64_t kBusy_ns = 10'000;         // busy after each byte written
  static constexpr uint64_t kResetAnswer_ns = 50'000;  // reset to 0xAA
  static constexpr uint64_t kIrqDelay_ns = 10'000;     // command F2h to its interrupt

  SoundBlaster(const SoundBlasterConfig& config, PortBus& bus, Pic& pic, Clock& clock,
               DmaController& dma);

  const SoundBlasterConfig& config() const { return config_; }
  bool hasMixer() const { return config_.major >= 3; }

  // Output goes to the sink (none: the bytes are still taken from memory, and dropped).
  void setSink(AudioSink* sink) { sink_ = sink; }
  // Pulls and hands on every byte due by the current virtual time.
  void catchUp();

  // State, for tests and the host.
  bool speakerOn() const { return speakerOn_; }
  uint8_t timeConstant() const { return timeConstant_; }
  uint8_t mixerRegister(uint8_t index) const { return mixer_[index]; }
  AudioFormat format() const;
  bool playing() const { return blockActive_; }
  bool paused() const { return paused_; }
  uint32_t blockRemaining() const { return blockLeft_; }
  uint64_t bytesPlayed() const { return bytesPlayed_; }
  uint64_t interruptsRaised() const { return interrupts_; }
  // Commands the card does not know are ignored; how many, for the curious.
  uint64_t ignoredCommands() const { return ignoredCount_; }

  uint8_t readPort(uint16_t port) override;
  void writePort(uint16_t port, uint8_t value) override;

 private:
  enum class Expect { kCommand, kTimeConstant, kLengthLow, kLengthHigh, kBlockLow, kBlockHigh };

  void reset();
  void writeData(uint8_t value);
  void command(uint8_t cmd);
  void raiseIrq();
  void startBlock(uint32_t length);
  void startSegment();  // (re)starts the timing of the block from now
  void blockEnd();
  void pause();
  void resume();
  void stopBlock();
  bool busy() const;
  void setBusy();

  SoundBlasterConfig config_;
  Pic& pic_;
  Clock& clock_;
  DmaController& dma_;
  AudioSink* sink_ = nullptr;

  // DSP
  bool resetLine_ = false;
  bool resetting_ = false;  // between the end of a reset and its 0xAA
  std::deque<uint8_t> readQueue_;
  uint8_t lastRead_ = 0xFF;
  uint64_t busyUntil_ns_ = 0;
  bool busyEventPending_ = false;
  EventId resetEvent_ = 0;
  bool irqLine_ = false;
  Expect expect_ = Expect::kCommand;
  uint8_t lowByte_ = 0;
  uint16_t blockSize_ = 0x7FF;  // 48h block size, minus one
  uint8_t timeConstant_ = 0;
  bool speakerOn_ = false;
  uint64_t ignoredCount_ = 0;

  // The block in play.
  bool blockActive_ = false;
  bool paused_ = false;
  uint64_t pausedAt_ns_ = 0;
  bool stalled_ = false;          // the DMA channel gave no byte when one was due
  uint32_t blockLeft_ = 0;        // bytes of the block not yet taken
  uint64_t segmentStart_ns_ = 0;  // when the bytes counted in segmentTaken_ began
  uint32_t segmentTaken_ = 0;     // bytes taken since segmentStart_ns_
  uint32_t segmentPeriod_ns_ = 0;
  EventId endEvent_ = 0;
  bool rightNext_ = false;  // stereo: the side of the next byte
  uint64_t bytesPlayed_ = 0;
  uint64_t interrupts_ = 0;
  std::vector<uint8_t> chunk_;

  // Mixer chip
  uint8_t mixerIndex_ = 0;
  uint8_t mixer_[256] = {};
};

}  // namespace pc
