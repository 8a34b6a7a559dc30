/*
 * Gives each test a fresh folder named after its suite, its test and the process id, and deletes
 * that folder with everything in it afterwards.
 */
#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <string>

namespace pelzo::test {

void TempDirTest::SetUp() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("pelzo_") + test->test_suite_name() + "_" + test->name() + "_" +
                     std::to_string(::getpid());
  for (char& c : name)
    if (c == '/') c = '_';  // parameterised tests are named "Suite/Case/0"
  dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(dir);
}

void TempDirTest::TearDown() {
  namespace fs = std::filesystem;
  std::error_code ignored;
  // Owner rights are added first so that remove_all can enter and empty folders the test made
  // read-only; errors go to the ignored code so teardown never throws.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(dir, ignored);
}

}  // namespace pelzo::test
