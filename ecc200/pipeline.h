// The pipeline behind DecodeSymbol, taking the module matrix record's fields as arguments.
#pragma once

#include <cstdint>

#include "ecc200/symbol_size.h"
#include "foundation/common.h"

namespace dm {

// Returns 0 or, for any failure inside (size, memory, correction, encodation), ERR_SYM_DECODE;
// ERR_SYM_ALLOC when `modules` or `text` is null.
int DecodeModules(char** text, std::uint32_t* length, const uint8* modules, int rows, int columns);

// The sizes a rows x columns matrix is read as, in the order to try them: the match by product
// among the 30 ECC200 sizes, then an extended rectangle of exactly those dimensions. 0 to 2.
int SizesToTry(int rows, int columns, SymbolSize sizes[2]);

// The first half of the pipeline on its own, for decodes that want more than the text: the
// corrected codeword stream (data then error codewords, symbol order) of a matrix read as
// `size`, in a DmAlloc block at *codewords that the caller frees, and how many codewords the
// correction changed. Returns 0, or the code of the step that failed (ERR_SYM_ALLOC,
// ERR_SYM_ECC, a placement code), with *codewords left null.
int ReadCorrectedCodewords(const uint8* modules, const SymbolSize* size, uint8** codewords,
                           int* correctedCodewords);

}  // namespace dm
