#include "tests/support/direct_render.h"

#include <filesystem>
#include <stdexcept>

#include "engine/engine.h"
#include "module/loader.h"
#include "module/sample_store.h"
#include "module/song_time.h"
#include "module/xms_driver.h"
#include "platform/machine.h"
#include "tests/support/mod_builder.h"

namespace pelzo::test {

std::vector<uint8_t> renderDirect(const std::vector<uint8_t>& modBytes, uint16_t frequency_hz,
                                  bool stereo, uint32_t frames, uint16_t halfSize, bool loop) {
  namespace fs = std::filesystem;
  fs::path file =
      fs::temp_directory_path() / ("pelzo_direct_" + std::to_string(::getpid()) + ".mod");
  writeFile(file.string(), modBytes);

  pc::Machine machine;
  XmsDriver xms(machine);
  xms.xmsInit();
  Module module;
  SampleStore store(machine, xms, module);
  PlayerOptions options;
  options.loopModule = loop;
  DmaBuffer dma;
  Engine engine(machine.memory, module, options, dma);
  engine.setTiming(frequency_hz);
  LoadResult r = loadModule(machine, xms, store, module, file.string());
  fs::remove(file);
  if (r != LoadResult::kLoaded) throw std::runtime_error("module did not load");
  buildSongTimeTable(machine.memory, module);
  engine.resetPlayback();

  // One half, refilled again and again; its lanes and histories are of no interest here.
  pc::FarPtr half = machine.dos.heap().allocate(0x10000);
  if (half.isNull()) throw std::runtime_error("no room for the half");
  dma.halfSize = halfSize;
  dma.activeMixer = stereo ? MixerKind::kStereo : MixerKind::kMono;
  dma.scopeLaneStride = static_cast<uint16_t>(halfSize / 4 + 100);
  dma.historyInterval = 360;
  std::vector<uint8_t> out;
  const uint32_t bytes = frames * (stereo ? 2 : 1);
  while (out.size() < bytes) {
    dma.fillSegment = half.segment;
    dma.fillPointer = 0;
    dma.fillEnd = halfSize;
    dma.scopeWritePointer = static_cast<uint16_t>(halfSize + DmaBuffer::kScopeGap);
    dma.vuHistoryWrite = 0;
    dma.positionHistoryWrite = 0;
    dma.vuHistoryCount = 0;
    dma.halfReady = 0;
    engine.mixActive(40000);
    const uint8_t* p = machine.memory.ram() + half.linear();
    out.insert(out.end(), p, p + halfSize);
  }
  out.resize(bytes);
  return out;
}

}  // namespace pelzo::test
