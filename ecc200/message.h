// A decoded symbol with its meaning: the bytes in a chosen rendering, and what the codewords
// said about them (ECI designators and where they stand, Structured Append, Reader
// Programming, Macro, FNC1, the AIM symbology identifier, how much error correction it took).
#pragma once

#include <cstdint>

#include "ecc200/encodation.h"
#include "ecc200/symbol_decoder.h"
#include "foundation/common.h"

namespace dm {

struct DecodeOptions {
  int rendering = RENDER_MESSAGE;  // a TextRendering
  // When the symbol carries an ECI, double every backslash of the data, as the ECI protocol
  // transmits it, so that the bytes alone tell a marker from data. Off, the bytes are those of
  // the chosen rendering and only the record's marker positions tell them apart.
  bool doubleBackslashes = false;
};

// The three codewords after Structured Append (233): the first holds the symbol's position in
// its high nibble (position - 1) and the sequence's size in its low nibble (17 - count), the
// other two the file identification.
struct StructuredAppendInfo {
  bool present;
  bool valid;    // count 2-16, position within it, both file id codewords 1-254
  int position;  // 1-16
  int count;     // 17 - low nibble: 2-16 when valid (17 for a nibble of 0)
  int fileId1;   // 1-254 when valid
  int fileId2;
};

struct SymbolMessage {
  uint8* bytes;  // DmAlloc block: `length` bytes and a final zero byte
  std::uint32_t length;
  int rendering;
  bool backslashesDoubled;  // doubleBackslashes asked for and the symbol carries an ECI
  bool padPresent;
  EciMark* ecis;  // DmAlloc block of eciCount entries in stream order; null when none
  int eciCount;
  StructuredAppendInfo structuredAppend;
  bool readerProgramming;
  int macro;               // 0, 5 or 6
  int fnc1;                // an Fnc1Position
  char symbologyId[4];     // "]d1" to "]d6", terminated
  int correctedCodewords;  // codewords (data and error) the Reed-Solomon correction changed
  int rows;                // the symbol's size; 0 for a decode of a bare stream
  int columns;
};

// DecodeSymbol with the meaning. `options` may be null (the message rendering). The same
// checks and codes as DecodeSymbol: ERR_SYM_ALLOC when matrix or out is null, ERR_BAD_MAGIC,
// ERR_SYM_SYMBOLOGY, ERR_SYM_DECODE for every failure inside. *out is cleared first and on
// success owns its blocks; on failure it holds none.
int DecodeSymbolDetailed(const ModuleMatrix* matrix, const DecodeOptions* options,
                         SymbolMessage* out);

// The same from a corrected codeword stream: `available` codewords of which the first n are
// data. Returns 0, ERR_SYM_ALLOC (out or codewords null, or memory) or an encodation code.
int DecodeCodewordsDetailed(const uint8* codewords, int available, int n,
                            const DecodeOptions* options, SymbolMessage* out);

// Frees the record's blocks and clears it; a cleared record or null is accepted.
void ReleaseSymbolMessage(SymbolMessage* message);

}  // namespace dm
