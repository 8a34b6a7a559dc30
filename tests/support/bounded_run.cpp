/*
 * Bounds a machine run in virtual time: an event at the bound throws a file-private exception,
 * which is caught around Machine::run and turned into a test failure.
 */
#include "tests/support/bounded_run.h"

#include <gtest/gtest.h>

namespace pelzo::test {
namespace {
struct RunOverBound {};
}  // namespace

int runWithin(pc::Machine& machine, const std::function<void()>& entry, uint32_t bound_s) {
  const pc::EventId stop =
      machine.clock.scheduleAt(uint64_t{bound_s} * 1'000'000'000ull, [] { throw RunOverBound{}; });
  try {
    int code = machine.run(entry);
    // Cancelling after a normal return keeps the stop event from firing later on the same clock.
    machine.clock.cancel(stop);
    return code;
  } catch (const RunOverBound&) {
    ADD_FAILURE() << "the run was still going after " << bound_s
                  << " s of virtual time, and was stopped there";
    return kRunOverBound;
  }
}

}  // namespace pelzo::test
