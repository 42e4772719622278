// Undoing the ECC200 module placement: region interiors joined into the mapping matrix, and the
// codeword bits read from the modules where the placement rules put them.
#pragma once

#include <cstdint>

#include "ecc200/symbol_size.h"
#include "foundation/common.h"

namespace dm {

// Table markers; every other value is 10 * codeword + bit (bit 1 the most significant).
constexpr std::int32_t PLACEMENT_UNASSIGNED = 0;
constexpr std::int32_t PLACEMENT_FIXED = 1;

// Copies the data region interiors of `modules` (rows x columns of `size`, row-major) into
// `mapping` (MappingMatrixSize(size), row-major).
void StripFinderPatterns(const uint8* modules, uint8* mapping, const SymbolSize& size);

// Fills `table` (mappingRows x mappingColumns ints) with the placement of every codeword bit.
void BuildPlacementTable(std::int32_t* table, int mappingRows, int mappingColumns);

// Sets the bits of `codewords` (codewordCount bytes, zero on entry) from the mapping matrix.
// Returns 0, or ERR_SYM_ALLOC when the placement table cannot be allocated. Dimensions below 6
// or odd leave the codewords untouched; bits of codewords past codewordCount are dropped.
int ReadCodewords(const uint8* mapping, uint8* codewords, int codewordCount, int mappingRows,
                  int mappingColumns);

}  // namespace dm
