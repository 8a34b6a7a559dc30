#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "program/common/player_options.h"
#include "program/common/version.h"
#include "program/display/graphics.h"
#include "program/display/mode_x.h"
#include "program/module/module.h"
#include "program/sound/sb_card.h"

namespace pelzo {

// The two static screens: the playback screen (main page, instrument page, split panel tables)
// and the end screen.
class Screens {
 public:
  static constexpr int kSpectrumRows = 93;
  static constexpr const char* kVersion = "Version " PELZO_VERSION;
  // Our notice on the title line, after the name and version.
  static constexpr const char* kMakerNotice = "   Linux edition";

  Screens(pc::Machine& machine, ModeX& modeX, Graphics& graphics);

  // Switches to Mode X, loads the picture through the scratch area (the first output half),
  // writes the texts and fades the finished screen in.
  void buildPlaybackScreen(const Module& module, const PlayerOptions& options, const SbCard& card,
                           pc::FarPtr scratch);
  void buildEndScreen();
  void drawBevelLine(int16_t x1, int16_t y, int16_t x2);

  // The background colour of each split-panel row in the analyzer area.
  const std::array<uint8_t, kSpectrumRows>& spectrumBackground() const {
    return spectrumBackground_;
  }
  static std::array<uint8_t, kSpectrumRows> computeSpectrumBackground();

  static std::string cardLine(const PlayerOptions& options, const SbCard& card);
  static int16_t cardLineX(const SbCard& card) { return card.proCard ? 127 : 150; }
  static std::string titleLine();

 private:
  void drawInstrumentList(const Module& module);
  void drawInstrument(const Module& module, int instrument, int16_t x, int16_t y);

  pc::Machine& machine_;
  ModeX& modeX_;
  Graphics& graphics_;
  std::array<uint8_t, kSpectrumRows> spectrumBackground_{};
};

// The end screen's credit lines: one beside the first heading, three under each of the others.
struct EndScreenLine {
  int16_t x, y;
  const char* text;
};
extern const EndScreenLine kCreditLines[7];

}  // namespace pelzo
