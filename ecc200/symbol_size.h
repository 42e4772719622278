// The 30 ECC200 symbol sizes and the quantities the placement and the pipeline derive from them.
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

constexpr int SYMBOL_SIZE_COUNT = 30;

// The sizes in table order: the 24 squares ascending, then the 6 rectangles.
const SymbolSize& SymbolSizeAt(int index);

// Matches by the product of the dimensions; squares when they differ by at most one.
int LookupSymbolSize(int rows, int columns, SymbolSize* size);

ModuleExtent RegionInteriorSize(const SymbolSize& size);
ModuleExtent MappingMatrixSize(const SymbolSize& size);
int BlockErrorCodewords(const SymbolSize& size);
int BlockDataCodewords(const SymbolSize& size, int block);
int TotalCodewords(const SymbolSize& size);

}  // namespace dm
