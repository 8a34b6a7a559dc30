#pragma once
#include <array>
#include <cstdint>

namespace pelzo {

constexpr int kPeriodRows = 16;   // finetune 0..7, then -8..-1
constexpr int kPeriodNotes = 36;  // three octaves from the lowest C

// Amiga periods for every finetune, row after row: entry (row r, note n) is element 36 * r + n.
extern const std::array<uint16_t, kPeriodRows * kPeriodNotes> kPeriodTable;

}  // namespace pelzo
