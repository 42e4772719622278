// The mesh of region borders and the rules tying module counts to region counts.
#include "mesh/mesh_record.h"

#include "foundation/alloc.h"
#include "mesh/context.h"

namespace dm {

namespace {

// Row line r (0-6), piece c (0-5); column line c (0-6), piece r (0-5). Null when outside.
MeshEdge* EdgeAt(Mesh* mesh, int row, int column, int selector) {
  if (mesh == nullptr) {
    return nullptr;
  }
  if (selector == ROW_LINE) {
    // Seven lines of six pieces each, so the line index may equal MESH_MAX_REGIONS but the piece
    // index may not. The last valid pair (6, 5) lands on slot 41.
    if (row < 0 || row > MESH_MAX_REGIONS || column < 0 || column >= MESH_MAX_REGIONS) {
      return nullptr;
    }
    return &mesh->hEdges[row * MESH_MAX_REGIONS + column];
  }
  // Any selector other than ROW_LINE ends up here as a column line, and the limits swap: `row` is
  // now the piece and `column` the line.
  if (row < 0 || row >= MESH_MAX_REGIONS || column < 0 || column > MESH_MAX_REGIONS) {
    return nullptr;
  }
  return &mesh->vEdges[row * (MESH_MAX_REGIONS + 1) + column];
}

const MeshEdge* EdgeAt(const Mesh* mesh, int row, int column, int selector) {
  // Casting const away is harmless because the other overload only computes an address, and the
  // result becomes const again on return.
  return EdgeAt(const_cast<Mesh*>(mesh), row, column, selector);
}

}  // namespace

int CreateMesh(CandidateBlock block, int regionsPerSide, Mesh** out) {
  if (out == nullptr) {
    return ERR_BAD_ARG;
  }
  // Zeroed memory leaves every edge EDGE_UNSET, which is 0; the loop below then has only the two
  // arms to fill in.
  auto* mesh = static_cast<Mesh*>(DmAllocZeroed(1, sizeof(Mesh)));
  if (mesh == nullptr) {
    return ERR_NO_MEMORY;
  }
  mesh->regionsPerSide = regionsPerSide;
  mesh->block = block;
  for (int i = 0; i < MESH_MAX_REGIONS; ++i) {
    mesh->hEdges[i] = MeshEdge{block.armB, 0, EDGE_FITTED};
    mesh->vEdges[i * (MESH_MAX_REGIONS + 1)] = MeshEdge{block.armA, 0, EDGE_FITTED};
  }
  *out = mesh;
  return OK;
}

void DestroyMesh(Mesh* mesh) {
  DmFree(mesh);
}

int SetEdge(Mesh* mesh, int row, int column, int selector, Segment line, int moduleCount,
            int state) {
  MeshEdge* edge = EdgeAt(mesh, row, column, selector);
  if (edge == nullptr) {
    return ERR_BAD_ARG;
  }
  *edge = MeshEdge{line, moduleCount, state};
  return OK;
}

int MarkCovered(Mesh* mesh, int row, int column, int selector) {
  MeshEdge* edge = EdgeAt(mesh, row, column, selector);
  if (edge == nullptr) {
    return ERR_BAD_ARG;
  }
  // Only the state changes; line and moduleCount stay. A piece fitted earlier stops counting as
  // fitted from here on, so the searches pass over it.
  edge->state = EDGE_COVERED;
  return OK;
}

bool IsEdgeFitted(const Mesh* mesh, int row, int column, int selector) {
  const MeshEdge* edge = EdgeAt(mesh, row, column, selector);
  return edge != nullptr && edge->state == EDGE_FITTED;
}

int FindFittedEdge(const Mesh* mesh, int row, int column, int selector, Segment* line) {
  if (line == nullptr) {
    return ERR_BAD_ARG;
  }
  if (mesh == nullptr || row < 0 || column < 0) {
    return ERR_NOT_FOUND;
  }
  if (selector == ROW_LINE) {
    for (int c = column; c >= 0; --c) {
      if (IsEdgeFitted(mesh, row, c, ROW_LINE)) {
        *line = EdgeAt(mesh, row, c, ROW_LINE)->line;
        return OK;
      }
    }
  } else {
    for (int r = row; r >= 0; --r) {
      if (IsEdgeFitted(mesh, r, column, COLUMN_LINE)) {
        *line = EdgeAt(mesh, r, column, COLUMN_LINE)->line;
        return OK;
      }
    }
  }
  return ERR_NOT_FOUND;
}

int RegionStartLines(const Mesh* mesh, int r, int c, Segment* columnLine, Segment* rowLine,
                     Point* start) {
  if (columnLine == nullptr || rowLine == nullptr || start == nullptr) {
    return ERR_BAD_ARG;
  }
  // Results gather in locals so that the caller's three outputs stay untouched on every failure.
  Segment column{};
  Segment row{};
  if (FindFittedEdge(mesh, r, c, COLUMN_LINE, &column) != OK ||
      FindFittedEdge(mesh, r, c, ROW_LINE, &row) != OK) {
    return ERR_NOT_FOUND;
  }
  Point crossing{};
  if (IntersectLines(column, row, &crossing) != OK) {
    return ERR_NOT_FOUND;  // parallel lines give no start corner
  }
  *columnLine = column;
  *rowLine = row;
  *start = crossing;
  return OK;
}

// A region is done once both its far borders are fitted, or once either is covered, meaning it
// lies inside a larger block that was recorded whole. One fitted border alone is not enough.
// Regions outside the grid give false.
bool IsRegionDone(const Mesh* mesh, int r, int c) {
  const MeshEdge* farColumn = EdgeAt(mesh, r, c + 1, COLUMN_LINE);
  const MeshEdge* farRow = EdgeAt(mesh, r + 1, c, ROW_LINE);
  if (farColumn == nullptr || farRow == nullptr) {
    return false;
  }
  return (farColumn->state == EDGE_FITTED && farRow->state == EDGE_FITTED) ||
         farColumn->state == EDGE_COVERED || farRow->state == EDGE_COVERED;
}

// Measures along the arm, which has to cross both lines: crossings 120 pixels apart with 3 regions
// between them give 40. Requiring regions to be positive also keeps the division valid.
int RegionPitchBetween(Segment line1, Segment line2, int regions, Segment arm) {
  Point p1{};
  Point p2{};
  if (regions <= 0 || IntersectLines(line1, arm, &p1) != OK ||
      IntersectLines(line2, arm, &p2) != OK) {
    return 0;
  }
  return RoundAddHalf(Distance(p1, p2) / regions);
}

int EstimateRegionPitch(const Mesh* mesh) {
  if (mesh == nullptr) {
    return 0;
  }
  int regions = mesh->regionsPerSide;
  if (regions > MESH_MAX_REGIONS) {
    regions = MESH_MAX_REGIONS;
  }
  // The first fitted piece of each line, farthest line first; two lines give a pitch.
  for (int pass = 0; pass < 2; ++pass) {
    // Column lines are tried first; row lines count only when fewer than two column lines have a
    // fitted piece.
    const int selector = pass == 0 ? COLUMN_LINE : ROW_LINE;
    int found = 0;
    int lines[2] = {0, 0};
    Segment pieces[2] = {};
    for (int line = regions; line >= 0 && found < 2; --line) {
      for (int piece = regions - 1; piece >= 0; --piece) {
        const int row = selector == COLUMN_LINE ? piece : line;
        const int column = selector == COLUMN_LINE ? line : piece;
        if (IsEdgeFitted(mesh, row, column, selector)) {
          lines[found] = line;
          pieces[found] = EdgeAt(mesh, row, column, selector)->line;
          ++found;
          // One piece per line is enough. Leaving here makes the second find come from a different
          // line, so lines[0] - lines[1] is at least 1.
          break;
        }
      }
    }
    if (found == 2) {
      // The arm must run across the lines measured: column lines lie parallel to arm A, so arm B
      // crosses them, and the reverse for row lines.
      const Segment arm = selector == COLUMN_LINE ? mesh->block.armB : mesh->block.armA;
      return RegionPitchBetween(pieces[0], pieces[1], lines[0] - lines[1], arm);
    }
  }
  return 0;
}

int RecordRegionBlock(MeshContext* context, int r, int c, Segment rowLine, int rowCount,
                      Segment columnLine, int columnCount, int spanColumns, int spanRows) {
  // These bounds keep every index below inside the grid, which is why the results of SetEdge and
  // MarkCovered can be ignored.
  if (context == nullptr || context->mesh == nullptr || spanColumns < 1 || spanRows < 1 || r < 0 ||
      c < 0 || r + spanRows > MESH_MAX_REGIONS || c + spanColumns > MESH_MAX_REGIONS) {
    return ERR_BAD_ARG;
  }
  Mesh* mesh = context->mesh;
  for (int j = c; j < c + spanColumns; ++j) {
    // rowCount spans the whole block, so each piece gets its share: 24 modules over 2 columns
    // store 12 per piece. Integer division drops a remainder.
    SetEdge(mesh, r + spanRows, j, ROW_LINE, rowLine, rowCount / spanColumns, EDGE_FITTED);
  }
  // Row lines strictly inside the block are marked covered, which lets IsRegionDone accept its
  // inner regions. With spanRows 1 there are none and the loop does not run.
  for (int i = r + 1; i < r + spanRows; ++i) {
    for (int j = c; j < c + spanColumns; ++j) {
      MarkCovered(mesh, i, j, ROW_LINE);
    }
  }
  for (int i = r; i < r + spanRows; ++i) {
    SetEdge(mesh, i, c + spanColumns, COLUMN_LINE, columnLine, columnCount / spanRows, EDGE_FITTED);
  }
  for (int j = c + 1; j < c + spanColumns; ++j) {
    for (int i = r; i < r + spanRows; ++i) {
      MarkCovered(mesh, i, j, COLUMN_LINE);
    }
  }
  return OK;
}

// Each band maps a count to a region count, so 28 gives 1, 29 gives 2 and 58 gives 4. Zero means
// no usable size, and SetupMesh then refuses the count.
int RegionsForModules(int n) {
  if (n <= 4) {
    return 0;
  }
  if (n <= 28) {
    return 1;
  }
  if (n <= 57) {
    return 2;
  }
  if (n <= 111) {
    return 4;
  }
  if (n <= 153) {
    return 6;
  }
  return 0;
}

bool SetupMesh(MeshContext* context, int moduleCount) {
  if (context == nullptr) {
    return false;
  }
  const int regions = RegionsForModules(moduleCount);
  if (regions == 0) {
    return false;
  }
  // The new mesh is made before the old one goes, so that a failed allocation keeps the
  // context as it was.
  Mesh* mesh = nullptr;
  if (CreateMesh(context->block, regions, &mesh) != OK) {
    return false;
  }
  // Everything fitted so far is lost here, and pointers into the old mesh become invalid; the new
  // one knows only the arms of context->block.
  DestroyMesh(context->mesh);
  context->mesh = mesh;
  // Rounded down, so 105 modules over 4 regions give 26. The bands in RegionsForModules keep this
  // above zero, as RegionSpan needs.
  context->modulesPerRegion = moduleCount / regions;
  context->regionsPerSide = regions;
  return true;
}

int RegionSpan(const MeshContext* context, int count) {
  if (context == nullptr || context->modulesPerRegion <= 0) {
    return 0;
  }
  // The cast keeps the fraction for rounding: with 24 modules per region a count of 20 is 0.83 and
  // gives 1, where integer division would give 0. A count of 11 gives 0, a span RecordRegionBlock
  // rejects.
  return RoundAddHalf(static_cast<double>(count) / context->modulesPerRegion);
}

}  // namespace dm
