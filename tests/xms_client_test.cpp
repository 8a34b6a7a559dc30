// The program's XMS interface on the virtual driver: presence, version, upper memory blocks.
#include "program/module/xms_client.h"

#include <gtest/gtest.h>

namespace {

using pelzo::XmsClient;

// Builds a machine whose virtual XMS driver is switched off, leaving every other setting at
// MachineConfig's defaults.
pc::MachineConfig withoutXms() {
  pc::MachineConfig config;
  config.xms = false;
  return config;
}

// The client's fields are filled by xmsInit; on a default machine they hold the driver's entry
// point, version 0300h, revision 035Fh and no recorded blocks.
TEST(XmsDriverTest, InitFindsTheDriverAndItsVersion) {
  pc::Machine m;
  XmsClient xms(m);
  xms.xmsInit();
  EXPECT_TRUE(xms.xmsPresent());
  EXPECT_EQ(xms.xmsEntry, m.xms.entryPoint());
  EXPECT_EQ(xms.xmsVersion, 0x0300);
  EXPECT_EQ(xms.xmsRevision, 0x035F);
  EXPECT_EQ(xms.umbCount, 0);
}

TEST(XmsDriverTest, WithoutADriverNothingIsRequestedAndReleaseAllSucceeds) {
  pc::Machine m(withoutXms());
  XmsClient xms(m);
  xms.xmsInit();
  EXPECT_FALSE(xms.xmsPresent());
  EXPECT_TRUE(xms.xmsEntry.isNull());
  EXPECT_EQ(xms.xmsVersion, 0);
  uint16_t paragraphs = 100;
  // With no driver a request returns segment 0 and keeps the paragraph count as passed in.
  EXPECT_EQ(xms.xmsRequestUmb(paragraphs), 0);
  EXPECT_EQ(paragraphs, 100) << "the count is left alone without a driver";
  EXPECT_FALSE(xms.xmsReleaseUmb(0xC800));
  EXPECT_TRUE(xms.xmsReleaseAllUmbs());
}

TEST(XmsDriverTest, GrantedBlocksLieInUpperMemoryAndAreRecorded) {
  pc::Machine m;
  XmsClient xms(m);
  xms.xmsInit();
  // Sizes are in 16-byte paragraphs: 0x100 is 4 KB and 0x20 is 512 bytes; a granted request leaves
  // the count unchanged.
  uint16_t first = 0x100, second = 0x20;
  uint16_t a = xms.xmsRequestUmb(first);
  uint16_t b = xms.xmsRequestUmb(second);
  EXPECT_GE(a, 0xA000);
  EXPECT_GE(b, 0xA000);
  EXPECT_NE(a, b);
  EXPECT_EQ(first, 0x100);
  EXPECT_EQ(second, 0x20);
  EXPECT_EQ(xms.umbCount, 2);
  // Recorded segments start at index 1, so two grants fill slots 1 and 2 and umbCount becomes 2.
  EXPECT_EQ(xms.umbSegments[1], a);
  EXPECT_EQ(xms.umbSegments[2], b);
  EXPECT_EQ(m.xms.blocksInUse(), 2u);
}

TEST(XmsDriverTest, RefusedRequestRecordsNothingAndReportsTheLargestSize) {
  pc::Machine m;  // 160 KB of upper memory: 2800h paragraphs
  XmsClient xms(m);
  xms.xmsInit();
  // 160 KB divided by 16 bytes is 10240 = 2800h paragraphs, so 3000h is refused and the largest
  // free size is written back into the count.
  uint16_t paragraphs = 0x3000;
  EXPECT_EQ(xms.xmsRequestUmb(paragraphs), 0);
  EXPECT_EQ(paragraphs, 0x2800);
  EXPECT_EQ(xms.umbCount, 0);
}

TEST(XmsDriverTest, ReleasingWithNothingRecordedSucceedsWithoutTheDriver) {
  pc::Machine m;
  XmsClient xms(m);
  xms.xmsInit();
  // The driver never handed out this segment and would refuse it; it is not even asked.
  EXPECT_TRUE(xms.xmsReleaseUmb(0xD000));
}

TEST(XmsDriverTest, ReleaseAllGivesEveryBlockBackAndASecondRunFindsNone) {
  pc::Machine m;
  XmsClient xms(m);
  xms.xmsInit();
  for (int i = 0; i < 3; ++i) {
    uint16_t paragraphs = 0x40;
    ASSERT_NE(xms.xmsRequestUmb(paragraphs), 0);
  }
  EXPECT_TRUE(xms.xmsReleaseAllUmbs());
  EXPECT_EQ(xms.umbCount, 0);
  EXPECT_EQ(m.xms.blocksInUse(), 0u);
  // A second release-all with an empty record still returns true.
  EXPECT_TRUE(xms.xmsReleaseAllUmbs());
}

TEST(XmsDriverTest, AFailedReleaseMakesReleaseAllFalseButEmptiesTheRecord) {
  pc::Machine m;
  XmsClient xms(m);
  xms.xmsInit();
  uint16_t paragraphs = 0x40;
  uint16_t a = xms.xmsRequestUmb(paragraphs);
  ASSERT_NE(a, 0);
  // Slot 2 and the count are forged by hand; the release of slot 1's real block still happens
  // before the count is cleared.
  xms.umbSegments[2] = 0xEF00;  // a segment the driver never handed out
  xms.umbCount = 2;
  EXPECT_FALSE(xms.xmsReleaseAllUmbs());
  EXPECT_EQ(xms.umbCount, 0);
  EXPECT_EQ(m.xms.blocksInUse(), 0u) << "the good block was released all the same";
}

TEST(XmsDriverTest, AFiftyFirstBlockIsRefusedWithoutAskingTheDriver) {
  pc::Machine m;
  XmsClient xms(m);
  xms.xmsInit();
  for (int i = 0; i < XmsClient::kUmbSlots; ++i) {
    uint16_t paragraphs = 1;
    ASSERT_NE(xms.xmsRequestUmb(paragraphs), 0) << i;
  }
  uint16_t paragraphs = 1;
  // With all kUmbSlots slots full the request returns 0 while the driver's count stays at 50,
  // showing the driver was never asked.
  EXPECT_EQ(xms.xmsRequestUmb(paragraphs), 0);
  EXPECT_EQ(xms.umbCount, XmsClient::kUmbSlots);
  EXPECT_EQ(m.xms.blocksInUse(), 50u);
  EXPECT_TRUE(xms.xmsReleaseAllUmbs());
  EXPECT_EQ(m.xms.blocksInUse(), 0u);
}

}  // namespace
