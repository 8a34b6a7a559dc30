// The test module builder writes the layout a tracker writes.
#include "tests/support/mod_builder.h"

#include <gtest/gtest.h>

namespace {

using namespace pelzo::test;

// The order {0, 2} names pattern 2, so three patterns are written though only one is given: 1084
// header bytes, 3 × 1024 pattern bytes, then the 10 sample bytes.
TEST(ModBuilderTest, ThirtyOneInstrumentLayout) {
  ModSpec tune;
  tune.title = "hello";
  tune.instruments.push_back({"bass", std::vector<int8_t>(10, 5), 3, 40, 1, 2, {}});
  tune.order = {0, 2};
  Pattern p;
  p.at(1, 2) = Cell{428, 17, 0xC, 0x20};
  tune.patterns.push_back(p);
  auto bytes = buildMod(tune);
  ASSERT_EQ(bytes.size(), 1084u + 3 * 1024 + 10);
  EXPECT_EQ(bytes[0], 'h');
  EXPECT_EQ(bytes[42], 0);
  EXPECT_EQ(bytes[43], 5) << "length in words";
  EXPECT_EQ(bytes[44], 3);
  EXPECT_EQ(bytes[45], 40);
  EXPECT_EQ(bytes[950], 2);
  EXPECT_EQ(bytes[953], 2);
  EXPECT_EQ(std::string(bytes.begin() + 1080, bytes.begin() + 1084), "M.K.");
  // Row 1, channel 2, at 16 bytes a row and 4 a cell. Period 428 is 1ACh and instrument 17 is 11h,
  // so the cell is 11h, ACh, then 1Ch (the instrument's low nibble with effect C), then 20h.
  size_t cell = 1084 + 16 * 1 + 4 * 2;
  EXPECT_EQ(bytes[cell], 0x11);
  EXPECT_EQ(bytes[cell + 1], 0xAC);
  EXPECT_EQ(bytes[cell + 2], 0x1C);
  EXPECT_EQ(bytes[cell + 3], 0x20);
  EXPECT_EQ(bytes[1084 + 3 * 1024], 5) << "sample data after all patterns";
}

// Order {1} gives two patterns after a 600-byte header that has no tag.
TEST(ModBuilderTest, FifteenInstrumentLayout) {
  ModSpec tune;
  tune.fifteenInstruments = true;
  tune.order = {1};
  auto bytes = buildMod(tune);
  ASSERT_EQ(bytes.size(), 600u + 2 * 1024);
  EXPECT_EQ(bytes[470], 1);
  EXPECT_EQ(bytes[472], 1);
}

}  // namespace
