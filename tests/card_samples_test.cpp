#include "host/machine/card_samples.h"

#include <gtest/gtest.h>

#include <vector>

namespace pc::host {
namespace {

struct Chunk {
  std::vector<uint8_t> bytes;
  bool stereo;
  bool firstIsLeft;
};

// The stream a run of chunks makes, the first one stereo.
std::vector<uint8_t> streamOf(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> stream;
  CardSamples samples([&](const uint8_t* b, size_t n) {
    stream.insert(stream.end(), b, b + n);
    return true;
  });
  for (const Chunk& c : chunks) {
    const AudioFormat format{62'500, c.stereo};
    samples.play(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), format, c.firstIsLeft);
  }
  return stream;
}

// Chunks in the expected order go out as they are; one that starts on the other side gets the
// missing side's last value first, whatever length the chunks before it had.
TEST(CardSamplesTest, StereoSidesStayInOrderAcrossChunks) {
  struct Case {
    const char* what;
    std::vector<Chunk> chunks;
    std::vector<uint8_t> stream;
  };
  const std::vector<Case> cases = {
      {"in order, odd lengths",
       {{{1, 2, 3}, true, true}, {{4, 5, 6}, true, false}},
       {1, 2, 3, 4, 5, 6}},
      {"restarts on the left after an odd block",
       {{{1, 2, 3}, true, true}, {{4, 5}, true, true}},
       {1, 2, 3, 2, 4, 5}},
      {"starts on the right after an even block",
       {{{1, 2, 3, 4}, true, true}, {{5, 6}, true, false}},
       {1, 2, 3, 4, 3, 5, 6}},
      {"one byte, then the left again", {{{7}, true, true}, {{8, 9}, true, true}}, {7, 0x80, 8, 9}},
      {"mono after stereo goes to both sides",
       {{{1, 2, 3}, true, true}, {{9}, false, true}},
       {1, 2, 3, 2, 9, 9}},
  };
  for (const Case& c : cases) EXPECT_EQ(streamOf(c.chunks), c.stream) << c.what;
}

}  // namespace
}  // namespace pc::host
