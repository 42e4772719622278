#include "ecc200/symbol_size.h"

#include <cstdint>

namespace dm {
namespace {

// The last 18, the extended rectangles (DMRE), have one block and one row of regions each.
constexpr SymbolSize kSizes[SYMBOL_SIZE_COUNT] = {
    {10, 10, 1, 3, 1, true},       {12, 12, 1, 5, 1, true},       {14, 14, 1, 8, 1, true},
    {16, 16, 1, 12, 1, true},      {18, 18, 1, 18, 1, true},      {20, 20, 1, 22, 1, true},
    {22, 22, 1, 30, 1, true},      {24, 24, 1, 36, 1, true},      {26, 26, 1, 44, 1, true},
    {32, 32, 4, 62, 1, true},      {36, 36, 4, 86, 1, true},      {40, 40, 4, 114, 1, true},
    {44, 44, 4, 144, 1, true},     {48, 48, 4, 174, 1, true},     {52, 52, 4, 204, 2, true},
    {64, 64, 16, 280, 2, true},    {72, 72, 16, 368, 4, true},    {80, 80, 16, 456, 4, true},
    {88, 88, 16, 576, 4, true},    {96, 96, 16, 696, 4, true},    {104, 104, 16, 816, 6, true},
    {120, 120, 36, 1050, 6, true}, {132, 132, 36, 1304, 8, true}, {144, 144, 36, 1558, 10, true},
    {8, 18, 1, 5, 1, false},       {8, 32, 2, 10, 1, false},      {12, 26, 1, 16, 1, false},
    {12, 36, 2, 22, 1, false},     {16, 36, 2, 32, 1, false},     {16, 48, 2, 49, 1, false},
    {8, 48, 2, 18, 1, false},      {8, 64, 4, 24, 1, false},      {8, 80, 4, 32, 1, false},
    {8, 96, 4, 38, 1, false},      {8, 120, 6, 49, 1, false},     {8, 144, 6, 63, 1, false},
    {12, 64, 4, 43, 1, false},     {12, 88, 4, 64, 1, false},     {16, 64, 4, 62, 1, false},
    {20, 36, 2, 44, 1, false},     {20, 44, 2, 56, 1, false},     {20, 64, 4, 84, 1, false},
    {22, 48, 2, 72, 1, false},     {24, 48, 2, 80, 1, false},     {24, 64, 4, 108, 1, false},
    {26, 40, 2, 70, 1, false},     {26, 48, 2, 90, 1, false},     {26, 64, 4, 118, 1, false},
};

int RegionsPerSide(const SymbolSize& size) {
  switch (size.regionCount) {
    case 4:
      return 2;
    case 16:
      return 4;
    case 36:
      return 6;
    default:
      return 1;
  }
}

}  // namespace

const SymbolSize& SymbolSizeAt(int index) {
  return kSizes[index];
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
    const SymbolSize& s = kSizes[i];
    if (s.isSquare == square && static_cast<std::int64_t>(s.rows) * s.columns == area) {
      *size = s;
      return 0;
    }
  }
  return ERR_SYM_SIZE;
}

int LookupSymbolSizeByDims(int rows, int columns, SymbolSize* size) {
  for (const SymbolSize& s : kSizes) {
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
