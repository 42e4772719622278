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
