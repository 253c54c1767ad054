// Frames of every kind, as central-station receivers send them.
#pragma once

#include <string>

namespace frames {
// The std::string has to come first: a bare literal plus '\x14' would be pointer arithmetic, not
// an appended byte.
inline const std::string kSimple = std::string("5012 180001R40722000") + '\x14';
inline const std::string kSimpleTime = std::string("5012 181234E13001003") + "12:34:56-31/12" + '\x14';
inline const std::string kV4 = std::string("5012 18") + "12345678" + "E40101015" + '\x14';
inline const std::string kV4Time =
    std::string("5012 18") + "12345678" + "E40101015" + "23:59:58-31/12" + '\x14';
inline const std::string kIMEI = std::string("5012 18") + "3520990012345678" + "E11001003" + '\x14';
inline const std::string kIMEITime =
    std::string("5012 18") + "3520990012345678" + "E11001003" + "10:00:00-15/06" + '\x14';
// 4 + 11 + 1 + 4 characters and the closing 0x14 make 21 bytes, the same length as kSimple.
inline const std::string kHeartbeat = "1011" + std::string(11, ' ') + "@" + std::string(4, ' ') + '\x14';
}  // namespace frames
