/*
 * Turns a symbol's module matrix into codeword bytes in two steps. StripFinderPatterns joins the
 * region interiors into one mapping matrix; ReadCodewords then has BuildPlacementTable work out
 * which codeword bit each cell holds and gathers the bits. The table depends on the dimensions
 * alone, not on the modules, and is allocated and freed within each ReadCodewords call. Codewords
 * are numbered from 1 in the order their shapes are placed, so the order of the corner tests and
 * sweeps decides which byte every module lands in.
 */
#include "ecc200/placement.h"

#include <cstddef>

#include "foundation/alloc.h"

namespace dm {
namespace {

// The table under construction with its dimensions; lives on the caller's stack, so decodes on
// several threads never share it.
struct Placement {
  // Row-major, nrow * ncol entries, borrowed from the caller and not freed through this struct.
  std::int32_t* table;
  int nrow;
  int ncol;
};

// Positions above or left of the matrix re-enter at the opposite edge, shifted by an amount that
// depends on the dimension modulo 8. With 10 rows, (-2, 2) becomes row 8 and column 2 + 4 - 6 = 0.
// The row wrap goes first because its shift can itself make the column negative, which the second
// test then handles.
void PlaceBit(const Placement& p, int row, int col, int chr, int bit) {
  if (row < 0) {
    row += p.nrow;
    col += 4 - ((p.nrow + 4) % 8);
  }
  if (col < 0) {
    col += p.ncol;
    row += 4 - ((p.ncol + 4) % 8);
  }
  // The extended rectangle 26 x 40 (mapping 24 x 36) alone carries a shape at the left edge
  // past the last row; it wraps on to the top. No other size gets here.
  if (row >= p.nrow) {
    row -= p.nrow;
  }
  // Every mapping size keeps the wrapped positions inside; the guard keeps any other dimensions
  // from writing outside the table.
  if (row < 0 || row >= p.nrow || col < 0 || col >= p.ncol) {
    return;
  }
  // The smallest value is 11 (codeword 1, bit 1), so no entry can be mistaken for the markers 0
  // and 1.
  p.table[static_cast<std::size_t>(row) * p.ncol + col] = 10 * chr + bit;
}

// (row, col) is the cell of bit 8, the lower right of the shape; the other seven bits lie up to
// two cells above and to the left.
void PlaceStandardShape(const Placement& p, int row, int col, int chr) {
  // Away from the top and left edges no bit wraps: the eight entries are written directly,
  // with the values PlaceBit gives them.
  if (row >= 2 && col >= 2 && row < p.nrow && col < p.ncol) {
    std::int32_t* r0 = p.table + static_cast<std::size_t>(row - 2) * p.ncol + col;
    std::int32_t* r1 = r0 + p.ncol;
    std::int32_t* r2 = r1 + p.ncol;
    const std::int32_t base = 10 * chr;
    r0[-2] = base + 1;
    r0[-1] = base + 2;
    r1[-2] = base + 3;
    r1[-1] = base + 4;
    r1[0] = base + 5;
    r2[-2] = base + 6;
    r2[-1] = base + 7;
    r2[0] = base + 8;
    return;
  }
  PlaceBit(p, row - 2, col - 2, chr, 1);
  PlaceBit(p, row - 2, col - 1, chr, 2);
  PlaceBit(p, row - 1, col - 2, chr, 3);
  PlaceBit(p, row - 1, col - 1, chr, 4);
  PlaceBit(p, row - 1, col, chr, 5);
  PlaceBit(p, row, col - 2, chr, 6);
  PlaceBit(p, row, col - 1, chr, 7);
  PlaceBit(p, row, col, chr, 8);
}

// Entry b of rc is the cell of bit b + 1, so the order of the pairs in the corner arrays matters.
void PlaceCorner(const Placement& p, const int (&rc)[8][2], int chr) {
  for (int b = 0; b < 8; ++b) {
    PlaceBit(p, rc[b][0], rc[b][1], chr, b + 1);
  }
}

bool Unassigned(const Placement& p, int row, int col) {
  return p.table[static_cast<std::size_t>(row) * p.ncol + col] == PLACEMENT_UNASSIGNED;
}

}  // namespace

void StripFinderPatterns(const uint8* modules, uint8* mapping, const SymbolSize& size) {
  const ModuleExtent interior = RegionInteriorSize(size);
  const ModuleExtent map = MappingMatrixSize(size);
  // Each region has a border one module wide on all four sides, hence the 2. A 32 x 32 square with
  // 14 x 14 interiors has blocks of 16 and 2 x 2 regions; its source row 17 (u = 1, r = 1) goes to
  // mapping row 14.
  const int blockRows = interior.rows + 2;
  const int blockColumns = interior.columns + 2;
  const int regionRows = size.isSquare ? size.rows / blockRows : 1;
  // A size that is not square has a single row of regions, side by side.
  const int regionColumns = size.isSquare ? size.columns / blockColumns : size.regionCount;
  for (int u = 0; u < regionRows; ++u) {
    for (int v = 0; v < regionColumns; ++v) {
      for (int r = 1; r <= blockRows - 2; ++r) {
        const uint8* from =
            modules + static_cast<std::size_t>(u * blockRows + r) * size.columns + v * blockColumns;
        uint8* to = mapping + static_cast<std::size_t>(u * interior.rows + r - 1) * map.columns +
                    v * interior.columns;
        for (int k = 1; k <= blockColumns - 2; ++k) {
          to[k - 1] = from[k];
        }
      }
    }
  }
}

void BuildPlacementTable(std::int32_t* table, int mappingRows, int mappingColumns) {
  const Placement p{table, mappingRows, mappingColumns};
  const int nrow = mappingRows;
  const int ncol = mappingColumns;
  for (std::size_t i = 0; i < static_cast<std::size_t>(nrow) * ncol; ++i) {
    table[i] = PLACEMENT_UNASSIGNED;
  }
  const int corner1[8][2] = {{nrow - 1, 0}, {nrow - 1, 1}, {nrow - 1, 2}, {0, ncol - 2},
                             {0, ncol - 1}, {1, ncol - 1}, {2, ncol - 1}, {3, ncol - 1}};
  const int corner2[8][2] = {{nrow - 3, 0}, {nrow - 2, 0}, {nrow - 1, 0}, {0, ncol - 4},
                             {0, ncol - 3}, {0, ncol - 2}, {0, ncol - 1}, {1, ncol - 1}};
  const int corner3[8][2] = {{nrow - 3, 0}, {nrow - 2, 0}, {nrow - 1, 0}, {0, ncol - 2},
                             {0, ncol - 1}, {1, ncol - 1}, {2, ncol - 1}, {3, ncol - 1}};
  const int corner4[8][2] = {{nrow - 1, 0}, {nrow - 1, ncol - 1}, {0, ncol - 3}, {0, ncol - 2},
                             {0, ncol - 1}, {1, ncol - 3},        {1, ncol - 2}, {1, ncol - 1}};
  int row = 4;
  int col = 0;
  int chr = 1;
  do {
    // The corner tests look at where a pass starts, so they must run before the sweep moves row
    // and col. In a 12 x 12 matrix the first pass places seven shapes and the second starts at
    // (12, 0), making corner1 codeword 8.
    if (row == nrow && col == 0) {
      PlaceCorner(p, corner1, chr++);
    }
    if (row == nrow - 2 && col == 0 && ncol % 4 != 0) {
      PlaceCorner(p, corner2, chr++);
    }
    if (row == nrow - 2 && col == 0 && ncol % 8 == 4) {
      PlaceCorner(p, corner3, chr++);
    }
    if (row == nrow + 4 && col == 2 && ncol % 8 == 0) {
      PlaceCorner(p, corner4, chr++);
    }
    do {
      // A cell already taken by a corner or wrapped shape is passed over without using up a
      // codeword number.
      if (row < nrow && col >= 0 && Unassigned(p, row, col)) {
        PlaceStandardShape(p, row, col, chr++);
      }
      row -= 2;
      col += 2;
    } while (row >= 0 && col < ncol);
    row += 1;
    col += 3;
    do {
      if (row >= 0 && col < ncol && Unassigned(p, row, col)) {
        PlaceStandardShape(p, row, col, chr++);
      }
      row += 2;
      col -= 2;
    } while (row < nrow && col >= 0);
    row += 3;
    col += 1;
  } while (row < nrow || col < ncol);
  // Some sizes leave a 2 x 2 block over at the lower right: 10 x 10 has 100 cells, but 12
  // codewords fill only 96. Two of its cells are marked fixed and the other two stay unassigned;
  // neither kind carries data.
  if (Unassigned(p, nrow - 1, ncol - 1)) {
    table[static_cast<std::size_t>(nrow - 1) * ncol + ncol - 1] = PLACEMENT_FIXED;
    table[static_cast<std::size_t>(nrow - 2) * ncol + ncol - 2] = PLACEMENT_FIXED;
  }
}

int ReadCodewords(const uint8* mapping, uint8* codewords, int codewordCount, int mappingRows,
                  int mappingColumns) {
  if (mappingRows < 6 || mappingColumns < 6 || mappingRows % 2 != 0 || mappingColumns % 2 != 0) {
    return 0;
  }
  const std::size_t cells = static_cast<std::size_t>(mappingRows) * mappingColumns;
  auto* table = static_cast<std::int32_t*>(DmAlloc(cells * sizeof(std::int32_t)));
  if (table == nullptr) {
    // An untouched (all-zero) array would pass correction and decode into zero bytes.
    return ERR_SYM_ALLOC;
  }
  BuildPlacementTable(table, mappingRows, mappingColumns);
  for (std::size_t i = 0; i < cells; ++i) {
    const std::int32_t v = table[i];
    // Both markers divide to codeword 0, which would index codewords[-1] below.
    if (v == PLACEMENT_UNASSIGNED || v == PLACEMENT_FIXED) {
      continue;
    }
    const int c = v / 10;
    const int b = v % 10;
    if (c - 1 < codewordCount) {
      // Bits are merged by exclusive-or, which is why the bytes must start at zero. Entry 25 is
      // codeword 2, bit 5: a module of 1 is shifted by 3 and toggles 0x08 in codewords[1].
      codewords[c - 1] ^= static_cast<uint8>(mapping[i] << (8 - b));
    }
  }
  DmFree(table);
  return 0;
}

}  // namespace dm
