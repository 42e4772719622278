#include "ecc200/symbol_size.h"

#include <cstdint>

namespace dm {
namespace {}  // namespace

const SymbolSize& SymbolSizeAt(int index) {
  return SYMBOL_SIZES[index];
}

int LookupSymbolSize(int rows, int columns, SymbolSize* size) {
  if (rows <= 0 || columns <= 0) {
    return ERR_SYM_SIZE;
  }
  // The product of two positive ints always fits in 64 bits.
  const std::int64_t area = static_cast<std::int64_t>(rows) * columns;
  const std::int64_t difference = static_cast<std::int64_t>(rows) - columns;
  const bool square = difference >= -1 && difference <= 1;
  // The extended rectangles share products with the others (8 x 96 and 12 x 64 with 16 x 48)
  // and among themselves, so they take no part in a match by product.
  for (int i = 0; i < ECC200_SIZE_COUNT; ++i) {
    const SymbolSize& s = SYMBOL_SIZES[i];
    if (s.isSquare == square && static_cast<std::int64_t>(s.rows) * s.columns == area) {
      *size = s;
      return 0;
    }
  }
  return ERR_SYM_SIZE;
}

int LookupSymbolSizeByDims(int rows, int columns, SymbolSize* size) {
  for (const SymbolSize& s : SYMBOL_SIZES) {
    if (s.rows == rows && s.columns == columns) {
      *size = s;
      return 0;
    }
  }
  return ERR_SYM_SIZE;
}

ModuleExtent RegionInteriorSize(const SymbolSize& size) {
  if (size.isSquare) {
    const int side = size.rows / RegionsPerSide(size) - 2;
    return {side, side};
  }
  return {size.rows - 2, size.columns / size.regionCount - 2};
}

ModuleExtent MappingMatrixSize(const SymbolSize& size) {
  const ModuleExtent interior = RegionInteriorSize(size);
  if (size.isSquare) {
    const int r = RegionsPerSide(size);
    return {r * interior.rows, r * interior.columns};
  }
  return {interior.rows, size.regionCount * interior.columns};
}

int BlockErrorCodewords(const SymbolSize& size) {
  const ModuleExtent mapping = MappingMatrixSize(size);
  return (mapping.rows * mapping.columns / 8 - size.dataCodewords) / size.blockCount;
}

int BlockDataCodewords(const SymbolSize& size, int block) {
  // 144 x 144 alone has blocks of two lengths; counted on the reversed stream, the longer
  // blocks come first.
  if (size.rows == 144 && size.columns == 144) {
    return block < 8 ? 156 : 155;
  }
  return size.dataCodewords / size.blockCount;
}

int TotalCodewords(const SymbolSize& size) {
  return BlockErrorCodewords(size) * size.blockCount + size.dataCodewords;
}

}  // namespace dm
