#pragma once
#include <gtest/gtest.h>

#include <filesystem>

namespace pelzo::test {

// A test with a folder of its own under the temporary folder, named after the test and the
// process, so that tests running side by side never share one. The folder goes after the test
// with everything in it, even when the test made the folder itself read-only.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path dir;
};

}  // namespace pelzo::test
