// The 30 ECC200 symbol sizes, the 18 extended rectangles (DMRE), and the quantities the placement
// and the pipeline derive from them.
#pragma once

namespace dm {

// Codes private to the symbol decoder; the pipeline turns every one into ERR_SYM_DECODE.
constexpr int ERR_SYM_SIZE = -2050;
constexpr int ERR_SYM_ECI = -2055;
constexpr int ERR_SYM_BASE256 = -2056;
constexpr int ERR_SYM_ECC = -2080;
constexpr int ERR_RS_TOO_MANY_ERRORS = -2081;
constexpr int ERR_RS_NO_ROOTS = -2082;

struct SymbolSize {
  int rows;
  int columns;
  int regionCount;
  int dataCodewords;
  int blockCount;
  bool isSquare;
};

// A pair of module counts: rows first.
struct ModuleExtent {
  int rows;
  int columns;
};

constexpr int ECC200_SIZE_COUNT = 30;
constexpr int SYMBOL_SIZE_COUNT = 48;

// The one table of symbol sizes that the decoder and every stage read. The last 18, the
// extended rectangles (DMRE), have one block and one row of regions each.
inline constexpr SymbolSize SYMBOL_SIZES[SYMBOL_SIZE_COUNT] = {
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

// Data regions along each side of a square: 1, 2, 4 or 6 (1 for the rectangles).
constexpr int RegionsPerSide(const SymbolSize& size) {
  return size.regionCount == 4 ? 2 : size.regionCount == 16 ? 4 : size.regionCount == 36 ? 6 : 1;
}

// The square sizes, which lead the table in ascending order.
constexpr int CountSquareSizes() {
  int n = 0;
  for (const SymbolSize& s : SYMBOL_SIZES) {
    n += s.isSquare ? 1 : 0;
  }
  return n;
}
constexpr int SQUARE_SIZE_COUNT = CountSquareSizes();
constexpr int SquareSideAt(int index) {
  return SYMBOL_SIZES[index].rows;
}
constexpr int MAX_SQUARE_SIDE = SquareSideAt(SQUARE_SIZE_COUNT - 1);

// Whether a square of `regionsPerSide` regions a side has regions of `side` modules a side (the
// region's interior and its two alignment rows).
constexpr bool IsSquareRegionSide(int regionsPerSide, int side) {
  for (int i = 0; i < SQUARE_SIZE_COUNT; ++i) {
    const SymbolSize& s = SYMBOL_SIZES[i];
    if (RegionsPerSide(s) == regionsPerSide && s.rows == regionsPerSide * side) {
      return true;
    }
  }
  return false;
}

// The sizes in table order: the 24 squares ascending, the 6 rectangles, then the 18 extended
// rectangles from 8 x 48 to 26 x 64 (indices ECC200_SIZE_COUNT and up).
const SymbolSize& SymbolSizeAt(int index);

// Matches one of the 30 ECC200 sizes by the product of the dimensions; squares when they differ
// by at most one. Never gives an extended rectangle.
int LookupSymbolSize(int rows, int columns, SymbolSize* size);

// Matches any of the 48 sizes by exact rows and columns (landscape rectangles only).
int LookupSymbolSizeByDims(int rows, int columns, SymbolSize* size);

ModuleExtent RegionInteriorSize(const SymbolSize& size);
ModuleExtent MappingMatrixSize(const SymbolSize& size);
int BlockErrorCodewords(const SymbolSize& size);
int BlockDataCodewords(const SymbolSize& size, int block);
int TotalCodewords(const SymbolSize& size);

}  // namespace dm
