// What the readers of a unit's syntax work with: the unit's bit reader, the
// code tables, and the unit's error, which the first fault found sets and
// nothing clears until the next unit.
#pragma once
#include <cstdint>

#include "decoder/bitstream/bit_reader.h"

namespace m4v {

struct GlobalTables;

// Values of the unit's error (0: none).
constexpr uint32_t UNIT_ERROR_SYNTAX = 1;
constexpr uint32_t UNIT_ERROR_TABLES = 254;

struct BitContext {
    BitReader& bits;
    const GlobalTables& tables;
    uint32_t& unitError;
};

}  // namespace m4v
