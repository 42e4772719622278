// Reed-Solomon error correction of one interleaved ECC200 block over GF(256) (field polynomial
// 0x12D, roots alpha^1 ... alpha^E). Errors only; no erasures.
#pragma once

#include <cstdint>

#include "foundation/common.h"

namespace dm {

struct GfTables {
  std::int32_t exponent[256];
  std::int32_t logarithm[256];
};

// The field tables; constant, built at compile time and shared by every call.
const GfTables& FieldTables();
int GfMultiply(int a, int b);
int GfDivide(int a, int b);

// Corrects `block` (n <= 255 bytes, element i the coefficient of x^i, so element 0 is the last
// codeword in stream order) with k data and n - k error codewords. Returns 0 (clean, or
// corrected), ERR_RS_TOO_MANY_ERRORS or ERR_RS_NO_ROOTS (block untouched), or ERR_SYM_ECC (an
// error located at n or beyond; corrections made before it stay applied).
int CorrectBlock(uint8* block, int n, int k);
// The same; *clean tells whether every syndrome was zero, so that the block was found to be a
// codeword as it stood and was left untouched.
int CorrectBlock(uint8* block, int n, int k, bool* clean);

// Syndromes S1 ... SE of a block at s[1 ... E].
struct BlockSyndromes {
  std::int32_t s[256];
};

// The same again; on a result of 0, *after (when not null) receives the syndromes of the block as
// it now stands: all zero for a clean block or a sound correction, not all zero after a
// miscorrection. They come from the syndromes before and the corrections made, without another
// pass over the bytes.
int CorrectBlock(uint8* block, int n, int k, bool* clean, BlockSyndromes* after);

// CorrectBlock(block, n, k) for a block whose syndromes are known (as `after` left them): the
// same result and the same bytes, without computing them again.
int CorrectBlockFrom(uint8* block, int n, int k, const BlockSyndromes& syndromes);

}  // namespace dm
