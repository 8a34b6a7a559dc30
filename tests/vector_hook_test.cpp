// The program's one way to hook an interrupt: save the vector, install a routine, put the
// vector back, and on request do that on every way out through the termination hook chain.
#include "program/common/vector_hook.h"

#include <gtest/gtest.h>

#include <vector>

#include "program/common/pc_ports.h"

namespace pelzo {
namespace {

TEST(VectorHook, InstallsTheRoutineAndPutsTheSavedVectorBack) {
  pc::Machine m;
  int calls = 0;
  VectorHook hook(m, "test", [&] { ++calls; });
  const pc::FarPtr before = m.cpu.vector(io::kKeyboardVector);
  hook.install(io::kKeyboardVector);
  EXPECT_EQ(m.cpu.vector(io::kKeyboardVector), hook.routine());
  EXPECT_EQ(hook.savedVector(), before);
  m.cpu.interrupt(io::kKeyboardVector);
  EXPECT_EQ(calls, 1);
  hook.restore();
  EXPECT_EQ(m.cpu.vector(io::kKeyboardVector), before);
  hook.restore();  // a second restore changes nothing
  EXPECT_EQ(m.cpu.vector(io::kKeyboardVector), before);
  EXPECT_TRUE(m.dos.exitProc().isNull()) << "a hook without restoreOnExit stays out of the chain";
}

TEST(VectorHook, EveryWayOutPutsTheVectorsBackAndTheChainGoesOn) {
  struct Case {
    const char* label;
    bool restoreFirstBeforeExit;  // the first hook, no longer the chain's head, is restored
    bool installFirstAgain;       // ...and installed again while still linked
  };
  for (Case c : {Case{"both installed", false, false}, Case{"first restored", true, false},
                 Case{"first installed again", true, true}}) {
    pc::Machine m;
    int earlierHookRuns = 0;
    const pc::FarPtr earlier =
        m.cpu.registerRoutine("earlier hook", [&](pc::Regs&) { ++earlierHookRuns; });
    const pc::FarPtr timerBefore = m.cpu.vector(io::kTimerVector);
    const pc::FarPtr keyboardBefore = m.cpu.vector(io::kKeyboardVector);
    VectorHook timer(
        m, "timer", [] {}, /*restoreOnExit=*/true);
    VectorHook keyboard(
        m, "keyboard", [] {}, /*restoreOnExit=*/true);
    int code = m.run([&] {
      m.dos.setExitProc(earlier);
      timer.install(io::kTimerVector);
      keyboard.install(io::kKeyboardVector);
      if (c.restoreFirstBeforeExit) timer.restore();
      if (c.installFirstAgain) timer.install(io::kTimerVector);
      m.dos.terminate(3);
    });
    EXPECT_EQ(code, 3) << c.label;
    EXPECT_EQ(m.cpu.vector(io::kTimerVector), timerBefore) << c.label;
    EXPECT_EQ(m.cpu.vector(io::kKeyboardVector), keyboardBefore) << c.label;
    EXPECT_EQ(earlierHookRuns, 1) << c.label;
    EXPECT_FALSE(timer.installed() || keyboard.installed()) << c.label;
  }
}

TEST(VectorHook, ARestoreOnTheNormalWayLeavesTheChainAsItWas) {
  pc::Machine m;
  const pc::FarPtr earlier = m.cpu.registerRoutine("earlier hook", [](pc::Regs&) {});
  m.dos.setExitProc(earlier);
  VectorHook hook(
      m, "card", [] {}, /*restoreOnExit=*/true);
  hook.install(io::irqVector(10));
  EXPECT_NE(m.dos.exitProc(), earlier);
  hook.restore();
  EXPECT_EQ(m.dos.exitProc(), earlier);
  EXPECT_EQ(io::irqVector(7), 0x0F);
  EXPECT_EQ(io::irqVector(10), 0x72);
}

}  // namespace
}  // namespace pelzo
