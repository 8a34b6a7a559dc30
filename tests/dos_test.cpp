// DOS services: name resolution, files, heap, time, termination hooks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/machine.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pc::Dos;
using pc::DosError;
using pc::FarPtr;
using pc::Machine;

// Each test gets a fresh temporary tree holding Music/Song.mod with the ten bytes "0123456789" and
// an empty directory adir, plus its own Machine.
class DosFilesTest : public pelzo::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(dir / "Music");
    std::ofstream(dir / "Music" / "Song.mod") << "0123456789";
    fs::create_directories(dir / "adir");
  }
  // Only the temporary directory's prefix is in host form; rel is appended unchanged, so its case
  // and separators reach Dos::open exactly as the test wrote them.
  std::string dosName(std::string rel) { return dir.string() + rel; }
  Machine m;
};

TEST_F(DosFilesTest, NamesResolveWithoutRegardToCaseAndWithEitherSeparator) {
  // Exact case with slashes, upper case with backslashes, and mixed case with mixed separators
  // must all find the one host file created as Music/Song.mod.
  for (std::string name : {"/Music/Song.mod", "\\MUSIC\\SONG.MOD", "/music\\song.MOD"}) {
    DosError err;
    auto h = m.dos.open(dosName(name), Dos::OpenMode::kRead, &err);
    ASSERT_TRUE(h) << name;
    EXPECT_EQ(err, DosError::kNone);
    m.dos.close(*h);
  }
}

TEST_F(DosFilesTest, OpenFailuresGiveErrorCodes) {
  struct Case {
    std::string name;
    DosError error;
  };
  // The cases are a missing file in an existing directory, a missing directory, a directory opened
  // as a file (access denied, not "not found"), and an empty name.
  for (const Case& c :
       {Case{"/Music/none.mod", DosError::kFileNotFound},
        Case{"/nodir/x.mod", DosError::kFileNotFound}, Case{"/adir", DosError::kAccessDenied},
        Case{"", DosError::kFileNotFound}}) {
    DosError err = DosError::kNone;
    // The empty name is passed without the prefix, because dosName("") would name the temporary
    // directory itself and fail as a directory instead.
    EXPECT_FALSE(m.dos.open(c.name.empty() ? "" : dosName(c.name), Dos::OpenMode::kRead, &err))
        << c.name;
    EXPECT_EQ(err, c.error) << c.name;
  }
  // Failed opens must not leave a handle allocated.
  EXPECT_EQ(m.dos.openFileCount(), 0u);
}

// The buffer 0x2000:0x0010 is linear address 0x20010. Size is 10, the seek puts the position at 4,
// and the 100-byte read gets only the six bytes "456789", so '9' lands at 0x20010 + 5 = 0x20015.
TEST_F(DosFilesTest, ReadSeekAndSizeIntoRealModeMemory) {
  auto h = m.dos.open(dosName("/music/song.mod"), Dos::OpenMode::kRead);
  ASSERT_TRUE(h);
  EXPECT_EQ(m.dos.size(*h), 10u);
  EXPECT_EQ(m.dos.seek(*h, 4, Dos::Seek::kSet), 4u);
  FarPtr buf{0x2000, 0x0010};
  EXPECT_EQ(m.dos.read(*h, buf, 100), 6);
  EXPECT_EQ(m.memory.read8(buf), '4');
  EXPECT_EQ(m.memory.read8(0x20015u), '9');
  EXPECT_EQ(m.dos.read(*h, buf, 100), 0) << "end of file";
  EXPECT_TRUE(m.dos.close(*h));
  EXPECT_FALSE(m.dos.read(*h, buf, 1)) << "closed handle";
}

TEST_F(DosFilesTest, ReadOnlyFileOpensForReadingButNotForWriting) {
  // Root ignores the permission bits, so the refused write open could not be observed.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anything";
  // Leaving only owner_read makes the file readable but not writable for its owner.
  fs::permissions(dir / "Music" / "Song.mod", fs::perms::owner_read);
  EXPECT_TRUE(m.dos.open(dosName("/music/song.mod"), Dos::OpenMode::kRead));
  EXPECT_FALSE(m.dos.open(dosName("/music/song.mod"), Dos::OpenMode::kReadWrite));
}

