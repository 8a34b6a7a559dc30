/*
 * Builds the two static screens on ModeX and Graphics. The playback screen follows a fixed order:
 * mode switch, picture load, start address at the main page, row tables, the instrument list and
 * texts, and only then the palette and the outline fade. The end screen clears the video and draws
 * a gradient page with bevels and credits on the instrument page while the display still shows the
 * main page, then sets its palette and moves the start address there. The spectrum background
 * table and the card and title lines are built by static helpers usable without drawing.
 */
#include "program/display/screens.h"

#include <cmath>
#include <numbers>

#include "program/display/palette.h"

namespace pelzo {

// Ours: short and plain about what this edition is.
const EndScreenLine kCreditLines[7] = {
    {198, 33, "The PELZO team"},
    {40, 80, "This Linux edition plays MODs"},
    {60, 100, "on a small virtual PC with"},
    {39, 121, "VGA and Sound Blaster inside."},
    {33, 170, "Its automated tests, which"},
    {45, 190, "ran every screen and note"},
    {33, 210, "before you heard it. Thanks!"},
};

namespace {
constexpr int16_t kPage = screen::kPageTop;
constexpr int16_t kInstrumentPage = screen::kInstrumentTop;
constexpr char kLogo[] = "\x05";

// A two-digit label with a colon: 7 gives "07:", 12 gives "12:".
std::string numberLabel(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n) + ":";
}

}  // namespace

Screens::Screens(pc::Machine& machine, ModeX& modeX, Graphics& graphics)
    : machine_(machine), modeX_(modeX), graphics_(graphics) {}

std::array<uint8_t, Screens::kSpectrumRows> Screens::computeSpectrumBackground() {
  std::array<uint8_t, kSpectrumRows> rows{};
  for (int i = 0; i < kSpectrumRows; ++i) {
    // Amplitude 9 around 240, so every entry lies in 231..249.
    double c = 9 * std::cos((i + 148) / 180.0 * std::numbers::pi * 3.9);
    rows[static_cast<size_t>(i)] = static_cast<uint8_t>(nearestAwayFromZero(c) + 240);
  }
  return rows;
}

std::string Screens::titleLine() {
  return std::string("PELZO  ") + kVersion + kMakerNotice;
}

std::string Screens::cardLine(const PlayerOptions& options, const SbCard& card) {
  std::string f =
      std::to_string(options.outputFrequency) + (card.stereoOutput ? " hz, stereo." : " hz, mono.");
  return (card.proCard ? "SoundBlaster Pro, " : "SoundBlaster, ") + f;
}

void Screens::drawInstrument(const Module& module, int instrument, int16_t x, int16_t y) {
  const auto slot = static_cast<size_t>(instrument);
  // The number's tint marks whether the instrument has sample data.
  graphics_.drawTextTinted(x, y, numberLabel(instrument),
                           module.instruments[slot].hasSampleData ? palette::kFilledInstrument
                                                                  : palette::kEmptyInstrument);
  graphics_.drawText(static_cast<int16_t>(x + 15), y,
                     module.displayNames[slot].substr(0, kInstrumentNameChars));
}

void Screens::drawInstrumentList(const Module& module) {
  // Instruments 1..15 go in the left column starting one row down (y = 15 i), 16..30 in the right
  // column from the top, and 31 at 225, the right column's sixteenth row; textClipX stops each
  // name at its column's edge.
  for (int i = 1; i <= 15; ++i) {
    graphics_.textClipX = 159;
    drawInstrument(module, i, 0, static_cast<int16_t>(kInstrumentPage + 15 * i));
    graphics_.textClipX = 319;
    drawInstrument(module, i + 15, 160, static_cast<int16_t>(kInstrumentPage + 15 * (i - 1)));
  }
  drawInstrument(module, 31, 160, kInstrumentPage + 225);
}

