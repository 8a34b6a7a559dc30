/*
 * Maps an SDL scan code, which names a key by its place, to the PC keyboard's make code for the
 * same place, plus whether the E0h prefix goes before it. Three SDL ranges that run without gaps
 * (letters, digits, F1 to F10) are turned by index or offset, and every other key is picked one by
 * one in the switch. The window's key handling passes each host press and release through here and
 * drops any key that yields nothing.
 */
#include "host/machine/sdl_key_map.h"

namespace pc::host {

// Holds no state, so the same code always gives the same key, and the press and release of one
// host key map to one ScanKey.
std::optional<ScanKey> pcKeyFor(SDL_Scancode code) {
  // The two builders differ only in the flag that asks for the E0h prefix, and every result here
  // is made through one of them.
  auto plain = [](uint8_t c) { return std::optional<ScanKey>(ScanKey{c, false}); };
  auto extended = [](uint8_t c) { return std::optional<ScanKey>(ScanKey{c, true}); };
  // Letters in their rows: SDL numbers them alphabetically, the PC by position.
  static constexpr uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  // Relies on SDL numbering A to Z one after another, so code minus SDL_SCANCODE_A indexes the
  // 26-entry table directly.
  if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z)
    return plain(kLetters[code - SDL_SCANCODE_A]);
  // SDL's digit row runs 1..9, 0, as the PC's does (02h..0Bh).
  if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_0)
    return plain(static_cast<uint8_t>(0x02 + (code - SDL_SCANCODE_1)));
  // F1 gives 3Bh and F10 gives 3Bh plus 9, which is 44h; F11 and F12 do not follow on from there,
  // so they are cases in the switch below.
  if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F10)
    return plain(static_cast<uint8_t>(0x3B + (code - SDL_SCANCODE_F1)));
  switch (code) {
    case SDL_SCANCODE_ESCAPE:
      return plain(0x01);
    case SDL_SCANCODE_MINUS:
      return plain(0x0C);
    case SDL_SCANCODE_EQUALS:
      return plain(0x0D);
    case SDL_SCANCODE_BACKSPACE:
      return plain(0x0E);
    case SDL_SCANCODE_TAB:
      return plain(0x0F);
    case SDL_SCANCODE_LEFTBRACKET:
      return plain(0x1A);
    case SDL_SCANCODE_RIGHTBRACKET:
      return plain(0x1B);
    case SDL_SCANCODE_RETURN:
      return plain(0x1C);
    case SDL_SCANCODE_LCTRL:
      return plain(0x1D);
    case SDL_SCANCODE_SEMICOLON:
      return plain(0x27);
    case SDL_SCANCODE_APOSTROPHE:
      return plain(0x28);
    case SDL_SCANCODE_GRAVE:
      return plain(0x29);
    case SDL_SCANCODE_LSHIFT:
      return plain(0x2A);
    case SDL_SCANCODE_BACKSLASH:
      return plain(0x2B);
    case SDL_SCANCODE_COMMA:
      return plain(0x33);
    case SDL_SCANCODE_PERIOD:
      return plain(0x34);
    case SDL_SCANCODE_SLASH:
      return plain(0x35);
    case SDL_SCANCODE_RSHIFT:
      return plain(0x36);
    // The keypad's asterisk goes out without the prefix, unlike the keypad's slash further down.
    case SDL_SCANCODE_KP_MULTIPLY:
      return plain(0x37);
    case SDL_SCANCODE_LALT:
      return plain(0x38);
    case SDL_SCANCODE_SPACE:
      return plain(0x39);
    case SDL_SCANCODE_CAPSLOCK:
      return plain(0x3A);
    case SDL_SCANCODE_NUMLOCKCLEAR:
      return plain(0x45);
    case SDL_SCANCODE_SCROLLLOCK:
      return plain(0x46);
    case SDL_SCANCODE_KP_7:
      return plain(0x47);
    case SDL_SCANCODE_KP_8:
      return plain(0x48);
    case SDL_SCANCODE_KP_9:
      return plain(0x49);
    case SDL_SCANCODE_KP_MINUS:
      return plain(0x4A);
    case SDL_SCANCODE_KP_4:
      return plain(0x4B);
    case SDL_SCANCODE_KP_5:
      return plain(0x4C);
    case SDL_SCANCODE_KP_6:
      return plain(0x4D);
    case SDL_SCANCODE_KP_PLUS:
      return plain(0x4E);
    case SDL_SCANCODE_KP_1:
      return plain(0x4F);
    case SDL_SCANCODE_KP_2:
      return plain(0x50);
    case SDL_SCANCODE_KP_3:
      return plain(0x51);
    case SDL_SCANCODE_KP_0:
      return plain(0x52);
    case SDL_SCANCODE_KP_PERIOD:
      return plain(0x53);
    case SDL_SCANCODE_F11:
      return plain(0x57);
    case SDL_SCANCODE_F12:
      return plain(0x58);
    // The keys added with the enhanced keyboard share codes with the keypad; E0h tells them apart.
    case SDL_SCANCODE_KP_ENTER:
      return extended(0x1C);
    case SDL_SCANCODE_RCTRL:
      return extended(0x1D);
    case SDL_SCANCODE_KP_DIVIDE:
      return extended(0x35);
    case SDL_SCANCODE_RALT:
      return extended(0x38);
    // Home shares 47h with keypad 7 above, and only the flag differs: KP_7 gives {47h, plain} and
    // Home gives {47h, extended}.
    case SDL_SCANCODE_HOME:
      return extended(0x47);
    case SDL_SCANCODE_UP:
      return extended(0x48);
    case SDL_SCANCODE_PAGEUP:
      return extended(0x49);
    case SDL_SCANCODE_LEFT:
      return extended(0x4B);
    case SDL_SCANCODE_RIGHT:
      return extended(0x4D);
    case SDL_SCANCODE_END:
      return extended(0x4F);
    case SDL_SCANCODE_DOWN:
      return extended(0x50);
    case SDL_SCANCODE_PAGEDOWN:
      return extended(0x51);
    case SDL_SCANCODE_INSERT:
      return extended(0x52);
    case SDL_SCANCODE_DELETE:
      return extended(0x53);
    // Keys with no PC counterpart in this map, such as SDL's GUI keys or F13 and up, give nothing,
    // so the caller ignores them.
    default:
      return std::nullopt;
  }
}

}  // namespace pc::host
