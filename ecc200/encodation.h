// Data encodation decoding: the corrected data codewords of a symbol become bytes, following the
// six ECC200 schemes and this decoder's own renderings of Macro, ECI, FNC1 and Pad.
#pragma once

#include <cstdint>

#include "foundation/common.h"

namespace dm {

// Text bytes reserved per data codeword; the longest rendering (Macro 06) takes seven.
constexpr int TEXT_BYTES_PER_CODEWORD = 7;
// Beyond the terminator, the Macro trailer (RS EOT) needs two bytes that a stream made only of
// Macro codewords does not pay for; the text buffer holds them too.
constexpr int TEXT_EXTRA_BYTES = 3;

enum EncodationScheme { ASCII = 0, C40 = 1, TEXT = 2, X12 = 3, EDIFACT = 4, BASE256 = 5 };

// Decodes the first n of the `available` codewords into `text` (capacity bytes, terminator
// included). Returns 0 with the text terminated and the count at `length` (when not null), or
// ERR_SYM_DECODE (a codeword invalid where it stands, an operand beyond the array, or a text
// that would not fit), ERR_SYM_ECI, or ERR_SYM_BASE256 (text terminated, count set to 0).
int DecodeDataCodewords(uint8* text, int capacity, std::uint32_t* length, const uint8* codewords,
                        int available, int n);

// One C40, Text or X12 value (set C40, TEXT or X12; shift 0 none, 1-3 Shift 1-3). 0 means
// nothing is written.
uint8 MapTripletValue(int value, int shift, bool upperShift, int set);
// Four 6-bit values from three codewords; returns 0, or the 1-based index of the first Unlatch.
int UnpackEdifactGroup(const uint8 group[3], int values[4]);
// Undoes the 255-state randomising of the Base 256 codeword at 1-based stream position q.
uint8 Unrandomize255(int codeword, int q);

}  // namespace dm
