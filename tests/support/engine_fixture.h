#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/machine.h"
#include "program/engine/dma_buffer.h"
#include "program/engine/engine.h"
#include "program/module/module.h"
#include "program/module/sample_store.h"
#include "program/module/xms_client.h"
#include "program/session/options.h"
#include "tests/support/mod_builder.h"

namespace pelzo::test {

// A fresh machine with the module of `tune` loaded by the loader (from a file the builder
// writes), an engine and one output half to render into.
struct EngineRig {
  explicit EngineRig(const ModSpec& tune, uint16_t frequency_hz = 16000, uint16_t halfSize = 4000,
                     const pc::MachineConfig& config = {});

  // Renders `frames` frames (or fewer when the half fills) and returns the bytes written.
  std::vector<uint8_t> mixMono(uint32_t frames);
  std::vector<uint8_t> mixStereo(uint32_t frames);
  // Starts the half again from its beginning (as a swap does, without moving histories).
  void rewindHalf();
  // Runs the sequencer tick by tick until `rows` more rows have been decoded.
  void playRows(int rows);
  // Ticks straight to the decoding of row 0 (the sixth tick after a reset).
  void startSong() { playRows(1); }

  uint8_t scopeByte(int lane, int index) const;

  std::unique_ptr<pc::Machine> machine;
  std::unique_ptr<XmsClient> xms;
  Module module;
  std::unique_ptr<SampleStore> store;
  PlayerOptions options;
  DmaBuffer output;
  std::unique_ptr<Engine> engine;
  pc::FarPtr half{};

 private:
  std::vector<uint8_t> collect(uint16_t from);
};

// A pattern list with one pattern whose cells are given as (row, channel, cell).
struct PlacedCell {
  int row;
  int channel;
  Cell cell;
};
Pattern patternWith(const std::vector<PlacedCell>& cells);

// An instrument with the given sample bytes; the loop in words as the file stores it.
SampleSpec sampleOf(std::vector<int8_t> data, uint8_t volume = 64, uint8_t finetune = 0,
                    uint16_t repeatStartWords = 0, uint16_t repeatLengthWords = 1);

}  // namespace pelzo::test
