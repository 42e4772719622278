/*
 * Finds how many data regions a candidate has per side and records the fitted borders in the mesh.
 * FitOutline fits the region at the corner, then tries FitSingleRegion for as long as the traces
 * look like a one-region symbol, and otherwise has WalkArm go along arm B and, failing that, arm
 * A. Both ways call SetupMesh before they record anything. FitRegion depends on that mesh and fits
 * single regions from borders already in it.
 */
#include "mesh/outline.h"

namespace dm {

namespace {

void MeasureWithScanner(const MeshContext* context, CandidateBlock block, SideTrace* rowTrace,
                        SideTrace* columnTrace, int* status) {
  StripScanner scanner;
  InitStripScanner(&scanner, context->pixels, context->width, context->height, context->stride);
  scanner.sampled = context->sampled;
  *status = MeasureFarSides(&scanner, block, rowTrace, columnTrace);
  // Released whatever the status, so callers can return at once on a failure.
  ReleaseStripScanner(&scanner);
}

// A walk along arm B passes from region column to region column, so the column side tells where it
// ends; along arm A it is the row side.
bool IsLast(const SideTrace& rowTrace, const SideTrace& columnTrace, int direction) {
  return direction == ALONG_ARM_B ? columnTrace.lastRegion != 0 : rowTrace.lastRegion != 0;
}

}  // namespace

// Drops the assumption that the flagged side was the symbol's last border. That side starts again
// where its outer line crosses its arm, the other one from the corner. When the row side is not
// flagged, the column side is the one pushed.
bool RetraceFromOuter(MeshContext* context, SideTrace* rowTrace, SideTrace* columnTrace) {
  const CandidateBlock& block = context->block;
  Point start1 = block.corner;
  Point start2 = block.corner;
  if (rowTrace->lastRegion == 1) {
    rowTrace->lastRegion = 0;
    if (IntersectLines(block.armA, rowTrace->outerLine, &start2) != OK) {
      return false;
    }
  } else {
    columnTrace->lastRegion = 0;
    if (IntersectLines(block.armB, columnTrace->outerLine, &start1) != OK) {
      return false;
    }
  }
  return FitRegionSides(context, block, start1, start2, rowTrace, columnTrace, 0);
}

int FitSingleRegion(MeshContext* context, SideTrace* rowTrace, SideTrace* columnTrace) {
  const CandidateBlock& block = context->block;
  SideTrace p = *rowTrace;
  SideTrace q = *columnTrace;
  // The row side is pushed outwards until the band beyond it is light, then the column side.
  for (;;) {
    Point start;
    int selector;
    SideTrace* target;
    int crossing;
    // The row side is looked at first in every round, so if a new measurement clears its flag
    // while the column side is being pushed, the row side is pushed again.
    if (p.lastRegion == 0) {
      crossing = IntersectLines(block.armA, p.outerLine, &start);
      selector = ROW_SIDE;
      target = &p;
    } else if (q.lastRegion != 0) {
      break;
    } else {
      crossing = IntersectLines(block.armB, q.outerLine, &start);
      selector = COLUMN_SIDE;
      target = &q;
    }
    if (crossing != OK) {
      return ERR_NOT_FOUND;
    }
    // Pitch 0 limits the start to twice the arm's length from the corner, so a side cannot be
    // pushed outwards without end.
    if (!TraceSide(context, block, start, selector, 0, target)) {
      // Works from the caller's traces, not from the pushed copies p and q; FIT_RETRY then has
      // FitOutline test the renewed traces.
      return RetraceFromOuter(context, rowTrace, columnTrace) ? FIT_RETRY : ERR_NOT_FOUND;
    }
    int status;
    MeasureWithScanner(context, block, &p, &q, &status);
    if (status != OK) {
      return ERR_NOT_FOUND;
    }
  }
  // A count from 10 to 26 always gives one region; only a failed allocation ends here.
  if (!SetupMesh(context, p.moduleCount) || context->mesh == nullptr) {
    return ERR_NOT_FOUND;
  }
  // The mesh was set up from the row count alone, so the column count must still prove to span
  // exactly one region.
  const int e = RegionSpan(context, p.moduleCount);
  const int f = RegionSpan(context, q.moduleCount);
  if (e != 1 || f != 1) {
    return ERR_NOT_FOUND;
  }
  RecordRegionBlock(context, 0, 0, p.edge, p.moduleCount, q.edge, q.moduleCount, 1, 1);
  return OK;
}

// The traces come by value, so a failed walk along one arm leaves FitOutline's first region intact
// for the walk along the other.
bool WalkArm(MeshContext* context, SideTrace rowTrace, SideTrace columnTrace, int direction) {
  SideTrace rows[MESH_MAX_REGIONS];
  SideTrace columns[MESH_MAX_REGIONS];
  rows[0] = rowTrace;
  columns[0] = columnTrace;
  int n = 1;
  if (!IsLast(rows[0], columns[0], direction)) {
    for (;;) {
      const int k = n - 1;
      CandidateBlock next{};
      // The far border just found becomes the near border of the next region, while the arm walked
      // along stays the same.
      if (direction == ALONG_ARM_B) {
        next.armA = columns[k].edge;
        next.armB = context->block.armB;
      } else {
        next.armA = context->block.armA;
        next.armB = rows[k].edge;
      }
      if (IntersectLines(next.armA, next.armB, &next.corner) != OK) {
        return false;
      }
      // The slots are full and no last region has been seen; stopping here also keeps rows[n] and
      // columns[n] in range.
      if (n == MESH_MAX_REGIONS) {
        return false;
      }
      if (!FitRegionSides(context, next, next.corner, next.corner, &rows[n], &columns[n], 0)) {
        return false;
      }
      ++n;
      if (IsLast(rows[n - 1], columns[n - 1], direction)) {
        break;
      }
    }
  }
  // Module counts are at most 26 each, so the sum of six cannot overflow.
  int total = 0;
  for (int k = 0; k < n; ++k) {
    total += direction == ALONG_ARM_B ? rows[k].moduleCount : columns[k].moduleCount;
  }
  if (!SetupMesh(context, total) || context->mesh == nullptr) {
    return false;
  }
  const int r = context->regionsPerSide;
  int rowOffset = 0;
  int columnOffset = 0;
  // One traced piece may span several regions. With r = 4, spans of 1, 2 and 1 start at offsets 0,
  // 1 and 3 and end at 4, as the final test requires; a walk that stops short of r is rejected.
  for (int k = 0; k < n; ++k) {
    const int e = RegionSpan(context, rows[k].moduleCount);
    const int f = RegionSpan(context, columns[k].moduleCount);
    if (e == 0 || f == 0 || columnOffset + e > r || rowOffset + f > r) {
      return false;
    }
    RecordRegionBlock(context, rowOffset, columnOffset, rows[k].edge, rows[k].moduleCount,
                      columns[k].edge, columns[k].moduleCount, e, f);
    if (direction == ALONG_ARM_B) {
      columnOffset += e;
    } else {
      rowOffset += f;
    }
  }
  return (direction == ALONG_ARM_B ? columnOffset : rowOffset) == r;
}

bool FitOutline(MeshContext* context) {
  const CandidateBlock& block = context->block;
  SideTrace rowTrace{};
  SideTrace columnTrace{};
  if (!FitRegionSides(context, block, block.corner, block.corner, &rowTrace, &columnTrace, 0)) {
    return false;
  }
  for (int pass = 0;; ++pass) {
    const bool single =
        (columnTrace.lastRegion == 1 && RegionsForModules(columnTrace.moduleCount) == 1) ||
        (rowTrace.lastRegion == 1 && RegionsForModules(rowTrace.moduleCount) == 1);
    if (!single) {
      break;
    }
    // Tested after the traces, so those renewed by the last allowed FitSingleRegion call are still
    // examined before giving up.
    if (pass == FIT_OUTLINE_MAX_PASSES) {
      return false;
    }
    const int status = FitSingleRegion(context, &rowTrace, &columnTrace);
    if (status == OK) {
      return true;
    }
    if (status != FIT_RETRY) {
      return false;
    }
  }
  return WalkArm(context, rowTrace, columnTrace, ALONG_ARM_B) ||
         WalkArm(context, rowTrace, columnTrace, ALONG_ARM_A);
}

void FitRegion(MeshContext* context, int r, int c) {
  const Mesh* mesh = context->mesh;
  if (mesh == nullptr || IsRegionDone(mesh, r, c)) {
    return;
  }
  CandidateBlock block{};
  if (RegionStartLines(mesh, r, c, &block.armA, &block.armB, &block.corner) != OK) {
    return;
  }
  // A pitch other than 0 limits retraces to starts less than six pitches from the corner: at 20
  // pixels, less than 120.
  const int pitch = EstimateRegionPitch(mesh);
  SideTrace rowTrace{};
  SideTrace columnTrace{};
  if (!FitRegionSides(context, block, block.corner, block.corner, &rowTrace, &columnTrace, pitch)) {
    return;
  }
  const int regions = context->regionsPerSide;
  const int e = RegionSpan(context, rowTrace.moduleCount);
  const int f = RegionSpan(context, columnTrace.moduleCount);
  // A block reaching past the mesh is refused before anything is recorded: with 2 regions per
  // side, c = 1 and e = 2 would end at column 3.
  if (e == 0 || f == 0 || c + e > regions || r + f > regions) {
    return;
  }
  RecordRegionBlock(context, r, c, rowTrace.edge, rowTrace.moduleCount, columnTrace.edge,
                    columnTrace.moduleCount, e, f);
}

}  // namespace dm
