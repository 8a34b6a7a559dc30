#pragma once
#include <cstdint>

// The palette entries the program sets and draws with, by name: each entry's colour, then what
// the screens show in it.
namespace pelzo::palette {

// The entries after the glyph colours, as the playback screen's palette sets them.
constexpr uint8_t kRed = 221;
constexpr uint8_t kAmber = 222;
constexpr uint8_t kGreen = 223;
constexpr uint8_t kSteelBlue = 224;
constexpr uint8_t kBrightGreen = 227;

// Entries from here up are the overlays the live display draws over and puts back (the scope
// windows and their traces); the picture's own colours lie below.
constexpr uint8_t kFirstOverlay = kRed;
constexpr uint8_t kChannel1Scope = kRed;
constexpr uint8_t kChannel2Scope = kAmber;
constexpr uint8_t kChannel4Scope = kGreen;
constexpr uint8_t kChannel3Scope = kSteelBlue;
constexpr uint8_t kMixScope = kBrightGreen;

// The instrument page: names of instruments with and without sample data, and the headings.
constexpr uint8_t kEmptyInstrument = kRed;
constexpr uint8_t kFilledInstrument = kAmber;
constexpr uint8_t kHeading = kGreen;

// The status pixel: the refill routine waits for the card, or refills a half.
constexpr uint8_t kStatusWaiting = kRed;
constexpr uint8_t kStatusRefilling = 219;

}  // namespace pelzo::palette