TEST(HeapTest, BlocksAreParagraphAlignedAndRiseFromTheBottom) {
  pc::Heap heap(560);
  // 560 KB is 560 * 64 = 0x8C00 sixteen-byte paragraphs, so a heap ending at segment 0xA000 starts
  // at 0x1400.
  EXPECT_EQ(heap.startSegment(), 0xA000 - 560 * 64);
  EXPECT_EQ(heap.largestFree(), 560u * 1024);
  FarPtr a = heap.allocate(1000);
  FarPtr b = heap.allocate(1);
  EXPECT_EQ(a.offset, 0);
  EXPECT_EQ(a.segment, heap.startSegment());
  // 1000 / 16 = 62.5, which rounds up to 63 paragraphs, so the next block starts 63 segments
  // later.
  EXPECT_EQ(b.segment, a.segment + 63) << "1000 bytes take 63 paragraphs";
  heap.free(a, 1000);
  EXPECT_EQ(heap.allocate(16).segment, a.segment) << "first fit reuses the hole";
}

// 64 KB fits exactly four 16 KB blocks. After a is freed, two separate 16 KB holes remain (a's and
// the unused top), so the largest is 16384, the total is 32768, and 16385 bytes fit nowhere.
TEST(HeapTest, LargestBlockAndExhaustion) {
  pc::Heap heap(64);
  FarPtr a = heap.allocate(16384);
  FarPtr b = heap.allocate(16384);
  heap.allocate(16384);
  heap.free(a, 16384);
  EXPECT_EQ(heap.largestFree(), 16384u);
  EXPECT_EQ(heap.totalFree(), 2u * 16384);
  EXPECT_TRUE(heap.allocate(16385).isNull());
  heap.free(b, 16384);
  EXPECT_EQ(heap.largestFree(), 32768u) << "neighbours merge";
  EXPECT_EQ(heap.allocate(32768), a) << "the merged hole";
  EXPECT_FALSE(heap.allocate(16384).isNull());
  EXPECT_TRUE(heap.allocate(1).isNull());
}

// Each size is far beyond 560 KB. 0xFFFFFFF1 + 15 is exactly 2^32, so rounding up to paragraphs in
// 32 bits would wrap to zero, and the refusal shows no such wrapped request succeeds.
TEST(HeapTest, RequestsBeyondFourGigabytesOfParagraphsAreRefused) {
  pc::Heap heap(560);
  for (uint32_t bytes : {0xFFFFFFFFu, 0xFFFFFFF1u, 0x7FFFFFFFu})
    EXPECT_TRUE(heap.allocate(bytes).isNull()) << bytes;
  EXPECT_EQ(heap.largestFree(), 560u * 1024) << "nothing was taken";
}

// AX = 0x4C07 is the DOS terminate call with code 7. Control never comes back into the lambda. The
// hook installed last (second) runs first, and because it reinstalls first, the chain continues to
// it.
TEST(DosTest, TerminationRunsTheHookChainOnEveryWayOut) {
  Machine m;
  std::vector<std::string> order;
  FarPtr first = m.cpu.registerRoutine("first", [&](pc::Regs&) { order.push_back("first"); });
  FarPtr second{};
  second = m.cpu.registerRoutine("second", [&](pc::Regs&) {
    order.push_back("second");
    m.dos.setExitProc(first);  // puts back the hook it replaced
  });
  m.dos.setExitProc(first);
  m.dos.setExitProc(second);
  int code = m.run([&] {
    pc::Regs r;
    r.ax = 0x4C07;
    m.cpu.interrupt(0x21, r);
    order.push_back("not reached");
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));

  Machine m2;
  int runs = 0;
  // This part checks the other way out: the body returns normally with code 0, and the hook still
  // runs exactly once.
  m2.dos.setExitProc(m2.cpu.registerRoutine("hook", [&](pc::Regs&) { ++runs; }));
  EXPECT_EQ(m2.run([] {}), 0);
  EXPECT_EQ(runs, 1) << "a normal return runs the hooks too";
}

// INT 21h AH=2Dh sets the time from CH = hour, CL = minute and DX = seconds and hundredths,
// returning AL = 0 or 0xFF. AH=2Ch reads it back into CH and CL. Hour 24 is outside 0..23.
TEST(DosTest, SetTimeKeepsTheDosClockInTheMachine) {
  Machine m;
  pc::Regs r;
  r.ax = 0x2D00;
  r.cx = (10 << 8) | 37;
  r.dx = 0;
  m.cpu.interrupt(0x21, r);
  EXPECT_EQ(r.al(), 0);
  ASSERT_TRUE(m.dos.timeLastSet());
  EXPECT_EQ(m.dos.timeLastSet()->hour, 10);
  EXPECT_EQ(m.dos.timeLastSet()->minute, 37);
  r.ax = 0x2C00;
  m.cpu.interrupt(0x21, r);
  EXPECT_EQ(r.ch(), 10);
  EXPECT_EQ(r.cl(), 37);
  r.ax = 0x2D00;
  r.cx = (24 << 8);
  m.cpu.interrupt(0x21, r);
  EXPECT_EQ(r.al(), 0xFF) << "an impossible time is refused";
}

}  // namespace
