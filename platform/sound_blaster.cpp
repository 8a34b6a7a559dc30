#include "platform/sound_blaster.h"

#include <algorithm>

namespace pc {
namespace {
constexpr uint16_t kMixerIndex = 0x04;
constexpr uint16_t kMixerData = 0x05;
constexpr uint16_t kReset = 0x06;
constexpr uint16_t kReadData = 0x0A;
constexpr uint16_t kWrite = 0x0C;
constexpr uint16_t kReadStatus = 0x0E;
constexpr uint8_t kOutputControl = 0x0E;
constexpr uint8_t kStereoBit = 0x02;
constexpr uint8_t kResetAnswer = 0xAA;
constexpr uint8_t kStatusSet = 0xFF;  // bit 7 set, the unused bits read as ones
constexpr uint8_t kStatusClear = 0x7F;
}  // namespace

SoundBlaster::SoundBlaster(const SoundBlasterConfig& config, PortBus& bus, Pic& pic, Clock& clock,
                           DmaController& dma)
    : config_(config), pic_(pic), clock_(clock), dma_(dma) {
  if (!config_.present) return;  // no card: the ports stay unanswered
  bus.claim(config_.base, static_cast<uint16_t>(config_.base + 0x0F), this);
  dma_.setAccessListener([this] { catchUp(); });
  dma_.setUnmaskListener([this] {
    if (!stalled_) return;
    stalled_ = false;
    if (!paused_) startSegment();
  });
}

AudioFormat SoundBlaster::format() const {
  AudioFormat f;
  f.bytePeriod_ns = (256u - timeConstant_) * 1000u;
  f.stereo = hasMixer() && (mixer_[kOutputControl] & kStereoBit) != 0;
  return f;
}

bool SoundBlaster::busy() const {
  return resetting_ || clock_.now_ns() < busyUntil_ns_;
}

uint8_t SoundBlaster::readPort(uint16_t port) {
  switch (port - config_.base) {
    case kMixerData:
      return hasMixer() ? mixer_[mixerIndex_] : 0xFF;
    case kReadData:
      if (!readQueue_.empty()) {
        lastRead_ = readQueue_.front();
        readQueue_.pop_front();
      }
      return lastRead_;
    case kWrite:
      return busy() ? kStatusSet : kStatusClear;
    case kReadStatus:
      irqLine_ = false;  // the read acknowledges the 8-bit interrupt
      return readQueue_.empty() ? kStatusClear : kStatusSet;
    default:
      return 0xFF;
  }
}

void SoundBlaster::writePort(uint16_t port, uint8_t value) {
  switch (port - config_.base) {
    case kMixerIndex:
      if (hasMixer()) mixerIndex_ = value;
      break;
    case kMixerData:
      if (!hasMixer()) break;
      if (mixerIndex_ == 0) {  // mixer reset
        catchUp();
        std::fill(std::begin(mixer_), std::end(mixer_), uint8_t{0});
      } else {
        if (mixerIndex_ == kOutputControl) catchUp();  // bytes so far keep their format
        mixer_[mixerIndex_] = value;
      }
      break;
    case kReset:
      if (value & 1) {
        resetLine_ = true;
        reset();
      } else if (resetLine_) {
        resetLine_ = false;
        resetting_ = true;
        if (resetEvent_) clock_.cancel(resetEvent_);
        resetEvent_ = clock_.scheduleIn(kResetAnswer_ns, [this] {
          resetEvent_ = 0;
          resetting_ = false;
          readQueue_.push_back(kResetAnswer);
        });
      }
      break;
    case kWrite:
      if (resetLine_ || resetting_) break;
      setBusy();
      writeData(value);
      break;
    default:
      break;
  }
}

void SoundBlaster::reset() {
  stopBlock();
  if (resetEvent_) clock_.cancel(resetEvent_);
  resetEvent_ = 0;
  resetting_ = false;
  readQueue_.clear();
  expect_ = Expect::kCommand;
  speakerOn_ = false;
  irqLine_ = false;
  rightNext_ = false;
}

void SoundBlaster::setBusy() {
  busyUntil_ns_ = clock_.now_ns() + kBusy_ns;
  if (busyEventPending_) return;
  // The status bit changes with time, so its change is an event: a program spinning on it
  // is woken there.
  busyEventPending_ = true;
  std::function<void()> check = [this] {
    busyEventPending_ = false;
    if (clock_.now_ns() < busyUntil_ns_) setBusy();
  };
  clock_.scheduleAt(busyUntil_ns_, check);
}

void SoundBlaster::writeData(uint8_t value) {
  switch (expect_) {
    case Expect::kCommand:
      command(value);
      return;
    case Expect::kTimeConstant:
      expect_ = Expect::kCommand;
      catchUp();
      timeConstant_ = value;
      if (blockActive_ && !paused_ && !stalled_) startSegment();  // the rest at the new rate
      return;
    case Expect::kLengthLow:
    case Expect::kBlockLow:
      lowByte_ = value;
      expect_ = expect_ == Expect::kLengthLow ? Expect::kLengthHigh : Expect::kBlockHigh;
      return;
    case Expect::kLengthHigh:
      expect_ = Expect::kCommand;
      startBlock(uint32_t((value << 8) | lowByte_) + 1);
      return;
    case Expect::kBlockHigh:
      expect_ = Expect::kCommand;
      blockSize_ = static_cast<uint16_t>((value << 8) | lowByte_);
      return;
  }
}

void SoundBlaster::command(uint8_t cmd) {
  switch (cmd) {
    case 0x14:  // 8-bit single-cycle DMA output
      expect_ = Expect::kLengthLow;
      break;
    case 0x40:  // set time constant
      expect_ = Expect::kTimeConstant;
      break;
    case 0x48:  // set block size for high-speed output
      expect_ = Expect::kBlockLow;
      break;
    case 0x91:  // high-speed 8-bit single-cycle DMA output
      startBlock(uint32_t{blockSize_} + 1);
      break;
    case 0xD0:
      pause();
      break;
    case 0xD4:
      resume();
      break;
    case 0xD1:
      speakerOn_ = true;
      break;
    case 0xD3:
      speakerOn_ = false;
      break;
    case 0xE1:
      readQueue_.push_back(config_.major);
      readQueue_.push_back(config_.minor);
      break;
    case 0xF2:
      clock_.scheduleIn(kIrqDelay_ns, [this] { raiseIrq(); });
      break;
    default:
      ++ignoredCount_;
      break;
  }
}

void SoundBlaster::raiseIrq() {
  ++interrupts_;
  // The card holds its line up until the interrupt is acknowledged, so only the first of two
  // unacknowledged interrupts makes an edge the interrupt controller sees.
  if (irqLine_) return;
  irqLine_ = true;
  pic_.raise(config_.irq);
}

void SoundBlaster::stopBlock() {
  catchUp();
  if (endEvent_) clock_.cancel(endEvent_);
  endEvent_ = 0;
  blockActive_ = false;
  paused_ = false;
  stalled_ = false;
  blockLeft_ = 0;
}

void SoundBlaster::startBlock(uint32_t length) {
  stopBlock();
  blockActive_ = true;
  blockLeft_ = length;
  // A Pro's left/right flip-flop runs on from block to block; the later DSPs start each block
  // on the left.
  if (config_.major >= 4) rightNext_ = false;
  startSegment();
}

void SoundBlaster::startSegment() {
  if (endEvent_) clock_.cancel(endEvent_);
  segmentStart_ns_ = clock_.now_ns();
  segmentTaken_ = 0;
  segmentPeriod_ns_ = format().bytePeriod_ns;
  endEvent_ = clock_.scheduleAt(segmentStart_ns_ + uint64_t{blockLeft_} * segmentPeriod_ns_,
                                [this] { blockEnd(); });
}

void SoundBlaster::blockEnd() {
  endEvent_ = 0;
  catchUp();
  if (!blockActive_ || blockLeft_ > 0) return;  // stalled on the DMA channel: no interrupt
  blockActive_ = false;
  raiseIrq();
}

void SoundBlaster::pause() {
  if (!blockActive_ || paused_) return;
  catchUp();
  if (endEvent_) clock_.cancel(endEvent_);
  endEvent_ = 0;
  paused_ = true;
  pausedAt_ns_ = clock_.now_ns();
}

void SoundBlaster::resume() {
  if (!paused_) return;
  paused_ = false;
  if (sink_) sink_->silence(clock_.now_ns() - pausedAt_ns_, format());
  if (!stalled_) startSegment();
}

void SoundBlaster::catchUp() {
  if (!blockActive_ || paused_ || stalled_ || blockLeft_ == 0) return;
  uint64_t due = (clock_.now_ns() - segmentStart_ns_) / segmentPeriod_ns_;
  if (due <= segmentTaken_) return;
  uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(due - segmentTaken_, blockLeft_));
  if (chunk_.size() < want) chunk_.resize(want);
  uint32_t got = dma_.pull(chunk_.data(), want);
  AudioFormat f = format();
  if (got > 0) {
    if (sink_) sink_->play(chunk_.data(), got, f, !(f.stereo && rightNext_));
    if (f.stereo && (got & 1)) rightNext_ = !rightNext_;
    segmentTaken_ += got;
    blockLeft_ -= got;
    bytesPlayed_ += got;
  }
  if (got < want) {
    // The DMA channel is masked or spent: the DSP waits for it with the block unfinished. The
    // block's end still comes at its time and finds it unfinished, whoever noticed first.
    stalled_ = true;
  }
}

}  // namespace pc
