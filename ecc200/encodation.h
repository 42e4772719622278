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

// Two renderings of the same codewords. The message rendering is the reader's: a Pad ends the
// data and carries no byte. The host rendering is the plug-in's: the Pad writes a zero byte,
// counted in the length, which a Macro trailer replaces when it closes the data. Everything
// else (ECI as a backslash and six digits, FNC1, Macro header and trailer, the refusal of
// ASCII codeword 0) is common to both.
enum TextRendering { RENDER_MESSAGE = 0, RENDER_HOST = 1 };

enum Fnc1Position {
  FNC1_NONE = 0,
  FNC1_FIRST = 1,   // opening the data (after any Structured Append), no Macro header: GS1
  FNC1_SECOND = 2,  // after one letter or one digit pair opening the data: an AIM application
};

struct EciMark {
  std::uint32_t position;      // offset of the marker's backslash in the text
  std::uint32_t number;        // the designator, 0 to 1048638
  std::uint32_t markerLength;  // bytes of the marker: the backslash and its 6 (or 7) digits
};

// What a decode saw besides the bytes. `ecis` is the caller's array of `eciCapacity` entries;
// (n + 1) / 2 + 1 entries hold every ECI of n data codewords, since each takes two codewords
// at least.
struct EncodationMeaning {
  EciMark* ecis;
  int eciCapacity;
  int eciCount;
  bool padPresent;
  bool readerProgramming;
  int macro;  // 0, or 5 / 6 from the first Macro codeword
  bool structuredAppend;
  bool appendComplete;       // its three parameter codewords lie inside the array
  uint8 appendCodewords[3];  // the codewords after 233, as read
  int fnc1;                  // an Fnc1Position
};

// DecodeDataCodewords in either rendering, filling `meaning` (when not null, cleared first
// apart from its array and capacity). The same codes and buffer states as DecodeDataCodewords;
// on failure the meaning is left part-filled.
int DecodeDataCodewordsAs(uint8* text, int capacity, std::uint32_t* length, const uint8* codewords,
                          int available, int n, int rendering, EncodationMeaning* meaning);

// One C40, Text or X12 value (set C40, TEXT or X12; shift 0 none, 1-3 Shift 1-3). 0 means
// nothing is written.
uint8 MapTripletValue(int value, int shift, bool upperShift, int set);
// Four 6-bit values from three codewords; returns 0, or the 1-based index of the first Unlatch.
int UnpackEdifactGroup(const uint8 group[3], int values[4]);
// Undoes the 255-state randomising of the Base 256 codeword at 1-based stream position q.
uint8 Unrandomize255(int codeword, int q);

}  // namespace dm
