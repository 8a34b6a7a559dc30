#pragma once
#include <cstdint>
#include <functional>

#include "platform/machine.h"

namespace pelzo::test {

// Whole runs in the tests have a bound in virtual time, twice what the longest of them needs.
inline constexpr uint32_t kRunBound_s = 120;
// What `runWithin` returns for a run that went past its bound.
inline constexpr int kRunOverBound = -1;

// Runs `entry` on the machine as Machine::run does, but a run still going when the virtual
// clock reaches `bound_s` is stopped there: the test fails with a message saying so, and the
// result is kRunOverBound. A fault that keeps the program going so fails in seconds.
int runWithin(pc::Machine& machine, const std::function<void()>& entry,
              uint32_t bound_s = kRunBound_s);

}  // namespace pelzo::test