void Screens::buildPlaybackScreen(const Module& module, const PlayerOptions& options,
                                  const SbCard& card, pc::FarPtr scratch) {
  modeX_.setModeX();
  graphics_.loadPicture(scratch, Graphics::kPictureBlockSize);
  spectrumBackground_ = computeSpectrumBackground();
  modeX_.setStartAddress(screen::kBytesPerRow * kPage);
  modeX_.fillRowTables();

  drawInstrumentList(module);
  // The clip is lifted before the remaining texts, which span the whole width.
  graphics_.textClipX = Graphics::kNoClip;
  graphics_.drawText(17, kPage + 157, kLogo);
  graphics_.drawText(17, kInstrumentPage + 115, kLogo);

  graphics_.drawText(0, kPage, titleLine());
  graphics_.drawText(cardLineX(card), kPage + 65, cardLine(options, card));
  graphics_.drawText(5, kPage + 105, "''" + module.title + "''");
  graphics_.drawText(5, kPage + 122, module.statisticsLine);

  modeX_.waitVerticalRetrace();
  modeX_.buildPalette();
  modeX_.brightenOutlines();
  modeX_.setGlyphBodyColours();
  modeX_.fadeOutlines();
}

void Screens::drawBevelLine(int16_t x1, int16_t y, int16_t x2) {
  // c swings between 407 and 463, so the colour c / 3 runs over the grey entries 135..154 and
  // back, each kept for about three pixels.
  int c = 408, step = 1;
  for (int x = x1; x <= x2; ++x) {
    c += step;
    if (c < 408 || c > 462) step = -step;
    modeX_.putPixel(static_cast<int16_t>(x), y, static_cast<uint8_t>(c / 3));
  }
  // A black line below the bevel, left out when the bevel sits on the last video row, 479.
  if (y < 479) modeX_.drawLine(x1, static_cast<int16_t>(y + 1), x2, static_cast<int16_t>(y + 1), 0);
}

void Screens::buildEndScreen() {
  // Interrupts are off so no handler can change the map mask while the fill depends on all four
  // planes; 57600 bytes are 720 rows of 80.
  machine_.cpu.cli();
  modeX_.selectPlanes(0x0F);
  machine_.memory.fill(pc::FarPtr{screen::kVideoSegment, 0}, 0, 57600);
  machine_.cpu.sti();
  modeX_.setStartAddress(screen::kBytesPerRow * kPage);
  modeX_.setSplitLine(screen::kSplitClosed);

  for (int p = 0; p < 4; ++p) {
    // Drawing pixel x = p selects plane p; the inner loops then write every x of that plane
    // without touching the map mask again.
    modeX_.putPixel(static_cast<int16_t>(p), kInstrumentPage, 0);
    for (int c = 0; c < screen::kBytesPerRow; ++c) {
      int x = p + 4 * c;
      // Diagonal bands over entries 201..220: x = 5, r = 10 gives 15 / 3 % 20 + 201 = 206.
      for (int r = 0; r < screen::kHeight; ++r)
        modeX_.putPixelSelectedPlane(static_cast<int16_t>(x),
                                     static_cast<int16_t>(kInstrumentPage + r),
                                     static_cast<uint8_t>((x + r) / 3 % 20 + 201));
    }
  }
  drawBevelLine(5, kInstrumentPage + 25, 314);
  drawBevelLine(5, kInstrumentPage + 232, 314);

  graphics_.drawText(10, kInstrumentPage + 5,
                     std::string("PELZO  ") + kVersion + "   ProTracker MODule Player");
  graphics_.drawTextTinted(38, kInstrumentPage + 33, "''Programming & Graphics:''",
                           palette::kHeading);
  graphics_.drawTextTinted(37, kInstrumentPage + 58,
                           "''Important information and specifications:''", palette::kHeading);
  graphics_.drawTextTinted(57, kInstrumentPage + 148, "''Beta testing and encouragement:''",
                           palette::kHeading);
  for (const EndScreenLine& line : kCreditLines)
    graphics_.drawText(line.x, static_cast<int16_t>(kInstrumentPage + line.y), line.text);

  modeX_.waitVerticalRetrace();
  modeX_.setEndScreenPalette();
  // The finished page appears in a single step once its palette is in place.
  modeX_.setStartAddress(screen::kBytesPerRow * kInstrumentPage);
}

}  // namespace pelzo
