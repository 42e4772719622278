// The upper halves of the single-byte character sets that ECI designators name, as Unicode code
// points; 0 marks a byte the set leaves undefined. The ISO 8859 tables start at 0xA0 (below it
// every part is ASCII and the C1 controls), the code pages at 0x80.
#pragma once

#include <cstdint>

namespace dm {

extern const std::uint16_t kIso8859_2[96];
extern const std::uint16_t kIso8859_3[96];
extern const std::uint16_t kIso8859_4[96];
extern const std::uint16_t kIso8859_5[96];
extern const std::uint16_t kIso8859_6[96];
extern const std::uint16_t kIso8859_7[96];
extern const std::uint16_t kIso8859_8[96];
extern const std::uint16_t kIso8859_9[96];
extern const std::uint16_t kIso8859_10[96];
extern const std::uint16_t kIso8859_11[96];
extern const std::uint16_t kIso8859_13[96];
extern const std::uint16_t kIso8859_14[96];
extern const std::uint16_t kIso8859_15[96];
extern const std::uint16_t kIso8859_16[96];
extern const std::uint16_t kCp437[128];
extern const std::uint16_t kCp1250[128];
extern const std::uint16_t kCp1251[128];
extern const std::uint16_t kCp1252[128];
extern const std::uint16_t kCp1256[128];

}  // namespace dm
