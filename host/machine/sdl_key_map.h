#pragma once
#include <SDL_scancode.h>

#include <optional>

#include "platform/keyboard.h"

namespace pc::host {

// The PC keyboard key at the same place as a host key (SDL scan codes name positions, as PC
// scan codes do), with the E0h prefix for the keys the PC keyboard sends it for.
// Keys a PC keyboard does not have give nothing.
std::optional<ScanKey> pcKeyFor(SDL_Scancode code);

}  // namespace pc::host
