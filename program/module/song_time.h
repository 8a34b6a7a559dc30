#pragma once
#include "platform/memory.h"
#include "program/module/module.h"

namespace pelzo {

// Fills `module.songTimeTable` from the loaded patterns: entry 0 the song's length in whole
// seconds, entry (p - 1) * 32 + (row div 2) + 1 the song time at position p and that row.
// Entries of positions the song never reaches keep their previous values.
void buildSongTimeTable(const pc::Memory& memory, Module& module);

}  // namespace pelzo
