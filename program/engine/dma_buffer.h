#pragma once
#include <array>
#include <cstdint>

#include "platform/far_ptr.h"

namespace pelzo {

// Which mixer renders the halves: chosen when the module is loaded, mono from program start.
enum class MixerKind : uint8_t { kMono, kStereo };

// One half of the output buffer in the virtual PC's memory.
struct OutputHalf {
  uint16_t segment = 0;  // a multiple of 1000h: the half starts on (or 32 KB after) a 64 KB page
  uint16_t offset = 0;   // 0 or 8000h
  uint8_t dmaPage = 0;   // segment >> 12
};

// The double buffer the card plays from and the mixer fills, with the display's window on the
// half in play. Only data: the refill routine, the card's interrupt and the display own the
// procedures. The audio halves and their scope lanes live in the virtual PC's memory; the
// level and position histories are held here.
//
// The history "addresses" are byte indices into the two-area arrays below: an index of 0..399
// lies in the first `vuHistory` area and 400..799 in the second (0..199 and 200..399 for
// `positionHistory`).
struct DmaBuffer {
  static constexpr uint16_t kVuAreaBytes = 400;        // 100 entries of 4 levels
  static constexpr uint16_t kPositionAreaBytes = 200;  // 100 entries of position and row
  // Free bytes after the audio and after each scope lane: a display that reads on past the
  // end of a lane reads the gap, never the next lane.
  static constexpr uint16_t kScopeGap = 100;
  // The scope lane of each channel (channels 1..4 as 0..3).
  static constexpr std::array<uint8_t, 4> kScopeLaneOfChannel = {1, 0, 3, 2};
  // Bytes from one lane's start to the next: a quarter of the audio's bytes, then a gap.
  static constexpr uint16_t scopeLaneStrideFor(uint16_t halfSize) {
    return static_cast<uint16_t>(halfSize / 4 + kScopeGap);
  }

  uint16_t halfSize = 0;  // bytes of audio per half
  OutputHalf halfA;
  OutputHalf halfB;

  // The half being filled: its segment, the next byte to write and the end of its audio.
  uint16_t fillSegment = 0;
  uint16_t fillPointer = 0;
  uint16_t fillEnd = 0;

  uint16_t nextDmaOffset = 0;
  uint8_t nextDmaPage = 0;
  uint16_t dmaLength = 0;  // halfSize; blocks are programmed with dmaLength - 2
  uint8_t nextHalf = 0;    // 1: the next swap hands half A to the mixer; 2: half B

  // Hand-over flags between the mixer, the refill routine and the card's interrupt.
  uint8_t halfReady = 0;
  uint8_t blockDone = 0;
  uint8_t dmaIdle = 0;

  // The song's end, set by the mixer (before halfReady) at the frame where the first row after
  // the song would be decoded: the half being filled ends there, its song bytes just before
  // songEndPointer. Nothing is rendered after it; the block that plays it is the last.
  uint8_t songEnded = 0;
  uint16_t songEndPointer = 0;

  uint8_t timeConstant = 0;
  MixerKind activeMixer = MixerKind::kMono;

  // Scope lanes: lane k starts halfSize + kScopeGap + k * scopeLaneStride bytes after a half's
  // start.
  uint16_t scopeLaneStride = 0;
  std::array<uint16_t, 4> scopeLaneOffsets{};
  uint16_t scopeWritePointer = 0;  // offset of the next lane-0 sample in the half being filled

  // The display's window on the half in play.
  uint16_t displayHalf = 0;  // segment; 0 until the first swap
  uint32_t tickCounter = 0;
  uint16_t displayScopeOffset = 0;
  uint16_t displayScopeEnd = 0;

  // Level history: 4 bytes per entry (vuLevel of channels 1..4).
  std::array<uint8_t, 2 * kVuAreaBytes> vuHistory{};
  uint16_t vuHistoryWrite = 0;    // index of the next entry the mixer writes
  uint16_t vuHistoryRead = 0;     // index of the next entry the display reads
  uint16_t vuHistoryReadEnd = 0;  // index just past the valid entries of the read area
  uint16_t vuHistoryCount = 0;    // bytes written into the write area since the last swap

  // Position history: 2 bytes per entry (songPosition - 1 and the row), paired with vuHistory.
  std::array<uint8_t, 2 * kPositionAreaBytes> positionHistory{};
  uint16_t positionHistoryWrite = 0;
  uint16_t positionHistoryRead = 0;

  uint16_t historyInterval = 0;   // frames between two history entries; 0 at program start
  uint16_t historyCountdown = 1;  // so the very first frame makes an entry

  // The card's interrupt and the Pro mixer chip.
  uint8_t irqVector = 0;
  uint8_t savedOutputControl = 0;
};

}  // namespace pelzo
