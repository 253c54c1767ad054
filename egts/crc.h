// The two transport checksums: HCS (CRC-8) and SFRCS (CRC-16).
#pragma once

#include <cstdint>

namespace EGTS {

// CRC-8, polynomial 0x31, initial 0xFF, no reflection, no final XOR.
// 0 when data is null.
uint8_t Crc8(const uint8_t* data, uint8_t count);

// CRC-16, polynomial 0x1021, starting from *start or 0xFFFF when start is
// null; no reflection, no final XOR. 0 when data is null.
uint16_t Crc16(const uint8_t* data, uint16_t count, const uint16_t* start = nullptr);

}  // namespace EGTS
