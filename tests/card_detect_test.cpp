// Finding the Sound Blaster: base port scan, DSP version and the stereo and Pro decisions,
// the interrupt probe, and the bounded DSP write.
#include <gtest/gtest.h>

#include <memory>

#include "program/sound/card.h"
#include "tests/support/fake_dsp.h"

namespace {

using testing_support::FakeDsp;
using testing_support::PortRecorder;

// The four numbers after the present flag are the base port, the IRQ line and the DSP version the
// machine's card reports.
pc::MachineConfig withCard(uint16_t base, int irq, uint8_t major, uint8_t minor) {
  pc::MachineConfig config;
  config.soundBlaster = pc::SoundBlasterConfig{true, base, irq, major, minor};
  return config;
}

pc::MachineConfig withoutCard() {
  pc::MachineConfig config;
  config.soundBlaster.present = false;
  return config;
}

// Detection against the machine's own Sound Blaster.
struct Detected {
  uint16_t writePort;
  pelzo::SbCard card;
};
// Each call builds a fresh machine, so no state passes between cases. The returned writePort is 0
// when no card answers.
Detected detectOn(const pc::MachineConfig& config, bool forcePro = false,
                  bool forcePlainSb = false) {
  pc::Machine m(config);
  pelzo::PlayerOptions flags;
  flags.forcePro = forcePro;
  flags.forcePlainSb = forcePlainSb;
  Detected d{};
  pelzo::SbDsp dsp(m, d.card, flags);
  d.writePort = dsp.detectCard();
  return d;
}

TEST(CardDetection, BasePortsAreTriedFrom210On) {
  // The write port is the base plus 0Ch at each of the six bases.
  for (uint16_t base : std::initializer_list<uint16_t>{0x210, 0x220, 0x230, 0x240, 0x250, 0x260}) {
    Detected d = detectOn(withCard(base, 7, 3, 2));
    EXPECT_EQ(d.writePort, base + 0x0C) << std::hex << base;
    EXPECT_EQ(d.card.cardBasePort, base) << std::hex << base;
  }
}

TEST(CardDetection, VersionDecidesStereoAndProWithProWinningOverSb) {
  struct Case {
    uint8_t major, minor;
    bool forcePro, forcePlainSb;
    bool stereo, pro;
  };
  // DSP 3.x and later give stereo and Pro unless /SB forces a plain card. /PRO gives a 2.1 card
  // stereo but not Pro. With both flags on a 3.2 card, /PRO wins and both stay on.
  const std::vector<Case> cases = {
      {2, 1, false, false, false, false}, {2, 1, true, false, true, false},
      {2, 1, false, true, false, false},  {2, 1, true, true, true, false},
      {3, 2, false, false, true, true},   {3, 2, true, false, true, true},
      {3, 2, false, true, false, false},  {3, 2, true, true, true, true},
      {4, 5, false, false, true, true},   {4, 5, true, false, true, true},
      {4, 5, false, true, false, false},
  };
  for (const Case& c : cases) {
    Detected d = detectOn(withCard(0x220, 7, c.major, c.minor), c.forcePro, c.forcePlainSb);
    std::string label = std::to_string(c.major) + "." + std::to_string(c.minor) +
                        (c.forcePro ? " /PRO" : "") + (c.forcePlainSb ? " /SB" : "");
    EXPECT_EQ(d.writePort, 0x22C) << label;
    EXPECT_EQ(d.card.dspMajor, c.major) << label;
    EXPECT_EQ(d.card.dspMinor, c.minor) << label;
    EXPECT_EQ(d.card.stereoOutput, c.stereo) << label;
    EXPECT_EQ(d.card.proCard, c.pro) << label;
  }
}

TEST(CardDetection, SpeakerIsSwitchedOn) {
  pc::Machine m(withCard(0x220, 7, 3, 2));
  pelzo::SbCard card;
  pelzo::PlayerOptions options;
  pelzo::SbDsp dsp(m, card, options);
  ASSERT_EQ(dsp.detectCard(), 0x22C);
  EXPECT_TRUE(m.soundBlaster.speakerOn());
}

TEST(CardDetection, NoCardLeavesTheStartValues) {
  Detected d = detectOn(withoutCard());
  EXPECT_EQ(d.writePort, 0);
  EXPECT_EQ(d.card.cardBasePort, 0);
  EXPECT_EQ(d.card.dspMajor, 0);
  EXPECT_FALSE(d.card.stereoOutput);
}

TEST(CardDetection, IrqProbeFindsEachCandidateLine) {
  for (int line : {2, 3, 5, 7}) {
    pc::Machine m(withCard(0x220, line, 3, 2));
    pelzo::SbCard found;
    pelzo::PlayerOptions none;
    pelzo::SbDsp probe(m, found, none);
    std::vector<pc::FarPtr> before;
    for (uint8_t v : std::initializer_list<uint8_t>{0x0A, 0x0B, 0x0D, 0x0F})
      before.push_back(m.cpu.vector(v));
    uint8_t maskBefore = m.pic.mask(0);
    ASSERT_EQ(probe.detectCard(), 0x22C);
    EXPECT_EQ(probe.probeIrq(), line) << "IRQ " << line;
    EXPECT_EQ(probe.probeIrq(), line) << "IRQ " << line << ", second run";
    std::vector<pc::FarPtr> after;
    for (uint8_t v : std::initializer_list<uint8_t>{0x0A, 0x0B, 0x0D, 0x0F})
      after.push_back(m.cpu.vector(v));
    EXPECT_EQ(after, before) << "vectors put back, IRQ " << line;
    EXPECT_EQ(m.pic.mask(0), maskBefore) << "mask put back, IRQ " << line;
    EXPECT_EQ(m.pic.inService(0), 0) << "end of interrupt sent, IRQ " << line;
    EXPECT_TRUE(m.cpu.interruptsEnabled());
  }
}

TEST(CardDetection, IrqTenIsNotFoundByTheProbe) {
  pc::Machine m(withCard(0x220, 10, 3, 2));
  pelzo::SbCard found;
  pelzo::PlayerOptions none;
  pelzo::SbDsp probe(m, found, none);
  ASSERT_EQ(probe.detectCard(), 0x22C);
  EXPECT_EQ(probe.probeIrq(), 0);
  EXPECT_EQ(m.soundBlaster.interruptsRaised(), 1u);
}

// Faults the machine's card does not have, shown by a stand-in DSP.
class CardTest : public ::testing::Test {
 protected:
  FakeDsp& addCard(FakeDsp::Setup setup) {
    cards.push_back(std::make_unique<FakeDsp>(machine, setup));
    return *cards.back();
  }
  pc::Machine machine{withoutCard()};
  std::vector<std::unique_ptr<FakeDsp>> cards;
  pelzo::SbCard card;
  pelzo::PlayerOptions options;
  pelzo::SbDsp dsp{machine, card, options};
};

TEST_F(CardTest, CardAt220IsFoundAfter210WasTried) {
  PortRecorder nothingAt210(machine.ports, 0x210, 0x21F);
  FakeDsp& sb = addCard({});
  EXPECT_EQ(dsp.detectCard(), 0x22C);
  EXPECT_EQ(card.cardBasePort, 0x220);
  ASSERT_FALSE(nothingAt210.accessed.empty());
  EXPECT_EQ(nothingAt210.accessed.front(), 0x216) << "the scan starts with a reset at 210h";
  EXPECT_TRUE(sb.speakerOn());
  // D1h switches the speaker on and E1h asks for the version, and these are the only commands
  // detection sends here.
  EXPECT_EQ(sb.commands(), (std::vector<uint8_t>{0xD1, 0xE1}));
}

// The scan stops at the first base that answers, so the card at 220h is never reached.
TEST_F(CardTest, FirstAnsweringPortWins) {
  FakeDsp::Setup at210;
  at210.base = 0x210;
  at210.major = 2;
  addCard(at210);
  addCard({});
  EXPECT_EQ(dsp.detectCard(), 0x21C);
  EXPECT_EQ(card.cardBasePort, 0x210);
  EXPECT_EQ(card.dspMajor, 2);
}

TEST_F(CardTest, DspThatNeverAnswersTheVersionCountsAsNoCard) {
  FakeDsp::Setup mute;
  mute.answersVersion = false;
  addCard(mute);
  // Without a version answer the DSP counts as absent, and the probe then returns 0 as well.
  EXPECT_EQ(dsp.detectCard(), 0);
  EXPECT_EQ(card.dspMajor, 0);
  EXPECT_FALSE(card.proCard);
  EXPECT_EQ(dsp.probeIrq(), 0);
}

TEST_F(CardTest, DspThatStaysBusyCountsAsNoCard) {
  FakeDsp::Setup busy;
  busy.alwaysBusy = true;
  addCard(busy);
  EXPECT_EQ(dsp.detectCard(), 0);
  // The busy wait gives up instead of hanging, and interrupts are left enabled afterwards.
  EXPECT_TRUE(machine.cpu.interruptsEnabled());
}

TEST_F(CardTest, IrqProbeWithoutACardTouchesNoPort) {
  // The recorder watches ports 44h to 4Fh to show the probe does no port work there when detection
  // found nothing.
  PortRecorder around42(machine.ports, 0x44, 0x4F);
  auto vectorsBefore = machine.cpu.vector(0x0F);
  EXPECT_EQ(dsp.detectCard(), 0);
  around42.accessed.clear();
  EXPECT_EQ(dsp.probeIrq(), 0);
  EXPECT_TRUE(around42.accessed.empty());
  EXPECT_EQ(machine.cpu.vector(0x0F), vectorsBefore);
}

TEST_F(CardTest, DspWriteWaitsForTheDspAndDropsTheByteWhenItStaysBusy) {
  FakeDsp::Setup slow;
  // 100 busy reads after each write are still inside the wait's bound, so both bytes get through.
  slow.busyReadsAfterWrite = 100;
  FakeDsp& sb = addCard(slow);
  ASSERT_EQ(dsp.detectCard(), 0x22C);
  ASSERT_EQ(card.dspWritePort(), 0x22C);
  dsp.dspWrite(0x40);
  dsp.dspWrite(0xA5);
  EXPECT_EQ(sb.commands(), (std::vector<uint8_t>{0xD1, 0xE1, 0x40, 0xA5}));

  pc::Machine m(withoutCard());
  FakeDsp::Setup busy;
  busy.alwaysBusy = true;
  // A DSP that is always busy makes dspWrite give up and drop the byte rather than wait without
  // end.
  FakeDsp stuck(m, busy);
  pelzo::PlayerOptions o;
  pelzo::SbDsp writer(m, card, o);  // the card found above, at 220h
  writer.dspWrite(0x14);
  EXPECT_TRUE(stuck.commands().empty());
}

}  // namespace
